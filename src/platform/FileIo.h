// Files as the program uses them: one owner for a file descriptor, and the whole-file
// operations the settings file, the send log and the file stream share. Every open is
// non-blocking, so a FIFO or a device in a file's place can never hold the program at open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillo {

// Owns one file descriptor and closes it exactly once.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int Fd) noexcept : fd_(Fd) {}
    ~TFileHandle() { Close(); }
    TFileHandle(TFileHandle&& Other) noexcept : fd_(Other.Release()) {}
    TFileHandle& operator=(TFileHandle&& Other) noexcept {
        if (this != &Other) {
            Close();
            fd_ = Other.Release();
        }
        return *this;
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    int Get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false when close reports an error (a write that failed late).
    bool Close() noexcept;

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC, O_NOCTTY and O_NONBLOCK added, retried on EINTR. O_NONBLOCK is
// cleared again once the file is open, so reads and writes behave as usual. On failure the
// handle is empty and errno tells why.
TFileHandle OpenFile(const std::string& Path, int Flags, mode_t Mode = 0666);

// How a read of a whole source ended.
enum class TReadEnd {
    Eof,    // the end of the file was reached
    Limit,  // more than the limit was offered; Out holds the limit and one byte more at most
    Failed, // read(2) failed; errno tells why
};

// Reads from the descriptor's position to its end (never trusting a size: pipes, FIFOs and
// /proc files have none), appending to Out, and stops as soon as more than MaxBytes came.
TReadEnd ReadToEnd(int Fd, std::string& Out, std::uint64_t MaxBytes);

// Writes all of Data, going on after short writes and EINTR; false (errno set) on failure.
bool WriteAll(int Fd, std::string_view Data);

// The text of errno for a message.
std::string ErrorText(int Error);

// Fills a closed standard descriptor (0, 1 or 2) with /dev/null opened the wrong way round,
// so that the next socket or file cannot take its number (a trace or a reason written to a
// closed stderr would otherwise go into the SMTP connection), while using it still fails as
// on a closed descriptor (EBADF). Called first thing in main.
void HoldStandardDescriptors() noexcept;

// A whole small file (settings): read only while it is a regular file of at most MaxBytes.
// Missing is true when the file (or the target of a link) does not exist; that is no error.
// Otherwise false is returned with Why set to the reason.
bool ReadSmallFile(const std::string& Path, std::uint64_t MaxBytes, std::string& Out, bool& Missing,
                   std::string& Why);

// Appends Data to the file at Path with one write in append mode, creating the file when it
// is missing, so that lines of processes failing at the same moment neither interleave nor
// get lost. Anything but a regular file is refused. A short write (disk full) is undone, and
// a file whose last line was left without its line end gets LineEnd first, so two records
// never share a line. False, with Why set, when the data could not be appended.
bool AppendToFile(const std::string& Path, std::string_view Data, std::string_view LineEnd,
                  std::string& Why);

// Replaces the file at Path by Content atomically: a temporary file with an unpredictable
// name is created exclusively in the same folder, written, synced and renamed over the file,
// so a crash or a full disk never leaves half a file. The file keeps its mode, owner and
// group. A symbolic link is followed and its target replaced (a link whose target does not
// exist yet gets the target created), so the link stays. False, with Why set, on failure;
// the old file is then untouched.
bool ReplaceFile(const std::string& Path, std::string_view Content, std::string& Why);

} // namespace quillo
