#include "kanji/Detect.h"

#include <algorithm>
#include <cctype>

namespace quillo::kanji {

namespace {

constexpr std::size_t npos = std::string_view::npos;

unsigned At(std::string_view t, std::size_t i) {
    return i < t.size() ? static_cast<unsigned char>(t[i]) : 0x100u;
}

std::string Folded(std::string_view Name) {
    std::string s;
    for (const char c : Name)
        if (c != '-' && c != '_' && c != ' ')
            s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

enum class TKind { Auto, Utf8, ShiftJis, EucJp, Iso2022Jp, Unknown };

TKind KindOf(std::string_view Name) {
    const std::string f = Folded(Name);
    if (f.empty() || f == "auto") return TKind::Auto;
    if (f == "utf8") return TKind::Utf8;
    if (f == "shiftjis" || f == "sjis" || f == "cp932" || f == "windows31j" || f == "ms932")
        return TKind::ShiftJis;
    if (f == "eucjp" || f == "eucjpms") return TKind::EucJp;
    if (f == "iso2022jp" || f == "jis") return TKind::Iso2022Jp;
    return TKind::Unknown;
}

// An escape sequence of ISO-2022-JP at I: its length, or 0.
std::size_t EscapeAt(std::string_view t, std::size_t i) {
    if (At(t, i) != 0x1B) return 0;
    const unsigned a = At(t, i + 1), b = At(t, i + 2);
    if (a == '$' && (b == '@' || b == 'B')) return 3;
    if (a == '(' && (b == 'B' || b == 'J' || b == 'I')) return 3;
    if (a == '$' && b == '(' && At(t, i + 3) == 'D') return 4;
    return 0;
}

bool LooksIso2022(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i)
        if (At(t, i) >= 0x80) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (At(t, i) == 0x1B && EscapeAt(t, i) == 3 && At(t, i + 1) == '$') return true;
    return false;
}

// ISO-2022-JP to EUC-JP: the same JIS codes with the high bit set. False with BadAt at the
// first byte that does not belong where it stands.
bool Iso2022ToEuc(std::string_view t, std::string& Out, std::size_t& BadAt) {
    enum { Ascii, Kanji, Kanji0212, Kana } mode = Ascii;
    Out.clear();
    Out.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
        const unsigned b = At(t, i);
        if (b >= 0x80) {
            BadAt = i;
            return false;
        }
        if (b == 0x1B) {
            const std::size_t n = EscapeAt(t, i);
            if (n == 0) {
                BadAt = i;
                return false;
            }
            const unsigned a = At(t, i + 1), c = At(t, i + 2);
            mode = n == 4 ? Kanji0212 : a == '$' ? Kanji : c == 'I' ? Kana : Ascii;
            i += n;
            continue;
        }
        if (b == 0x0E || b == 0x0F) { // SO and SI switch halfwidth katakana on and off
            mode = b == 0x0E ? Kana : Ascii;
            ++i;
            continue;
        }
        // Line ends pass in any mode; a line that forgot to return to ASCII still reads.
        if (b == '\r' || b == '\n' || mode == Ascii) {
            Out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (mode == Kana) {
            if (b < 0x21 || b > 0x5F) {
                BadAt = i;
                return false;
            }
            Out += '\x8E';
            Out += static_cast<char>(b | 0x80);
            ++i;
            continue;
        }
        const unsigned c = At(t, i + 1);
        if (b < 0x21 || b > 0x7E || c < 0x21 || c > 0x7E) {
            BadAt = i;
            return false;
        }
        if (mode == Kanji0212) Out += '\x8F';
        Out += static_cast<char>(b | 0x80);
        Out += static_cast<char>(c | 0x80);
        i += 2;
    }
    return true;
}

TDetected Found(TKind Kind) {
    switch (Kind) {
    case TKind::ShiftJis:
        return {CodePageOf("Shift_JIS"), false, "Shift_JIS"};
    case TKind::EucJp:
        return {CodePageOf("EUC-JP"), false, "EUC-JP"};
    case TKind::Iso2022Jp:
        return {CodePageOf("EUC-JP"), true, "ISO-2022-JP"};
    case TKind::Auto:
    case TKind::Utf8:
    case TKind::Unknown:
        break;
    }
    return {CodePageOf("UTF-8"), false, "UTF-8"};
}

std::size_t InvalidAt(std::string_view t, TKind Kind) {
    switch (Kind) {
    case TKind::Utf8:
        return InvalidUtf8At(t);
    case TKind::ShiftJis:
        return InvalidShiftJisAt(t);
    case TKind::EucJp:
        return InvalidEucJpAt(t);
    case TKind::Iso2022Jp: {
        std::string out;
        std::size_t bad = npos;
        return Iso2022ToEuc(t, out, bad) ? npos : bad;
    }
    case TKind::Auto:
    case TKind::Unknown:
        break;
    }
    return npos;
}

} // namespace

bool InputCharsetKnown(std::string_view Name) {
    return KindOf(Name) != TKind::Unknown;
}

bool InputCharsetAuto(std::string_view Name) {
    return KindOf(Name) == TKind::Auto;
}

std::size_t InvalidUtf8At(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
        const unsigned b = At(t, i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF; // the range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0) lo = 0xA0; // no overlong forms
            if (b == 0xED) hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F; // nothing above U+10FFFF
        } else {
            return i;
        }
        if (At(t, i + 1) < lo || At(t, i + 1) > hi) return i;
        for (std::size_t k = 2; k < n; ++k)
            if ((At(t, i + k) & 0xC0u) != 0x80) return i;
        i += n;
    }
    return npos;
}

