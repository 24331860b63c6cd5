// Files on Windows: handles from CreateFileW, with the share modes the program has always
// asked for, and ReplaceFileW for the atomic rewrite.
#include "platform/FileIo.h"

#include "platform/RandomBytes.h"
#include "platform/win/Win32.h"

#include <aclapi.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace quillo {

namespace {

// TFileId holds the HANDLE bits unchanged; H and Id are the two casts between them.
HANDLE H(TFileId File) {
    return reinterpret_cast<HANDLE>(File);
}

TFileId Id(HANDLE Handle) {
    return reinterpret_cast<TFileId>(Handle);
}

// Reads and writes go in pieces a DWORD can count.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Returns an empty handle when the path is empty, holds a NUL, or CreateFileW fails.
TFileHandle OpenRaw(const std::string& Path, DWORD Access, DWORD Share, DWORD Disposition,
                    DWORD Attributes = FILE_ATTRIBUTE_NORMAL) {
    // A NUL would end the wide name early and name a different file, so such a path is reported as
    // missing.
    if (Path.empty() || Path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return {};
    }
    const std::wstring wide = win::Widen(Path);
    // Read-only opens take folders too, so that a folder is told apart from a missing file.
    if (!(Access & (GENERIC_WRITE | FILE_APPEND_DATA | FILE_WRITE_DATA)))
        Attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    const HANDLE h =
        ::CreateFileW(wide.c_str(), Access, Share, nullptr, Disposition, Attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        win::Fail();
        return {};
    }
    return TFileHandle(Id(h));
}

// Other opens may read, write, delete or rename the file while a handle is held.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An entry of the access list lets someone besides the owner (by name, or as OWNER RIGHTS),
// SYSTEM and the Administrators read the file; also true when the list cannot be read.
bool AclLetsOthersRead(HANDLE Handle) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The owner and dacl pointers point into sd, which TFree frees on every return below.
    const DWORD rc = ::GetSecurityInfo(Handle, SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &sd);
    // Every failure from here answers true, so an unreadable list is treated like an open one.
    if (rc != ERROR_SUCCESS) return true;
    struct TFree {
        PSECURITY_DESCRIPTOR Sd;
        ~TFree() { ::LocalFree(Sd); }
    } freeSd{sd};
    if (!dacl) return true; // no access list: everyone may do anything
    // The SIDs that do not count as others: SYSTEM, the Administrators and OWNER RIGHTS.
    BYTE trusted[3][SECURITY_MAX_SID_SIZE];
    const WELL_KNOWN_SID_TYPE kinds[3] = {WinLocalSystemSid, WinBuiltinAdministratorsSid,
                                          WinCreatorOwnerRightsSid};
    for (int k = 0; k < 3; ++k) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        if (!::CreateWellKnownSid(kinds[k], nullptr, trusted[k], &size)) return true;
    }
    // Any of these bits in an allowing entry counts as reading.
    constexpr DWORD kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Entries only for what is created inside a folder do not apply to the file.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & kRead)) continue;
        // The SID is stored in the entry itself, starting at SidStart.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((owner && ::EqualSid(sid, owner)) || ::EqualSid(sid, trusted[0]) ||
            ::EqualSid(sid, trusted[1]) || ::EqualSid(sid, trusted[2]))
            continue;
        // The first such entry for any other SID decides; only access-allowed entries are looked
        // at.
        return true;
    }
    return false;
}

// An entry of the access list lets Everyone, Users or Authenticated Users change the file;
// also true when the list cannot be read.
bool AclLetsEveryoneWrite(HANDLE Handle) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = ::GetSecurityInfo(Handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &dacl, nullptr, &sd);
    // As in AclLetsOthersRead, failures answer true.
    if (rc != ERROR_SUCCESS) return true;
    struct TFree {
        PSECURITY_DESCRIPTOR Sd;
        ~TFree() { ::LocalFree(Sd); }
    } freeSd{sd};
    // A null access list grants all access to everyone.
    if (!dacl) return true;
    BYTE broad[3][SECURITY_MAX_SID_SIZE];
    const WELL_KNOWN_SID_TYPE kinds[3] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
    for (int k = 0; k < 3; ++k) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        if (!::CreateWellKnownSid(kinds[k], nullptr, broad[k], &size)) return true;
    }
    // Changing the access list or owner, and deleting, count as writing too.
    constexpr DWORD kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL |
                             WRITE_DAC | WRITE_OWNER | DELETE | MAXIMUM_ALLOWED;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & kWrite)) continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // The owner is not consulted here: only these three broad groups count.
        for (int k = 0; k < 3; ++k)
            if (::EqualSid(sid, broad[k])) return true;
    }
    return false;
}

