// Whole-file reads, appends and the atomic replacement on Windows, where another program's
// share mode, not a lock it may ignore, decides who may open a file.
#include "platform/Exceptions.h"
#include "platform/FileIo.h"
#include "platform/FileStream.h"
#include "platform/win/Win32.h"
#include "support/TempDir.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sddl.h>

namespace quillo {
namespace {

using test::TempDir;

TEST(FileHandle, ClosesOnceAndMoves) {
    TempDir dir;
    dir.Write("a", "x");
    TFileHandle a = OpenFile(dir / "a", ofRead);
    ASSERT_TRUE(a);
    const TFileId id = a.Get();
    TFileHandle b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), id);
    EXPECT_TRUE(b.Close());
    EXPECT_FALSE(b);
    EXPECT_FALSE(OpenFile(dir / "missing", ofRead));
    EXPECT_EQ(errno, ENOENT);
}

TEST(ReadSmallFile, OnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    dir.Write("ok", "abc");
    dir.Write("big", std::string(101, 'x'));
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* Name;
        bool Ok;
        bool Missing;
        std::string Content;
        std::string Why;
    } cases[] = {
        {"ok", true, false, "abc", ""},
        {"missing", true, true, "", ""},
        {"folder", false, false, "", "not a regular file"},
        {"big", false, false, "", "larger than 100 bytes"},
    };
    for (const auto& c : cases) {
        std::string out, why;
        bool missing = false;
        EXPECT_EQ(ReadSmallFile(dir / c.Name, 100, out, missing, why), c.Ok) << c.Name;
        EXPECT_EQ(missing, c.Missing) << c.Name;
        EXPECT_EQ(out, c.Content) << c.Name;
        EXPECT_EQ(why, c.Why) << c.Name;
    }
}

TEST(AppendToFile, NeverLeavesTwoRecordsOnOneLine) {
    TempDir dir;
    dir.Write("log", "old record without its end");
    std::string why;
    ASSERT_TRUE(AppendToFile(dir / "log", "new\r\n", "\r\n", why)) << why;
    EXPECT_EQ(dir.Read("log"), "old record without its end\r\nnew\r\n");
    ASSERT_TRUE(AppendToFile(dir / "log", "next\r\n", "\r\n", why));
    EXPECT_EQ(dir.Read("log"), "old record without its end\r\nnew\r\nnext\r\n");
    EXPECT_FALSE(AppendToFile(dir.Path(), "x", "\r\n", why)) << "a folder";
    EXPECT_EQ(why, "not a regular file");
}

TEST(ReplaceFile, NewContentAndNoTemporaryFileLeft) {
    TempDir dir;
    std::string why;
    ASSERT_TRUE(ReplaceFileContent(dir / "q.ini", "first\r\n", why)) << why;
    EXPECT_EQ(dir.Read("q.ini"), "first\r\n");
    ASSERT_TRUE(ReplaceFileContent(dir / "q.ini", "second\r\n", why)) << why;
    EXPECT_EQ(dir.Read("q.ini"), "second\r\n");
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 1);
    std::filesystem::create_directory(dir / "folder");
    EXPECT_FALSE(ReplaceFileContent(dir / "folder", "x", why));
    EXPECT_EQ(why, "not a regular file");
}

// An attachment opened to be sent may be read by others but not changed while it is read,
// and one that someone is writing is not opened at all.
TEST(FileStream, ShareDenyWriteOpen) {
    TempDir dir;
    const std::string path = dir.Write("busy.txt", "x");
    {
        TFileHandle writer = OpenFile(path, ofWrite);
        ASSERT_TRUE(writer);
        EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
        EXPECT_NO_THROW(TFileStream(path, fmOpenRead)) << "without the mode, nothing is denied";
    }
    TFileStream reading(path, fmOpenRead | fmShareDenyWrite);
    EXPECT_TRUE(OpenFile(path, ofRead)) << "readers share it";
    EXPECT_FALSE(OpenFile(path, ofWrite)) << "writers wait until it is sent";
    EXPECT_EQ(errno, EWOULDBLOCK);
}

// A new file with the access list Sddl describes.
bool CreateWithAccess(const std::string& Path, const wchar_t* Sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Sddl, SDDL_REVISION_1, &sd,
                                                                nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const std::wstring wide(Path.begin(), Path.end());
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr);
    ::LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

// A password file must be readable by its owner alone (SYSTEM and the Administrators aside).
// Wine keeps only what POSIX modes can say, so finer lists are not tried here.
TEST(FileInfo, OthersMayReadFollowsTheAccessList) {
    TempDir dir;
    const struct {
        const char* Name;
        const wchar_t* Sddl;
        bool Others;
    } cases[] = {
        {"owner", L"D:P(A;;FA;;;OW)", false},
        {"system admins owner", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)", false},
        {"everyone reads", L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", true},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.Name;
        ASSERT_TRUE(CreateWithAccess(path, c.Sddl)) << c.Name;
        TFileHandle file = OpenFile(path, ofRead);
        ASSERT_TRUE(file) << c.Name;
        TFileInfo info;
        ASSERT_TRUE(FileInfoOf(file.Get(), info)) << c.Name;
        EXPECT_EQ(info.OthersMayRead, c.Others) << c.Name;
    }
}

} // namespace
} // namespace quillo
