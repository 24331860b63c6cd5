#include "smtp/AddressList.h"

#include "smtp/Address.h"

#include <cstring>

namespace quillo {

namespace {

bool IsAtext(char C) {
    const auto b = static_cast<unsigned char>(C);
    if (b >= 0x80) return true; // UTF-8 or the code page's own bytes
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
    return b != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", b) != nullptr;
}

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

bool IsControl(char C) {
    const auto b = static_cast<unsigned char>(C);
    return (b < 0x20 && b != '\t') || b == 0x7F;
}

std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

// A mailbox as read, before its entry is written.
struct TRaw {
    std::string Address;
    std::string Name;
    std::string_view Text; // as written, without surrounding blanks and comments
    bool Local = false;    // no "@domain"
    int Group = -1;        // index into the groups, or -1
};

struct TGroup {
    std::string Name;
    std::size_t First = 0; // its members: First up to End
    std::size_t End = 0;
};

// Words of a phrase or a local part: atoms, quoted strings and dots.
struct TWords {
    std::size_t Start = 0, End = 0;
    int Count = 0;       // words, dots not counted
    bool Gaps = false;   // blanks or comments between tokens
    bool DotAtom = true; // word *("." word): fit for a local part
    std::string Text;    // the tokens without what lay between them
};

class TParser {
public:
    explicit TParser(std::string_view Text) : t_(Text) {}

    bool Parse(std::vector<TRaw>& Raws, std::vector<TGroup>& Groups) {
        for (;;) {
            if (!SkipCfws()) return false;
            if (End()) return true;
            if (Peek() == ',') { // an empty member, as the obsolete syntax allows
                ++p_;
                continue;
            }
            if (!Element(false, Raws, Groups)) return false;
            if (!SkipCfws()) return false;
            if (End()) return true;
            if (Peek() != ',') return Fail("unexpected " + Here() + " after an address");
            ++p_;
        }
    }

    const std::string& Why() const { return why_; }

private:
    bool End() const { return p_ >= t_.size(); }
    char Peek() const { return End() ? '\0' : t_[p_]; }

    // The text from the current position, for a message.
    std::string Here() const {
        if (End()) return "end";
        std::string_view rest = t_.substr(p_);
        if (rest.size() > 24) rest = rest.substr(0, 24);
        std::string text = "\"";
        text.append(rest).append("\"");
        return text;
    }

    bool Fail(std::string Why) {
        if (why_.empty()) why_ = std::move(Why);
        return false;
    }

    // Blanks and comments; Skipped tells whether there were any.
    bool SkipCfws(bool* Skipped = nullptr) {
        const std::size_t from = p_;
        for (;;) {
            if (IsBlank(Peek())) {
                ++p_;
            } else if (Peek() == '(') {
                if (!Comment()) return false;
            } else {
                break;
            }
        }
        if (Skipped) *Skipped = p_ != from;
        return true;
    }

    bool Comment() {
        int depth = 0;
        while (!End()) {
            const char c = t_[p_++];
            if (c == '\\') {
                if (End() || IsControl(t_[p_])) return Fail("a \"\\\" at the end of a comment");
                ++p_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0) return true;
            } else if (IsControl(c)) {
                return Fail("a control character in a comment");
            }
        }
        return Fail("a comment without its closing \")\"");
    }

    bool QuotedString() {
        ++p_; // the opening quote
        while (!End()) {
            const char c = t_[p_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (End() || IsControl(t_[p_])) return Fail("a \"\\\" at the end of a quoted text");
                ++p_;
            } else if (IsControl(c)) {
                return Fail("a control character in a quoted text");
            }
        }
        return Fail("a quoted text without its closing quote");
    }

    void Atom() {
        while (!End() && IsAtext(t_[p_]))
            ++p_;
    }

    // Words and dots up to anything else; the position is left after the last token.
    bool Words(TWords& W) {
        W = TWords{};
        W.Start = W.End = p_;
        bool lastDot = false;
        for (;;) {
            const std::size_t before = p_;
            bool skipped = false;
            if (!SkipCfws(&skipped)) return false;
            const std::size_t token = p_;
            const char c = Peek();
            if (c == '"') {
                if (!QuotedString()) return false;
            } else if (IsAtext(c)) {
                Atom();
            } else if (c == '.' && W.Count > 0) {
                ++p_;
            } else {
                p_ = before;
                break;
            }
            const bool dot = c == '.';
            const bool first = W.End == W.Start;
            if (skipped && !first) W.Gaps = true;
            if (first) W.Start = token;
            // A local part is word *("." word): no leading, doubled or trailing dot, no two
            // words side by side.
            if (!first && dot == lastDot) W.DotAtom = false;
            if (!dot) ++W.Count;
            lastDot = dot;
            W.Text.append(t_.substr(token, p_ - token));
            W.End = p_;
        }
        if (lastDot) W.DotAtom = false;
        return true;
    }

