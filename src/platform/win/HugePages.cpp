// Aligned blocks through VirtualAlloc. Windows cannot move pages between mappings, so a move
// is a copy; a mapping is released once none of it is committed any more.
#include "platform/HugePages.h"

#include "platform/win/Win32.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace quillo {

char* MapBlock(std::size_t Size) {
    // Reserve room for an aligned start, let it go, and take the aligned range; another
    // thread may take it between the two, so try a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* p = ::VirtualAlloc(nullptr, Size + kHugePage, MEM_RESERVE, PAGE_NOACCESS);
        if (!p) break;
        const auto aligned =
            (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
        ::VirtualFree(p, 0, MEM_RELEASE);
        if (void* q = ::VirtualAlloc(reinterpret_cast<void*>(aligned), Size,
                                     MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
            return static_cast<char*>(q);
    }
    throw std::bad_alloc();
}

void UnmapPages(char* Start, std::size_t Length) {
    if (Length == 0) return;
    ::VirtualFree(Start, Length, MEM_DECOMMIT);
    MEMORY_BASIC_INFORMATION info{};
    if (!::VirtualQuery(Start, &info, sizeof info)) return;
    char* const base = static_cast<char*>(info.AllocationBase);
    for (char* at = base;;) {
        if (!::VirtualQuery(at, &info, sizeof info) || info.AllocationBase != base) break;
        if (info.State == MEM_COMMIT) return;
        at = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    }
    ::VirtualFree(base, 0, MEM_RELEASE);
}

std::size_t MovePages(char* From, char* To, std::size_t Length, std::size_t Used) {
    const std::size_t copied = Used < Length ? Used : Length;
    std::memcpy(To, From, copied);
    UnmapPages(From, Length);
    return copied;
}

} // namespace quillo
