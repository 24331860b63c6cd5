/*
 * Maps a codeset name to one of four kinds and keeps two process-wide choices, the system and file
 * code pages, decided lazily on first use unless a setter fixes them. CharLength is the common
 * unit for stepping through text: CutToBytes and the UTF-8 paths use it so that no character is
 * split. Conversions go through TCharsetConverter with UTF-8 as the pivot, and Recode goes from a
 * code page to UTF-8 and then to the target. A byte-order mark is taken off text when it is read,
 * and UTF-16 is turned into UTF-8 by hand; the UTF-16 writer and the mark bytes handle the way
 * back out.
 */
#include "platform/CodePage.h"

#include "platform/Charset.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

namespace quillo {

namespace {

// Uppercases the name and drops '-' and '_', so "utf-8", "UTF_8" and "Utf8" all compare as "UTF8".
std::string Upper(std::string_view s) {
    std::string u(s);
    for (auto& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
    u.erase(std::remove(u.begin(), u.end(), '_'), u.end());
    return u;
}

// An empty optional means not yet decided. As a function-local static it is built on first use,
// whatever the initialisation order of other globals.
std::optional<TCodePage>& Current() {
    static std::optional<TCodePage> cp;
    return cp;
}

std::optional<TCodePage>& CurrentFile() {
    static std::optional<TCodePage> cp;
    return cp;
}

// Lead bytes 0x80–0xC1 and 0xF5–0xFF, a sequence cut off at the end, or a missing continuation
// byte each count as 1. For example, "\xE3\x81\x82" gives 3, but "\xE3\x81" at the end gives 1.
std::size_t Utf8Length(std::string_view t, std::size_t pos) {
    const auto b = static_cast<unsigned char>(t[pos]);
    std::size_t n;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4;
    else
        return 1;
    if (pos + n > t.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(t[pos + i]) & 0xC0) != 0x80) return 1;
    return n;
}

} // namespace

// ASCII names count as UTF-8, of which ASCII is a subset, and so does an empty name. "eucJP-ms"
// becomes "EUCJPMS" and maps to EUC-JP. An unknown name, such as "ISO-8859-1", stays single-byte
// under its original spelling for the converter.
TCodePage CodePageOf(std::string_view Codeset) {
    const std::string u = Upper(Codeset);
    if (u.empty() || u == "UTF8" || u == "ANSIX3.41968" || u == "ASCII" || u == "USASCII" ||
        u == "646")
        return {"UTF-8", TCodePageKind::Utf8};
    if (u == "SHIFTJIS" || u == "SJIS" || u == "CP932" || u == "WINDOWS31J" || u == "MSKANJI")
        return {"Shift_JIS", TCodePageKind::ShiftJis};
    if (u == "EUCJP" || u == "EUCJPMS") return {"EUC-JP", TCodePageKind::EucJp};
    return {std::string(Codeset), TCodePageKind::SingleByte};
}

const TCodePage& SystemCodePage() {
    auto& cp = Current();
    // The first call fixes the value, and later locale changes are ignored until SetSystemCodePage
    // runs.
    if (!cp) cp = CodePageOf(TextCodeset());
    return *cp;
}

const TCodePage& FileCodePage() {
    auto& cp = CurrentFile();
    if (!cp) cp = CodePageOf(LocaleCodeset());
    return *cp;
}

// This also resets the file code page to the same one, so a different file code page must be set
// after this call.
void SetSystemCodePage(std::string_view Codeset) {
    Current() = CodePageOf(Codeset);
    CurrentFile() = Current();
}

void SetFileCodePage(std::string_view Codeset) {
    CurrentFile() = CodePageOf(Codeset);
}

std::size_t CharLength(std::string_view Text, std::size_t Pos, const TCodePage& Cp) {
    // Returning 1 past the end keeps every stepping loop advancing.
    if (Pos >= Text.size()) return 1;
    const auto b = static_cast<unsigned char>(Text[Pos]);
    // Only a byte that can follow the lead byte counts as its trail. So a CR or LF is never a
    // trail byte: a malformed lead byte before a line end stands alone, and the line end is
    // neither swallowed nor doubled. Neither is a ":" or any other ASCII delimiter.
    const auto byteAt = [&](std::size_t At) {
        return At < Text.size() ? static_cast<unsigned char>(Text[At]) : 0u;
    };
    const auto eucTrail = [](unsigned t) { return t >= 0xA1 && t <= 0xFE; };
    switch (Cp.Kind) {
    case TCodePageKind::Utf8:
        return Utf8Length(Text, Pos);
    case TCodePageKind::ShiftJis: {
        // Lead bytes are 0x81–0x9F and 0xE0–0xFC, and the trail is 0x40–0xFC without 0x7F.
        // "\x82\xA0" counts 2, but "\x82\n" counts 1.
        if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) return 1;
        const unsigned t = byteAt(Pos + 1);
        return t >= 0x40 && t <= 0xFC && t != 0x7F ? 2 : 1;
    }
    case TCodePageKind::EucJp:
        // 0x8F starts a three-byte character and 0x8E a two-byte halfwidth one with its trail in
        // 0xA1–0xDF. Otherwise both bytes must be in 0xA1–0xFE.
        if (b == 0x8F) return eucTrail(byteAt(Pos + 1)) && eucTrail(byteAt(Pos + 2)) ? 3 : 1;
        if (b == 0x8E) return byteAt(Pos + 1) >= 0xA1 && byteAt(Pos + 1) <= 0xDF ? 2 : 1;
        return eucTrail(b) && eucTrail(byteAt(Pos + 1)) ? 2 : 1;
    case TCodePageKind::SingleByte:
        break;
    }
    return 1;
}

