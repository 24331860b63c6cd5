// The encoding a text was written in, guessed from its bytes as Japanese code converters
// have long done: files on Linux still come from Windows (Shift_JIS) or older systems
// (EUC-JP), whatever the locale says.
#pragma once

#include "platform/CodePage.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quillo::kanji {

// What a text turned out to be.
struct TDetected {
    TCodePage Cp;             // the code page to read the text in
    bool FromIso2022 = false; // ISO-2022-JP input, given back as EUC-JP
    std::string Name;         // the encoding found, for messages ("Shift_JIS")
};

// The input_charset key: "auto" (or empty) guesses, otherwise the name forces one encoding:
// UTF-8, Shift_JIS (CP932, Windows-31J, SJIS), EUC-JP or ISO-2022-JP. False for any other.
bool InputCharsetKnown(std::string_view Name);
// True for "auto" and an empty value.
bool InputCharsetAuto(std::string_view Name);

// Finds the encoding of Text (Forced as the input_charset key) and gives Text back in it,
// ISO-2022-JP converted to EUC-JP. With "auto": ISO-2022-JP when the text is 7-bit and holds
// its escape sequences; else the locale's encoding when the text is valid in it (unless
// the locale is Shift_JIS and that reading holds halfwidth katakana while the text is valid
// UTF-8 or EUC-JP: then that one); else
// UTF-8, EUC-JP or Shift_JIS, the first in which it is valid (under a single-byte locale,
// text valid in none of them is the locale's) (EUC-JP before Shift_JIS when
// both fit and the Shift_JIS reading would be halfwidth katakana). False when it is valid in
// none (or not in the forced one), with BadAt the offset of the first byte that cannot be
// read in the likeliest one.
bool DetectEncoding(std::string& Text, const TCodePage& Locale, std::string_view Forced,
                    TDetected& Found, std::size_t& BadAt);

// True when Text holds a three- or four-byte UTF-8 sequence (where all of Japanese and the
// emoji lie). Japanese
// UTF-8 is often well-formed Shift_JIS or EUC-JP too, but real text in those is almost never
// valid UTF-8 with such sequences, so such text is taken as UTF-8 whatever the locale.
bool HasThreeByteUtf8(std::string_view Text);

// True when Text read as Shift_JIS holds halfwidth katakana.
bool HalfwidthInShiftJis(std::string_view Text);

// The offset of the first byte that is not part of a well-formed character, or npos.
std::size_t InvalidUtf8At(std::string_view Text);
std::size_t InvalidShiftJisAt(std::string_view Text);
std::size_t InvalidEucJpAt(std::string_view Text);

} // namespace quillo::kanji
