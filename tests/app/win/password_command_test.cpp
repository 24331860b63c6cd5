// The password helper on Windows: cmd /c with its output through a pipe, ended with its job
// at the time limit or past the output limit.
#include "app/PasswordCommand.h"

#include <chrono>
#include <gtest/gtest.h>
#include <windows.h>

namespace quillo {
namespace {

using TEnd = TCommandRun::TEnd;

TEST(PasswordHelper, OutputAndExitStatus) {
    const TCommandRun secret = RunPasswordHelper("echo s3cret& exit 0", 10000, 1000);
    EXPECT_EQ(secret.End, TEnd::Exited);
    EXPECT_EQ(secret.Status, 0);
    EXPECT_EQ(secret.Output.Value(), "s3cret\r\n");
    // Quotes and metacharacters reach cmd as written.
    const TCommandRun quoted = RunPasswordHelper("echo \"a & b\"| more", 10000, 1000);
    EXPECT_EQ(quoted.End, TEnd::Exited);
    EXPECT_NE(quoted.Output.Value().find("\"a & b\""), std::string::npos) << quoted.Output.Value();
    const TCommandRun failed = RunPasswordHelper("exit 3", 10000, 1000);
    EXPECT_EQ(failed.End, TEnd::Exited);
    EXPECT_EQ(failed.Status, 3);
}

// A batch helper writes in the console's code page; the secret comes back as UTF-8.
TEST(PasswordHelper, JapaneseOutputIsUtf8) {
    if (GetACP() != 932) GTEST_SKIP() << "needs a Japanese code page (LC_ALL=ja_JP.UTF-8)";
    const TCommandRun secret = RunPasswordHelper("echo 秘密のパス& exit 0", 10000, 1000);
    EXPECT_EQ(secret.End, TEnd::Exited);
    EXPECT_EQ(secret.Output.Value(), "秘密のパス\r\n");
}

// A helper that never ends, silent or talking without end, is stopped, and soon.
TEST(PasswordHelper, StoppedAtTheLimits) {
    const struct {
        const char* Name;
        const char* Command;
        int TimeoutMs;
        TEnd End;
    } cases[] = {
        {"silent", "for /l %i in (1,0,2) do @rem", 500, TEnd::TimedOut},
        {"talking", "for /l %i in (1,0,2) do @echo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 20000,
         TEnd::TooMuch},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const TCommandRun run = RunPasswordHelper(c.Command, c.TimeoutMs, 4096);
        EXPECT_EQ(run.End, c.End) << c.Name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.Name;
        EXPECT_LE(run.Output.Value().size(), 4096u) << c.Name;
    }
}

} // namespace
} // namespace quillo
