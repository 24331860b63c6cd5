/*
 * Holds a settings file as its lines, each with the line end it had, so that writing one key
 * changes only that line and every other line is written back unchanged. Sections and keys are
 * found by a linear scan (Find) that folds ASCII case only. Values are held in the file's code
 * page and recoded to the system code page when read, and back again when written. When the file's
 * code page cannot hold a value, the whole file switches to marked UTF-8. Load or LoadText fills
 * the document, Text serializes it and UpdateFile replaces the file atomically.
 */
#include "platform/IniFile.h"

#include "platform/CodePage.h"
#include "platform/FileIo.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quillo {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Only spaces, tabs and CR are trimmed; other control bytes stay in names and values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes from 128 up are compared exactly, so no multibyte character is ever split.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Because each line keeps its own end, a file with mixed line ends is written back with the same
// ends.
struct Line {
    std::string Text; // without its line end
    const char* Eol;  // "\r\n", "\n", "\r" or "" for a last line without one
};

struct Document {
    std::vector<Line> Lines;
    const char* Eol = "\r\n"; // line end for lines added to the file
};

// Lines end in CR LF, LF or a lone CR, as editors on any system leave them.
Document Parse(std::string_view Content) {
    Document doc;
    bool eolSeen = false;
    std::size_t pos = 0;
    while (pos < Content.size()) {
        // Example: "a\nb" gives "a" with "\n" and "b" with "", so a missing final line end stays
        // missing. "x\r\r\n" gives "x" with "\r", then an empty line with "\r\n". Empty content
        // gives no lines.
        const std::size_t end = Content.find_first_of("\r\n", pos);
        Line line{{}, ""};
        if (end == std::string_view::npos) {
            line.Text = std::string(Content.substr(pos));
            pos = Content.size();
        } else {
            line.Text = std::string(Content.substr(pos, end - pos));
            if (Content[end] == '\n')
                line.Eol = "\n";
            else if (end + 1 < Content.size() && Content[end + 1] == '\n')
                line.Eol = "\r\n";
            else
                line.Eol = "\r";
            pos = end + std::strlen(line.Eol);
            if (!eolSeen) {
                doc.Eol = line.Eol;
                eolSeen = true;
            }
        }
        doc.Lines.push_back(std::move(line));
    }
    return doc;
}

// The name of a section line "[name]", or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view Text) {
    // Any line whose first non-blank byte is '[' is a section, even without ']' ("[mail" names
    // "mail"). Text after ']' is ignored and the name is trimmed, so "[ mail ] x" names "mail".
    const std::string_view t = Trim(Text);
    if (t.empty() || t.front() != '[') return std::nullopt;
    std::string_view name = t.substr(1);
    const std::size_t close = name.find(']');
    if (close != std::string_view::npos) name = name.substr(0, close);
    return Trim(name);
}

struct KeyLine {
    std::string_view Key;
    std::string_view Value;
};

// A key line inside a section: "key=value", or a bare "key" with an empty value. Blank and
// comment lines are none.
std::optional<KeyLine> ParseKey(std::string_view Text) {
    // Only ';' starts a comment. The key ends at the first '=', so "a = b=c" is key "a" with value
    // "b=c". A section line would also parse as a key, so callers test SectionName first.
    const std::string_view t = Trim(Text);
    if (t.empty() || t.front() == ';') return std::nullopt;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return KeyLine{t, {}};
    return KeyLine{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

struct Location {
    std::optional<std::size_t> Section; // index of the section line
    std::size_t SectionEnd = 0;         // index one past the section's last line
    std::optional<std::size_t> Key;     // index of the key line
    std::size_t LastKey = 0;            // index of the section's last key line (or header)
};

// Only the first section with a matching name is searched: the next section line of any name ends
// the scan, so keys under a later repeat of the header are never found. The first matching key
// wins, while LastKey follows the last key line, leaving trailing blank and comment lines below
// it. Lines before the first section belong to no section. With no match, Section stays empty and
// SectionEnd is the line count.
Location Find(const Document& Doc, std::string_view Section, std::string_view Key) {
    Location loc;
    for (std::size_t i = 0; i < Doc.Lines.size(); ++i) {
        const auto name = SectionName(Doc.Lines[i].Text);
        if (!name) continue;
        if (loc.Section) {
            loc.SectionEnd = i;
            return loc;
        }
        if (SameName(*name, Section)) {
            loc.Section = i;
            loc.LastKey = i;
            for (std::size_t k = i + 1; k < Doc.Lines.size(); ++k) {
                if (SectionName(Doc.Lines[k].Text)) break;
                const auto kl = ParseKey(Doc.Lines[k].Text);
                if (!kl) continue;
                loc.LastKey = k;
                if (!loc.Key && SameName(kl->Key, Key)) loc.Key = k;
            }
        }
    }
    loc.SectionEnd = Doc.Lines.size();
    return loc;
}

std::string_view Unquoted(std::string_view Value) {
    // One pair of matching quotes, single or double, is removed. Mismatched ends like "a' are
    // kept, and inner quotes are never escapes.
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') &&
        Value.back() == Value.front())
        Value = Value.substr(1, Value.size() - 2);
    return Value;
}

// The text to put after "key=" so that reading gives Value back: a value that trimming or
// quote removal would change goes between double quotes.
std::string Stored(std::string_view Value) {
    // Example: a value with a leading space is written inside double quotes, which reading strips
    // after trimming. A value already wrapped in quotes, such as 'x', gets a second pair, "'x'",
    // so reading returns 'x'. A lone quote is too short to be unquoted and stays bare.
    const bool quote = !Value.empty() && (IsBlank(Value.front()) || IsBlank(Value.back()) ||
                                          Unquoted(Value).size() != Value.size());
    if (!quote) return std::string(Value);
    std::string out;
    out.reserve(Value.size() + 2);
    out += '"';
    out.append(Value);
    out += '"';
    return out;
}

// Works like atoi: leading blanks, one sign, then digits up to the first other byte, so "12ab"
// gives 12 and "abc" gives 0. The digits are summed in unsigned 32-bit arithmetic, so too many
// digits wrap modulo 2^32 instead of overflowing. "-2147483648" gives 2147483648, and its negation
// reads back as -2147483648.
int ToInt(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::uint32_t n = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        n = n * 10u + static_cast<std::uint32_t>(s.front() - '0');
        s.remove_prefix(1);
    }
    if (negative) n = 0u - n;
    return static_cast<int>(static_cast<std::int32_t>(n));
}

} // namespace

