/*
 * Builds position, size, whole-count reads and writes and copying on the three virtual calls.
 * TMemoryStream's block starts on malloc's heap and moves into its own huge-page mapping once a
 * reservation reaches MapFrom; mapped_, base_ and mapLength_ tell Clear how to release it.
 * ReserveToAppendTo lays out a fresh block so that Append can later hand its pages over.
 * TForwardStream passes each write on to its sink.
 */
#include "platform/Streams.h"

#include "platform/Exceptions.h"
#include "platform/HugePages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quillo {

void TStream::SetSize(std::int64_t) {}

// Seeking by zero from the current spot reads the position without moving it, and the last seek
// restores it.
std::int64_t TStream::GetSize() {
    const std::int64_t pos = Seek(0, soFromCurrent);
    const std::int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, std::int32_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

// With Count 0 Source is rewound and copied whole; otherwise copying starts at Source's position.
// A short read in Source raises EStreamError through ReadBuffer, and the bytes already written
// stay.
std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.GetSize();
    }
    constexpr std::int32_t kChunk = 1 << 16;
    char buf[kChunk];
    std::int64_t left = Count;
    while (left > 0) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, kChunk));
        Source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        left -= n;
    }
    return Count;
}

TMemoryStream::~TMemoryStream() {
    Clear();
}

// Capacity never shrinks. An unmapped block below MapFrom grows with realloc, and a failed realloc
// leaves data_ untouched. A larger request, or any request once the block is mapped, goes to
// MapFor with the mapping's current lead. Example: Reserve(1 MiB) reallocates, and a later
// Reserve(5 MiB) maps.
void TMemoryStream::Reserve(std::int64_t NewCapacity) {
    if (NewCapacity <= capacity_) return;
    if (!mapped_ && NewCapacity < MapFrom) {
        void* p = std::realloc(data_, static_cast<std::size_t>(NewCapacity));
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = NewCapacity;
        return;
    }
    MapFor(NewCapacity, mapped_ ? static_cast<std::size_t>(data_ - base_) : 0);
}

void TMemoryStream::MapFor(std::int64_t NewCapacity, std::size_t Lead) {
    const std::size_t length = RoundUpHuge(Lead + static_cast<std::size_t>(NewCapacity));
    char* const block = MapBlock(length);
    char* const data = block + Lead;
    // The contents are carried over in one of three ways. From a malloc block they are copied and
    // the block is freed. From a mapping with the same lead the pages are moved. From a mapping
    // with another lead they are copied and the old mapping is unmapped.
    if (!mapped_) {
        if (size_ > 0) std::memcpy(data, data_, static_cast<std::size_t>(size_));
        std::free(data_);
    } else if (static_cast<std::size_t>(data_ - base_) == Lead) {
        MovePages(base_, block, mapLength_, Lead + static_cast<std::size_t>(size_));
    } else {
        std::memcpy(data, data_, static_cast<std::size_t>(size_));
        UnmapPages(base_, mapLength_);
    }
    base_ = block;
    mapLength_ = length;
    data_ = data;
    capacity_ = static_cast<std::int64_t>(length - Lead);
    mapped_ = true;
}

void TMemoryStream::ReserveToAppendTo(std::int64_t NewCapacity, const TMemoryStream& Destination) {
    if (size_ != 0 || NewCapacity < MapFrom || !Destination.mapped_) {
        Reserve(NewCapacity);
        return;
    }
    // This is where Destination's end falls within its huge page. This block's data_ is placed at
    // the same offset, which Append's distance check then finds.
    const std::size_t lead =
        reinterpret_cast<std::uintptr_t>(Destination.data_ + Destination.size_) % kHugePage;
    if (mapped_ && static_cast<std::size_t>(data_ - base_) == lead && capacity_ >= NewCapacity)
        return;
    const std::int64_t position = position_; // an empty stream may stand past its end
    // Clear resets the position to zero, so it was saved first.
    Clear();
    MapFor(NewCapacity, lead);
    position_ = position;
}

