// Whole-file reads, appends and atomic replacement under odd files: FIFOs, links, a full
// disk (simulated with RLIMIT_FSIZE) and someone else's file.
#include "platform/Exceptions.h"
#include "platform/FileIo.h"
#include "platform/FileStream.h"
#include "support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillo {
namespace {

using test::TempDir;

// Moving empties the source handle, and Close leaves the handle false.
TEST(FileHandle, ClosesOnceAndMoves) {
    TempDir dir;
    dir.Write("a", "x");
    TFileHandle a = OpenFile(dir / "a", ofRead);
    ASSERT_TRUE(a);
    const TFileId fd = a.Get();
    TFileHandle b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), fd);
    EXPECT_TRUE(b.Close());
    EXPECT_FALSE(b);
    // fcntl failing on the saved number shows the descriptor itself was closed, not just forgotten
    // by the handle.
    EXPECT_EQ(::fcntl(static_cast<int>(fd), F_GETFD), -1) << "descriptor closed";
    EXPECT_FALSE(OpenFile(dir / "missing", ofRead));
    // A failed open comes back as a false handle, with errno left as the open set it.
    EXPECT_EQ(errno, ENOENT);
}

TEST(ReadSmallFile, OnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    dir.Write("ok", "abc");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    dir.Write("big", std::string(101, 'x'));
    ::symlink("nowhere", (dir / "dangling").c_str());
    ::symlink("/dev/zero", (dir / "zero").c_str());
    // A missing file and a dangling link both succeed with Missing set and no content; a FIFO and
    // a link to /dev/zero are refused by their type, and 101 bytes exceed the limit of 100.
    struct Case {
        const char* Name;
        bool Ok;
        bool Missing;
        std::string Content;
        std::string Why;
    } cases[] = {
        {"ok", true, false, "abc", ""},
        {"missing", true, true, "", ""},
        {"dangling", true, true, "", ""},
        {"fifo", false, false, "", "not a regular file"},
        {"zero", false, false, "", "not a regular file"},
        {"big", false, false, "", "larger than 100 bytes"},
    };
    for (const auto& c : cases) {
        std::string out, why;
        bool missing = false;
        // Success alone does not mean content was read; the missing flag tells an absent file
        // apart.
        EXPECT_EQ(ReadSmallFile(dir / c.Name, 100, out, missing, why), c.Ok) << c.Name;
        EXPECT_EQ(missing, c.Missing) << c.Name;
        EXPECT_EQ(out, c.Content) << c.Name;
        EXPECT_EQ(why, c.Why) << c.Name;
    }
}

// The byte that tells a source is over the limit is never kept: the text holds the limit at
// most, so it never grows past it. A source of exactly the limit is whole.
TEST(ReadToEnd, StopsAtTheLimit) {
    // /dev/zero has no end, so only the limit can stop this read.
    const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string out;
    EXPECT_EQ(ReadToEnd(fd, out, 1000), TReadEnd::Limit);
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_LE(out.capacity(), 1000u);
    ::close(fd);

    TempDir dir;
    const std::string path = dir.Write("exact", std::string(1000, 'x'));
    const int exact = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(exact, 0);
    out.clear();
    // Exactly 1000 bytes against a limit of 1000 ends as Eof, not Limit: reaching the limit is not
    // yet going over it.
    EXPECT_EQ(ReadToEnd(exact, out, 1000), TReadEnd::Eof);
    EXPECT_EQ(out, std::string(1000, 'x'));
    ::close(exact);
}

TEST(AppendToFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string why;
    // Even with no reader, the reason names the file type.
    EXPECT_FALSE(AppendToFile(dir / "fifo", "line\r\n", "\r\n", why)) << "no reader";
    EXPECT_EQ(why, "not a regular file");
    // With a reader the open succeeds, and the FIFO is still refused.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    why.clear();
    EXPECT_FALSE(AppendToFile(dir / "fifo", "line\r\n", "\r\n", why));
    EXPECT_EQ(why, "not a regular file");
    char buf[16];
    // read returning 0 means no data arrived and no write end was left open.
    EXPECT_EQ(::read(reader, buf, sizeof buf), 0) << "nothing written into the FIFO";
    ::close(reader);
    // why is not cleared here, so only the return value is checked for the directory.
    EXPECT_FALSE(AppendToFile(dir.Path(), "x", "\r\n", why)) << "a directory";
}