// Derived from the local Document so that TIniFile can hold it by pointer while Document stays
// inside this file.
struct TIniFile::TDocument : Document {};

TIniFile::TIniFile() : doc_(std::make_unique<TDocument>()), fileCp_(FileCodePage()) {}
TIniFile::~TIniFile() = default;
TIniFile::TIniFile(TIniFile&&) noexcept = default;
TIniFile& TIniFile::operator=(TIniFile&&) noexcept = default;

// Every field is reset before the read, so after a failed or missing load the object is empty but
// still aimed at Path for UpdateFile. A missing file counts as success with exists_ false; a file
// that ReadSmallFile refuses gives false with error_ set.
bool TIniFile::Load(const std::string& Path, std::uint64_t MaxSize, const TCodePageGuess& Guess) {
    path_ = Path;
    exists_ = false;
    mark_ = TTextMark::None;
    fileCp_ = FileCodePage();
    error_.clear();
    *doc_ = TDocument{};
    std::string content;
    bool missing = false;
    if (!ReadSmallFile(Path, MaxSize, content, missing, error_)) return false;
    if (missing) return true;
    LoadText(content, Guess);
    return true;
}

void TIniFile::LoadText(std::string_view Text, const TCodePageGuess& Guess) {
    exists_ = true;
    std::string content(Text);
    // With any text mark the lines are held as UTF-8, and Text turns UTF-16 marks back into
    // UTF-16. Without a mark, Guess picks the code page, or the system's code page is used when
    // Guess is empty.
    mark_ = TakeTextMark(content);
    if (mark_ != TTextMark::None)
        fileCp_ = CodePageOf("UTF-8");
    else
        fileCp_ = Guess ? Guess(content) : SystemCodePage();
    static_cast<Document&>(*doc_) = Parse(content);
}

std::optional<std::string> TIniFile::Value(std::string_view Section, std::string_view Key) const {
    const Location loc = Find(*doc_, Section, Key);
    if (!loc.Key) return std::nullopt;
    // ParseKey cannot give nothing here, since Find set loc.Key from a line that ParseKey
    // accepted.
    return Recode(Unquoted(ParseKey(doc_->Lines[*loc.Key].Text)->Value), fileCp_, SystemCodePage());
}

std::vector<std::string> TIniFile::Keys(std::string_view Section) const {
    std::vector<std::string> keys;
    const Location loc = Find(*doc_, Section, {});
    if (!loc.Section) return keys;
    for (std::size_t i = *loc.Section + 1; i < loc.SectionEnd; ++i)
        if (const auto kl = ParseKey(doc_->Lines[i].Text))
            keys.push_back(Recode(kl->Key, fileCp_, SystemCodePage()));
    return keys;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key,
                                 std::string_view Default, std::size_t Size) const {
    // Size is a buffer size with room for a terminator: 0 gives an empty string, otherwise at most
    // Size - 1 bytes are kept. Example: Size 5 keeps 4 bytes.
    if (Size == 0) return {};
    const Location loc = Find(*doc_, Section, Key);
    if (!loc.Key) return std::string(CutToBytes(Default, Size - 1));
    // The room is counted in the file's own bytes, as the file was written.
    const std::string_view raw = Unquoted(ParseKey(doc_->Lines[*loc.Key].Text)->Value);
    // The text is recoded after it is cut, so in the system code page it may be longer or shorter
    // than Size - 1 bytes.
    return Recode(CutToBytes(raw, Size - 1, fileCp_), fileCp_, SystemCodePage());
}

int TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int Default) const {
    const auto value = Value(Section, Key);
    // Only a missing or empty value gives Default; a value that is not a number gives 0 through
    // ToInt.
    if (!value || value->empty()) return Default;
    return ToInt(*value);
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
    // Everything from the first line break on is dropped, because a line end inside a value would
    // start a new line of the file.
    const std::size_t cut = Value.find_first_of("\r\n");
    if (cut != std::string_view::npos) Value = Value.substr(0, cut);

    Document& doc = *doc_;
    const TCodePage& text = SystemCodePage();
    if (!FitsCodePage(Value, text, fileCp_)) {
        // The file's code page cannot hold the value: the whole file becomes UTF-8, marked.
        const TCodePage utf8 = CodePageOf("UTF-8");
        for (Line& l : doc.Lines)
            l.Text = Recode(l.Text, fileCp_, utf8);
        fileCp_ = utf8;
        // An existing mark is kept. A file without one gets the UTF-8 mark, so a later load reads
        // it as UTF-8 instead of guessing.
        if (mark_ == TTextMark::None) mark_ = TTextMark::Utf8;
    }
    const std::string stored = Recode(Value, text, fileCp_);
    Value = stored;
    const Location loc = Find(doc, Section, Key);
    // The key goes in as given, without recoding. An existing key line is replaced whole: it keeps
    // its line end but takes this key's spelling and loses any spacing around '='.
    std::string keyLine(Key);
    keyLine.append("=").append(Stored(Value));

    if (loc.Key) {
        doc.Lines[*loc.Key].Text = keyLine;
        return;
    }
    // A last line without its line end gets one before anything follows it.
    if (!doc.Lines.empty() && !*doc.Lines.back().Eol) doc.Lines.back().Eol = doc.Eol;
    if (loc.Section) {
        // Inserted right after the section's last key, or after its header when it has none, so
        // trailing blank and comment lines stay below the new key.
        doc.Lines.insert(doc.Lines.begin() + static_cast<std::ptrdiff_t>(loc.LastKey + 1),
                         Line{keyLine, doc.Eol});
        return;
    }
    // A blank line separates a new section from a last line that holds text.
    if (!doc.Lines.empty() && !Trim(doc.Lines.back().Text).empty())
        doc.Lines.push_back(Line{std::string(), doc.Eol});
    std::string header = "[";
    header.append(Section).append("]");
    doc.Lines.push_back(Line{std::move(header), doc.Eol});
    doc.Lines.push_back(Line{keyLine, doc.Eol});
}

std::string TIniFile::Text() const {
    // An estimate of the room needed: three bytes for a mark and two per line end.
    std::size_t total = 3;
    for (const Line& l : doc_->Lines)
        total += l.Text.size() + 2;
    std::string out;
    out.reserve(total);
    out += TextMarkBytes(mark_);
    for (const Line& l : doc_->Lines) {
        out += l.Text;
        out += l.Eol;
    }
    // For a UTF-16 mark, the UTF-8 lines after the mark are converted and the mark is put back in
    // front.
    if (mark_ == TTextMark::Utf16Le || mark_ == TTextMark::Utf16Be)
        return std::string(TextMarkBytes(mark_)) +
               Utf8ToUtf16(std::string_view(out).substr(TextMarkBytes(mark_).size()), mark_);
    return out;
}

bool TIniFile::UpdateFile(std::string& Why, unsigned NewFilePermissions) {
    // The replacement is atomic: on failure the old file stays as it was and exists_ keeps its
    // value.
    if (!ReplaceFileContent(path_, Text(), Why, NewFilePermissions)) return false;
    exists_ = true;
    return true;
}

std::string GetPrivateProfileString(std::string_view Section, std::string_view Key,
                                    std::string_view Default, std::size_t Size,
                                    const std::string& Path) {
    TIniFile ini;
    // A failed load is ignored, so an unreadable file gives Default from the empty document.
    ini.Load(Path);
    return ini.ReadString(Section, Key, Default, Size);
}

int GetPrivateProfileInt(std::string_view Section, std::string_view Key, int Default,
                         const std::string& Path) {
    TIniFile ini;
    ini.Load(Path);
    return ini.ReadInteger(Section, Key, Default);
}

bool WritePrivateProfileString(std::string_view Section, std::string_view Key,
                               std::string_view Value, const std::string& Path) {
    TIniFile ini;
    // Nothing is written after a failed load, because the empty document would replace the
    // unreadable file with this one key.
    if (!ini.Load(Path)) return false;
    ini.WriteString(Section, Key, Value);
    // The reason for a failed update is dropped; the caller only sees false.
    std::string why;
    return ini.UpdateFile(why);
}

} // namespace quillo
