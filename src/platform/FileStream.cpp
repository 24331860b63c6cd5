/*
 * Opens a file on disk as a stream, serves reads from a 64 KiB read-ahead block kept by file
 * offset, and reads whole sources against a size limit. The constructor decides once whether the
 * file is positional or sequential. Read, Write, Seek and SetSize then share FPosition as the one
 * current offset: it is passed to each system read or write for a positional file, and -1 is
 * passed for a sequential one. Write and SetSize empty the read-ahead block, because its bytes may
 * then be stale. ReadSource and the CheckSource checks compare what was read with the size
 * measured at open and with the caller's limit, and raise ETooLarge or EReadError naming the file.
 */
#include "platform/FileStream.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillo {

namespace {

// The program's own texts are UTF-8; the path is already in the code page and goes in as is.
std::string FileMessage(std::string_view Utf8Template, const std::string& Path) {
    std::string text = FromUtf8(Utf8Template);
    // Only the first "%s" is replaced, and the template is recoded before the path goes in, so the
    // path's bytes are never recoded.
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, Path);
    return text;
}

} // namespace

TFileStream::TFileStream(const std::string& FileName, std::uint16_t Mode) : FFileName(FileName) {
    // fmCreate is compared as a whole value, because its bits lie apart from the access and
    // sharing fields. For every other mode the low two bits choose the access, and a value of 3
    // there falls through to read only.
    const bool create = Mode == fmCreate;
    unsigned flags;
    if (create)
        flags = ofReadWrite | ofCreate | ofTruncate;
    else if ((Mode & 3) == fmOpenWrite)
        flags = ofWrite;
    else if ((Mode & 3) == fmOpenReadWrite)
        flags = ofReadWrite;
    else
        flags = ofRead;
    // Only fmShareDenyWrite in bits 4 to 7 adds the lock, and a created file never takes it.
    if (!create && (Mode & 0x00F0) == fmShareDenyWrite) flags |= ofDenyWriters;

    // "Cannot open" is built here only, whatever the reason.
    auto fail = [&](const std::string& Reason) {
        FHandle.Close();
        throw EFOpenError(create ? FileMessage("ファイル %s を作成できません", FileName)
                                 : FileMessage("ファイル %s は開けません", FileName),
                          Reason);
    };
    // Opened non-blocking, so a FIFO without a writer cannot hang the program; reads block
    // again afterwards, and such a FIFO then reads as empty.
    FHandle = OpenFile(FileName, flags, 0666);
    // EWOULDBLOCK here means ofDenyWriters met someone holding the file exclusively, so it gets
    // its own reason instead of the system's wording.
    if (!FHandle)
        fail(errno == EWOULDBLOCK ? "another program holds it locked for writing"
                                  : ErrorText(errno));
    TFileInfo info;
    if (!FileInfoOf(FHandle.Get(), info)) fail(ErrorText(errno));
    if (info.Kind == TFileKind::Folder) fail(ErrorText(EISDIR)); // exists, but is no file to read
    // A file is sequential when it is not regular (a pipe, FIFO or device) or when its file system
    // reports no real size. Only a positional file sets FMeasuredSize, so -1 stays the sign of a
    // sequential one.
    FSequential = info.Kind != TFileKind::Regular || !info.RealSize;
    if (!FSequential) FMeasuredSize = static_cast<std::int64_t>(info.Size);
}

TFileStream::~TFileStream() = default;

std::int64_t TFileStream::FileSize() const {
    // For a positional file the size is asked of the system again, so it can differ from
    // FMeasuredSize when the file has changed since it was opened.
    if (FSequential) return FPosition;
    TFileInfo info;
    if (!FileInfoOf(FHandle.Get(), info)) throw EStreamError("Stream read error");
    return static_cast<std::int64_t>(info.Size);
}