std::size_t InvalidShiftJisAt(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
        const unsigned b = At(t, i);
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
            ++i;
            continue;
        }
        const unsigned c = At(t, i + 1);
        if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) || c < 0x40 || c > 0xFC ||
            c == 0x7F)
            return i;
        i += 2;
    }
    return npos;
}

std::size_t InvalidEucJpAt(std::string_view t) {
    const auto high = [&](std::size_t i) { return At(t, i) >= 0xA1 && At(t, i) <= 0xFE; };
    for (std::size_t i = 0; i < t.size();) {
        const unsigned b = At(t, i);
        if (b < 0x80) {
            ++i;
        } else if (b == 0x8E) {
            if (At(t, i + 1) < 0xA1 || At(t, i + 1) > 0xDF) return i;
            i += 2;
        } else if (b == 0x8F) {
            if (!high(i + 1) || !high(i + 2)) return i;
            i += 3;
        } else {
            if (!high(i) || !high(i + 1)) return i;
            i += 2;
        }
    }
    return npos;
}

// The Shift_JIS reading holds halfwidth katakana, which EUC-JP text read as Shift_JIS turns
// into and real Shift_JIS text seldom holds.
bool HalfwidthInShiftJis(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
        const unsigned b = At(t, i);
        if (b >= 0xA1 && b <= 0xDF) return true;
        i += (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 2 : 1;
    }
    return false;
}

bool HasThreeByteUtf8(std::string_view Text) {
    for (std::size_t i = 0; i + 2 < Text.size(); ++i) {
        const auto b = static_cast<unsigned char>(Text[i]);
        if (b >= 0xE0 && b <= 0xF4 && (static_cast<unsigned char>(Text[i + 1]) & 0xC0) == 0x80 &&
            (static_cast<unsigned char>(Text[i + 2]) & 0xC0) == 0x80 &&
            (b < 0xF0 ||
             (i + 3 < Text.size() && (static_cast<unsigned char>(Text[i + 3]) & 0xC0) == 0x80)))
            return true;
    }
    return false;
}

bool DetectEncoding(std::string& Text, const TCodePage& Locale, std::string_view Forced,
                    TDetected& Result, std::size_t& BadAt) {
    TKind kind = KindOf(Forced);
    if (kind == TKind::Unknown) {
        BadAt = 0;
        return false;
    }
    if (kind == TKind::Auto) {
        const TKind locale = Locale.Kind == TCodePageKind::ShiftJis ? TKind::ShiftJis
                             : Locale.Kind == TCodePageKind::EucJp  ? TKind::EucJp
                             : Locale.Kind == TCodePageKind::Utf8   ? TKind::Utf8
                                                                    : TKind::Auto;
        if (LooksIso2022(Text)) {
            kind = TKind::Iso2022Jp;
        } else if ((locale == TKind::ShiftJis || locale == TKind::EucJp) &&
                   HasThreeByteUtf8(Text) && InvalidUtf8At(Text) == npos) {
            // Japanese UTF-8 (what Windows' Notepad saves) is often valid Shift_JIS or EUC-JP
            // byte for byte, but real text in those is almost never valid UTF-8 with its
            // three-byte sequences: read it as UTF-8 rather than as garbage.
            kind = TKind::Utf8;
        } else if (locale == TKind::ShiftJis && HalfwidthInShiftJis(Text) &&
                   (InvalidUtf8At(Text) == npos || InvalidEucJpAt(Text) == npos)) {
            // Halfwidth katakana is what UTF-8 without Japanese ("é" is "ﾃｩ") and EUC-JP
            // turn into when read as Shift_JIS; real Shift_JIS text is seldom valid in either.
            kind = InvalidUtf8At(Text) == npos ? TKind::Utf8 : TKind::EucJp;
        } else if (locale == TKind::Auto &&
                   std::none_of(Text.begin(), Text.end(), [](char c) { return c & 0x80; })) {
            Result = {Locale, false, Locale.Name};
            return true;
        } else if (locale != TKind::Auto && InvalidAt(Text, locale) == npos) {
            kind = locale;
        } else {
            const std::size_t utf8 = InvalidUtf8At(Text);
            const std::size_t euc = InvalidEucJpAt(Text);
            const std::size_t sjis = InvalidShiftJisAt(Text);
            if (utf8 == npos)
                kind = TKind::Utf8;
            else if (euc == npos && (sjis != npos || HalfwidthInShiftJis(Text)))
                kind = TKind::EucJp;
            else if (sjis == npos)
                kind = TKind::ShiftJis;
            else if (locale == TKind::Auto) {
                // A single-byte locale (Windows-1252) takes every byte: text that is none of
                // the Japanese encodings is left to it.
                Result = {Locale, false, Locale.Name};
                return true;
            } else {
                // Valid in none: the reading that got furthest is the likeliest.
                BadAt = std::max({utf8, euc, sjis});
                return false;
            }
        }
    }
    if (kind == TKind::Iso2022Jp) {
        std::string euc;
        if (!Iso2022ToEuc(Text, euc, BadAt)) return false;
        Text = std::move(euc);
    } else if (const std::size_t bad = InvalidAt(Text, kind); bad != npos) {
        BadAt = bad;
        return false;
    }
    Result = Found(kind);
    // The locale's own name when the text is in the locale's encoding.
    if (!Result.FromIso2022 && Result.Cp.Kind == Locale.Kind) Result.Cp = Locale;
    return true;
}

} // namespace quillo::kanji
