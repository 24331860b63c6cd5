// Header encoding of ISO-2022-JP or UTF-8 text: plain ASCII stays readable, anything else
// becomes RFC 2047 "B" encoded words, each self-contained, folded to keep lines within 76.
#include "kanji/Kanji.h"
#include "platform/Base64.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillo::kanji {

namespace {

constexpr std::size_t MaxLine = 76; // a header line holding an encoded word
constexpr std::size_t MaxWord = 75;
constexpr std::size_t MaxPlainLine = 998; // any header line (RFC 5322)
constexpr std::size_t FoldAt = 78;        // where a long plain text is folded
constexpr std::string_view WordEnd = "?=";
constexpr std::string_view Fold = "\r\n ";
constexpr std::uint16_t Geta = 0x222E;

std::string_view WordStart(TMailCharset Charset) {
    return Charset == TMailCharset::Utf8 ? "=?UTF-8?B?" : "=?ISO-2022-JP?B?";
}

// One character. ISO-2022-JP: an ASCII byte (below 0x80) or a JIS X 0208 code (row byte in
// the high half). UTF-8: the code point.
using TUnit = std::uint32_t;
bool IsWide(TUnit u) {
    return u >= 0x80;
}

bool Graphic(unsigned char c) {
    return c >= 0x21 && c <= 0x7E;
}

// CR, LF and TAB become blanks and other controls are dropped, so no value can end or add a
// header line.
void AddSimple(std::vector<TUnit>& Units, TUnit c) {
    if (c == '\r' || c == '\n' || c == '\t')
        Units.push_back(' ');
    else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F))
        Units.push_back(c);
}

// Reads ISO-2022-JP text into characters. Whatever does not belong there (8-bit bytes, half
// a JIS code, unknown escapes) never reaches the header: a stray byte becomes GETA MARK, an
// unknown ESC is dropped.
std::vector<TUnit> JisCharacters(std::string_view Jis) {
    std::vector<TUnit> units;
    units.reserve(Jis.size());
    bool jis = false;
    for (std::size_t i = 0; i < Jis.size();) {
        const auto c = static_cast<unsigned char>(Jis[i]);
        if (c == 0x1B) {
            const std::string_view seq = Jis.substr(i + 1, 2);
            if (seq == "(B" || seq == "(J") {
                jis = false;
                i += 3;
            } else if (seq == "$B" || seq == "$@") {
                jis = true;
                i += 3;
            } else {
                ++i;
            }
            continue;
        }
        if (c >= 0x80) {
            units.push_back(Geta);
            ++i;
        } else if (jis && Graphic(c)) {
            if (i + 1 < Jis.size() && Graphic(static_cast<unsigned char>(Jis[i + 1]))) {
                units.push_back(
                    static_cast<TUnit>(c << 8 | static_cast<unsigned char>(Jis[i + 1])));
                i += 2;
            } else {
                units.push_back(Geta);
                ++i;
            }
        } else {
            AddSimple(units, c);
            ++i;
        }
    }
    return units;
}

// Reads UTF-8 text into code points; a malformed byte becomes U+FFFD.
std::vector<TUnit> Utf8Characters(std::string_view Text) {
    std::vector<TUnit> units;
    units.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(Text[i + k]); };
        const unsigned b = at(0);
        std::size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;
        TUnit cp = 0;
        if (b < 0x80) {
            n = 1;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        bool ok = n > 0 && i + n <= Text.size();
        if (ok && n > 1) ok = at(1) >= lo && at(1) <= hi;
        for (std::size_t k = 1; ok && k < n; ++k) {
            ok = (at(k) & 0xC0) == 0x80;
            cp = cp << 6 | (at(k) & 0x3F);
        }
        if (!ok) {
            units.push_back(0xFFFD);
            ++i;
            continue;
        }
        AddSimple(units, cp);
        i += n;
    }
    return units;
}

std::vector<TUnit> Characters(std::string_view Text, TMailCharset Charset) {
    return Charset == TMailCharset::Utf8 ? Utf8Characters(Text) : JisCharacters(Text);
}

bool AllAscii(const std::vector<TUnit>& Units) {
    return std::none_of(Units.begin(), Units.end(), IsWide);
}

std::string AsciiText(const std::vector<TUnit>& Units) {
    std::string s;
    s.reserve(Units.size());
    for (TUnit u : Units)
        s += static_cast<char>(u);
    return s;
}

void AppendUtf8(std::string& Out, TUnit Cp) {
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | Cp >> 6);
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += static_cast<char>(0xE0 | Cp >> 12);
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | Cp >> 18);
        Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

std::size_t Utf8Size(TUnit Cp) {
    return Cp < 0x80 ? 1 : Cp < 0x800 ? 2 : Cp < 0x10000 ? 3 : 4;
}

