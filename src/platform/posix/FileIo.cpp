// Files on POSIX systems: descriptors, open(2) and friends.
#include "platform/FileIo.h"

#include "platform/RandomBytes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace quillo {

namespace {

int Fd(TFileId File) {
    return static_cast<int>(File);
}

// open(2) with O_CLOEXEC, O_NOCTTY and O_NONBLOCK added, retried on EINTR. O_NONBLOCK is
// cleared again once the file is open, so reads and writes behave as usual.
TFileHandle OpenRaw(const std::string& Path, int Flags, mode_t Mode = 0666) {
    if (Path.empty() || Path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return {};
    }
    int fd;
    do
        fd = ::open(Path.c_str(), Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, Mode);
    while (fd < 0 && errno == EINTR);
    TFileHandle handle(fd);
    if (handle && !(Flags & O_NONBLOCK)) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return handle;
}

bool WithoutRealSize(const struct statfs& Fs) {
    return Fs.f_type == PROC_SUPER_MAGIC || Fs.f_type == SYSFS_MAGIC;
}

// A group of the user's alone (a private group, as Debian gives every user): its write
// permission lets nobody else in, as OpenSSH also allows.
bool OwnGroup(gid_t Gid) {
    const uid_t uid = ::geteuid();
    char buffer[16384];
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found) return false;
    if (pw.pw_gid != Gid) return false;
    const std::string name = pw.pw_name;
    group gr{};
    group* g = nullptr;
    if (::getgrgid_r(Gid, &gr, buffer, sizeof buffer, &g) != 0 || !g) return false;
    for (char** member = gr.gr_mem; member && *member; ++member)
        if (name != *member) return false;
    return true;
}

void Describe(const struct stat& St, TFileInfo& Info) {
    Info.Kind = S_ISREG(St.st_mode)   ? TFileKind::Regular
                : S_ISDIR(St.st_mode) ? TFileKind::Folder
                                      : TFileKind::Other;
    Info.Size = St.st_size > 0 ? static_cast<std::uint64_t>(St.st_size) : 0;
    Info.RealSize = true;
    Info.OthersMayRead = (St.st_mode & (S_IRGRP | S_IROTH)) != 0;
    Info.Owner = St.st_uid == 0             ? TFileOwner::System
                 : St.st_uid == ::geteuid() ? TFileOwner::User
                                            : TFileOwner::Other;
    Info.OthersMayWrite =
        (St.st_mode & S_IWOTH) != 0 || ((St.st_mode & S_IWGRP) != 0 && !OwnGroup(St.st_gid));
    Info.OwnerOnlyRemoves = (St.st_mode & S_ISVTX) != 0;
}

} // namespace

bool TFileHandle::Close() noexcept {
    if (id_ == kNoFile) return true;
    const int fd = Fd(Release());
    // Linux releases the descriptor even when close reports EINTR: never retry.
    return ::close(fd) == 0 || errno == EINTR;
}

TFileHandle OpenFile(const std::string& Path, unsigned Flags, unsigned Permissions) {
    int flags = (Flags & ofReadWrite) == ofReadWrite ? O_RDWR
                : (Flags & ofWrite)                  ? O_WRONLY
                                                     : O_RDONLY;
    if (Flags & ofAppend) flags |= O_APPEND;
    if (Flags & ofCreate) flags |= O_CREAT;
    if (Flags & ofTruncate) flags |= O_TRUNC;
    TFileHandle handle = OpenRaw(Path, flags, static_cast<mode_t>(Permissions));
    if (handle && (Flags & ofDenyWriters) && ::flock(Fd(handle.Get()), LOCK_SH | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
        handle.Close();
        errno = EWOULDBLOCK;
    }
    return handle;
}

TFileId StdinFile() {
    return STDIN_FILENO;
}

TFileId StdoutFile() {
    return STDOUT_FILENO;
}

TFileId StderrFile() {
    return STDERR_FILENO;
}

bool IsTerminal(TFileId File) {
    return ::isatty(Fd(File)) == 1;
}

const char* OthersMayReadAdvice() {
    return "is readable by group or others (chmod 600 it)";
}

bool FileInfoOf(TFileId File, TFileInfo& Info) {
    struct stat st {};
    if (::fstat(Fd(File), &st) != 0) return false;
    Describe(st, Info);
    struct statfs fs {};
    if (::fstatfs(Fd(File), &fs) == 0 && WithoutRealSize(fs)) Info.RealSize = false;
    return true;
}

bool PathInfoOf(const std::string& Path, TFileInfo& Info) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return false;
    Describe(st, Info);
    struct statfs fs {};
    if (::statfs(Path.c_str(), &fs) == 0 && WithoutRealSize(fs)) Info.RealSize = false;
    return true;
}

