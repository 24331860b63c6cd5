// The system's knowledge of character sets: which one the user's texts are in, and
// conversion between two of them. The system's own files (posix/, win/) implement it.
#pragma once

#include "platform/CodePage.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillo {

// The codeset name of the current locale (call setlocale first), as the system spells it
// ("UTF-8", "EUC-JP", "ANSI_X3.4-1968", "CP932"); empty when the system names none. On Windows
// the ANSI code page, which files without a byte-order mark are written in.
std::string LocaleCodeset();
// The codeset the program carries its texts in: LocaleCodeset on POSIX, "UTF-8" on Windows.
std::string TextCodeset();

// Writes Text (in SystemCodePage) to Stream, standard output or error, as its reader expects
// it: as it stands on POSIX; on Windows as Unicode to a console window, else in the ANSI code
// page. False when the write fails.
bool WriteText(std::FILE* Stream, std::string_view Text);

// One conversion between two character sets, named as iconv and MIME know them ("UTF-8",
// "CP932", "EUC-JP", ...).
class TCharsetConverter {
public:
    TCharsetConverter(const char* To, const char* From);
    ~TCharsetConverter();
    TCharsetConverter(const TCharsetConverter&) = delete;
    TCharsetConverter& operator=(const TCharsetConverter&) = delete;

    // False when the system cannot convert between the two; Append must not be called then.
    bool Ok() const;

    // Appends the conversion of In to Out. A character that cannot be read (or is cut off at
    // the end) or has no code in the target becomes Substitute; it takes as many bytes as
    // CharLength counts in Source, the code page In is in. Returns how many characters were
    // substituted.
    std::size_t Append(std::string_view In, std::string& Out, std::string_view Substitute,
                       const TCodePage& Source);

private:
    void* cd_;
};

} // namespace quillo
