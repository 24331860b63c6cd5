/*
 * Builds the place of a settings file and its log kept together in one folder, and takes the
 * folder part of a path.
 */
#include "app/SettingsPlace.h"

#include "platform/ProgramFolder.h"

namespace quillo {

TSettingsPlace SettingsPlaceIn(const std::string& Folder) {
    return {JoinPath(Folder, "quillo.ini"), JoinPath(Folder, "quillo.log"), {}, false};
}

std::string FolderOfPath(const std::string& Path) {
    std::size_t slash = std::string::npos;
    for (std::size_t i = 0; i < Path.size(); ++i)
        if (IsPathSeparator(Path[i])) slash = i;
    if (slash == std::string::npos) return ".";
    // A path whose only separator leads, like "/quillo.ini", keeps that separator: "/" rather than
    // an empty folder.
    if (slash == 0) return Path.substr(0, 1);
    // "C:\" keeps its separator: "C:" alone would be that drive's current folder.
    if (IsPathSeparator(':') && (Path[slash] == ':' || (slash == 2 && Path[1] == ':')))
        return Path.substr(0, slash + 1);
    return Path.substr(0, slash);
}

} // namespace quillo
