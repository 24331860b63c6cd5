// Properties the fuzz targets check on any input. Each check throws TViolation when the
// code under test breaks its promise; a crash or a sanitizer report is a finding as well.
// The same checks replay the kept findings in a normal test (tests/fuzz).
#pragma once

#include "platform/CodePage.h"

#include <cstddef>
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
// ISO-2022-JP; the subject and the display name, in ISO-2022-JP and in UTF-8, read back by
// a lenient RFC 2047 reader as the text typed; encoded words of at most 75 characters, header
// lines holding one of at most 76, no 8-bit byte, line ends only where a line is folded.
void CheckKanji(std::string_view Input);

// A recipient argument read as an address list: each entry gives back its address, and the
// To line the entries make reads as the same addresses.
void CheckAddressList(std::string_view Input);
// The EHLO reply: STARTTLS, SIZE and the login mechanisms as the lines offer them.
void CheckEhloReply(std::string_view Input);
// The whole-reply reader of the real client over a loopback connection: the greeting and the
// reply to HELO end the connect exactly as the reply rule says.
void CheckReplyReader(std::string_view Input);
// The login exchange against a scripted server: the password never goes out in clear, every
// command waits for its reply, and a connect succeeds only after AUTH.
void CheckLogin(std::string_view Input);
// The TLS, login and password keys: refused, or taken without contradiction.
void CheckSubmissionSettings(std::string_view Input);
// The mail a dry run builds from arguments and settings: 7-bit lines of at most 998 octets,
// CR LF only, no line of a part equal to the boundary, and the envelope equal to the To line's
// addresses and the blind copy.
void CheckMessage(std::string_view Input);

// An input of the kanji target: the code page its first byte picks, the characters of the
// header line before the value (from the next byte), and the text.
struct TKanjiInput {
    TCodePage Cp;
    std::size_t Used;
    std::string_view Text;
};
TKanjiInput KanjiInputOf(std::string_view Input);

// Every target of fuzz/targets with its check (FuzzTargets.inc is made from that list).
#define QUILLO_FUZZ_TARGET(Name, Check) void Check(std::string_view Input);
#include "FuzzTargets.inc"
#undef QUILLO_FUZZ_TARGET

struct TTarget {
    const char* Name;
    void (*Check)(std::string_view Input);
};
inline constexpr TTarget Targets[] = {
#define QUILLO_FUZZ_TARGET(Name, Check) {#Name, Check},
#include "FuzzTargets.inc"
#undef QUILLO_FUZZ_TARGET
};

} // namespace quillo::fuzz
