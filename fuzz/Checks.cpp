#include "Checks.h"

#include "app/CommandLine.h"
#include "kanji/JisCheck.h"
#include "kanji/Kanji.h"
#include "net/Psock.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "smtp/Nmextstr.h"
#include "smtp/ReplyReader.h"
#include "support/Rfc2047.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quillo::fuzz {

namespace {

void Require(bool Condition, const std::string& What) {
    if (!Condition) throw TViolation(What);
}

void Require(const ::testing::AssertionResult& Result, const std::string& What) {
    if (!Result) throw TViolation(What + ": " + Result.message());
}

// The first byte of an input picks the code page of the rest.
TCodePage PageOf(std::string_view& Input) {
    static const TCodePage pages[] = {CodePageOf("UTF-8"), CodePageOf("CP932"),
                                      CodePageOf("EUC-JP"), CodePageOf("ISO-8859-1")};
    if (Input.empty()) return pages[0];
    const auto pick = static_cast<unsigned char>(Input.front()) % 4;
    Input.remove_prefix(1);
    return pages[pick];
}

// Lines split after each LF (kept); the last one may have none.
std::vector<std::string_view> LinesOf(std::string_view Input) {
    std::vector<std::string_view> lines;
    while (!Input.empty()) {
        const std::size_t lf = Input.find('\n');
        const std::size_t n = lf == std::string_view::npos ? Input.size() : lf + 1;
        lines.push_back(Input.substr(0, n));
        Input.remove_prefix(n);
    }
    return lines;
}

std::string_view WithoutLineEnd(std::string_view Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.remove_suffix(1);
    return Line;
}

std::size_t CountCrLf(std::string_view Text) {
    std::size_t n = 0;
    for (std::size_t at = Text.find("\r\n"); at != std::string_view::npos;
         at = Text.find("\r\n", at + 2))
        ++n;
    return n;
}

bool SameAscii(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(A[i]) != lower(B[i])) return false;
    }
    return true;
}

} // namespace

void CheckReplyLines(std::string_view Input) {
    for (const std::string_view line : LinesOf(Input)) {
        bool more = true;
        const int c = ReplyLineCode(line, more);
        if (c < 0) {
            Require(!more, "a line that is no reply line announces more");
        } else {
            Require(c >= 200 && c <= 599, "reply code out of range");
            Require(line[0] - '0' == c / 100 && line[1] - '0' == c / 10 % 10 &&
                        line[2] - '0' == c % 10,
                    "reply code is not the line's three digits");
            const std::string_view rest = line.substr(3);
            const bool end = rest.empty() || rest == "\n" || rest == "\r\n";
            Require(end || rest[0] == ' ' || rest[0] == '-', "reply code not followed properly");
            Require(more == (!end && rest[0] == '-'), "continuation mark misread");
            // The transport's own reading of the number agrees on every well-formed line.
            try {
                Require(ReplyNumberOf(line) == c, "transport reads another reply number");
            } catch (const ERangeError&) {
                Require(false, "transport refuses a well-formed reply number");
            }
        }
        try {
            ReplyNumberOf(line); // any line: a number or a range error, never worse
        } catch (const ERangeError&) {
        }
        const std::string printable = Printable(line);
        Require(printable.size() <= 203, "printable line too long");
        for (const char ch : printable) {
            const auto b = static_cast<unsigned char>(ch);
            Require(b >= 0x20 && b != 0x7F, "control character in a printable line");
        }
        Require(WithoutLineEnd(line).substr(0, 200).size() ==
                    std::min<std::size_t>(printable.size(), 200),
                "printable line lost characters");
    }
}

