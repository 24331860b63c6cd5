// Unpredictable bytes from the system's entropy source, for names and ids no other process
// may guess. (The run-time generator of Random.h is a different thing: fully predictable.)
#pragma once

#include <cstddef>

namespace quillo {

// Fills Buffer with up to Size random bytes and returns how many it filled: fewer only when
// the system has no entropy source to give, which the caller must make up for.
std::size_t FillRandom(void* Buffer, std::size_t Size);

} // namespace quillo
