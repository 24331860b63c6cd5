#include "app/SettingsPlace.h"

#include "platform/ProgramFolder.h"

namespace quillo {

TSettingsPlace SettingsPlaceIn(const std::string& Folder) {
    return {JoinPath(Folder, "quillo.ini"), JoinPath(Folder, "quillo.log"), {}, false};
}

std::string FolderOfPath(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

} // namespace quillo