// Fills Info from a handle: a pipe, console or other non-disk handle is Other, with no size or
// access check; a disk handle is Folder or Regular with its size and both access answers.
bool Describe(HANDLE Handle, TFileInfo& Info) {
    Info = TFileInfo{};
    const DWORD type = ::GetFileType(Handle);
    if (type != FILE_TYPE_DISK) {
        // FILE_TYPE_UNKNOWN is also the answer for a type the system does not know; only a set
        // last error means the call failed.
        if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return win::Fail();
        Info.Kind = TFileKind::Other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!::GetFileInformationByHandle(Handle, &fi)) return win::Fail();
    Info.Kind =
        (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TFileKind::Folder : TFileKind::Regular;
    // E.g. high 1 and low 16 give 4294967312.
    Info.Size = (std::uint64_t{fi.nFileSizeHigh} << 32) | fi.nFileSizeLow;
    Info.OthersMayRead = AclLetsOthersRead(Handle);
    Info.OthersMayWrite = AclLetsEveryoneWrite(Handle);
    return true;
}

// Splits an offset into the halves OVERLAPPED wants, e.g. 0x100000010 gives Offset 0x10 and
// OffsetHigh 1; the callers pass no OVERLAPPED for a negative offset and use the handle's
// position.
OVERLAPPED At(std::int64_t Offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(Offset) & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(Offset) >> 32);
    return o;
}

} // namespace

bool TFileHandle::Close() noexcept {
    // A handle without a file closes with success.
    if (id_ == kNoFile) return true;
    return ::CloseHandle(H(Release())) != 0;
}

// Permissions are not used here.
TFileHandle OpenFile(const std::string& Path, unsigned Flags, unsigned /*Permissions*/) {
    DWORD access = 0;
    if (Flags & ofRead) access |= GENERIC_READ;
    if (Flags & ofAppend)
        access |= FILE_APPEND_DATA | SYNCHRONIZE; // without FILE_WRITE_DATA: always at the end
    else if (Flags & ofWrite)
        access |= GENERIC_WRITE;
    // Denying writers is the share mode itself: an open while someone writes fails, and
    // nobody may open it for writing while we hold it.
    const DWORD share = (Flags & ofDenyWriters) ? FILE_SHARE_READ | FILE_SHARE_DELETE : kShareAll;
    // Create and truncate together give CREATE_ALWAYS, create alone OPEN_ALWAYS, truncate alone
    // TRUNCATE_EXISTING, neither OPEN_EXISTING.
    DWORD disposition = OPEN_EXISTING;
    if ((Flags & ofCreate) && (Flags & ofTruncate))
        disposition = CREATE_ALWAYS;
    else if (Flags & ofCreate)
        disposition = OPEN_ALWAYS;
    else if (Flags & ofTruncate)
        disposition = TRUNCATE_EXISTING;
    return OpenRaw(Path, access, share, disposition);
}

TFileId StdinFile() {
    return Id(::GetStdHandle(STD_INPUT_HANDLE));
}

TFileId StdoutFile() {
    return Id(::GetStdHandle(STD_OUTPUT_HANDLE));
}

TFileId StderrFile() {
    return Id(::GetStdHandle(STD_ERROR_HANDLE));
}

// Only a console handle has a console mode, so files and pipes answer false.
bool IsTerminal(TFileId File) {
    DWORD mode = 0;
    return ::GetConsoleMode(H(File), &mode) != 0;
}

const char* OthersMayReadAdvice() {
    return "is readable by others than its owner (icacls it /inheritance:r /grant:r "
           "%USERNAME%:F)";
}

bool FileInfoOf(TFileId File, TFileInfo& Info) {
    return Describe(H(File), Info);
}

