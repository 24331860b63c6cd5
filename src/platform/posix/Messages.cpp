#include "platform/Messages.h"

#include <clocale>
#include <libintl.h>
#include <sys/stat.h>

#ifndef QUILLO_LOCALEDIR
#define QUILLO_LOCALEDIR "/usr/share/locale"
#endif

namespace quillo {

namespace {
constexpr const char* Domain = "quillo";
}

void UseMessageCatalog(const std::string& ProgramFolder) {
    // The build tree keeps its catalog beside the program; an installed copy has it where it
    // was installed. A folder we cannot name (no /proc) gets the installed one.
    std::string dir = QUILLO_LOCALEDIR;
    struct stat st{};
    if (!ProgramFolder.empty()) {
        const std::string beside = ProgramFolder + "/locale";
        if (::stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dir = beside;
    }
    ::bindtextdomain(Domain, dir.c_str());
    // Our texts are UTF-8 inside, whatever the locale's codeset.
    ::bind_textdomain_codeset(Domain, "UTF-8");
}

const char* Tr(const char* English) {
    return ::dgettext(Domain, English);
}

} // namespace quillo