// The loop runs until Count bytes are delivered or ReadBytes returns 0, so a shorter result always
// means the end was reached. Example: reading 10 bytes at offset 0 of a 100-byte file fills the
// block with 100 bytes at FAheadStart 0 and copies 10. A following 10-byte read at offset 10 is
// then copied from the block with no system call.
std::int32_t TFileStream::Read(void* Buffer, std::int32_t Count) {
    auto* out = static_cast<char*>(Buffer);
    std::int32_t total = 0;
    while (Count > 0) {
        if (FPosition >= FAheadStart && FPosition < FAheadStart + FAheadLen) {
            const auto off = static_cast<std::int32_t>(FPosition - FAheadStart);
            const std::int32_t n = std::min(Count, FAheadLen - off);
            std::memcpy(out, FAhead.get() + off, static_cast<std::size_t>(n));
            out += n;
            Count -= n;
            total += n;
            FPosition += n;
            continue;
        }
        // A large request goes straight to the caller's memory; a small one fills a block.
        const bool direct = Count >= ReadAheadSize;
        // The block is allocated on first use, so a stream read only in large pieces never holds
        // it.
        if (!direct && !FAhead) FAhead = std::make_unique<char[]>(ReadAheadSize);
        char* into = direct ? out : FAhead.get();
        const std::size_t want = static_cast<std::size_t>(direct ? Count : ReadAheadSize);
        // A positional file is read at FPosition, so the system's own offset is not relied on. A
        // sequential file is read at its own position, which keeps pace with FPosition because
        // Seek never moves it.
        const std::int64_t r = ReadBytes(FHandle.Get(), into, want, FSequential ? -1 : FPosition);
        if (r < 0) {
            FLastError = errno;
            throw EReadError("File " + FFileName + " cannot be read: " + ErrorText(errno));
        }
        // 0 is the end of the file: the loop stops and returns what was delivered so far.
        if (r == 0) break;
        if (direct) {
            out += r;
            Count -= static_cast<std::int32_t>(r);
            total += static_cast<std::int32_t>(r);
            FPosition += r;
        } else {
            // A block fill delivers nothing by itself: the next pass finds FPosition inside the
            // new window and copies from it. A direct read leaves the window as it was, and the
            // position check decides whether it is used again.
            FAheadStart = FPosition;
            FAheadLen = static_cast<std::int32_t>(r);
        }
    }
    return total;
}

std::int32_t TFileStream::Write(const void* Buffer, std::int32_t Count) {
    if (Count <= 0) return 0;
    FAheadLen = 0; // the read-ahead may hold the old bytes
    const auto* in = static_cast<const char*>(Buffer);
    std::int32_t total = 0;
    while (total < Count) {
        const auto want = static_cast<std::size_t>(Count - total);
        const std::int64_t r =
            WriteBytes(FHandle.Get(), in + total, want, FSequential ? -1 : FPosition);
        // A result of 0 counts as a failure too, so a write that makes no progress cannot loop
        // forever.
        if (r <= 0) throw EStreamError("Stream write error");
        total += static_cast<std::int32_t>(r);
        FPosition += r;
    }
    return total;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, std::uint16_t Origin) {
    if (FSequential) return FPosition; // nothing to move to
    switch (Origin) {
    case soFromBeginning:
        FPosition = Offset;
        break;
    case soFromCurrent:
        FPosition += Offset;
        break;
    case soFromEnd:
        // soFromEnd measures the file as it is now, not the size measured at open. An unknown
        // Origin leaves the position unchanged.
        FPosition = FileSize() + Offset;
        break;
    default:
        break;
    }
    // A position before the start is clamped to 0 instead of refused: Seek(-10, soFromEnd) on a
    // 4-byte file gives 0. The read-ahead window needs no reset here, because Read checks the
    // position against it.
    if (FPosition < 0) FPosition = 0;
    return FPosition;
}

void TFileStream::SetSize(std::int64_t NewSize) {
    // The block may hold bytes past a cut end, so it is emptied first. The position moves back
    // only when it lies past a shortened end.
    FAheadLen = 0;
    if (!ResizeFile(FHandle.Get(), NewSize)) throw EStreamError("Stream write error");
    if (FPosition > NewSize) FPosition = NewSize;
}

namespace {

std::string SourceMessage(const std::string& Name, std::string_view What) {
    std::string text = "File ";
    text += Name;
    text += ' ';
    text += What;
    return text;
}

std::string TooLargeText(const std::string& Name, std::uint64_t MaxSize) {
    return SourceMessage(Name, "is larger than " + std::to_string(MaxSize) + " bytes (max_size)");
}

// Example: "File a.txt ended after 10 of its 20 bytes"; the name goes in without being recoded.
std::string ShortText(const std::string& Name, std::int64_t Got, std::int64_t Measured) {
    return SourceMessage(Name, "ended after " + std::to_string(Got) + " of its " +
                                   std::to_string(Measured) + " bytes");
}

// Whether a source without a size holds another byte. Asked apart from the bytes kept, so
// that a source at the limit never makes the kept block grow once more: near the limit that
// growth alone would hold the block twice (a 1 GiB /dev/zero under a 2 GiB address space).
bool MoreToRead(TFileStream& File) {
    // The probe goes through the 64 KiB read-ahead block, not through the bytes already kept, so
    // at most that block is added to what is held.
    char probe = 0;
    return File.Read(&probe, 1) > 0;
}

} // namespace

