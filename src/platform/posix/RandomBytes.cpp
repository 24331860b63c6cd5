/*
 * Fills a buffer from getrandom, looping over short reads, and returns how many bytes it got.
 */
#include "platform/RandomBytes.h"

#include <cerrno>
#include <sys/random.h>

namespace quillo {

std::size_t FillRandom(void* Buffer, std::size_t Size) {
    auto* p = static_cast<unsigned char*>(Buffer);
    std::size_t got = 0;
    while (got < Size) {
        const ssize_t n = ::getrandom(p + got, Size - got, 0);
        // An interrupted call is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace quillo
