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
        const int size = static_cast<int>(w.size());
        // No best fit: "?" for what the code page lacks.
        const DWORD flags = ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
        const int n =
            ::WideCharToMultiByte(CP_ACP, flags, w.data(), size, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
        if (n > 0)
            ::WideCharToMultiByte(CP_ACP, flags, w.data(), size, text.data(), n, nullptr, nullptr);
        out.push_back(std::move(text));
    }
    ::LocalFree(wide);
    return out;
}

} // namespace quillo
