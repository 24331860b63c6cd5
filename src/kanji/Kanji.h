// The Japanese code converter: text in the system code page to ISO-2022-JP (RFC 1468), and
// ISO-2022-JP text to header-safe RFC 2047 encoded words.
//
// Output rules: only ESC $ B and ESC ( B are used; the text starts and ends in ASCII and
// returns to ASCII before every CR LF; no escape sequence is ever followed directly by
// another. Halfwidth katakana become fullwidth (voiced marks composed), NEC row 13 and the
// NEC-selected kanji (rows 89 to 92) are kept, IBM extensions are sent as their NEC
// equivalents; anything without a JIS code, and any malformed input, becomes GETA MARK
// (JIS 22 2E). Every function here accepts any bytes, never throws on bad input and runs in
// linear time.
#pragma once

#include "platform/CodePage.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quillo::kanji {

// The charset a message goes out in.
enum class TMailCharset { Iso2022Jp, Utf8 };

// The option setting. "j" (or "-j") selects ISO-2022-JP output, which is also the default
// and the only output there is; any other option is ignored.
void SetOption(std::string_view Option);

// Text in the system code page (or the one given) to ISO-2022-JP. CR LF pairs are kept; a
// lone CR or LF becomes CR LF, so the result never holds a bare one. NUL, ESC, SO and SI
// are dropped. Lines are not reflowed.
std::string Convert(std::string_view Text);
std::string Convert(std::string_view Text, const TCodePage& Cp);

// True when every character of Text reaches ISO-2022-JP as itself through Convert: JIS X
// 0208 after the halfwidth katakana and wave dash rules, and no NEC row 13, NEC-selected or
// IBM kanji, nothing that becomes GETA MARK (GETA MARK itself aside).
bool FitsJis(std::string_view Text, const TCodePage& Cp = SystemCodePage());

// Text in the system code page (or the one given) to UTF-8, every character kept as written
// (halfwidth katakana stay halfwidth). A byte that cannot be read becomes U+FFFD, NUL is
// dropped; line ends are left as they are.
std::string ConvertUtf8(std::string_view Text, const TCodePage& Cp = SystemCodePage());

// The value of an unstructured header field (e.g. after "Subject: ") from ISO-2022-JP text
// (a result of Convert) or, with TMailCharset::Utf8, from UTF-8 text (a result of
// ConvertUtf8). FirstLineUsed is how many characters of the first header line precede the
// value ("Subject: " = 9).
//
// A text that is plain ASCII stays as it is, except that CR, LF and TAB become blanks and
// other control characters are dropped; if it would make a line longer than 998 characters
// it is folded before blanks (lines near 78), or encoded as below when a word alone is too
// long. Plain text that a reader would take for an encoded word ("=?" charset "?" B or Q "?"
// ... "?=") is encoded as below, so that it reads as typed. Any other text is encoded whole as
// encoded words "=?ISO-2022-JP?B?...?=" (or
// "=?UTF-8?B?...?="), each at most 75 characters and self-contained (whole characters, back
// to ASCII at its end), joined by CR LF and a blank so that no header line holding one is
// longer than 76 characters. The result never holds a bare CR or LF.
std::string EncodeHeader(std::string_view Text, std::size_t FirstLineUsed,
                         TMailCharset Charset = TMailCharset::Iso2022Jp);

// What goes between "From: " and "<" + Address + ">" for the display name given as
// ISO-2022-JP text (a result of Convert). The result includes the separator before "<":
//   - empty name: empty;
//   - plain ASCII without address specials: the name exactly as given (no blank), e.g.
//     "Taro Yamada" -> "From: Taro Yamada<taro@example.com>";
//   - plain ASCII with specials ( ) < > [ ] : ; @ \ , . " or with "=?": a quoted string
//     with " and \ escaped, then a blank;
//   - anything else, and plain ASCII that a reader would take for an encoded word (some
//     readers decode one even inside a quoted string): encoded words as in EncodeHeader (the first
//     line holding FieldLength characters before the name, "From: " = 6), then a blank, or CR LF
//     and a blank when the address would make the last line longer than 76.
// Control characters are treated as in EncodeHeader; Charset as there.
std::string EncodeDisplayName(std::string_view Text, std::string_view Address,
                              TMailCharset Charset = TMailCharset::Iso2022Jp,
                              std::size_t FieldLength = 6);

} // namespace quillo::kanji