TEST(AppendToFile, NeverLeavesTwoRecordsOnOneLine) {
    TempDir dir;
    dir.Write("log", "old record without its end");
    std::string why;
    // The old content lacks the line end given as third argument, so "\r\n" is put in before
    // "new".
    ASSERT_TRUE(AppendToFile(dir / "log", "new\r\n", "\r\n", why)) << why;
    EXPECT_EQ(dir.Read("log"), "old record without its end\r\nnew\r\n");
    // Now the file already ends in "\r\n", so nothing extra is inserted.
    ASSERT_TRUE(AppendToFile(dir / "log", "next\r\n", "\r\n", why));
    EXPECT_EQ(dir.Read("log"), "old record without its end\r\nnew\r\nnext\r\n");
}

// A full disk: the file may grow by 10 more bytes only. The short write is taken back.
TEST(AppendToFile, ShortWriteIsUndone) {
    TempDir dir;
    const std::string path = dir.Write("log", "first\r\n");
    // The size limit is set only in the forked child, so the test process keeps its own; the
    // child's exit code carries the verdict.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 7 bytes of "first\r\n" plus the 10 allowed gives 17; with SIGXFSZ ignored, an oversized
        // write fails instead of killing the child.
        const rlimit limit{17, 17};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        const bool ok = AppendToFile(path, "a line far longer than ten bytes\r\n", "\r\n", why);
        ::_exit(!ok && !why.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED rules out the child having died from a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Exit 0 meant the append failed with a reason; the file must still hold only its first line.
    EXPECT_EQ(dir.Read("log"), "first\r\n") << "no half line left";
    std::string why;
    // After the undo the file ends in "\r\n" again, so a later append adds no separator.
    ASSERT_TRUE(AppendToFile(path, "second\r\n", "\r\n", why));
    EXPECT_EQ(dir.Read("log"), "first\r\nsecond\r\n");
}

// Mode 0604 set beforehand survives, and afterwards the directory holds only q.ini.
TEST(ReplaceFile, KeepsModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.Write("q.ini", "old");
    ::chmod(path.c_str(), 0604);
    std::string why;
    ASSERT_TRUE(ReplaceFileContent(path, "new", why)) << why;
    EXPECT_EQ(dir.Read("q.ini"), "new");
    struct stat st {};
    ::stat(path.c_str(), &st);
    // 07777 drops the file-type bits and keeps permission, setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(ReplaceFile, KeepsOwnerAndGroup) {
    // Only root may give a file to other ids; chown takes numeric ids that need no account.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    TempDir dir;
    const std::string path = dir.Write("q.ini", "old");
    ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
    ::chmod(path.c_str(), 0600);
    std::string why;
    ASSERT_TRUE(ReplaceFileContent(path, "new", why)) << why;
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Created by root, a new file would carry ids 0; matching 4321 and 8765 shows the owner and
    // group were carried over.
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ReplaceFile, WritesThroughLinks) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    dir.Write("real/q.ini", "old");
    // Link targets are relative, resolved from the link's own directory, so link.ini points at
    // real/q.ini.
    ASSERT_EQ(::symlink("real/q.ini", (dir / "link.ini").c_str()), 0);
    ASSERT_EQ(::symlink("real/new.ini", (dir / "dangling.ini").c_str()), 0);
    std::string why;
    ASSERT_TRUE(ReplaceFileContent(dir / "link.ini", "through", why)) << why;
    // The link stays a link; the new content lands in its target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(dir.Read("real/q.ini"), "through");
    // A link to a file that does not exist: nothing is created through it (whoever made the
    // link would choose where a file appears), and the link stays.
    EXPECT_FALSE(ReplaceFileContent(dir / "dangling.ini", "created", why));
    EXPECT_NE(why.find("does not exist"), std::string::npos) << why;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "real/new.ini"));
}

TEST(ReplaceFile, FailureLeavesTheOldFile) {
    TempDir dir;
    // The heap string lives to the end of the full expression; only the return value is checked.
    EXPECT_FALSE(ReplaceFileContent(dir / "no/such/q.ini", "x", *std::make_unique<std::string>()));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string why;
    EXPECT_FALSE(ReplaceFileContent(dir / "fifo", "x", why));
    EXPECT_EQ(why, "not a regular file");
    // A full disk: the temporary file cannot be written, the old file stays.
    const std::string path = dir.Write("q.ini", "old contents");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4 bytes is below both the 12-byte old content and the 23-byte new content, so writing
        // the new content fails.
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string w;
        ::_exit(ReplaceFileContent(path, "new and longer contents", w) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Exit 0 only when ReplaceFileContent returned false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.Read("q.ini"), "old contents");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 2) << "q.ini and the FIFO, no temporary file";
}

