/*
 * Finds the folder that holds the running program and reads environment values as UTF-8. It also
 * answers path questions in Windows form, where both slashes separate path parts.
 */
#include "platform/ProgramFolder.h"

#include "platform/win/Win32.h"

#include <cstdlib>
#include <vector>

namespace quillo {

std::string ExecutableFolder() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        // GetModuleFileNameW returns the buffer size when it has to truncate the path. So only n
        // below the size means the whole path fits; otherwise the buffer doubles, from 260 to 520
        // and so on.
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return ".";
        if (n < buf.size()) {
            std::wstring path(buf.data(), n);
            const std::size_t sep = path.find_last_of(L"\\/");
            if (sep == std::wstring::npos) return ".";
            // "C:\" keeps its separator: "C:" alone would mean that drive's current folder.
            if (sep == 2 && path[1] == L':') return win::Narrow(path.substr(0, 3));
            return win::Narrow(path.substr(0, sep));
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> EnvironmentValue(const char* Name) {
    const wchar_t* v = ::_wgetenv(win::Widen(Name).c_str());
    if (!v) return std::nullopt;
    return win::Narrow(v);
}

bool IsPathSeparator(char C) {
    // ":" counts as a separator, so in "C:file" the name starts after the drive.
    return C == '/' || C == '\\' || C == ':';
}

char PathSeparator() {
    return '\\';
}

bool IsAbsolutePath(std::string_view Path) {
    const auto slash = [](char C) { return C == '/' || C == '\\'; };
    if (!Path.empty() && slash(Path.front())) return true;
    // Only a leading slash or a drive letter followed by a slash makes a path absolute; "C:dir" is
    // relative to that drive's current folder.
    return Path.size() >= 3 && Path[1] == ':' && slash(Path[2]) &&
           ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z'));
}

} // namespace quillo
