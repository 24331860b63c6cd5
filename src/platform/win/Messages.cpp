// quillo.exe carries its catalogs: nothing is installed beside a portable program.
#include "platform/Messages.h"

#include "platform/CodePage.h"
#include "platform/win/Win32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

namespace quillo {

namespace {

struct TEntry {
    const char* English;
    const char* Translated;
};

// Generated from po/ja.po at build time, sorted by the English text.
#include "MessageCatalogJa.inc"

bool Japanese = false;

// LANG, where set, as on POSIX ("ja", "ja_JP", "ja_JP.UTF-8" ask for Japanese, any other
// value for the fallback); else the user's UI language.
const char* LanguageFromEnvironment() {
    const char* v = std::getenv("LANG");
    return v && *v ? v : nullptr;
}

} // namespace

void UseMessageCatalog(const std::string&) {
    if (const char* lang = LanguageFromEnvironment())
        Japanese = std::strncmp(lang, "ja", 2) == 0;
    else
        Japanese = PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

const char* Tr(const char* English) {
    if (!Japanese) return English;
    const auto* end = std::end(CatalogJa);
    const auto* at =
        std::lower_bound(std::begin(CatalogJa), end, English, [](const TEntry& e, const char* key) {
            return std::strcmp(e.English, key) < 0;
        });
    if (at == end || std::strcmp(at->English, English) != 0) return English;
    // The catalog is UTF-8; the program's texts are in the code page. Each text is converted
    // once and kept for the program's life, as the pointer is handed out.
    static std::map<const char*, std::string> converted;
    auto [it, fresh] = converted.try_emplace(at->Translated);
    if (fresh) it->second = FromUtf8(at->Translated);
    return it->second.c_str();
}

} // namespace quillo