    bool Domain(std::string& Out) {
        if (Peek() == '[') {
            const std::size_t start = p_++;
            while (!End() && t_[p_] != ']') {
                const auto b = static_cast<unsigned char>(t_[p_]);
                if (b < 33 || b > 126 || b == '[' || b == '\\')
                    return Fail("an address literal holding " + Here());
                ++p_;
            }
            if (End()) return Fail("an address literal without its closing \"]\"");
            ++p_;
            Out.assign(t_.substr(start, p_ - start));
            return true;
        }
        const std::size_t start = p_;
        for (;;) {
            if (!IsAtext(Peek())) return Fail("a domain expected at " + Here());
            Atom();
            if (Peek() != '.') break;
            ++p_;
        }
        Out.assign(t_.substr(start, p_ - start));
        return true;
    }

    // local-part ["@" domain], as written after the words W were read.
    bool AddrSpec(const TWords& W, TRaw& R) {
        if (W.Count == 0) return Fail("an address expected at " + Here());
        if (W.Gaps && W.Count > 1)
            return Fail("a name without an address (write it as name <address>)");
        if (!W.DotAtom || W.Gaps) return Fail("\"" + W.Text + "\" is not an address");
        R.Address = W.Text;
        const std::size_t afterWords = p_;
        if (!SkipCfws()) return false;
        if (Peek() != '@') {
            p_ = afterWords;
            R.Local = true;
            return true;
        }
        ++p_;
        if (!SkipCfws()) return false;
        std::string domain;
        if (!Domain(domain)) return false;
        R.Address += "@" + domain;
        return true;
    }

    bool Angle(TRaw& R) {
        ++p_; // "<"
        if (!SkipCfws()) return false;
        if (Peek() == '>') return Fail("\"<>\" holds no address");
        TWords w;
        if (!Words(w) || !AddrSpec(w, R)) return false;
        if (!SkipCfws()) return false;
        if (Peek() != '>') return Fail("unexpected " + Here() + " inside \"<...>\"");
        ++p_;
        return true;
    }

    bool Element(bool InGroup, std::vector<TRaw>& Raws, std::vector<TGroup>& Groups) {
        TRaw r;
        const std::size_t start = p_;
        if (Peek() == '<') {
            if (!Angle(r)) return false;
            r.Text = t_.substr(start, p_ - start);
            Raws.push_back(std::move(r));
            return true;
        }
        TWords w;
        if (!Words(w)) return false;
        if (w.Count == 0) return Fail("an address expected at " + Here());
        const std::size_t afterWords = p_;
        if (!SkipCfws()) return false;
        if (Peek() == '<') {
            r.Name.assign(Trimmed(t_.substr(w.Start, w.End - w.Start)));
            if (!Angle(r)) return false;
            r.Text = t_.substr(w.Start, p_ - w.Start);
            Raws.push_back(std::move(r));
            return true;
        }
        if (Peek() == ':') {
            if (InGroup) return Fail("a group inside a group");
            ++p_;
            TGroup group;
            group.Name.assign(Trimmed(t_.substr(w.Start, w.End - w.Start)));
            group.First = Raws.size();
            const int index = static_cast<int>(Groups.size());
            for (;;) {
                if (!SkipCfws()) return false;
                if (End())
                    return Fail("the group \"" + group.Name + "\" without its closing \";\"");
                if (Peek() == ';') break;
                if (Peek() == ',') {
                    ++p_;
                    continue;
                }
                if (!Element(true, Raws, Groups)) return false;
                Raws.back().Group = index;
                if (!SkipCfws()) return false;
                if (Peek() == ',') {
                    ++p_;
                } else if (Peek() != ';') {
                    return Fail(End() ? "the group \"" + group.Name + "\" without its closing \";\""
                                      : "unexpected " + Here() + " in a group");
                }
            }
            ++p_;
            group.End = Raws.size();
            Groups.push_back(std::move(group));
            return true;
        }
        p_ = afterWords;
        if (!AddrSpec(w, r)) return false;
        r.Text = t_.substr(w.Start, p_ - w.Start);
        Raws.push_back(std::move(r));
        return true;
    }

