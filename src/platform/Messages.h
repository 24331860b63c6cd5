// The program's own added messages in the user's language. The English text is the key and
// the fallback; the Japanese comes from the catalog in po/ (gettext's format). The designed
// Japanese texts, the send log and the mail never go through here: they do not change with
// the language. The system's own files (posix/, win/) find the catalog.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillo {

// Chooses the language and finds the catalog, once at start, after setlocale. On POSIX the
// catalog is the installed one (or the build tree's locale/ beside the program), chosen by
// LC_ALL, LC_MESSAGES and LANG; on Windows it is built in, chosen by LANG where set, else by
// the user's UI language.
void UseMessageCatalog(const std::string& ProgramFolder);

// The text in the user's language, in the code page as the designed texts are; the English as
// given when there is none.
const char* Tr(const char* English);

// Marks a text for the catalog where it is translated later (a table's entry).
constexpr const char* N_(const char* English) {
    return English;
}

// Fills "%s" and "%1$s" style places (gettext's c-format, which msgfmt checks) with Args in
// order, or by number; "%%" is a percent sign. The variable parts are never translated.
std::string Format(std::string_view Pattern, std::initializer_list<std::string_view> Args);

} // namespace quillo
