#include "platform/Arguments.h"

#include "platform/win/Win32.h"

#include <shellapi.h>

namespace quillo {

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        const std::wstring_view w(wide[i]);
        if (w.empty()) {
            out.emplace_back();
            continue;
        }
        // UTF-8, as every text inside: nothing the user typed turns into "?" or a look-alike.
        std::string text = win::Narrow(w);
        out.push_back(std::move(text));
    }
    ::LocalFree(wide);
    return out;
}

} // namespace quillo
