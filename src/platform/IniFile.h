// Profile (INI) files, read and written so that a file edited by hand keeps working:
// section and key names match without regard to (ASCII) letter case, blanks around keys and
// values are trimmed, one pair of surrounding quotes is removed on reading, comment lines
// (";") are skipped on reading and kept on writing. A missing file, section or key yields the
// default. Lines may end in CR LF, LF or CR.
//
// Encodings: a byte-order mark (UTF-8, UTF-16 LE or BE) decides; otherwise the caller's guess
// names the file's code page. Values are given in the program's code page (SystemCodePage)
// and the file is written back in the encoding it was read in, every line nobody changed byte
// for byte. A new file is written in FileCodePage. Only a value that does not fit the file's
// code page turns the file into UTF-8 with a mark, so that nothing typed becomes "?".
#pragma once

#include "platform/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// A profile file is read only while it is a regular file of at most this size.
inline constexpr std::uint64_t MaxIniFileSize = std::uint64_t{1} << 20;

// A profile file read once into memory: every lookup works on the parsed lines, and a write
// changes them in memory until UpdateFile replaces the file in one atomic step, keeping every
// line it was not asked to change byte for byte.
class TIniFile {
public:
    TIniFile();
    ~TIniFile();
    TIniFile(TIniFile&&) noexcept;
    TIniFile& operator=(TIniFile&&) noexcept;

    // The code page of a file's bytes that carry no byte-order mark.
    using TCodePageGuess = std::function<TCodePage(std::string_view Bytes)>;

    // Reads the file at Path. A missing file (or a link to a missing file) is an empty one.
    // A file that is not a regular file of at most MaxSize bytes, or cannot be read, is not
    // taken: false, with Error() saying why, and the document is empty. Without Guess a file
    // without a mark is taken as in SystemCodePage.
    bool Load(const std::string& Path, std::uint64_t MaxSize = MaxIniFileSize,
              const TCodePageGuess& Guess = {});
    // Takes Text as the file's content, as Load would have read it.
    void LoadText(std::string_view Text, const TCodePageGuess& Guess = {});
    // The encoding the file was read in (and is written in).
    TTextMark Mark() const { return mark_; }
    const TCodePage& FileCp() const { return fileCp_; }
    bool Exists() const { return exists_; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }
    // Names the file a text given to LoadText stands for.
    void SetPath(const std::string& Path) { path_ = Path; }

    // The value of Key in Section (blanks trimmed, one pair of quotes removed), whole.
    std::optional<std::string> Value(std::string_view Section, std::string_view Key) const;
    // The keys of Section as they are written, in the file's order (the first section of
    // that name, the one lookups use).
    std::vector<std::string> Keys(std::string_view Section) const;
    // As GetPrivateProfileString and GetPrivateProfileInt below.
    std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default,
                           std::size_t Size) const;
    int ReadInteger(std::string_view Section, std::string_view Key, int Default) const;
    // As WritePrivateProfileString below, in memory. A value that reading would change
    // (blanks at either end, a pair of quotes around it) is written between double quotes, so
    // that it reads back as it was given.
    void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
    // The file's text as UpdateFile writes it.
    std::string Text() const;
    // Replaces the file at Path (see ReplaceFileContent); false with Why set on failure. A
    // file created anew gets NewFilePermissions less the process's mask.
    bool UpdateFile(std::string& Why, unsigned NewFilePermissions = 0666);

private:
    struct TDocument;
    std::unique_ptr<TDocument> doc_;
    std::string path_;
    std::string error_;
    bool exists_ = false;
    TTextMark mark_ = TTextMark::None;
    TCodePage fileCp_; // the code page of the lines as kept: UTF-8 when a mark was there
};

// The value of Key in Section, or Default when there is none. The result holds at most
// Size - 1 bytes (the room the settings give a text value) in the file's code page, cut so that
// no character is left half.
std::string GetPrivateProfileString(std::string_view Section, std::string_view Key,
                                    std::string_view Default, std::size_t Size,
                                    const std::string& Path);

// The value read as a decimal integer: leading blanks, an optional sign, then digits up to the
// first non-digit (none gives 0); wraps like a 32-bit value. A missing or empty value gives
// Default.
int GetPrivateProfileInt(std::string_view Section, std::string_view Key, int Default,
                         const std::string& Path);

// Sets Key in Section to Value, creating file, section or key when missing and keeping every
// other line as it was. New files get CR LF line ends; an existing file keeps its own. The
// file is replaced atomically (a temporary file in the same folder, then rename), so a crash
// never leaves half a file. Returns false when it cannot be read or written; nothing is
// reported.
// A CR or LF would start a line of its own, so the value is cut there.
bool WritePrivateProfileString(std::string_view Section, std::string_view Key,
                               std::string_view Value, const std::string& Path);

} // namespace quillo
