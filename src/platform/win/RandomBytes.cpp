/*
 * Fills a buffer from the system's preferred random generator, in parts of at most 1 MiB. It
 * returns how many bytes were filled before the first failing part.
 */
#include "platform/RandomBytes.h"

#include "platform/win/Win32.h"

#include <algorithm>
#include <bcrypt.h>

namespace quillo {

std::size_t FillRandom(void* Buffer, std::size_t Size) {
    auto* p = static_cast<unsigned char*>(Buffer);
    std::size_t got = 0;
    while (got < Size) {
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(Size - got, 1u << 20));
        if (!BCRYPT_SUCCESS(
                ::BCryptGenRandom(nullptr, p + got, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            break;
        got += part;
    }
    return got;
}

} // namespace quillo