std::int64_t ReadBytes(TFileId File, void* Buffer, std::size_t Count, std::int64_t Offset) {
    ssize_t r;
    do
        r = Offset < 0 ? ::read(Fd(File), Buffer, Count)
                       : ::pread(Fd(File), Buffer, Count, static_cast<off_t>(Offset));
    while (r < 0 && errno == EINTR);
    return r;
}

std::int64_t WriteBytes(TFileId File, const void* Buffer, std::size_t Count, std::int64_t Offset) {
    ssize_t r;
    do
        r = Offset < 0 ? ::write(Fd(File), Buffer, Count)
                       : ::pwrite(Fd(File), Buffer, Count, static_cast<off_t>(Offset));
    while (r < 0 && errno == EINTR);
    return r;
}

bool ResizeFile(TFileId File, std::int64_t Size) {
    return Size >= 0 && ::ftruncate(Fd(File), static_cast<off_t>(Size)) == 0;
}

TReadEnd ReadToEnd(TFileId File, std::string& Out, std::uint64_t MaxBytes) {
    constexpr std::size_t kChunk = 1 << 16;
    std::uint64_t taken = 0;
    for (;;) {
        // At the limit one more byte is asked for apart from the text kept: growing the text
        // for it would hold it twice for a moment, too much near a large limit.
        char probe = 0;
        const bool atLimit = taken == MaxBytes;
        const std::uint64_t room = MaxBytes - taken;
        const std::size_t want = atLimit         ? 1
                                 : room < kChunk ? static_cast<std::size_t>(room)
                                                 : kChunk;
        const std::size_t at = Out.size();
        if (!atLimit) {
            if (at + want > Out.capacity())
                Out.reserve(static_cast<std::size_t>(
                    std::min<std::uint64_t>(std::max(Out.capacity() * 2, at + want), at + room)));
            Out.resize(at + want);
        }
        const std::int64_t n = ReadBytes(File, atLimit ? &probe : Out.data() + at, want);
        if (!atLimit) Out.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) return TReadEnd::Failed;
        if (n == 0) return TReadEnd::Eof;
        if (atLimit) return TReadEnd::Limit;
        taken += static_cast<std::uint64_t>(n);
    }
}

bool WriteAll(TFileId File, std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t n = ::write(Fd(File), Data.data(), Data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        Data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void HoldStandardDescriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open(2) takes the lowest free number, which is fd: the lower ones are open by now.
        const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (held >= 0 && held != fd) ::close(held);
    }
}

std::string ErrorText(int Error) {
    char buf[256];
    // The GNU variant returns the text, which may or may not be buf.
    return ::strerror_r(Error, buf, sizeof buf);
}

namespace {

constexpr const char* kNotRegular = "not a regular file";

std::string LargerThan(std::uint64_t Max) {
    return "larger than " + std::to_string(Max) + " bytes";
}

std::string FolderOf(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string NameOf(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The path a replacement must go to: symbolic links followed, a relative target taken from
// the link's own folder. A path that does not exist (a link's missing target too) is the
// answer as it stands.
bool FollowLinks(std::string Path, std::string& Out, std::string& Why) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(Path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                Why = ErrorText(errno);
                return false;
            }
            Out = Path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            Out = Path;
            return true;
        }
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(Path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            Why = n < 0 ? ErrorText(errno) : "link target too long";
            return false;
        }
        target.resize(static_cast<std::size_t>(n));
        Path = target.front() == '/' ? target : FolderOf(Path) + "/" + target;
    }
    Why = ErrorText(ELOOP);
    return false;
}

