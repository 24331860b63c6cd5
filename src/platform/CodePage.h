// The system code page: the locale's codeset, which every text the user gives is in.
// Lengths stay byte counts in that code page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillo {

enum class TCodePageKind { Utf8, ShiftJis, EucJp, SingleByte };

struct TCodePage {
    std::string Name; // charset name as iconv and MIME know it, e.g. "UTF-8", "Shift_JIS"
    TCodePageKind Kind = TCodePageKind::Utf8;
};

// The code page the program carries its texts in: the locale's codeset (call setlocale first)
// the first time it is asked for, the C and POSIX locales counting as UTF-8; UTF-8 on Windows,
// whose names, arguments and windows are Unicode.
const TCodePage& SystemCodePage();
// The code page a file without a byte-order mark is most likely in, preferred where its bytes
// are valid in several: the locale's (the same as SystemCodePage) on POSIX, the ANSI code page
// on Windows. A new settings file or log is written in it when its text fits.
const TCodePage& FileCodePage();
// Replaces both by the one of this codeset name (tests, or a fixed setting).
void SetSystemCodePage(std::string_view Codeset);
// Replaces FileCodePage alone.
void SetFileCodePage(std::string_view Codeset);
TCodePage CodePageOf(std::string_view Codeset);

// Byte length (at least 1) of the character that starts at Pos, never reaching past the end.
// A malformed sequence counts as one byte: a lead byte takes only a byte that can follow it,
// so a CR, LF or other ASCII byte is never part of a longer character.
std::size_t CharLength(std::string_view Text, std::size_t Pos,
                       const TCodePage& Cp = SystemCodePage());
// The longest prefix of at most MaxBytes bytes that does not end inside a character.
std::string_view CutToBytes(std::string_view Text, std::size_t MaxBytes,
                            const TCodePage& Cp = SystemCodePage());
// The program keeps its own texts in UTF-8; this converts one to the code page where it is
// written out. A character the code page lacks becomes "?".
std::string FromUtf8(std::string_view Utf8, const TCodePage& Cp = SystemCodePage());
// A text in the code page as UTF-8, for a toolkit that works in Unicode. A byte sequence the
// code page does not define becomes U+FFFD.
std::string CodePageToUtf8(std::string_view Text, const TCodePage& Cp = SystemCodePage());
// Text in From as text in To; what To lacks becomes "?".
std::string Recode(std::string_view Text, const TCodePage& From, const TCodePage& To);
// True when every character of Text (in From) has a code in To.
bool FitsCodePage(std::string_view Text, const TCodePage& From, const TCodePage& To);

// The byte-order mark a text file starts with.
enum class TTextMark { None, Utf8, Utf16Le, Utf16Be };
// Takes the byte-order mark off Bytes and says which it was; UTF-16 text is made UTF-8 (a lone
// surrogate or an odd last byte becoming U+FFFD), so that what is left is UTF-8 whenever a mark
// was there.
TTextMark TakeTextMark(std::string& Bytes);
// UTF-8 as UTF-16 bytes in the order Mark names (Utf16Le or Utf16Be), without a mark.
std::string Utf8ToUtf16(std::string_view Utf8, TTextMark Mark);
// The mark's own bytes ("" for None).
std::string_view TextMarkBytes(TTextMark Mark);

} // namespace quillo
