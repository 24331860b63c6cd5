// A stream over a file on disk. Reads are served from a read-ahead block, so reading a few
// bytes at a time costs no system call each; Read and Seek behave as on a plain stream.
// A file without positions (a pipe, a FIFO, a device, a /proc file) is read in order to its
// end: its size is what has been read so far, and a seek does not move it.
#pragma once

#include "platform/FileIo.h"
#include "platform/Streams.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quillo {

enum : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00, // create or truncate, then read and write
    // Added to an open mode: other readers may share the file, writers may not. One that
    // holds it exclusively makes the open fail as a sharing violation.
    fmShareDenyWrite = 0x0020,
};

class TFileStream : public TStream {
public:
    // A read that fails raises EReadError naming the file and the reason.
    // A file that cannot be opened (missing, a directory, no permission) raises EFOpenError
    // "ファイル <path> は開けません" in the system code page; fmCreate failing raises
    // EFOpenError "ファイル <path> を作成できません".
    TFileStream(const std::string& FileName, std::uint16_t Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    std::int64_t Seek(std::int64_t Offset, std::uint16_t Origin) override;
    void SetSize(std::int64_t NewSize) override;
    bool ReadsWholeCounts() const override { return true; }

    const std::string& FileName() const { return FFileName; }
    TFileId Handle() const { return FHandle.Get(); }
    // True for a file read in order, without a size (see above).
    bool Sequential() const { return FSequential; }
    // The file's size when it was opened; -1 for a sequential file.
    std::int64_t MeasuredSize() const { return FMeasuredSize; }
    // errno of the last read that failed.
    int LastError() const { return FLastError; }

    // Size of the read-ahead block.
    static constexpr std::int32_t ReadAheadSize = 1 << 16;

private:
    std::int64_t FileSize() const;

    std::string FFileName;
    TFileHandle FHandle;
    bool FSequential = false;
    int FLastError = 0;
    std::int64_t FMeasuredSize = -1;
    std::int64_t FPosition = 0;
    std::unique_ptr<char[]> FAhead;
    std::int64_t FAheadStart = 0; // file offset of FAhead[0]
    std::int32_t FAheadLen = 0;   // valid bytes in FAhead
};

// The whole content of a freshly opened source (a body file or an attachment). A
// file with a size is read up to the size it had when it was opened (one that grows is taken
// as it was measured) and must give all of it; one without is read to its end. More than MaxSize
// bytes raise ETooLarge, at once where the size is known, else as soon as the limit is passed; a
// file that ends early or cannot be read raises EReadError. Both name the file.
std::string ReadSource(TFileStream& File, std::uint64_t MaxSize);
// ReadSource into a memory stream, which grows by moving pages: a large source is never held
// twice on the way.
void ReadSource(TFileStream& File, TMemoryStream& Out, std::uint64_t MaxSize);

// ETooLarge for a source whose size, known without reading it, is over MaxSize; nothing for
// a missing file, a directory or a file without a size.
void CheckSourceSize(const std::string& Path, std::uint64_t MaxSize);
// ETooLarge for an opened source whose measured size is over MaxSize.
void CheckSourceSize(const TFileStream& File, std::uint64_t MaxSize);
// EReadError when a source with a size gave fewer bytes than were measured at open.
void CheckSourceComplete(const TFileStream& File, std::int64_t BytesRead);

} // namespace quillo