    std::string_view t_;
    std::size_t p_ = 0;
    std::string why_;
};

// The client's own form "prefix:address" (SMTP:taro@example.com), which reads as a group
// without its ";": taken when it is the whole text and the rest is one plain address.
bool PrefixedAddress(std::string_view Text, std::vector<TListMailbox>& Out) {
    const std::string_view text = Trimmed(Text);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (const char c : text.substr(0, colon))
        if (!IsAtext(c)) return false;
    const std::string_view rest = text.substr(colon + 1);
    std::vector<TRaw> raws;
    std::vector<TGroup> groups;
    TParser parser(rest);
    if (!parser.Parse(raws, groups) || raws.size() != 1 || !groups.empty() ||
        raws[0].Text != rest || ExtractAddressOf(text) != raws[0].Address)
        return false;
    TListMailbox m;
    m.Address = raws[0].Address;
    m.Mailbox.assign(text);
    Out.push_back(std::move(m));
    return true;
}

std::string AngleForm(const TRaw& R) {
    return R.Name.empty() ? "<" + R.Address + ">" : R.Name + " <" + R.Address + ">";
}

// "Yamada, Taro <taro@example.com>": one mailbox whose display name holds a comma without
// quotes, as the single recipient has always been read. Only when the text is no list: its
// part before the comma has no domain.
bool CommaNamedMailbox(std::string_view Text, std::vector<TListMailbox>& Out) {
    const std::string_view text = Trimmed(Text);
    const std::size_t open = text.find('<');
    const std::size_t close = text.find('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        !Trimmed(text.substr(close + 1)).empty())
        return false;
    const std::string_view name = Trimmed(text.substr(0, open));
    if (name.find(',') == std::string_view::npos) return false;
    for (const char c : name)
        if (!IsAtext(c) && !IsBlank(c) && c != '.' && c != ',') return false;
    const std::string_view address = text.substr(open + 1, close - open - 1);
    std::vector<TRaw> raws;
    std::vector<TGroup> groups;
    TParser parser(address);
    if (!parser.Parse(raws, groups) || raws.size() != 1 || !groups.empty() ||
        raws[0].Text != address || ExtractAddressOf(text) != raws[0].Address)
        return false;
    TListMailbox m;
    m.Address = raws[0].Address;
    m.Name.assign(name);
    m.Mailbox.assign(text);
    Out.push_back(std::move(m));
    return true;
}

// The list as RFC 5322 reads it; see ParseAddressList.
bool ParseList(std::string_view Text, std::vector<TListMailbox>& Out, std::string& Why) {
    std::vector<TRaw> raws;
    std::vector<TGroup> groups;
    TParser parser(Text);
    if (!parser.Parse(raws, groups)) {
        Why = parser.Why();
        return false;
    }
    const bool single = raws.size() == 1 && groups.empty();
    for (const TRaw& r : raws) {
        if (r.Local && !single) {
            Why = "\"" + r.Address +
                  "\" has no domain; in a list every address needs one (a "
                  "name holding a comma goes in quotes)";
            return false;
        }
        TListMailbox m;
        m.Address = r.Address;
        m.Name = r.Name;
        // The text as written when it yields its address; a group's member is always in
        // "<...>", so the group's name before it cannot be taken for a part of the address.
        const bool asWritten = ExtractAddressOf(r.Text) == r.Address &&
                               (r.Group < 0 || r.Text.find('<') != std::string_view::npos);
        if (asWritten)
            m.Mailbox.assign(r.Text);
        else if (r.Group < 0 && r.Name.empty() && ExtractAddressOf(r.Address) == r.Address)
            m.Mailbox = r.Address;
        else
            m.Mailbox = AngleForm(r);
        Out.push_back(std::move(m));
    }
    // A group's name before its first member and ";" after its last. A group without members
    // rides along with the mailbox before it (or after it), which is then written in "<...>"
    // so that its address is still found first.
    for (const TGroup& g : groups) {
        if (g.First < g.End) {
            Out[g.First].Prefix += g.Name + ": ";
            Out[g.End - 1].Suffix += ";";
            continue;
        }
        if (Out.empty()) continue;
        TListMailbox& host = g.First > 0 ? Out[g.First - 1] : Out[g.First];
        const TRaw& raw = g.First > 0 ? raws[g.First - 1] : raws[g.First];
        if (host.Mailbox.find('<') == std::string::npos) host.Mailbox = AngleForm(raw);
        if (g.First > 0)
            host.Suffix += "," + g.Name + ":;";
        else
            host.Prefix += g.Name + ":;,";
    }
    // Every entry must give its own address back, as the client will look for it there.
    for (const TListMailbox& m : Out) {
        if (ExtractAddressOf(m.Entry()) != m.Address) {
            Why = "\"" + m.Entry() + "\" cannot be sent as written (a \"<\" or \">\" in its name?)";
            Out.clear();
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseAddressList(std::string_view Text, std::vector<TListMailbox>& Out, std::string& Why) {
    Out.clear();
    Why.clear();
    if (ParseList(Text, Out, Why)) return true;
    Out.clear();
    // The client's "prefix:address" and a name with a bare comma are single recipients that
    // always worked; they are no list, so nothing else can be meant.
    if (!PrefixedAddress(Text, Out) && !CommaNamedMailbox(Text, Out)) return false;
    Why.clear();
    return true;
}

} // namespace quillo
