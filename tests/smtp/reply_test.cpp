// Reading replies: what counts as a reply line, and the bounds of a whole reply.
#include "SmtpTestUtil.h"

#include <chrono>
#include <gtest/gtest.h>

namespace quillo::test {
namespace {

TEST(ReplyLine, OnlyThreeDigitsFromTwoToFiveAndASeparator) {
    struct Row {
        const char* line;
        int code;
        bool more;
    } rows[] = {
        {"250 ok\r\n", 250, false},  {"250-more\r\n", 250, true},
        {"250\r\n", 250, false},     {"250\n", 250, false},
        {"554 no\n", 554, false},    {"220-\r\n", 220, true},
        {"599 x\r\n", 599, false},   {"hello\r\n", -1, false},
        {"\r\n", -1, false},         {"-250 x\r\n", -1, false},
        {"25\r\n", -1, false},       {"199 x\r\n", -1, false},
        {"000\r\n", -1, false},      {"600 x\r\n", -1, false},
        {"2500 x\r\n", -1, false},   {"250x\r\n", -1, false},
        {" 250 x\r\n", -1, false},   {"250\rx\n", -1, false},
        {"+OK POP3\r\n", -1, false}, {"", -1, false},
    };
    for (const Row& r : rows) {
        bool more = !r.more;
        EXPECT_EQ(ReplyLineCode(r.line, more), r.code) << r.line;
        EXPECT_EQ(more, r.more) << r.line;
    }
}

struct Read {
    std::string error; // the message of the failure, empty when a reply was read
    TReply reply;
    bool timedOut = false;
};

// Connects the bare transport (no greeting read) and reads one reply.
Read ReadOne(Script ServerScript, int TimeOutMs = 5000) {
    FakeSmtpServer server(std::move(ServerScript));
    TNMSMTP client;
    PointAt(client, server);
    client.TimeOut = TimeOutMs;
    client.TPowersock::Connect();
    Read r;
    try {
        r.reply = client.ReadReply("the greeting");
    } catch (const Exception& e) {
        r.error = e.Message();
    }
    r.timedOut = client.TimedOut;
    return r;
}

TEST(ReadReply, TakesEveryLineOfAReply) {
    // A reply split across segments, and the next one waiting behind it.
    const Read r = ReadOne(Scenario(R"(
        S: 220-one
        S: 220-two
        W: 0
        S: 220 three
        W: 0
        S: 250 next
    )"));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.reply.Code, 220);
    EXPECT_EQ(r.reply.Lines,
              (std::vector<std::string>{"220-one\r\n", "220-two\r\n", "220 three\r\n"}));
}

TEST(ReadReply, RefusesWhatIsNotAReply) {
    std::string manyLines;
    for (int i = 0; i < 1000; ++i)
        manyLines += "250-line\r\n";
    const std::string wide = "250-" + std::string(700, 'w') + "\r\n";
    std::string manyBytes;
    for (int i = 0; i < 100; ++i)
        manyBytes += wide;
    struct Row {
        const char* name;
        Script script;
        std::string error;
    } rows[] = {
        {"text", Scenario("S: hello"), "The reply to the greeting is not an SMTP reply: \"hello\""},
        {"a POP3 server", Scenario("S: +OK ready"), "is not an SMTP reply: \"+OK ready\""},
        // Raw bytes where a scenario would trim the blanks or add a line end.
        {"blank continuation", {S("220-one\r\n  two\r\n")}, "not an SMTP reply: \"  two\""},
        {"code changes", Scenario("S: 220-one\nS: 554 no"), "changes its code: \"554 no\""},
        {"1000 lines and more", {S(manyLines + "250 end\r\n")}, "goes on beyond 1000 lines"},
        {"64 KiB and more", {S(manyBytes + "250 end\r\n")}, "or 65536 bytes"},
        {"a line without end", {S(std::string(70000, 'x'))}, "has a line of more than 65536"},
        {"closed", Scenario("S: 220-one\nX"), "Connection closed by the server"},
    };
    for (const Row& row : rows) {
        const Read r = ReadOne(row.script);
        EXPECT_NE(r.error.find(row.error), std::string::npos) << row.name << ": " << r.error;
    }
}

// A server trickling continuation lines is held to one time-out for the whole reply.
TEST(ReadReply, OneTimeOutBoundsTheWholeReply) {
    std::string trickle;
    for (int i = 0; i < 100; ++i)
        trickle += "S: 250-still going\nW: 50\n";
    const auto start = std::chrono::steady_clock::now();
    const Read r = ReadOne(Scenario(trickle), 400);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.error, "Socket readln aborted");
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(took, std::chrono::seconds(3));
}

} // namespace
} // namespace quillo::test
