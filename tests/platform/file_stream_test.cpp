/*
 * Tests TFileStream against real files in a temporary folder: reading in pieces of many sizes,
 * seeking from each origin, the messages for failed opens and creates, and writing, truncating and
 * reading back. Each test gets a fixture that switches the code page to UTF-8 and makes a fresh
 * folder. OpenFailure turns an EFOpenError from a read-only open into its message text, so the
 * expected wording is compared as a string.
 */
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "support/Bytes.h"
#include "support/Guards.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillo;

namespace {

class FileStreamTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::string& bytes) {
        return temp.Write(name, bytes);
    }
    // Returns "opened" when the open succeeds, so a test that expected an error fails with a
    // readable mismatch instead of an uncaught exception.
    static std::string OpenFailure(const std::string& path) {
        try {
            TFileStream f(path, fmOpenRead);
        } catch (const EFOpenError& e) {
            return e.Message();
        }
        return "opened";
    }

    test::UseCodePage utf8{"UTF-8"};
    test::TempDir temp;
    // Members are built in declaration order, so temp exists before its Path is read here, and the
    // code page is switched before either.
    const std::string dir = temp.Path();
};

} // namespace

TEST_F(FileStreamTest, ReadingInPiecesGivesTheFile) {
    const std::string data = test::TestBytes(200000);
    const std::string path = Make("data.bin", data);
    // The sizes run from single bytes, across both sides of 65536, to one larger than the whole
    // 200000-byte file. Each pass opens a fresh stream and must get every byte exactly once, end
    // at 200000, and then read 0.
    for (std::int32_t piece : {1, 7, 45, 65535, 65536, 100000, 300000}) {
        SCOPED_TRACE(piece);
        TFileStream f(path, fmOpenRead);
        EXPECT_EQ(f.GetSize(), 200000);
        std::string got;
        std::string buf(static_cast<std::size_t>(piece), '\0');
        std::int32_t n;
        while ((n = f.Read(buf.data(), piece)) > 0)
            got.append(buf, 0, static_cast<std::size_t>(n));
        EXPECT_EQ(got, data);
        EXPECT_EQ(f.GetPosition(), 200000);
        EXPECT_EQ(f.Read(buf.data(), 1), 0);
    }
}

TEST_F(FileStreamTest, SeeksInsideAndOutsideTheReadAhead) {
    const std::string data = test::TestBytes(150000);
    TFileStream f(Make("data.bin", data), fmOpenRead);
    struct Step {
        std::int64_t offset;
        std::uint16_t origin;
        std::int64_t expected;
    } steps[] = {
        {10, soFromBeginning, 10}, {5, soFromCurrent, 60},          {-40, soFromCurrent, 65},
        {-10, soFromEnd, 149990},  {70000, soFromBeginning, 70000}, {-100, soFromBeginning, 0},
        {0, soFromEnd, 150000},    {65530, soFromBeginning, 65530},
    };
    // Each step seeks and then reads 45 bytes, so the next relative seek starts 45 further on: 10
    // reads to 55, +5 gives 60, that read ends at 105, and -40 gives 65. A seek before the start
    // lands at 0, a read at the end gives nothing, and 149990 reads only the last 10 bytes, which
    // substr matches.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.expected);
        EXPECT_EQ(f.Seek(s.offset, s.origin), s.expected);
        char buf[45];
        const std::int32_t n = f.Read(buf, 45);
        const auto at = static_cast<std::size_t>(s.expected);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), data.substr(at, 45));
    }
}

TEST_F(FileStreamTest, OpenFailuresNameThePath) {
    const std::string missing = dir + "/no such file.txt";
    EXPECT_EQ(OpenFailure(missing), "ファイル " + missing + " は開けません");
    EXPECT_EQ(OpenFailure(dir), "ファイル " + dir + " は開けません") << "a directory is no file";
#ifndef _WIN32 // no FIFOs in the file system
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    { // opening a FIFO with no writer must not hang
        TFileStream f(fifo, fmOpenRead);
        EXPECT_EQ(f.GetSize(), 0);
    }
#endif
    try {
        TFileStream f(dir + "/missing/new.txt", fmCreate);
        ADD_FAILURE() << "created";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "ファイル " + dir + "/missing/new.txt を作成できません");
    }
}

TEST_F(FileStreamTest, OpenFailureMessageIsInTheCodePage) {
    test::UseCodePage sjis("Shift_JIS");
    const std::string missing = dir + "/x";
    EXPECT_EQ(OpenFailure(missing), FromUtf8("ファイル ") + missing + FromUtf8(" は開けません"));
    // The first three bytes must differ from those of the UTF-8 text, which shows the fixed words
    // were converted, while the path goes in unchanged.
    EXPECT_NE(OpenFailure(missing).substr(0, 3), std::string("ファ").substr(0, 3));
}

TEST_F(FileStreamTest, CreateWriteAndReadBack) {
    const std::string path = dir + "/out.bin";
    {
        TFileStream f(path, fmCreate);
        EXPECT_EQ(f.Write("0123456789", 10), 10);
        f.SetPosition(0);
        char buf[4];
        ASSERT_EQ(f.Read(buf, 4), 4);
        // A write after a read lands at the position and is seen by the next read.
        f.Write("AB", 2);
        // The read left the position at 4 and the write moved it to 6, so it is set back to 4 to
        // read AB followed by the untouched 6 and 7.
        f.SetPosition(4);
        ASSERT_EQ(f.Read(buf, 4), 4);
        EXPECT_EQ(std::string(buf, 4), "AB67");
        // Cutting 10 bytes to 8 drops 8 and 9; the position was already 8 after the second read.
        f.SetSize(8);
        EXPECT_EQ(f.GetSize(), 8);
        EXPECT_EQ(f.GetPosition(), 8);
    }
    TFileStream r(path, fmOpenRead);
    char all[16];
    EXPECT_EQ(std::string(all, static_cast<std::size_t>(r.Read(all, 16))), "0123AB67");
    EXPECT_THROW(r.Write("x", 1), EStreamError);
}
