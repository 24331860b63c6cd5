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
    struct stat st {};
    if (!ProgramFolder.empty()) {
        const std::string beside = ProgramFolder + "/locale";
        if (::stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dir = beside;
    }
    // gettext gives the text in the locale's codeset, the code page our texts are in.
    ::bindtextdomain(Domain, dir.c_str());
}

const char* Tr(const char* English) {
    return ::dgettext(Domain, English);
}

} // namespace quillo
