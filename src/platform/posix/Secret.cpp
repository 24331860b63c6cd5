#include "platform/Secret.h"

#include <string.h>

namespace quillo {

void SecureZero(void* Buffer, std::size_t Size) noexcept {
    ::explicit_bzero(Buffer, Size);
}

} // namespace quillo
