// The program's own messages in the user's language: the same failure gives the same status
// and the same variable parts in English and in Japanese.
#include "Program.h"
#include "support/FakeSmtpServer.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

using namespace quillo::test;

struct Said {
    int Status;
    std::string English; // a part of stderr (or of stdout for the help)
    std::string Japanese;
};

// LC_ALL chooses the language on POSIX, LANG on Windows; Wine's code page stays 932.
RunOptions InLanguage(bool Japanese) {
    RunOptions o;
    o.Env = {Japanese ? "LANG=ja_JP.UTF-8" : "LANG=C.UTF-8"};
    if (!std::getenv("QUILLO_TEST_EXE"))
        o.Env.push_back(Japanese ? "LC_ALL=ja_JP.UTF-8" : "LC_ALL=C.UTF-8");
    return o;
}

void Expect(const char* Name, const std::vector<std::string>& Args, const Settings* S,
            const Said& Want, bool OnStdout = false) {
    for (const bool japanese : {false, true}) {
        TempDir home;
        if (S) WriteSettings(home, *S);
        const ProgramResult r = RunQuillo(Args, home, InLanguage(japanese));
        const std::string& text = OnStdout ? r.Stdout : r.Stderr;
        const std::string& want = japanese ? Want.Japanese : Want.English;
        EXPECT_EQ(r.Status, Want.Status) << Name << (japanese ? " (ja)" : " (en)");
        EXPECT_NE(text.find(want), std::string::npos)
            << Name << (japanese ? " (ja)" : " (en)") << ": " << text;
        // English never leaks into a Japanese reason, nor Japanese into an English one.
        if (japanese) {
            EXPECT_EQ(text.find(Want.English), std::string::npos) << Name << ": " << text;
        }
    }
}

TEST(Messages, EachKindOfFailureInTheUsersLanguage) {
    Expect("help", {"--help"}, nullptr,
           {0, "exit status:\n   0  the mail was accepted", "終了ステータス:\n   0  メール"}, true);
    Expect("argument count", {"a@example.com", "subject"}, nullptr,
           {64, "quillo: 2 arguments given; a mail takes 3 or 4\n",
            "quillo: 引数が 2 個です。メールの送信には 3 個か 4 個必要です\n"});

    RefusingPort refusing;
    Settings s;
    s.Port = refusing.Port();
    const std::string server = "127.0.0.1 port " + std::to_string(refusing.Port());
    const std::string serverJa = "127.0.0.1 ポート " + std::to_string(refusing.Port());
    Expect("connection", {"a@example.com", "s", "body"}, &s,
           {75, "quillo: connecting to " + server + " failed: Connection Failed (",
            "quillo: " + serverJa + " に接続できませんでした: Connection Failed（"});
}

// A server's refusal: the server's own words stay as they came.
TEST(Messages, ARefusedRecipientInTheUsersLanguage) {
    for (const bool japanese : {false, true}) {
        FakeSmtpServer server(Scenario(R"(
            S: 220 fake.example ESMTP
            C: HELO client.example
            S: 250 hello
            C: RSET
            S: 250 reset
            C: MAIL FROM:<taro@example.com>
            S: 250 sender ok
            C: RCPT TO:<to@example.com>
            S: 550 5.1.1 no such mailbox
            C: RSET
            S: 250 reset
            C: QUIT
            S: 221 bye
        )"));
        TempDir home;
        Settings s;
        s.Port = server.Port();
        s.Bcc = "";
        WriteSettings(home, s);
        const ProgramResult r =
            RunQuillo({"to@example.com", "s", "body"}, home, InLanguage(japanese));
        const std::string port = std::to_string(server.Port());
        EXPECT_EQ(r.Status, 67);
        EXPECT_EQ(r.Stderr,
                  japanese
                      ? "quillo: 宛先 to@example.com が 127.0.0.1 ポート " + port +
                            " に拒否されたため、どの宛先にも送信していません: 550 5.1.1 no "
                            "such mailbox\n"
                      : "quillo: the recipient to@example.com was refused by 127.0.0.1 "
                        "port " +
                            port + ", so nobody was sent the mail: 550 5.1.1 no such mailbox\n");
    }
}

} // namespace
} // namespace quillo
