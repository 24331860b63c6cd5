/*
 * Wipes secrets with explicit_bzero and reads a secret from an environment variable, where an
 * unset or empty one gives false.
 */
#include "platform/Secret.h"

#include <cstdlib>
#include <string.h>

namespace quillo {

void SecureZero(void* Buffer, std::size_t Size) noexcept {
    ::explicit_bzero(Buffer, Size);
}

bool EnvironmentSecret(const char* Name, TSecret& Value) {
    const char* v = std::getenv(Name);
    if (v == nullptr || *v == '\0') return false;
    Value = TSecret(v);
    return true;
}

} // namespace quillo