std::int64_t TMemoryStream::Append(TMemoryStream& Source) {
    const std::int64_t n = Source.size_;
    const std::int64_t at = size_;
    Reserve(at + n);
    // When Source is this stream, at equals n, so the copy from offset 0 to offset n does not
    // overlap. The stream doubles instead of emptying.
    if (&Source == this) {
        if (n > 0) std::memcpy(data_ + at, data_, static_cast<std::size_t>(n));
        size_ = position_ = at + n;
        return n;
    }
    std::int64_t copied = n;
    char* const to = data_ + at;
    const char* const from = Source.data_;
    const auto distance =
        reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from);
    // Example: if to lies 100 bytes before a boundary and n is 1000, then 100 bytes are copied and
    // 900 go over as one run of whole pages.
    if (n > 0 && mapped_ && Source.mapped_ && distance % kHugePage == 0) {
        // Bytes up to the first huge-page boundary are copied; the pages from there on are
        // moved. Both ranges stay inside their mappings, whose ends lie on boundaries too;
        // what the last page holds past Source's end lands past this stream's end.
        const std::size_t toBoundary =
            (kHugePage - reinterpret_cast<std::uintptr_t>(to) % kHugePage) % kHugePage;
        const std::size_t head = std::min(static_cast<std::size_t>(n), toBoundary);
        std::memcpy(to, from, head);
        if (const std::size_t rest = static_cast<std::size_t>(n) - head; rest > 0) {
            char* const src = Source.data_ + head;
            const std::size_t length = RoundUpHuge(rest);
            copied = static_cast<std::int64_t>(head + MovePages(src, to + head, length, rest));
            // Source's mapping is unmapped on both sides of the moved run. Forget then drops
            // Source's pointers without unmapping, because those pages now belong to this stream.
            char* const sourceEnd = Source.base_ + Source.mapLength_;
            if (src > Source.base_)
                UnmapPages(Source.base_, static_cast<std::size_t>(src - Source.base_));
            if (src + length < sourceEnd)
                UnmapPages(src + length, static_cast<std::size_t>(sourceEnd - (src + length)));
            Source.Forget();
        } else {
            Source.Clear();
        }
    } else {
        if (n > 0) std::memcpy(to, from, static_cast<std::size_t>(n));
        Source.Clear();
    }
    size_ = position_ = at + n;
    return copied;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) throw EStreamError("Stream write error");
    Reserve(NewSize);
    size_ = NewSize;
    if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() {
    if (mapped_)
        UnmapPages(base_, mapLength_);
    else
        std::free(data_);
    Forget();
}

void TMemoryStream::Forget() {
    data_ = base_ = nullptr;
    mapLength_ = 0;
    mapped_ = false;
    size_ = capacity_ = position_ = 0;
}

// A read returns fewer bytes than asked only at the end. It returns 0 at or past the end, or for a
// count of zero or less.
std::int32_t TMemoryStream::Read(void* Buffer, std::int32_t Count) {
    if (Count <= 0 || position_ >= size_) return 0;
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, size_ - position_));
    std::memcpy(Buffer, data_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int32_t TMemoryStream::Write(const void* Buffer, std::int32_t Count) {
    if (Count <= 0) return 0;
    const std::int64_t end = position_ + Count;
    // Growth is at least half the capacity plus 4096. Example: at capacity 0 a 10-byte write
    // reserves 4096; at capacity 8192 an end of 8200 reserves 16384.
    if (end > capacity_) Reserve(std::max<std::int64_t>(end, capacity_ + capacity_ / 2 + 4096));
    if (position_ > size_) // a seek beyond the end leaves a gap of zeros
        std::memset(data_ + size_, 0, static_cast<std::size_t>(position_ - size_));
    std::memcpy(data_ + position_, Buffer, static_cast<std::size_t>(Count));
    position_ = end;
    size_ = std::max(size_, end);
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, std::uint16_t Origin) {
    switch (Origin) {
    case soFromBeginning:
        position_ = Offset;
        break;
    case soFromCurrent:
        position_ += Offset;
        break;
    case soFromEnd:
        position_ = size_ + Offset;
        break;
    default:
        break;
    }
    // A position before the start is clamped to 0. A position past the end stays, and Write fills
    // the gap. An unknown Origin leaves the position as it was.
    if (position_ < 0) position_ = 0;
    return position_;
}

std::int32_t TForwardStream::Write(const void* Buffer, std::int32_t Count) {
    if (Count <= 0) return 0;
    // Seek returns written_, so the position and size seen through TStream are both the number of
    // bytes handed on.
    sink_(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count));
    written_ += Count;
    return Count;
}

} // namespace quillo
