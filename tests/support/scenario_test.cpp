// The fake server's text scenarios, driven by a bare socket client.
#include "support/FakeSmtpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quillo::test {
namespace {

// A blocking loopback client with bounded reads.
class Client {
public:
    explicit Client(std::uint16_t Port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(Port);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // MSG_NOSIGNAL makes a send to a peer that already closed fail with an error instead of
    // raising SIGPIPE. A short or failed send records a fatal gtest failure, which returns from
    // Send only.
    void Send(const std::string& Bytes) {
        ASSERT_EQ(::send(fd_, Bytes.data(), Bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(Bytes.size()));
    }
    // Reads until Want bytes came, the peer closed or 2 s passed.
    std::string Read(std::size_t Want) {
        std::string got;
        while (got.size() < Want) {
            pollfd p{fd_, POLLIN, 0};
            // Each wait is at most 2000 ms. A timeout or a poll error ends the loop and gives back
            // what arrived so far, so a missing reply shows up as a short string in the
            // comparison.
            if (::poll(&p, 1, 2000) <= 0) break;
            char buf[4096];
            // A single recv may take up to 4096 bytes, so the result can be longer than Want. Zero
            // means the peer closed.
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Setting fd_ to -1 lets Close run again, as the destructor does, without closing the
    // descriptor twice.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// "C: *" matches the client's DATA line and "D: *" matches the two body lines. The other D lines
// must match the client's lines as sent, up to the lone dot.
TEST(Scenario, PlaysAPastedSession) {
    FakeSmtpServer server(Scenario(R"(
        # greeting and a two-line reply in one segment
        S: 220 mail.example ESMTP
        C: HELO me
        S: 250-first
        S: 250 last
        C: *
        S: 354 go
        D: Subject: hi
        D:
        D: *
        D: ..dot
        D: .
        S: 250 queued
        C: QUIT
        X
    )"),
                          {.strict = true});
    Client c(server.Port());
    // sizeof a string literal counts its terminating NUL, hence the minus 1: "220 mail.example
    // ESMTP\r\n" gives 24.
    EXPECT_EQ(c.Read(sizeof "220 mail.example ESMTP\r\n" - 1), "220 mail.example ESMTP\r\n");
    c.Send("HELO me\r\n");
    EXPECT_EQ(c.Read(sizeof "250-first\r\n250 last\r\n" - 1), "250-first\r\n250 last\r\n");
    c.Send("DATA\r\n");
    EXPECT_EQ(c.Read(sizeof "354 go\r\n" - 1), "354 go\r\n");
    c.Send("Subject: hi\r\n\r\nbody 1\r\nbody 2\r\n..dot\r\n.\r\n");
    EXPECT_EQ(c.Read(sizeof "250 queued\r\n" - 1), "250 queued\r\n");
    c.Send("QUIT\r\n");
    // An empty read means recv returned 0 after the script's X step, or nothing came within 2 s.
    EXPECT_EQ(c.Read(1), ""); // the server closed
    c.Close();
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    EXPECT_EQ(server.Lines().size(), 4u);
}

// Both block lines must accept the body sent here, so a count written after the "*" is not
// compared with this block's size.
TEST(Scenario, ALoneWildcardOrATraceByteCountTakesAnyDataBlock) {
    for (const char* block : {"D: *", "D: * 31 bytes"}) {
        FakeSmtpServer server(Scenario(std::string("C: DATA\n") + block + "\nS: 250 ok\n"));
        Client c(server.Port());
        c.Send("DATA\r\nanything\r\n\r\nat all\r\n.\r\n");
        EXPECT_EQ(c.Read(sizeof "250 ok\r\n" - 1), "250 ok\r\n");
        c.Close();
        EXPECT_TRUE(server.ScriptDone()) << block << ": " << server.Problems();
    }
}

TEST(Scenario, ReportsTheScenarioLineOfAMismatch) {
    FakeSmtpServer server(Scenario(R"(
        C: HELO me
        S: 250 hi
        C: DATA
        D: expected
        D: .
    )"));
    Client c(server.Port());
    c.Send("HELO me\r\n");
    c.Read(sizeof "250 hi\r\n" - 1);
    c.Send("DATA\r\nother\r\n.\r\n");
    c.Close();
    EXPECT_FALSE(server.ScriptDone());
    EXPECT_NE(server.Problems().find("scenario line 5: expected the DATA block"), std::string::npos)
        << server.Problems();
}

// The case name also selects the flow: a name containing "after" sends QUIT once the reply came,
// after the script's last step.
TEST(Scenario, StrictModeFailsOnUnscriptedClientBytes) {
    struct Case {
        const char* name;
        const char* client;
        bool strict;
        bool clean;
    };
    const Case cases[] = {
        {"lax ignores the extra line", "HELO me\r\nQUIT\r\n", false, true},
        {"strict: a line sent ahead of the reply", "HELO me\r\nNOOP\r\n", true, false},
        {"strict: bytes after the script", "HELO me\r\n", true, false},
        {"strict: all taken", "HELO me\r\n", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const bool afterScript = std::string(k.name).find("after") != std::string::npos;
        FakeSmtpServer server(Scenario("C: HELO me\nS: 250 hi\n"),
                              {.drain = std::chrono::milliseconds(500), .strict = k.strict});
        Client c(server.Port());
        c.Send(k.client);
        c.Read(sizeof "250 hi\r\n" - 1);
        if (afterScript) c.Send("QUIT\r\n");
        c.Close();
        EXPECT_EQ(server.Problems().empty(), k.clean) << server.Problems();
    }
}

// Consecutive S lines merge into one step ("b\r\nc\r\n"), and "W: 0" still counts as a step. That
// gives six steps: a, wait 0, b+c, wait 150, close, reset.
TEST(Scenario, PausesClosesAndResets) {
    const std::vector<Step> steps = Scenario("S: a\nW: 0\nS: b\nS: c\nW: 150\nX\nR\n");
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[0].text, "a\r\n");
    EXPECT_EQ(steps[2].text, "b\r\nc\r\n");
    EXPECT_EQ(steps[3].ms, 150);
    EXPECT_EQ(steps[4].kind, Step::CloseConn);
    EXPECT_EQ(steps[5].kind, Step::ResetConn);
}

// In each input the second line is the bad one: a line with no prefix, a wait that is not a
// number, or text after X.
TEST(Scenario, RejectsMalformedLinesNamingThem) {
    for (const char* bad : {"S: ok\nHELO me\n", "S: ok\nW: soon\n", "S: ok\nX now\n"}) {
        try {
            Scenario(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("scenario line 2"), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace quillo::test
