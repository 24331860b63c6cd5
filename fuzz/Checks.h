// Properties the fuzz targets check on any input. Each check throws TViolation when the
// code under test breaks its promise; a crash or a sanitizer report is a finding as well.
// The same checks replay the kept findings in a normal test (tests/fuzz).
#pragma once

#include <stdexcept>
#include <string_view>

namespace quillo::fuzz {

class TViolation : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Reply lines split at LF: the reply-code rule (three digits, 2 to 5 first, then a blank, a
// "-" or the line end), continuation lines, the transport's reply number and the printable
// form of a line.
void CheckReplyLines(std::string_view Input);
// The settings reader: a file parsed and written again gives its own bytes; a key written
// reads back as written, and every other key keeps its value.
void CheckSettings(std::string_view Input);
// The header list: a line found by name is the first with that name; a value set is the
// value read back; an empty value deletes the line.
void CheckHeaderList(std::string_view Input);
// Line ends in each code page (first byte of the input picks it): every CR LF, lone CR and
// lone LF becomes one CR LF, never more or fewer, and the converted text has as many.
void CheckLineSplit(std::string_view Input);
// The Japanese converter and header encoders (first byte picks the code page): valid
// ISO-2022-JP, encoded words of at most 75 characters, header lines of at most 76.
void CheckKanji(std::string_view Input);

struct TTarget {
    const char* Name;
    void (*Check)(std::string_view Input);
};
inline constexpr TTarget Targets[] = {
    {"reply", CheckReplyLines},    {"settings", CheckSettings}, {"headers", CheckHeaderList},
    {"linesplit", CheckLineSplit}, {"kanji", CheckKanji},
};

} // namespace quillo::fuzz