// Sources without a size are read to their end; sources with one exactly as measured.
TEST(ReadSource, PipesFifosAndDevices) {
    TempDir dir;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The writer runs on its own thread so writing 300000 bytes and reading them overlap.
    std::thread writer([&] {
        const std::string chunk(100000, 'p');
        for (int i = 0; i < 3; ++i)
            WriteAll(p[1], chunk);
        ::close(p[1]);
    });
    {
        // /dev/fd names the pipe's read end; being Sequential, it is read to its end, not to a
        // size.
        TFileStream pipe("/dev/fd/" + std::to_string(p[0]), fmOpenRead);
        EXPECT_TRUE(pipe.Sequential());
        EXPECT_EQ(ReadSource(pipe, 1 << 20), std::string(300000, 'p'));
    }
    writer.join();
    ::close(p[0]);

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    TFileStream fifo(dir / "fifo", fmOpenRead);
    EXPECT_EQ(ReadSource(fifo, 100), "") << "a FIFO without a writer is empty";

    TFileStream zero("/dev/zero", fmOpenRead);
    try {
        ReadSource(zero, 5000);
        ADD_FAILURE() << "no limit";
    } catch (const ETooLarge& e) {
        // The message names the path and the limit.
        EXPECT_EQ(e.Message(), "File /dev/zero is larger than 5000 bytes (max_size)");
    }
    TFileStream status("/proc/self/status", fmOpenRead);
    // /proc files stat as size 0 yet have content, so they must be read to their end.
    EXPECT_NE(ReadSource(status, 1 << 20).find("Name:"), std::string::npos) << "/proc has no size";

    dir.Write("f", std::string(6000, 'f'));
    TFileStream big(dir / "f", fmOpenRead);
    EXPECT_THROW(ReadSource(big, 5999), ETooLarge);
    // CheckSourceSize judges only the size known before reading: 6000 fails against 5999 and
    // passes against 6000, and /dev/zero passes any limit.
    EXPECT_THROW(CheckSourceSize(dir / "f", 5999), ETooLarge);
    EXPECT_NO_THROW(CheckSourceSize(dir / "f", 6000));
    EXPECT_NO_THROW(CheckSourceSize("/dev/zero", 1)) << "no size known before reading";
}

TEST(ReadSource, AFileThatShrinksIsAnError) {
    TempDir dir;
    const std::string path = dir.Write("f", std::string(300000, 's'));
    TFileStream f(path, fmOpenRead);
    char first[10];
    ASSERT_EQ(f.Read(first, 10), 10);
    // Rewound to 0, then cut to 200000 bytes while the stream still expects 300000.
    f.SetPosition(0);
    ASSERT_EQ(::truncate(path.c_str(), 200000), 0);
    try {
        ReadSource(f, 1 << 20);
        ADD_FAILURE() << "short read taken as the file";
    } catch (const EReadError& e) {
        // The message shows 300000 was recorded before the truncate and 200000 found.
        EXPECT_EQ(e.Message(), "File " + path + " ended after 200000 of its 300000 bytes");
    }
    // One that grows is taken as it was measured.
    TFileStream g(path, fmOpenRead);
    const std::int64_t measured = g.GetSize();
    std::ofstream(path, std::ios::app) << "more";
    // The read stops at the measured size; the appended "more" is left out.
    EXPECT_EQ(ReadSource(g, 1 << 20).size(), static_cast<std::size_t>(measured));
}

TEST(FileStream, ShareDenyWriteOpen) {
    TempDir dir;
    const std::string path = dir.Write("busy.txt", "x");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // An exclusive flock held through another descriptor makes the fmShareDenyWrite open fail.
    EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
    EXPECT_NO_THROW(TFileStream(path, fmOpenRead)) << "without the mode, no lock is asked for";
    ::close(fd);
    // Closing fd releases its lock, so the same open now succeeds.
    EXPECT_NO_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite));
}

} // namespace
} // namespace quillo