// A known size over the limit is refused before any byte is read. most caps the read at the
// measured size, or at MaxSize for a sequential file, so a file that grows after opening is taken
// as it was measured.
std::string ReadSource(TFileStream& File, std::uint64_t MaxSize) {
    const std::string& name = File.FileName();
    const std::int64_t measured = File.MeasuredSize();
    if (measured >= 0 && static_cast<std::uint64_t>(measured) > MaxSize)
        throw ETooLarge(TooLargeText(name, MaxSize));
    const std::uint64_t most = measured >= 0 ? static_cast<std::uint64_t>(measured) : MaxSize;
    std::string out;
    // A measured file gets all its room at once; a sequential one grows step by step as below.
    if (measured >= 0) out.reserve(static_cast<std::size_t>(measured));
    constexpr std::uint64_t kChunk = 1 << 20;
    while (out.size() < most) {
        const std::size_t at = out.size();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(most - at, kChunk));
        // Grown by doubling, but never past what may be held.
        if (at + want > out.capacity())
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                std::max<std::uint64_t>(out.capacity() * 2, at + want), most)));
        // The string is sized before the read so that Read writes into bytes it owns, and it is
        // then cut back to what actually came. A short read means the end, and the next pass gets
        // 0.
        out.resize(at + want);
        const std::int32_t n = File.Read(out.data() + at, static_cast<std::int32_t>(want));
        out.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    // Only exactly MaxSize bytes from a sequential source can leave more behind. Example: with
    // MaxSize 100, a pipe giving 101 bytes keeps 100, the probe finds one more, and ETooLarge is
    // raised.
    if (measured < 0 && out.size() == MaxSize && MoreToRead(File))
        throw ETooLarge(TooLargeText(name, MaxSize));
    // A measured file that gave less than its size was shortened while it was read. A measured
    // size of 0 skips the loop and passes.
    if (measured >= 0 && out.size() < static_cast<std::uint64_t>(measured))
        throw EReadError(ShortText(name, static_cast<std::int64_t>(out.size()), measured));
    return out;
}

// Same steps as the string version, but reads go straight into Out's memory past its size, once
// Reserve has made room, and Out's size grows only by what came. Out is cleared first and rewound
// to 0 at the end, so the caller reads from the start.
void ReadSource(TFileStream& File, TMemoryStream& Out, std::uint64_t MaxSize) {
    const std::string& name = File.FileName();
    const std::int64_t measured = File.MeasuredSize();
    if (measured >= 0 && static_cast<std::uint64_t>(measured) > MaxSize)
        throw ETooLarge(TooLargeText(name, MaxSize));
    const std::uint64_t most = measured >= 0 ? static_cast<std::uint64_t>(measured) : MaxSize;
    Out.Clear();
    constexpr std::uint64_t kChunk = 1 << 20;
    for (;;) {
        const auto at = static_cast<std::uint64_t>(Out.Size());
        if (at >= most) break;
        const auto want = static_cast<std::int32_t>(std::min<std::uint64_t>(most - at, kChunk));
        if (at + static_cast<std::uint64_t>(want) > static_cast<std::uint64_t>(Out.Capacity()))
            Out.Reserve(static_cast<std::int64_t>(std::min<std::uint64_t>(
                std::max<std::uint64_t>(static_cast<std::uint64_t>(Out.Capacity()) * 2,
                                        at + static_cast<std::uint64_t>(want)),
                most)));
        const std::int32_t n = File.Read(Out.Memory() + at, want);
        if (n <= 0) break;
        Out.SetSize(static_cast<std::int64_t>(at) + n);
    }
    if (measured < 0 && static_cast<std::uint64_t>(Out.Size()) == MaxSize && MoreToRead(File))
        throw ETooLarge(TooLargeText(name, MaxSize));
    if (measured >= 0 && Out.Size() < measured)
        throw EReadError(ShortText(name, Out.Size(), measured));
    Out.SetPosition(0);
}

// Only a measured size is checked; a sequential source passes here.
void CheckSourceSize(const TFileStream& File, std::uint64_t MaxSize) {
    if (File.MeasuredSize() >= 0 && static_cast<std::uint64_t>(File.MeasuredSize()) > MaxSize)
        throw ETooLarge(TooLargeText(File.FileName(), MaxSize));
}

// For a caller that reads the stream itself: a count below the measured size raises EReadError,
// and any count passes for a sequential file.
void CheckSourceComplete(const TFileStream& File, std::int64_t BytesRead) {
    if (File.MeasuredSize() >= 0 && BytesRead < File.MeasuredSize())
        throw EReadError(ShortText(File.FileName(), BytesRead, File.MeasuredSize()));
}

void CheckSourceSize(const std::string& Path, std::uint64_t MaxSize) {
    TFileInfo info;
    // PathInfoOf follows links. A path that cannot be reached, or that is not a regular file,
    // raises nothing here.
    if (!PathInfoOf(Path, info) || info.Kind != TFileKind::Regular) return;
    // A size the file system does not really report is never used to refuse the file.
    if (info.Size <= MaxSize || !info.RealSize) return;
    throw ETooLarge(TooLargeText(Path, MaxSize));
}

} // namespace quillo
