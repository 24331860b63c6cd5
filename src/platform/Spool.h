// Bytes written once and read back any number of times (a body from a pipe, which can be
// read only once but is walked twice): held in memory while they are few, beyond that in a
// file without a name in the temporary folder, so that memory stays flat whatever comes.
#pragma once

#include "platform/Exceptions.h"
#include "platform/FileIo.h"
#include "platform/Streams.h"

#include <cstdint>
#include <string>

namespace quillo {

// The temporary folder cannot take what was to be held there. An input/output failure like a
// failed read, so callers that report those report it too.
class ESpoolError : public EReadError {
public:
    using EReadError::EReadError;
};

class TSpoolStream : public TStream {
public:
    // Up to InMemory bytes stay in memory.
    explicit TSpoolStream(std::int64_t InMemory = std::int64_t{4} << 20);

    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    // Raises ESpoolError naming the temporary folder when no file can be made there or it
    // cannot take the bytes (a full disk).
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    std::int64_t Seek(std::int64_t Offset, std::uint16_t Origin) override;
    bool ReadsWholeCounts() const override { return true; }

    std::int64_t Size() const { return size_; }
    // True once the bytes went to a file.
    bool Spooled() const { return static_cast<bool>(file_); }
    // What is held, for messages ("Standard input").
    std::string What = "The data";

private:
    void SpoolOut();
    void WriteFile(const char* Data, std::size_t Length, std::int64_t At);

    std::int64_t inMemory_;
    TMemoryStream memory_;
    TFileHandle file_;
    std::string folder_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};

} // namespace quillo