void CheckSettings(std::string_view Input) {
    // Line 1: the key to write; line 2: its value; the rest: the file.
    const std::vector<std::string_view> head = LinesOf(Input.substr(0, 512));
    std::string key;
    for (const char c : head.empty() ? std::string_view() : head[0])
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') key += c;
    if (key.empty()) key = "host";
    const std::string_view value = head.size() > 1 ? WithoutLineEnd(head[1]) : std::string_view();
    std::size_t skip = 0;
    for (std::size_t i = 0; i < head.size() && i < 2; ++i)
        skip += head[i].size();
    const std::string_view file = Input.substr(skip);

    TIniFile ini;
    ini.LoadText(file);
    Require(ini.Text() == file, "parsing and writing again changes the file");

    const char* const others[] = {"host", "user", "address", "name", "bcc", "errdlg", "port"};
    std::vector<std::optional<std::string>> before;
    for (const char* k : others)
        before.push_back(ini.Value("Setup", k));

    ini.WriteString("Setup", key, value);
    TIniFile again;
    again.LoadText(ini.Text());
    // A value is cut at its first CR or LF.
    const std::string_view expected = value.substr(0, value.find_first_of("\r\n"));
    const auto got = again.Value("Setup", key);
    Require(got && *got == expected, "a key written does not read back: [" + key + "]");
    for (std::size_t i = 0; i < std::size(others); ++i) {
        if (SameAscii(others[i], key)) continue;
        Require(again.Value("Setup", others[i]) == before[i],
                std::string("writing a key changed another: ") + others[i]);
    }
    Require(again.Text() == ini.Text(), "a written file does not read back as itself");
}

void CheckHeaderList(std::string_view Input) {
    std::string_view rest = Input;
    const TCodePage cp = PageOf(rest);
    SetSystemCodePage(cp.Name);
    const std::vector<std::string_view> lines = LinesOf(rest);
    if (lines.size() < 2) return;
    std::string name;
    for (const char c : WithoutLineEnd(lines[0]))
        if (c != ':') name += c;
    const std::string value(WithoutLineEnd(lines[1]));
    TExStringList list;
    for (std::size_t i = 2; i < lines.size(); ++i)
        list.Add(std::string(WithoutLineEnd(lines[i])));

    const int found = list.IndexOfName(name);
    bool ascii = true;
    for (const char c : name)
        ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii && cp.Kind == TCodePageKind::Utf8) {
        // With an ASCII name in UTF-8 the first ":" of a line is its first ":" byte.
        int first = -1;
        for (int i = 0; i < list.Count() && first < 0; ++i) {
            const std::string& l = list[i];
            if (l.find(':') == name.size() && SameAscii(l.substr(0, name.size()), name)) first = i;
        }
        Require(found == first, "IndexOfName missed the first line of that name");
    }
    if (found >= 0) {
        const std::string line = list[found];
        const std::string got = list.GetValue(name);
        Require(line.size() >= got.size() &&
                    line.compare(line.size() - got.size(), got.size(), got) == 0,
                "GetValue is not the end of the line");
    }
    const int count = list.Count();
    list.SetValue(name, value);
    if (value.empty()) {
        Require(list.Count() == count - (found >= 0 ? 1 : 0), "an empty value deleted wrongly");
    } else {
        Require(list.Count() == count + (found >= 0 ? 0 : 1), "SetValue added a line wrongly");
        Require(list.IndexOfName(name) == (found >= 0 ? found : count), "SetValue moved the line");
        Require(list.GetValue(name) == value, "a value set does not read back");
    }
    SetSystemCodePage("UTF-8");
}

void CheckLineSplit(std::string_view Input) {
    std::string_view text = Input;
    const TCodePage cp = PageOf(text);
    std::size_t breaks = 0;
    std::string bare; // the text without its line ends
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            ++breaks;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            bare += text[i];
        }
    }
    const std::string crlf = MakeCrLf(text, cp);
    Require(CountCrLf(crlf) == breaks, "line ends swallowed or added in " + cp.Name);
    std::string crlfBare;
    for (const char c : crlf)
        if (c != '\r' && c != '\n') crlfBare += c;
    Require(crlfBare == bare, "bytes changed besides the line ends in " + cp.Name);

    const std::string jis = kanji::Convert(crlf, cp);
    Require(kanji::test::WellFormedJis(jis), "converted text in " + cp.Name);
    Require(CountCrLf(jis) == breaks, "the conversion changed the lines in " + cp.Name);
}