// Packs the characters greedily into encoded words: as many whole characters as fit, every
// ISO-2022-JP word starting in ASCII and returning to it. The first word shares its line with
// FirstUsed characters; later words follow CR LF and a blank. LastLine is the length of the
// last line.
std::string EncodedWords(const std::vector<TUnit>& Units, std::size_t FirstUsed,
                         TMailCharset Charset, std::size_t& LastLine) {
    const bool utf8 = Charset == TMailCharset::Utf8;
    const std::string_view start = WordStart(Charset);
    const auto wordLength = [&](std::size_t RawLength) {
        return start.size() + Base64Length(RawLength) + WordEnd.size();
    };
    std::string out, raw;
    bool inJis = false;
    std::size_t used = FirstUsed;
    std::size_t limit = std::min(MaxWord, FirstUsed < MaxLine ? MaxLine - FirstUsed : 0);
    auto Close = [&] {
        if (inJis) raw += "\x1B(B";
        inJis = false;
        out += start;
        AppendBase64(raw, out);
        out += WordEnd;
        LastLine = used + wordLength(raw.size());
        raw.clear();
    };
    auto NextLine = [&] {
        out += Fold;
        used = 1;
        limit = MaxWord;
    };
    for (TUnit u : Units) {
        const bool j = IsWide(u);
        auto Grown = [&] {
            if (utf8) return raw.size() + Utf8Size(u);
            return raw.size() + (j != inJis ? 3 : 0) + (j ? 2 : 1) + (j ? 3 : 0);
        };
        if (wordLength(Grown()) > limit) {
            if (!raw.empty()) Close();
            NextLine(); // also when not even one character fits beside the field name
        }
        if (utf8) {
            AppendUtf8(raw, u);
            continue;
        }
        if (j != inJis) raw += j ? "\x1B$B" : "\x1B(B";
        inJis = j;
        if (j) raw += static_cast<char>(u >> 8);
        raw += static_cast<char>(u & 0xFF);
    }
    Close();
    return out;
}

// Plain text folded before blanks so that lines stay near 78 characters: each later line
// starts with the blanks it was folded at and holds at least one other character. False
// when a line would still be longer than 998 characters (a word that long).
bool FoldPlain(std::string_view Text, std::size_t FirstUsed, std::string& Out) {
    Out.clear();
    std::size_t line = FirstUsed;
    bool lineHasText = false;
    for (std::size_t i = 0; i < Text.size();) {
        // A piece: the blanks before a word, and the word.
        std::size_t end = i;
        while (end < Text.size() && Text[end] == ' ')
            ++end;
        const bool onlyBlanks = end == Text.size();
        while (end < Text.size() && Text[end] != ' ')
            ++end;
        const std::string_view piece = Text.substr(i, end - i);
        if (lineHasText && !onlyBlanks && piece.front() == ' ' && line + piece.size() > FoldAt) {
            Out += "\r\n";
            line = 0;
        }
        Out += piece;
        line += piece.size();
        lineHasText = true;
        if (line > MaxPlainLine) return false;
        i = end;
    }
    return true;
}

// Text a reader would decode as an encoded word: "=?", a charset, "?", B or Q, "?", and a
// later "?=". Readers differ in how strict they are (Python decodes one inside a word or a
// quoted string, mutt one with blanks in its text), so this is the loosest form: typed text
// holding it goes out encoded, and so reads as typed.
bool ReadsAsEncodedWord(std::string_view Text) {
    for (std::size_t at = Text.find("=?"); at != std::string_view::npos;
         at = Text.find("=?", at + 1)) {
        const std::size_t q = Text.find('?', at + 2);
        if (q == std::string_view::npos || q + 2 >= Text.size()) return false;
        if (std::string_view("BbQq").find(Text[q + 1]) != std::string_view::npos &&
            Text[q + 2] == '?' && Text.find("?=", q + 3) != std::string_view::npos)
            return true;
    }
    return false;
}

// A display name that is plain ASCII needs quoting when it holds an address special, or
// a "=?" that a reader could take for the start of an encoded word.
bool NeedsQuotes(std::string_view Name) {
    return Name.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos ||
           Name.find("=?") != std::string_view::npos;
}

} // namespace

std::string EncodeHeader(std::string_view Text, std::size_t FirstLineUsed, TMailCharset Charset) {
    const std::vector<TUnit> units = Characters(Text, Charset);
    std::size_t last = 0;
    if (!AllAscii(units)) return EncodedWords(units, FirstLineUsed, Charset, last);
    std::string plain = AsciiText(units);
    if (ReadsAsEncodedWord(plain)) return EncodedWords(units, FirstLineUsed, Charset, last);
    if (FirstLineUsed + plain.size() <= MaxPlainLine) return plain;
    // Too long for one line: folded at blanks, or, where a word alone is too long for a line,
    // encoded (which splits anywhere).
    std::string folded;
    if (FoldPlain(plain, FirstLineUsed, folded)) return folded;
    return EncodedWords(units, FirstLineUsed, Charset, last);
}

std::string EncodeDisplayName(std::string_view Text, std::string_view Address, TMailCharset Charset,
                              std::size_t FieldLength) {
    const std::vector<TUnit> units = Characters(Text, Charset);
    if (units.empty()) return {};
    if (AllAscii(units) && !ReadsAsEncodedWord(AsciiText(units))) {
        std::string name = AsciiText(units);
        if (!NeedsQuotes(name)) return name;
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\" ";
    }
    // An encoded word needs white space before the "<"; fold there rather than let the
    // address push the line past 76.
    std::size_t last = 0;
    std::string words = EncodedWords(units, FieldLength, Charset, last);
    const std::size_t angle = Address.size() + 2;
    words += last + 1 + angle <= MaxLine ? std::string_view(" ") : Fold;
    return words;
}

} // namespace quillo::kanji
