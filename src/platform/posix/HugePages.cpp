// Huge-page blocks through mmap(2) and mremap(2).
#include "platform/HugePages.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace quillo {

// Asks for one huge page more than Size, so an aligned start with Size bytes after it always fits
// inside the mapping; the mask below needs kHugePage to be a power of two.
char* MapBlock(std::size_t Size) {
    const std::size_t length = Size + kHugePage;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    // Rounds up to a multiple of kHugePage: with kHugePage 0x200000, a start of 0x7f0000100000
    // becomes 0x7f0000200000.
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    // The head before the aligned start and the tail after aligned + Size are given back, so only
    // the returned block stays mapped.
    if (aligned > start) ::munmap(p, aligned - start);
    if (const std::uintptr_t end = aligned + Size; start + length > end)
        ::munmap(reinterpret_cast<void*>(end), start + length - end);
    // Only advice: where transparent huge pages are off this changes nothing.
    ::madvise(reinterpret_cast<void*>(aligned), Size, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
}

void UnmapPages(char* Start, std::size_t Length) {
    ::munmap(Start, Length);
}

std::size_t MovePages(char* From, char* To, std::size_t Length, std::size_t Used) {
    // The whole range moves in one call when it can; 0 then means nothing was copied.
    if (::mremap(From, Length, Length, MREMAP_MAYMOVE | MREMAP_FIXED, To) != MAP_FAILED) return 0;
    for (std::size_t at = 0; at < Length; at += kHugePage) {
        if (::mremap(From + at, kHugePage, kHugePage, MREMAP_MAYMOVE | MREMAP_FIXED, To + at) !=
            MAP_FAILED)
            continue;
        // From the first huge page that cannot be moved on, bytes are copied up to Used instead:
        // at 0x200000 with Used 0x200400 that is 0x400 bytes, and that count is returned.
        const std::size_t copied = Used > at ? Used - at : 0;
        std::memcpy(To + at, From + at, copied);
        ::munmap(From + at, Length - at);
        return copied;
    }
    return 0;
}

} // namespace quillo
