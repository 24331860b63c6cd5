// Files as the system gives them: one owner for an open file, reads and writes that go on
// after interruptions, and the whole-file operations the settings file, the send log and the
// file stream share. The system's own files (posix/, win/) implement it.
//
// Errors: a call that fails says so in its result and leaves errno set to a <cerrno> value
// (ENOENT for a missing file, EACCES, ...); ErrorText gives its wording. Every open is
// non-blocking, so a FIFO or a device in a file's place can never hold the program at open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

// An open file as the system knows it: a descriptor's number, or a handle's value.
using TFileId = std::intptr_t;
inline constexpr TFileId kNoFile = -1;

// Owns one open file and closes it exactly once.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(TFileId Id) noexcept : id_(Id) {}
    ~TFileHandle() { Close(); }
    TFileHandle(TFileHandle&& Other) noexcept : id_(Other.Release()) {}
    TFileHandle& operator=(TFileHandle&& Other) noexcept {
        if (this != &Other) {
            Close();
            id_ = Other.Release();
        }
        return *this;
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    TFileId Get() const noexcept { return id_; }
    explicit operator bool() const noexcept { return id_ != kNoFile; }
    TFileId Release() noexcept {
        const TFileId id = id_;
        id_ = kNoFile;
        return id;
    }
    // Closes now; false when closing reports an error (a write that failed late).
    bool Close() noexcept;

private:
    TFileId id_ = kNoFile;
};

// How OpenFile opens a file.
enum TOpenFlags : unsigned {
    ofRead = 0x01,
    ofWrite = 0x02,
    ofReadWrite = ofRead | ofWrite,
    ofAppend = 0x04,   // every write goes to the end, as one piece
    ofCreate = 0x08,   // a missing file is created, with Permissions less the process's mask
    ofTruncate = 0x10, // an existing file is emptied
    // Other readers may share the file, writers may not: the open fails (EWOULDBLOCK) when
    // someone holds the file exclusively.
    ofDenyWriters = 0x20,
};

// Opens Path (a name in the code page) with the TOpenFlags in Flags; the file is not passed on
// to child processes and never becomes a controlling terminal. On failure the handle is empty
// and errno tells why.
TFileHandle OpenFile(const std::string& Path, unsigned Flags, unsigned Permissions = 0666);

// A file without a name for data too large to hold in memory, readable and writable: in the
// temporary folder (TMPDIR, else /tmp; on Windows the user's temporary folder), mode 0600,
// gone when closed, even after a crash. Folder is set to the folder used, on failure too; the
// handle is then empty and errno tells why.
TFileHandle OpenUnnamedTempFile(std::string& Folder);

// The standard input, output and error of the process (not owned).
TFileId StdinFile();
TFileId StdoutFile();
TFileId StderrFile();
// True when File is a terminal (a console).
bool IsTerminal(TFileId File);

enum class TFileKind { Regular, Folder, Other };

// Who owns a file: the system (root, also when root runs), the user running, or another user. Where
// the system does not tell owners apart in this sense (Windows), every file counts as the user's.
enum class TFileOwner { User, System, Other };

struct TFileInfo {
    TFileKind Kind = TFileKind::Other;
    std::uint64_t Size = 0;
    // False where the file system reports no real size for its files (/proc, /sys): they are
    // read to their end like a pipe.
    bool RealSize = true;
    // True when others than the file's owner may read it: its group or anyone (on Windows,
    // anyone besides the owner, SYSTEM and the Administrators).
    bool OthersMayRead = false;
    TFileOwner Owner = TFileOwner::User;
    // True when others than the owner may change it: anyone, or a group that holds other
    // users than the one running (on Windows: Everyone, Users or Authenticated Users).
    bool OthersMayWrite = false;
    // A folder in which only a file's owner may rename or remove it (the sticky bit).
    bool OwnerOnlyRemoves = false;
};

// What a message says of a file with OthersMayRead, and how to make it its owner's alone.
const char* OthersMayReadAdvice();

// What the open file is; false (errno set) when the system cannot tell.
bool FileInfoOf(TFileId File, TFileInfo& Info);
// The same for the file at Path, links followed; false (errno set) when it cannot be reached.
bool PathInfoOf(const std::string& Path, TFileInfo& Info);

// Reads up to Count bytes at Offset, or at the file's own position when Offset is negative
// (a pipe or a device). Returns how many bytes came, 0 at the end, or -1 with errno set.
std::int64_t ReadBytes(TFileId File, void* Buffer, std::size_t Count, std::int64_t Offset = -1);
// Writes up to Count bytes at Offset, or at the file's own position when Offset is negative.
// Returns how many bytes went, or -1 with errno set.
std::int64_t WriteBytes(TFileId File, const void* Buffer, std::size_t Count,
                        std::int64_t Offset = -1);
// Cuts or extends the file to Size bytes; false with errno set on failure.
bool ResizeFile(TFileId File, std::int64_t Size);

// How a read of a whole source ended.
enum class TReadEnd {
    Eof,    // the end of the file was reached
    Limit,  // more than the limit was offered; Out holds the limit
    Failed, // the read failed; errno tells why
};

// Reads from the file's position to its end (never trusting a size: pipes, FIFOs and /proc
// files have none), appending to Out, and stops as soon as more than MaxBytes came.
TReadEnd ReadToEnd(TFileId File, std::string& Out, std::uint64_t MaxBytes);

// Writes all of Data, going on after short writes; false (errno set) on failure.
bool WriteAll(TFileId File, std::string_view Data);

// The text of an errno value for a message.
std::string ErrorText(int Error);

// Fills a closed standard descriptor (0, 1 or 2) with /dev/null opened the wrong way round,
// so that the next socket or file cannot take its number (a trace or a reason written to a
// closed stderr would otherwise go into the SMTP connection), while using it still fails as
// on a closed descriptor (EBADF). Called first thing in main; nothing to do where standard
// handles are not numbered.
void HoldStandardDescriptors() noexcept;

// A whole small file (settings): read only while it is a regular file of at most MaxBytes.
// Missing is true when the file (or the target of a link) does not exist; that is no error.
// Otherwise false is returned with Why set to the reason.
bool ReadSmallFile(const std::string& Path, std::uint64_t MaxBytes, std::string& Out, bool& Missing,
                   std::string& Why);

// Appends Data to the file at Path with one write in append mode, creating the file when it
// is missing (for its owner alone), so that lines of processes failing at the same moment
// neither interleave nor get lost. Anything but a regular file of the user's own is refused,
// a symbolic link too: nobody can have the lines written into another file. A short write (disk
// full) is undone, and a file whose last line was left without its line end gets LineEnd first, so
// two records never share a line. False, with Why set, when the data could not be appended.
bool AppendToFile(const std::string& Path, std::string_view Data, std::string_view LineEnd,
                  std::string& Why);

// Replaces the file at Path by Content atomically: a temporary file with an unpredictable
// name is created exclusively in the same folder, written, synced and renamed over the file,
// so a crash or a full disk never leaves half a file. The file keeps its mode, owner and
// group. A symbolic link is followed and its target replaced, so the link stays; a link
// whose target does not exist is refused (nothing is created through a link). False, with
// Why set, on failure; the old file is then untouched.
// A file created anew gets NewFilePermissions less the process's mask.
bool ReplaceFileContent(const std::string& Path, std::string_view Content, std::string& Why,
                        unsigned NewFilePermissions = 0666);

} // namespace quillo