// Example: UTF-8 "aあ" is 4 bytes, and with MaxBytes 3 it gives "a", since the 3-byte character
// would pass the limit.
std::string_view CutToBytes(std::string_view Text, std::size_t MaxBytes, const TCodePage& Cp) {
    if (Text.size() <= MaxBytes) return Text;
    std::size_t pos = 0;
    while (pos < Text.size()) {
        const std::size_t n = CharLength(Text, pos, Cp);
        if (pos + n > MaxBytes) break;
        pos += n;
    }
    return Text.substr(0, pos);
}

std::string FromUtf8(std::string_view Utf8, const TCodePage& Cp) {
    if (Cp.Kind == TCodePageKind::Utf8) return std::string(Utf8);
    // CP932 rather than plain Shift_JIS so that halfwidth katakana and NEC symbols convert.
    const char* to = Cp.Kind == TCodePageKind::ShiftJis ? "CP932" : Cp.Name.c_str();
    TCharsetConverter cd(to, "UTF-8");
    // If the system cannot convert, the UTF-8 comes back unchanged. The default TCodePage passed
    // to Append is UTF-8, so a substituted character is skipped whole.
    if (!cd.Ok()) return std::string(Utf8);
    std::string out;
    cd.Append(Utf8, out, "?", TCodePage{});
    return out;
}

std::string CodePageToUtf8(std::string_view Text, const TCodePage& Cp) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    // The UTF-8 path only checks the text: each byte that starts no valid sequence becomes U+FFFD,
    // one per byte.
    if (Cp.Kind == TCodePageKind::Utf8) {
        out.reserve(Text.size());
        for (std::size_t pos = 0; pos < Text.size();) {
            const std::size_t n = Utf8Length(Text, pos);
            if (n == 1 && static_cast<unsigned char>(Text[pos]) >= 0x80)
                out += replacement;
            else
                out.append(Text.substr(pos, n));
            pos += n;
        }
        return out;
    }
    const char* from = Cp.Kind == TCodePageKind::ShiftJis ? "CP932" : Cp.Name.c_str();
    TCharsetConverter cd("UTF-8", from);
    // The fallback reads the text as UTF-8, so its non-UTF-8 bytes become U+FFFD.
    if (!cd.Ok()) return CodePageToUtf8(Text, TCodePage{});
    // A character the code page does not define is skipped whole, as the code page counts it.
    cd.Append(Text, out, replacement, Cp);
    return out;
}

namespace {

// Multibyte kinds compare by kind alone, so "CP932" and "Shift_JIS" match. Single-byte names must
// match exactly, so "latin1" and "ISO-8859-1" still go through a converter.
bool SameCodePage(const TCodePage& A, const TCodePage& B) {
    return A.Kind == B.Kind && (A.Kind != TCodePageKind::SingleByte || A.Name == B.Name);
}

void AppendUtf8(std::string& Out, std::uint32_t C) {
    if (C < 0x80) {
        Out += static_cast<char>(C);
    } else if (C < 0x800) {
        Out += static_cast<char>(0xC0 | (C >> 6));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += static_cast<char>(0xE0 | (C >> 12));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (C >> 18));
        Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    }
}

