#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace quillo {

std::string ExecutableFolder() {
    std::vector<char> buf(4096);
    for (;;) {
        // Without /proc there is no answer: never the current folder, where anyone may have
        // put a module or settings of their own.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos || path[0] != '/') return {};
            return slash == 0 ? "/" : path.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> EnvironmentValue(const char* Name) {
    const char* v = std::getenv(Name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool IsPathSeparator(char C) {
    return C == '/';
}

char PathSeparator() {
    return '/';
}

bool IsAbsolutePath(std::string_view Path) {
    return !Path.empty() && Path.front() == '/';
}

} // namespace quillo