// A name no other process can guess: 72 random bits.
std::string RandomSuffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char bytes[12];
    const std::size_t got = FillRandom(bytes, sizeof bytes);
    if (got < sizeof bytes) { // no entropy source: the clock and the process still differ
        const auto t =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = got; i < sizeof bytes; ++i)
            bytes[i] =
                static_cast<unsigned char>((t >> (i * 5)) ^ static_cast<unsigned>(::getpid()));
    }
    std::string s;
    for (const unsigned char b : bytes)
        s += kChars[b & 63];
    return s;
}

// Temporary files of Name this user left more than a minute ago (a run killed while it
// saved): never another user's, never one a save going on now may still rename.
void RemoveStaleTemporaries(const std::string& Folder, const std::string& Name) {
    DIR* dir = ::opendir(Folder.c_str());
    if (!dir) return;
    const std::string prefix = "." + Name + ".";
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view found = entry->d_name;
        if (!found.starts_with(prefix) || found.size() != prefix.size() + 12) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && now - st.st_mtime > 60)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Holds back SIGINT, SIGTERM and SIGHUP while it lives; they arrive when it ends.
class TSignalsHeld {
public:
    TSignalsHeld() {
        sigset_t set;
        ::sigemptyset(&set);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            ::sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~TSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    TSignalsHeld(const TSignalsHeld&) = delete;
    TSignalsHeld& operator=(const TSignalsHeld&) = delete;

private:
    sigset_t old_;
};

mode_t CreationMode(unsigned Permissions) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(Permissions) & ~mask;
}

} // namespace

// Settings and log must be plain files: a FIFO or device would block or never end.
static bool StatRegular(const TFileHandle& File, struct stat& St, std::string& Why) {
    if (::fstat(Fd(File.Get()), &St) != 0) {
        Why = ErrorText(errno);
        return false;
    }
    if (!S_ISREG(St.st_mode)) {
        Why = kNotRegular;
        return false;
    }
    return true;
}

