// UTF-16 at the system boundary, and system error codes as errno values.
#include "platform/win/Win32.h"

#include <cerrno>

namespace quillo::win {

// The first call only measures and the second one fills. The length is passed explicitly, so no
// terminating NUL is converted or added. A failed conversion (n <= 0) gives an empty text, just as
// empty input does.
std::wstring Widen(std::string_view Text, unsigned Cp) {
    if (Text.empty()) return {};
    const int size = static_cast<int>(Text.size());
    const int n = ::MultiByteToWideChar(Cp, 0, Text.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(Cp, 0, Text.data(), size, out.data(), n);
    return out;
}

// Works the same way as Widen, in the other direction: measure first, then fill, and return an
// empty text on failure.
std::string Narrow(std::wstring_view Text, unsigned Cp) {
    if (Text.empty()) return {};
    const int size = static_cast<int>(Text.size());
    const int n = ::WideCharToMultiByte(Cp, 0, Text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(Cp, 0, Text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

int ErrnoOf(unsigned long Error) {
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        // Another process holding the file or a range of it becomes EWOULDBLOCK, which means it
        // may succeed later.
        return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        // Every code not listed here becomes EIO.
        return EIO;
    }
}

bool Fail() {
    // Must run right after the failing call, before another system call can replace the last
    // error.
    errno = ErrnoOf(::GetLastError());
    return false;
}

} // namespace quillo::win
