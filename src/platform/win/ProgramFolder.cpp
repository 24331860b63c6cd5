#include "platform/ProgramFolder.h"

#include "platform/win/Win32.h"

#include <vector>

namespace quillo {

std::string ExecutableFolder() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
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

} // namespace quillo
