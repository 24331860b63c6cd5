// The spool: what goes in comes back the same, any number of times, from memory or from a
// file nobody else can see; a folder that cannot take it is named.
#include "platform/Spool.h"
#include "support/Guards.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace quillo::test {
namespace {

std::string ReadBack(TSpoolStream& Spool, std::int32_t Piece) {
    std::string out;
    Spool.SetPosition(0);
    std::string buffer(static_cast<std::size_t>(Piece), '\0');
    for (std::int32_t n; (n = Spool.Read(buffer.data(), Piece)) > 0;)
        out.append(buffer, 0, static_cast<std::size_t>(n));
    return out;
}

TEST(Spool, SameBytesBackFromMemoryOrAnUnnamedFile) {
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    ScopedEnv windowsTmp("TMP", tmp.Path().c_str());
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += std::to_string(i * 7919) + (i % 13 == 0 ? "\r\n" : " ");
    for (const std::int64_t inMemory : {std::int64_t{1} << 20, std::int64_t{1000}}) {
        SCOPED_TRACE(inMemory);
        TSpoolStream spool(inMemory);
        // Pieces of odd sizes, so that the move to the file falls inside one.
        for (std::size_t at = 0, piece = 1; at < text.size();
             at += piece, piece = piece * 3 % 4099 + 1)
            spool.WriteBuffer(text.data() + at,
                              static_cast<std::int32_t>(std::min(piece, text.size() - at)));
        EXPECT_EQ(spool.Size(), static_cast<std::int64_t>(text.size()));
        EXPECT_EQ(spool.Spooled(), inMemory < static_cast<std::int64_t>(text.size()));
        EXPECT_EQ(ReadBack(spool, 16384), text);
        EXPECT_EQ(ReadBack(spool, 7), text); // walked again
#ifndef _WIN32
        // The file has no name: the folder stays empty while it is in use. (Windows names it
        // and deletes it when it is closed.)
        EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
#endif
    }
}

TEST(Spool, AFolderThatCannotTakeItIsNamed) {
#ifdef _WIN32
    GTEST_SKIP() << "TMPDIR names the folder on POSIX systems only";
#endif
    TempDir tmp;
    const std::string missing = tmp.Path() + "/gone";
    ScopedEnv tmpdir("TMPDIR", missing.c_str());
    TSpoolStream spool(10);
    spool.What = "Standard input";
    const std::string text(100, 'x');
    try {
        spool.WriteBuffer(text.data(), 100);
        FAIL() << "no failure";
    } catch (const ESpoolError& e) {
        EXPECT_EQ(e.Message(), "Standard input cannot be held: no temporary file can be made in " +
                                   missing + " (No such file or directory)");
    }
}

} // namespace
} // namespace quillo::test