// Asks only for attributes and the security descriptor, so a file the user may not read can still
// be described; without write access OpenRaw also opens folders.
bool PathInfoOf(const std::string& Path, TFileInfo& Info) {
    TFileHandle h = OpenRaw(Path, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, OPEN_EXISTING);
    return h && Describe(H(h.Get()), Info);
}

// One call reads at most kMaxPiece bytes, so the result may fall short of Count; a negative Offset
// reads at the handle's own position.
std::int64_t ReadBytes(TFileId File, void* Buffer, std::size_t Count, std::int64_t Offset) {
    DWORD got = 0;
    OVERLAPPED o = At(Offset);
    const DWORD want = static_cast<DWORD>(std::min(Count, kMaxPiece));
    if (::ReadFile(H(File), Buffer, want, &got, Offset < 0 ? nullptr : &o)) return got;
    const DWORD error = ::GetLastError();
    // The writer of a pipe has gone, or a read began past the end: both are the end.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    errno = win::ErrnoOf(error);
    return -1;
}

// Like ReadBytes: one call of at most kMaxPiece bytes, at Offset or, when it is negative, at the
// handle's position; the count written may be short.
std::int64_t WriteBytes(TFileId File, const void* Buffer, std::size_t Count, std::int64_t Offset) {
    DWORD put = 0;
    OVERLAPPED o = At(Offset);
    const DWORD want = static_cast<DWORD>(std::min(Count, kMaxPiece));
    if (::WriteFile(H(File), Buffer, want, &put, Offset < 0 ? nullptr : &o)) return put;
    win::Fail();
    return -1;
}

bool ResizeFile(TFileId File, std::int64_t Size) {
    // A negative size fails with EINVAL; otherwise the end of file moves to Size, cutting or
    // extending it.
    if (Size < 0) {
        errno = EINVAL;
        return false;
    }
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = Size;
    return ::SetFileInformationByHandle(H(File), FileEndOfFileInfo, &info, sizeof info) ||
           win::Fail();
}

// Out is appended to, not cleared. Reads ask for at most one byte past the limit: with MaxBytes 10
// the first read asks for 11, so 10 bytes then 0 give Eof and 11 bytes give Limit.
TReadEnd ReadToEnd(TFileId File, std::string& Out, std::uint64_t MaxBytes) {
    constexpr std::size_t kChunk = 1 << 16;
    std::uint64_t taken = 0;
    for (;;) {
        const std::uint64_t room = MaxBytes - taken + 1;
        const std::size_t want = room < kChunk ? static_cast<std::size_t>(room) : kChunk;
        const std::size_t at = Out.size();
        // Capacity at least doubles, so many small chunks do not each copy the whole string.
        if (at + want > Out.capacity()) Out.reserve(std::max(Out.capacity() * 2, at + want));
        Out.resize(at + want);
        const std::int64_t n = ReadBytes(File, Out.data() + at, want);
        // Out keeps only the bytes actually read; bytes of earlier reads stay on failure.
        Out.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) return TReadEnd::Failed;
        if (n == 0) return TReadEnd::Eof;
        taken += static_cast<std::uint64_t>(n);
        if (taken > MaxBytes) return TReadEnd::Limit;
    }
}

