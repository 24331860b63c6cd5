// The system's knowledge of character sets: which one the user's texts are in, and
// conversion between two of them. The system's own files (posix/, win/) implement it.
#pragma once

#include "platform/CodePage.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quillo {

// The codeset name of the current locale (call setlocale first), as the system spells it
// ("UTF-8", "EUC-JP", "ANSI_X3.4-1968", "CP932"); empty when the system names none.
std::string LocaleCodeset();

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
