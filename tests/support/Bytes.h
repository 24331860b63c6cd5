// Deterministic test bytes: every byte value occurs, and the same seed gives the same bytes,
// so a failure repeats and a misplaced or lost block shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillo::test {

inline std::string TestBytes(std::size_t Size, std::uint32_t Seed = 1) {
    std::string out(Size, '\0');
    std::uint32_t x = Seed * 2654435761u + 12345u;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return out;
}

} // namespace quillo::test