// Loops over short writes; a write that takes nothing ends it with ENOSPC instead of spinning.
bool WriteAll(TFileId File, std::string_view Data) {
    while (!Data.empty()) {
        const std::int64_t n = WriteBytes(File, Data.data(), Data.size());
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        Data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string ErrorText(int Error) {
    return std::strerror(Error);
}

void HoldStandardDescriptors() noexcept {}

namespace {

constexpr const char* kNotRegular = "not a regular file";

// E.g. 4096 gives "larger than 4096 bytes".
std::string LargerThan(std::uint64_t Max) {
    return "larger than " + std::to_string(Max) + " bytes";
}

// Both slash kinds count as separators.
std::size_t LastSeparator(const std::string& Path) {
    return Path.find_last_of("/\\");
}

// E.g. C:\a\b.txt gives C:\a, \x gives \, and a bare name gives ".".
std::string FolderOf(const std::string& Path) {
    const std::size_t sep = LastSeparator(Path);
    if (sep == std::string::npos) return ".";
    return sep == 0 ? Path.substr(0, 1) : Path.substr(0, sep);
}

// The part after the last separator, or the whole path; a trailing separator gives an empty name.
std::string NameOf(const std::string& Path) {
    const std::size_t sep = LastSeparator(Path);
    return sep == std::string::npos ? Path : Path.substr(sep + 1);
}

// Twelve characters, each picked by the low six bits of a byte, e.g. byte 65 picks B.
std::string RandomSuffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char bytes[12];
    const std::size_t got = FillRandom(bytes, sizeof bytes);
    // When the system gives fewer random bytes, the rest come from the steady clock and the
    // process id, so a name is still produced.
    if (got < sizeof bytes) {
        const auto t =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = got; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>((t >> (i * 5)) ^ ::GetCurrentProcessId());
    }
    std::string s;
    for (const unsigned char b : bytes)
        s += kChars[b & 63];
    return s;
}

// On false, Why holds the reason: the error text when Describe fails, or kNotRegular.
bool Regular(const TFileHandle& File, TFileInfo& Info, std::string& Why) {
    if (!Describe(H(File.Get()), Info)) {
        Why = ErrorText(errno);
        return false;
    }
    if (Info.Kind != TFileKind::Regular) {
        Why = kNotRegular;
        return false;
    }
    return true;
}

// Runs of the program take turns at the log through a lock on one byte far past any end, so
// that the lock never stands in the way of a reader.
constexpr DWORD kLockHigh = 0x7FFFFFFF;

} // namespace

// A missing file is success with Missing set and Out empty; Out is cleared on every failure.
bool ReadSmallFile(const std::string& Path, std::uint64_t MaxBytes, std::string& Out, bool& Missing,
                   std::string& Why) {
    Missing = false;
    Out.clear();
    TFileHandle file = OpenRaw(Path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (!file) {
        if (errno == ENOENT) {
            Missing = true;
            return true;
        }
        Why = ErrorText(errno);
        return false;
    }
    TFileInfo info;
    if (!Regular(file, info, Why)) return false;
    // The size is checked before reading; ReadToEnd's limit also catches a file that grows
    // meanwhile.
    if (info.Size > MaxBytes) {
        Why = LargerThan(MaxBytes);
        return false;
    }
    switch (ReadToEnd(file.Get(), Out, MaxBytes)) {
    case TReadEnd::Eof:
        return true;
    case TReadEnd::Limit:
        Why = LargerThan(MaxBytes);
        break;
    case TReadEnd::Failed:
        Why = ErrorText(errno);
        break;
    }
    Out.clear();
    return false;
}

// Appends Data as one record, after LineEnd when the file does not end in a newline, creating the
// file if needed.
bool AppendToFile(const std::string& Path, std::string_view Data, std::string_view LineEnd,
                  std::string& Why) {
    bool canRead = true;
    TFileHandle file = OpenRaw(Path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS);
    // A file that may be written but not read is still appended to, without the line-end check.
    if (!file && errno == EACCES) {
        canRead = false;
        file = OpenRaw(Path, GENERIC_WRITE, kShareAll, OPEN_ALWAYS);
    }
    if (!file) {
        const int error = errno;
        TFileInfo info;
        // A folder cannot be opened for writing at all.
        Why = PathInfoOf(Path, info) && info.Kind != TFileKind::Regular ? kNotRegular
                                                                        : ErrorText(error);
        return false;
    }
    TFileInfo info;
    if (!Regular(file, info, Why)) return false;
    OVERLAPPED lock{};
    lock.OffsetHigh = kLockHigh;
    bool locked = false;
    // Tries the lock 200 times, 10 ms apart, about two seconds; when it never comes the record is
    // written anyway, unlocked.
    for (int i = 0; i < 200 && !locked; ++i) {
        // Each try starts from a fresh OVERLAPPED carrying the lock's offset.
        lock = OVERLAPPED{};
        lock.OffsetHigh = kLockHigh;
        locked = ::LockFileEx(H(file.Get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                              1, 0, &lock) != 0;
        if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The size is read again under the lock, since another run may have appended meanwhile.
    if (!Describe(H(file.Get()), info)) {
        Why = ErrorText(errno);
        return false;
    }
    const auto before = static_cast<std::int64_t>(info.Size);
    std::string record;
    // A last byte other than a newline gets LineEnd first, so the record starts on its own line.
    if (canRead && before > 0) {
        char last = '\n';
        if (ReadBytes(file.Get(), &last, 1, before - 1) == 1 && last != '\n') record = LineEnd;
    }
    record.append(Data);
    // One write at the end as it stands under the lock.
    const std::int64_t n = WriteBytes(file.Get(), record.data(), record.size(), before);
    if (n != static_cast<std::int64_t>(record.size())) {
        const int error = n < 0 ? errno : ENOSPC;
        // A partly written record is cut back to the old size, only under the lock, where no other
        // run can have written after it.
        if (n > 0 && locked) ResizeFile(file.Get(), before);
        Why = ErrorText(error);
        if (locked) ::UnlockFileEx(H(file.Get()), 0, 1, 0, &lock);
        return false;
    }
    if (locked) ::UnlockFileEx(H(file.Get()), 0, 1, 0, &lock);
    // A failed close is reported as EIO.
    if (!file.Close()) {
        Why = ErrorText(EIO);
        return false;
    }
    return true;
}

// A new file's permissions do not apply: it takes the folder's access rules.
bool ReplaceFileContent(const std::string& Path, std::string_view Content, std::string& Why,
                        unsigned) {
    const std::wstring target = win::Widen(Path);
    WIN32_FILE_ATTRIBUTE_DATA attrs{};
    // A missing target is allowed; any other error reading its attributes fails at once.
    const bool exists = ::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &attrs);
    if (!exists) {
        const int error = win::ErrnoOf(::GetLastError());
        if (error != ENOENT) {
            Why = ErrorText(error);
            return false;
        }
    } else if (attrs.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        Why = kNotRegular;
        return false;
    }

    std::string temp;
    TFileHandle file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        // The temporary file sits beside the target, so the final rename stays in one folder: for
        // C:\d\notes.txt it is C:\d/.notes.txt. followed by twelve random characters.
        temp = FolderOf(Path) + "/." + NameOf(Path) + "." + RandomSuffix();
        // CREATE_NEW with no sharing: a name that exists is retried with a new suffix, up to 100
        // times; any other error stops.
        file = OpenRaw(temp, GENERIC_WRITE, 0, CREATE_NEW);
        if (!file && errno != EEXIST) break;
    }
    if (!file) {
        Why = ErrorText(errno);
        return false;
    }
    const std::wstring wideTemp = win::Widen(temp);
    // Every failure after creation closes and deletes the temporary file.
    auto fail = [&](int Error) {
        Why = ErrorText(Error);
        file.Close();
        ::DeleteFileW(wideTemp.c_str());
        return false;
    };
    if (!WriteAll(file.Get(), Content)) return fail(errno);
    // The content is flushed to disk before any rename puts it under the target's name.
    if (!::FlushFileBuffers(H(file.Get()))) return fail(win::ErrnoOf(::GetLastError()));
    if (!file.Close()) return fail(EIO);
    // ReplaceFileW keeps the old file's security and attributes; a file that is not there
    // yet, or a system where that fails, takes the plain rename.
    if (exists && ::ReplaceFileW(target.c_str(), wideTemp.c_str(), nullptr,
                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    // MOVEFILE_WRITE_THROUGH returns only after the move has been written to disk.
    if (::MoveFileExW(wideTemp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    return fail(win::ErrnoOf(::GetLastError()));
}

// Folder gets the temp folder without trailing slashes, even when no file is made; it is cleared
// when that folder cannot be found.
TFileHandle OpenUnnamedTempFile(std::string& Folder) {
    wchar_t folder[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, folder);
    // The buffer holds MAX_PATH + 1 characters and a NUL; a larger return is the size GetTempPathW
    // would need.
    if (n == 0 || n > MAX_PATH + 1) {
        Folder.clear();
        win::Fail();
        return {};
    }
    std::wstring wide(folder, n);
    while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/'))
        wide.pop_back();
    Folder = win::Narrow(wide);
    // Deleted by the system when the last handle closes, a crash included; nobody else may
    // open it meanwhile.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring path = wide + L"\\quillo-" + win::Widen(RandomSuffix()) + L".tmp";
        const HANDLE h =
            ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return TFileHandle(Id(h));
        // Only a name clash retries, at most 16 times.
        if (::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    win::Fail();
    return {};
}

} // namespace quillo
