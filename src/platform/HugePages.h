// Blocks of memory on huge-page boundaries, moved between mappings by their page tables.
//
// Filling fresh memory in 4 KiB pages costs a page fault each, which for a large attachment
// is as slow as encoding it; 2 MiB pages cut that 512-fold. Moving pages instead of copying
// them lets a large block grow, or change hands, without being held twice.
#pragma once

#include <cstddef>

namespace quillo {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Size rounded up to a whole number of huge pages.
constexpr std::size_t RoundUpHuge(std::size_t Size) {
    return (Size + kHugePage - 1) & ~(kHugePage - 1);
}

// The system's own files (posix/, win/) implement the rest.

// A fresh anonymous mapping of Size bytes (a multiple of kHugePage) starting on a huge-page
// boundary, so that every 2 MiB of it can be one page. Raises std::bad_alloc.
char* MapBlock(std::size_t Size);

// Releases [Start, Start + Length) of such a mapping (or of pages moved into one).
void UnmapPages(char* Start, std::size_t Length);

// Moves the pages of [From, From + Length) to To, replacing what was mapped there; both
// ranges start on huge-page boundaries and Length is a whole number of huge pages. Only page
// tables change hands, no byte is copied. The range may be made of several mappings (pages
// appended from another stream), which one call cannot move: then it goes a huge page at a
// time, as every seam lies on such a boundary. Should the kernel refuse even that, the first
// Used bytes are copied instead. Afterwards nothing is left mapped at From.
// Returns the number of bytes copied.
std::size_t MovePages(char* From, char* To, std::size_t Length, std::size_t Used);

} // namespace quillo