// UTF-16LE bytes "\x3D\xD8\x00\xDE" give units 0xD83D and 0xDE00, so 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600.
std::string Utf16ToUtf8(std::string_view Bytes, bool BigEndian) {
    constexpr std::uint32_t replacement = 0xFFFD;
    std::string out;
    out.reserve(Bytes.size() * 3 / 2);
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(Bytes[i]);
        const auto b = static_cast<unsigned char>(Bytes[i + 1]);
        return static_cast<std::uint32_t>(BigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    std::size_t i = 0;
    for (; i + 1 < Bytes.size(); i += 2) {
        const std::uint32_t u = unit(i);
        // The check i + 3 < size ensures both bytes of the low unit exist before they are read.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < Bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? replacement : u);
    }
    // An odd last byte becomes U+FFFD.
    if (i < Bytes.size()) AppendUtf8(out, replacement);
    return out;
}

} // namespace

std::string Recode(std::string_view Text, const TCodePage& From, const TCodePage& To) {
    if (SameCodePage(From, To)) return std::string(Text);
    if (To.Kind == TCodePageKind::Utf8) return CodePageToUtf8(Text, From);
    return FromUtf8(
        From.Kind == TCodePageKind::Utf8 ? std::string(Text) : CodePageToUtf8(Text, From), To);
}

// Text that is pure ASCII is taken to fit any target. Otherwise it is converted to UTF-8 and then
// to the target, and it fits only if nothing was substituted. If no converter exists, the answer
// is false.
bool FitsCodePage(std::string_view Text, const TCodePage& From, const TCodePage& To) {
    if (SameCodePage(From, To) || To.Kind == TCodePageKind::Utf8) return true;
    bool ascii = true;
    for (const char c : Text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return true;
    const std::string utf8 =
        From.Kind == TCodePageKind::Utf8 ? std::string(Text) : CodePageToUtf8(Text, From);
    const char* to = To.Kind == TCodePageKind::ShiftJis ? "CP932" : To.Name.c_str();
    TCharsetConverter cd(to, "UTF-8");
    if (!cd.Ok()) return false;
    std::string out;
    return cd.Append(utf8, out, "?", TCodePage{}) == 0;
}

// A UTF-8 mark is only removed, while a UTF-16 mark is removed and the rest converted in place.
TTextMark TakeTextMark(std::string& Bytes) {
    const auto starts = [&](std::string_view Mark) {
        return Bytes.size() >= Mark.size() &&
               std::string_view(Bytes).substr(0, Mark.size()) == Mark;
    };
    if (starts("\xEF\xBB\xBF")) {
        Bytes.erase(0, 3);
        return TTextMark::Utf8;
    }
    if (starts("\xFF\xFE")) {
        Bytes = Utf16ToUtf8(std::string_view(Bytes).substr(2), false);
        return TTextMark::Utf16Le;
    }
    if (starts("\xFE\xFF")) {
        Bytes = Utf16ToUtf8(std::string_view(Bytes).substr(2), true);
        return TTextMark::Utf16Be;
    }
    return TTextMark::None;
}

std::string Utf8ToUtf16(std::string_view Utf8, TTextMark Mark) {
    const bool big = Mark == TTextMark::Utf16Be;
    std::string out;
    out.reserve(Utf8.size() * 2);
    const auto put = [&](std::uint32_t U) {
        const char hi = static_cast<char>(U >> 8), lo = static_cast<char>(U & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
    };
    for (std::size_t pos = 0; pos < Utf8.size();) {
        const std::size_t n = Utf8Length(Utf8, pos);
        const auto b = static_cast<unsigned char>(Utf8[pos]);
        std::uint32_t c = 0xFFFD;
        if (n == 1 && b < 0x80) {
            c = b;
        } else if (n > 1) {
            // The mask keeps the lead byte's payload: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
            c = b & (0xFF >> (n + 1));
            for (std::size_t k = 1; k < n; ++k)
                c = (c << 6) | (static_cast<unsigned char>(Utf8[pos + k]) & 0x3F);
        }
        // Beyond U+FFFF a character is written as a surrogate pair, e.g. U+1F600 becomes 0xD83D
        // then 0xDE00.
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
        pos += n;
    }
    return out;
}

// These are the marks TakeTextMark recognises; None gives an empty view.
std::string_view TextMarkBytes(TTextMark Mark) {
    switch (Mark) {
    case TTextMark::Utf8:
        return "\xEF\xBB\xBF";
    case TTextMark::Utf16Le:
        return "\xFF\xFE";
    case TTextMark::Utf16Be:
        return "\xFE\xFF";
    case TTextMark::None:
        break;
    }
    return {};
}

} // namespace quillo
