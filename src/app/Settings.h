// The settings: the file quillo.ini with its section and keys, the optional keys for EHLO,
// TLS and login, and the password sources. Optional keys are read only, never written, so
// the file the setup window writes keeps its seven keys.
#pragma once

#include "app/CommandLine.h"
#include "app/SettingsPlace.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "smtp/Submission.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// The settings folder or file cannot be used, or keys contradict each other: the start ends
// without sending and without writing the settings.
class ESettingsError : public Exception {
public:
    using Exception::Exception;
};

// What the last write of the settings did.
enum class TSettingsSave { NotAsked, Written, Kept, Failed };

// Every key lives in this section.
inline constexpr const char* SettingsSection = "Setup";
// Text values are read through a 256-byte area: at most 255 bytes.
inline constexpr std::size_t SettingsValueArea = 256;

// The text keys the setup window edits, in this order: host, user, address, name, bcc.
inline constexpr std::array<const char*, 5> SettingsTextKeys = {"host", "user", "address", "name",
                                                                "bcc"};
using TSettingsTexts = std::array<std::string, 5>;

// The designed keys and the optional ones of a start, as read.
struct TSettings {
    TSettingsTexts Texts;
    bool ErrDlg = true;
    int Port = 25;
    int TimeOut = 600000;     // milliseconds per network wait; 0: none
    std::string Charset;      // as written: auto (empty), iso-2022-jp or utf-8
    std::string InputCharset; // as written: auto (empty) or the body's encoding
    std::uint64_t MaxSize = DefaultMaxSourceSize;
    // Keys of the section that nothing reads (a typing mistake, most likely), each as a
    // warning naming the key and its file.
    std::vector<std::string> Warnings;
};

// The files of a start: the user's own (the one the setup window writes), and the
// system-wide defaults under it, which are read for the keys the user's file does not set
// and never written.
struct TSettingsFiles {
    TIniFile Own;
    TIniFile Defaults;
    TIniFile Merged; // Own over Defaults
    bool HasDefaults = false;
    // What the keys are read from.
    const TIniFile& Effective() const { return HasDefaults ? Merged : Own; }
};

// Loads the files of Place and reads their keys. A folder that does not exist (unless it is
// the user's own, made on the first save) or a file that cannot be taken (not a regular file,
// too large, unreadable, a bad max_size) raises ESettingsError.
TSettings ReadSettingsFile(const TSettingsPlace& Place, TSettingsFiles& Files);

// Writes the window's values into the user's file, changing only the lines of keys whose
// value differs from the file's, so comments, quotes and a value cut on reading (Texts equal
// to TextsRead) stay as they were, and leaving out what the defaults give already; the file
// is replaced once. With OnlyNew, a file that exists (or appeared meanwhile) is left alone.
// In the user's own folder the folder is made first and a new file is the user's alone.
// Error tells why a write failed.
TSettingsSave WriteSettingsFile(TSettingsFiles& Files, const TSettingsTexts& Texts,
                                const TSettingsTexts& TextsRead, bool ErrDlg, int Port,
                                bool OnlyNew, const TSettingsPlace& Place, std::string& Error);

// How far the submission keys are taken: a send runs the password command under its
// time-out; a dry run checks every key the same way but does not run it.
struct TSubmissionCheck {
    int TimeoutMs = 0; // 0: no limit
    bool RunPasswordCommand = true;
};

// Reads the submission keys of the section from Settings into Out, and the password when a
// login is asked for (password_command, then password_file, then QUILLO_PASSWORD). User and
// Host are the designed keys' values (the login falls back to User). Raises ESettingsError
// when the keys contradict each other, a file they name cannot be used or a secret cannot be
// had; nothing is sent then. The CA file is read and checked here, before any connection.
void ReadSubmissionSettings(const TIniFile& Settings, const std::string& User,
                            const std::string& Host, TSubmission& Out,
                            const TSubmissionCheck& Check = {});

// A number key as a person writes it: decimal digits, perhaps followed by a comment after a
// ";". Nothing for anything else, or for a number above Max.
std::optional<std::uint64_t> WholeNumber(std::string_view Text, std::uint64_t Max);

// True for a host that names this machine: "localhost" or a 127.x.x.x address.
bool IsLoopbackHost(const std::string& Host);

} // namespace quillo
