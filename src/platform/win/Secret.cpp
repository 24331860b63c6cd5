#include "platform/Secret.h"

#include "platform/win/Win32.h"

namespace quillo {

void SecureZero(void* Buffer, std::size_t Size) noexcept {
    ::SecureZeroMemory(Buffer, Size);
}

} // namespace quillo
