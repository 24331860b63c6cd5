#include "platform/ProgramFolder.h"

#include <cstdlib>

namespace quillo {

std::string ProgramFolder() {
    const char* home = std::getenv("QUILLO_HOME");
    if (home && *home) return home;
    return ExecutableFolder();
}

std::string JoinPath(std::string_view Folder, std::string_view Name) {
    std::string path(Folder);
    if (path.empty() || path.back() != '/') path += '/';
    path += Name;
    return path;
}

} // namespace quillo
