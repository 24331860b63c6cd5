/*
 * Wipes memory through SecureZeroMemory and reads a secret from the environment, converted to
 * UTF-8, into a TSecret.
 */
#include "platform/Secret.h"

#include "platform/win/Win32.h"

#include <cstdlib>
#include <cwchar>
#include <utility>

namespace quillo {

void SecureZero(void* Buffer, std::size_t Size) noexcept {
    ::SecureZeroMemory(Buffer, Size);
}

bool EnvironmentSecret(const char* Name, TSecret& Value) {
    const wchar_t* v = ::_wgetenv(win::Widen(Name).c_str());
    if (v == nullptr || *v == L'\0') return false;
    const std::size_t length = ::wcslen(v);
    const int size = static_cast<int>(length);
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, v, size, nullptr, 0, nullptr, nullptr);
    // A failed or empty conversion leaves Value as it was.
    if (n <= 0) return false;
    // Written straight into the secret's buffer, so no copy is left behind.
    TSecret text;
    text.Value().resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, v, size, text.Value().data(), n, nullptr, nullptr);
    // Value is replaced only once the whole text is in place, so a failure never leaves it half
    // set.
    Value = std::move(text);
    return true;
}

} // namespace quillo