bool ReadSmallFile(const std::string& Path, std::uint64_t MaxBytes, std::string& Out, bool& Missing,
                   std::string& Why) {
    Missing = false;
    Out.clear();
    TFileHandle fd = OpenRaw(Path, O_RDONLY);
    if (!fd) {
        if (errno == ENOENT) {
            Missing = true;
            return true;
        }
        Why = ErrorText(errno);
        return false;
    }
    struct stat st {};
    if (!StatRegular(fd, st, Why)) return false;
    if (static_cast<std::uint64_t>(st.st_size) > MaxBytes) {
        Why = LargerThan(MaxBytes);
        return false;
    }
    switch (ReadToEnd(fd.Get(), Out, MaxBytes)) {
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

bool AppendToFile(const std::string& Path, std::string_view Data, std::string_view LineEnd,
                  std::string& Why) {
    // Reading is asked for only to see how the file ends; a write-only log still works.
    bool canRead = true;
    // Never through a link: whoever can write the folder could point it at any file.
    constexpr int kFlags = O_APPEND | O_CREAT | O_NOFOLLOW;
    TFileHandle fd = OpenRaw(Path, O_RDWR | kFlags, 0600);
    if (!fd && errno == EACCES) {
        canRead = false;
        fd = OpenRaw(Path, O_WRONLY | kFlags, 0600);
    }
    if (!fd) {
        // A FIFO without a reader refuses a non-blocking open for writing.
        Why = errno == ENXIO   ? kNotRegular
              : errno == ELOOP ? "a symbolic link (the send log must be a file of its own)"
                               : ErrorText(errno);
        return false;
    }
    struct stat st {};
    if (!StatRegular(fd, st, Why)) return false;
    if (st.st_uid != ::geteuid()) {
        Why = "owned by another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Runs of this program take turns, so that undoing a short write can never cut another
    // run's line. A lock held for long by someone else is not waited for without end.
    bool locked = false;
    for (int i = 0; i < 200; ++i) {
        if (::flock(Fd(fd.Get()), LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::fstat(Fd(fd.Get()), &st) != 0) {
        Why = ErrorText(errno);
        return false;
    }
    const off_t before = st.st_size;
    std::string record;
    if (canRead && before > 0) {
        char last = '\n';
        if (::pread(Fd(fd.Get()), &last, 1, before - 1) == 1 && last != '\n') record = LineEnd;
    }
    record.append(Data);
    // One write: O_APPEND places it at the end as a whole.
    ssize_t n;
    do
        n = ::write(Fd(fd.Get()), record.data(), record.size());
    while (n < 0 && errno == EINTR);
    int error = n < 0 ? errno : 0;
    if (n > 0 && n != static_cast<ssize_t>(record.size())) {
        // A short write does not say why; a write of the rest does (a full disk, or a
        // file-size limit: EFBIG), or finishes the line after all.
        const std::string_view rest = std::string_view(record).substr(static_cast<std::size_t>(n));
        ssize_t m;
        do
            m = ::write(fd.Get(), rest.data(), rest.size());
        while (m < 0 && errno == EINTR);
        if (m == static_cast<ssize_t>(rest.size()))
            n = static_cast<ssize_t>(record.size());
        else
            error = m < 0 ? errno : ENOSPC;
    }
    if (n != static_cast<ssize_t>(record.size())) {
        if (n > 0 && locked) {
            // Take back the part that was written rather than leave half a line.
            int r;
            do
                r = ::ftruncate(Fd(fd.Get()), before);
            while (r != 0 && errno == EINTR);
        }
        Why = ErrorText(error != 0 ? error : ENOSPC);
        return false;
    }
    if (!fd.Close()) {
        Why = ErrorText(errno);
        return false;
    }
    return true;
}

bool ReplaceFileContent(const std::string& Path, std::string_view Content, std::string& Why,
                        unsigned NewFilePermissions) {
    std::string target;
    if (!FollowLinks(Path, target, Why)) return false;

    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        Why = ErrorText(errno);
        return false;
    }
    // A link to nothing would have the file made wherever the link's owner chose.
    if (!exists && target != Path) {
        Why = "a symbolic link to " + target + ", which does not exist";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        Why = kNotRegular;
        return false;
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : CreationMode(NewFilePermissions);

    const std::string folder = FolderOf(target);
    RemoveStaleTemporaries(folder, NameOf(target));
    // An interrupt or a termination waits until the temporary file is renamed or removed,
    // so none is left behind by a run that is stopped.
    const TSignalsHeld held;
    std::string temp;
    TFileHandle fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = folder + "/." + NameOf(target) + "." + RandomSuffix();
        fd = OpenRaw(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) {
        Why = ErrorText(errno);
        return false;
    }
    auto fail = [&](int Error) {
        Why = ErrorText(Error);
        fd.Close();
        ::unlink(temp.c_str());
        return false;
    };
    if (!WriteAll(fd.Get(), Content)) return fail(errno);
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(Fd(fd.Get()), st.st_uid, st.st_gid) != 0) {
        // Someone else's file must not become ours; a group we cannot give is kept as the
        // folder gives it.
        if (st.st_uid != ::geteuid()) return fail(errno);
    }
    if (::fchmod(Fd(fd.Get()), mode) != 0) return fail(errno);
    if (::fsync(Fd(fd.Get())) != 0) return fail(errno);
    if (!fd.Close()) {
        const int error = errno;
        ::unlink(temp.c_str());
        Why = ErrorText(error);
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        Why = ErrorText(error);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    if (TFileHandle dir = OpenRaw(folder, O_RDONLY | O_DIRECTORY)) ::fsync(Fd(dir.Get()));
    return true;
}

TFileHandle OpenUnnamedTempFile(std::string& Folder) {
    const char* tmp = std::getenv("TMPDIR");
    Folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // O_TMPFILE: never a name anyone could open. Where the file system has no such files, a
    // name nobody can guess, removed at once.
    TFileHandle file = OpenRaw(Folder, O_TMPFILE | O_RDWR, 0600);
    if (file || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return file;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = Folder + "/.quillo-" + RandomSuffix();
        file = OpenRaw(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (file) {
            ::unlink(path.c_str());
            return file;
        }
        if (errno != EEXIST) break;
    }
    return file;
}

} // namespace quillo
