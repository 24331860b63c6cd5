/*
 * Turns the charset key into a setting, picks the message's charset from it, and rewrites a
 * recipient entry's display name for the To line. RecipientEntry splits an entry at its first "<".
 * It leaves plain quoted names alone, strips the quotes from others, and hands the name to the
 * kanji encoder in the chosen charset.
 */
#include "app/MailCharset.h"

#include "smtp/Address.h"

#include <algorithm>
#include <cctype>

namespace quillo {

namespace {

// Only spaces and tabs count as blanks; other whitespace stays.
std::string_view Trimmed(std::string_view Text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!Text.empty() && blank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && blank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

// Printable ASCII only: a tab, or any byte from 0x7F up, makes this false.
bool PlainAscii(std::string_view Text) {
    return std::all_of(Text.begin(), Text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7F;
    });
}

// "..." with every " and \ inside escaped by a backslash.
bool QuotedString(std::string_view Text) {
    // Example: "a\"b" (six characters) passes, since the backslash takes the quote after it. "a\"
    // (four characters) fails, because the backslash would take the closing quote.
    if (Text.size() < 2 || Text.front() != '"' || Text.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < Text.size(); ++i) {
        if (Text[i] == '\\') {
            if (++i + 1 >= Text.size()) return false;
        } else if (Text[i] == '"') {
            return false;
        }
    }
    return true;
}

// The text a quoted string stands for: without its quotes and escaping backslashes.
std::string Unquoted(std::string_view Quoted) {
    std::string text;
    for (std::size_t i = 1; i + 1 < Quoted.size(); ++i) {
        if (Quoted[i] == '\\') ++i;
        text += Quoted[i];
    }
    return text;
}

} // namespace

// Example: "  UTF-8 " becomes "utf-8" and yields Utf8. When this returns false, Setting is left as
// it was.
bool CharsetSettingOf(std::string_view Value, TCharsetSetting& Setting) {
    std::string v(Trimmed(Value));
    std::transform(v.begin(), v.end(), v.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (v == "iso-2022-jp")
        Setting = TCharsetSetting::Iso2022Jp;
    else if (v == "utf-8")
        Setting = TCharsetSetting::Utf8;
    else if (v.empty() || v == "auto")
        Setting = TCharsetSetting::Auto;
    else
        return false;
    return true;
}

kanji::TMailCharset ChooseCharset(TCharsetSetting Setting,
                                  std::initializer_list<std::string_view> Texts) {
    switch (Setting) {
    case TCharsetSetting::Iso2022Jp:
        return kanji::TMailCharset::Iso2022Jp;
    case TCharsetSetting::Utf8:
        return kanji::TMailCharset::Utf8;
    case TCharsetSetting::Auto:
        break;
    }
    // Auto keeps ISO-2022-JP only when every text fits JIS, and an empty list also gives
    // ISO-2022-JP.
    const bool fits = std::all_of(Texts.begin(), Texts.end(),
                                  [](std::string_view Text) { return kanji::FitsJis(Text); });
    return fits ? kanji::TMailCharset::Iso2022Jp : kanji::TMailCharset::Utf8;
}

std::string_view RecipientName(std::string_view Entry) {
    const std::size_t angle = Entry.find('<');
    // Example: "Ann <a@b>" gives "Ann". Both "<a@b>" and an entry with no "<" give an empty name.
    return angle == std::string_view::npos ? std::string_view() : Trimmed(Entry.substr(0, angle));
}

std::string RecipientEntry(std::string_view Entry, kanji::TMailCharset Charset) {
    const std::string_view name = RecipientName(Entry);
    if (name.empty() || HoldsLineBreakOrNul(Entry)) return std::string(Entry);
    if (PlainAscii(name) && QuotedString(name)) return std::string(Entry);
    const std::string_view rest = Entry.substr(Entry.find('<'));
    // The address runs from just after the first "<" to the first ">" after it, with surrounding
    // blanks removed.
    const std::string_view address = Trimmed(rest.substr(1, rest.find('>') - 1));
    // A quoted name is encoded for what it says, so the quotes do not end up inside the words
    // and show in the reader's list.
    const std::string said = QuotedString(name) ? Unquoted(name) : std::string(name);
    const std::string text =
        Charset == kanji::TMailCharset::Utf8 ? kanji::ConvertUtf8(said) : kanji::Convert(said);
    constexpr std::size_t ToField = 4; // "To: "
    std::string encoded = kanji::EncodeDisplayName(text, address, Charset, ToField);
    // A plain name without specials comes back as it is: the entry needs nothing.
    if (encoded == name) return std::string(Entry);
    return encoded + std::string(rest);
}

} // namespace quillo
