// The settings: the file quillo.ini with its section and keys, the optional keys for EHLO,
// TLS and login, and the password sources. Optional keys are read only, never written, so
// the file the setup window writes keeps its seven keys.
#pragma once

#include "app/CommandLine.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "smtp/Submission.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    int TimeOut = 600000; // milliseconds per network wait; 0: none
    std::string Charset;  // as written: iso-2022-jp (empty), utf-8 or auto
    std::uint64_t MaxSize = DefaultMaxSourceSize;
};

// Loads the file Path of Folder into File and reads its keys. A folder that does not exist
// or a file that cannot be taken (not a regular file, too large, unreadable, a max_size or
// timeout that is no whole number) raises ESettingsError.
TSettings ReadSettingsFile(const std::string& Folder, const std::string& Path, TIniFile& File);

// Writes the window's values into File, changing only the lines of keys whose value differs
// from the file's, so comments, quotes and a value cut on reading (Texts equal to TextsRead)
// stay as they were; the file is replaced once. With OnlyNew, a file that exists (or appeared
// meanwhile) is left alone. Error tells why a write failed.
TSettingsSave WriteSettingsFile(TIniFile& File, const TSettingsTexts& Texts,
                                const TSettingsTexts& TextsRead, bool ErrDlg, int Port,
                                bool OnlyNew, const std::string& Path, std::string& Error);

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