namespace {

// Text as the header encoders promise to read it, as well-formed ISO-2022-JP: ESC ( B and
// ESC ( J switch to ASCII, ESC $ B and ESC $ @ to JIS X 0208, another ESC is dropped, and an
// 8-bit byte or half a JIS code stands for GETA MARK. (Converted text reads as itself.)
std::string JisReading(std::string_view Raw) {
    std::string out;
    bool inWide = false, outWide = false;
    const auto Put = [&](bool Wide, std::string_view Bytes) {
        if (Wide != outWide) out += Wide ? "\x1B$B" : "\x1B(B";
        outWide = Wide;
        out += Bytes;
    };
    const auto Graphic = [](char c) { return c >= 0x21 && c <= 0x7E; };
    for (std::size_t i = 0; i < Raw.size();) {
        const char c = Raw[i];
        if (c == '\x1B') {
            const std::string_view seq = Raw.substr(i + 1, 2);
            const bool known = seq == "(B" || seq == "(J" || seq == "$B" || seq == "$@";
            if (known) inWide = seq[0] == '$';
            i += known ? 3 : 1;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            Put(true, "\x22\x2E");
            ++i;
        } else if (inWide && Graphic(c)) {
            const bool pair = i + 1 < Raw.size() && Graphic(Raw[i + 1]);
            Put(true, pair ? Raw.substr(i, 2) : "\x22\x2E");
            i += pair ? 2 : 1;
        } else {
            Put(false, Raw.substr(i, 1));
            ++i;
        }
    }
    if (outWide) out += "\x1B(B";
    return out;
}

// UTF-8 text after the substitutions every header value gets: CR, LF and TAB become blanks,
// other control characters (C0, DEL, C1) are dropped.
std::string Substituted(std::string_view Utf8) {
    std::string out;
    for (std::size_t i = 0; i < Utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(Utf8[i]);
        if (c == '\r' || c == '\n' || c == '\t')
            out += ' ';
        else if (c == 0xC2 && i + 1 < Utf8.size() && static_cast<unsigned char>(Utf8[i + 1]) < 0xA0)
            ++i; // U+0080 to U+009F
        else if (c >= 0x20 && c != 0x7F)
            out += static_cast<char>(c);
    }
    return out;
}

// Blanks as a phrase shows them: runs as one, none at either end.
std::string Collapsed(std::string_view Text) {
    std::string out;
    for (const char c : Text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The subject and the display name the encoders make of Text (in Charset) read back, by the
// kit's reader, as Expected (UTF-8), and are in header form.
void RequireReadsAsTyped(std::string_view Text, const std::string& Expected, std::size_t Used,
                         kanji::TMailCharset Charset, const std::string& What) {
    const std::string_view cs = Charset == kanji::TMailCharset::Utf8 ? "UTF-8" : "ISO-2022-JP";
    const std::string subject = kanji::EncodeHeader(Text, Used, Charset);
    Require(kanji::test::HeaderForm(subject, Used, nullptr, cs), What + " subject");
    const std::string read = test::ReadHeader(subject, test::THeaderKind::Unstructured);
    Require(read == Expected, What + " subject reads [" + read + "], typed [" + Expected + "]");

    const std::string name = kanji::EncodeDisplayName(Text, "t@x.jp", Charset);
    Require(kanji::test::HeaderForm("From: " + name + "<t@x.jp>", 0, nullptr, cs),
            What + " display name");
    const std::string shown = test::ReadHeader(name, test::THeaderKind::Phrase);
    Require(Collapsed(shown) == Collapsed(Expected),
            What + " display name reads [" + shown + "], typed [" + Expected + "]");
}

} // namespace

TKanjiInput KanjiInputOf(std::string_view Input) {
    std::string_view text = Input;
    const TCodePage cp = PageOf(text);
    const std::size_t used = text.empty() ? 0 : static_cast<unsigned char>(text.front()) % 80;
    return {cp, used, text};
}

// Whatever the user typed, a reader shows the subject and the display name as typed (after
// the substitutions above), and every encoded word is well-formed.
void CheckKanji(std::string_view Input) {
    const auto [cp, used, text] = KanjiInputOf(Input);
    const std::string jis = kanji::Convert(text, cp);
    Require(kanji::test::WellFormedJis(jis), "converted text in " + cp.Name);
    const std::string typed = Substituted(test::JisToUtf8(jis));
    RequireReadsAsTyped(jis, typed, used, kanji::TMailCharset::Iso2022Jp, "ISO-2022-JP");
    // Header encoders also take text that never went through the conversion.
    RequireReadsAsTyped(text, Substituted(test::JisToUtf8(JisReading(text))), used,
                        kanji::TMailCharset::Iso2022Jp, "raw");
    // And UTF-8, as the charset setting sends it.
    const std::string utf8 = kanji::ConvertUtf8(text, cp);
    RequireReadsAsTyped(utf8, Substituted(utf8), used, kanji::TMailCharset::Utf8, "UTF-8");
}

} // namespace quillo::fuzz
