/*
 * Finds the folder for settings and log, taking QUILLO_HOME over the executable's folder, and
 * builds paths inside a folder using the separator that folder is already written with.
 */
#include "platform/ProgramFolder.h"

namespace quillo {

std::string ProgramFolder() {
    const std::optional<std::string> home = EnvironmentValue("QUILLO_HOME");
    if (home && !home->empty()) return *home;
    return ExecutableFolder();
}

std::string JoinPath(std::string_view Folder, std::string_view Name) {
    std::string path(Folder);
    // A folder written with "/" (QUILLO_HOME=/srv/quillo under Wine) goes on with it.
    const bool slashes =
        Folder.find('/') != std::string_view::npos && Folder.find('\\') == std::string_view::npos;
    // A separator is added unless the folder already ends in one, but a trailing ":" still gets
    // one, so "C:" and "x" give "C:\x"; an empty Folder gives "/x" or "\x".
    if (path.empty() || !IsPathSeparator(path.back()) || path.back() == ':')
        path += slashes ? '/' : PathSeparator();
    path += Name;
    return path;
}

std::string NativePath(std::string_view Path) {
    std::string out(Path);
    for (char& c : out)
        if (c == '/') c = PathSeparator();
    return out;
}

} // namespace quillo
