/*
 * Holds written bytes in a memory stream until a write would pass the InMemory limit, then moves
 * them once into an unnamed temporary file and does every later read and write there by offset.
 * Position and size are kept here for both stores, so Seek only moves position_ and reads never go
 * past size_. Failures raise ESpoolError naming the folder.
 */
#include "platform/Spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillo {

TSpoolStream::TSpoolStream(std::int64_t InMemory) : inMemory_(InMemory) {}

// Runs once, when the first write crosses the limit: the held bytes go to offset 0 of the file and
// the memory is then emptied.
void TSpoolStream::SpoolOut() {
    file_ = OpenUnnamedTempFile(folder_);
    if (!file_)
        throw ESpoolError(What + " cannot be held: no temporary file can be made in " +
                          (folder_.empty() ? std::string("the temporary folder") : folder_) + " (" +
                          ErrorText(errno) + ")");
    WriteFile(memory_.Memory(), static_cast<std::size_t>(memory_.Size()), 0);
    memory_.Clear();
}

void TSpoolStream::WriteFile(const char* Data, std::size_t Length, std::int64_t At) {
    std::int64_t at = At;
    while (Length > 0) {
        const std::int64_t n = WriteBytes(file_.Get(), Data, Length, at);
        // An interrupted write is retried, and a write that takes zero bytes is reported as a full
        // disk (ENOSPC).
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            throw ESpoolError(What + " cannot be held in " + folder_ + ": " + ErrorText(error) +
                              " (TMPDIR names the folder)");
        }
        Data += n;
        Length -= static_cast<std::size_t>(n);
        at += n;
    }
}

std::int32_t TSpoolStream::Write(const void* Buffer, std::int32_t Count) {
    if (Count <= 0) return 0;
    const auto* data = static_cast<const char*>(Buffer);
    // With InMemory at 4 MiB, a 10-byte write at position 4 MiB - 5 ends at 4 MiB + 5, so
    // everything is spooled out before it is written.
    if (!file_ && position_ + Count > inMemory_) SpoolOut();
    if (file_) {
        WriteFile(data, static_cast<std::size_t>(Count), position_);
    } else {
        memory_.SetPosition(position_);
        memory_.WriteBuffer(data, Count);
    }
    position_ += Count;
    size_ = std::max(size_, position_);
    return Count;
}

std::int32_t TSpoolStream::Read(void* Buffer, std::int32_t Count) {
    // The count is clipped to the bytes between position and size, so reading at the end or with a
    // negative Count gives 0.
    const auto want = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(size_ - position_, 0, std::max(Count, 0)));
    if (want == 0) return 0;
    auto* out = static_cast<char*>(Buffer);
    if (!file_) {
        std::memcpy(out, memory_.Memory() + position_, static_cast<std::size_t>(want));
    } else {
        std::int32_t got = 0;
        while (got < want) {
            const std::int64_t n = ReadBytes(file_.Get(), out + got,
                                             static_cast<std::size_t>(want - got), position_ + got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw ESpoolError(What + " cannot be read back from " + folder_ + ": " +
                                  ErrorText(n < 0 ? errno : EIO));
            got += static_cast<std::int32_t>(n);
        }
    }
    position_ += want;
    return want;
}

std::int64_t TSpoolStream::Seek(std::int64_t Offset, std::uint16_t Origin) {
    const std::int64_t base = Origin == soFromBeginning ? 0
                              : Origin == soFromCurrent ? position_
                                                        : size_;
    position_ = std::clamp<std::int64_t>(base + Offset, 0, size_);
    return position_;
}

} // namespace quillo
