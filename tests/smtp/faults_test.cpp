// The client against servers that refuse part of a mail or answer in ways a careless client
// would take for success: nothing is half-delivered, and the first refusal decides.
#include "SmtpTestUtil.h"

#include <gtest/gtest.h>

namespace quillo::test {
namespace {

// What SendMail raised, as "Type: message".
struct Sent {
    std::string failure;
    std::string address; // of a refused recipient
    int code = 0;
    std::string transcript;
    bool scriptDone = false;
    std::string problems;
};

Sent SendOne(const std::string& Scenario, const std::function<void(TNMSMTP&)>& Prepare = {}) {
    FakeSmtpServer server(quillo::test::Scenario(Scenario), {.strict = true});
    Sent out;
    {
        TNMSMTP client;
        PointAt(client, server);
        FillMessage(client.PostMessage);
        if (Prepare) Prepare(client);
        client.Connect();
        try {
            client.SendMail();
            client.Disconnect();
        } catch (const ERecipientRefused& e) {
            out.failure = "ERecipientRefused: " + e.Message();
            out.address = e.Address;
            out.code = e.Code;
            client.QuitQuietly();
        } catch (const ERefusal& e) {
            out.failure = "ERefusal: " + e.Message();
            out.code = e.Code;
            client.QuitQuietly();
        } catch (const Exception& e) {
            out.failure = "Exception: " + e.Message();
            client.CloseQuietly();
        }
    }
    out.transcript = server.Transcript();
    out.scriptDone = server.ScriptDone();
    out.problems = server.Problems();
    return out;
}

const char* const Envelope = R"(
    S: 220 fake ESMTP
    C: HELO me
    S: 250 fake
    C: RSET
    S: 250 ok
    C: MAIL FROM:<me@example.com>
    S: 250 ok
    C: RCPT TO:<you@example.com>
)";

TEST(Faults, ARefusedBlindCopyFailsTheMailForEveryone) {
    for (const char* reply : {"550 5.1.1 unknown", "450 4.2.0 greylisted"}) {
        SCOPED_TRACE(reply);
        const Sent s = SendOne(std::string(Envelope) + R"(
            S: 250 ok
            C: RCPT TO:<keep@example.com>
            S: )" + reply + R"(
            C: RSET
            S: 250 reset
            C: QUIT
            S: 221 bye
        )",
                               [](TNMSMTP& c) {
                                   c.PostMessage.ToBlindCarbonCopy.Add("keep@example.com");
                               });
        EXPECT_EQ(s.failure, std::string("ERecipientRefused: ") + reply + "\r\n");
        EXPECT_EQ(s.address, "keep@example.com");
        EXPECT_EQ(s.code, reply[0] == '5' ? 550 : 450);
        EXPECT_TRUE(s.scriptDone) << s.problems;
        EXPECT_EQ(s.transcript.find("DATA"), std::string::npos) << "no DATA after a refusal";
    }
}

// A reply of several lines is read whole after every command: a refusal after the end of data
// is not taken for the reply to QUIT.
TEST(Faults, MultiLineRepliesNeverSpillIntoTheNextCommand) {
    const Sent s = SendOne(std::string(Envelope) + R"(
        S: 250-recipient ok
        S: 250 really
        C: DATA
        S: 354-go
        S: 354 ahead
        D: *
        S: 554-5.7.1 rejected
        S: 554 5.7.1 as spam
        C: QUIT
        S: 221 bye
    )");
    EXPECT_EQ(s.failure, "ERefusal: 554 5.7.1 as spam\r\n");
    EXPECT_EQ(s.code, 554);
    EXPECT_TRUE(s.scriptDone) << s.problems;
}

// Only 354 asks for the message. A server that answers DATA otherwise still reads commands,
// and would take the message's lines for some.
TEST(Faults, OnlyA354ReplyToDataStartsTheMessage) {
    for (const char* reply : {"250 ok", "251 fine", "334 what", "221 bye"}) {
        SCOPED_TRACE(reply);
        const Sent s = SendOne(std::string(Envelope) + R"(
            S: 250 ok
            C: DATA
            S: )" + reply + R"(
        )");
        EXPECT_EQ(s.failure, std::string("Exception: The reply to DATA is not 354: \"") + reply +
                                 "\"; nothing was sent");
        EXPECT_TRUE(s.scriptDone) << s.problems;
        EXPECT_EQ(s.transcript.find("Subject"), std::string::npos) << s.transcript;
    }
}

// A POP3 server, or any peer that does not answer in SMTP, gets no mail.
TEST(Faults, APeerThatIsNoSmtpServerGetsNothing) {
    FakeSmtpServer server(Scenario("S: +OK POP3 server ready\nC: QUIT\nS: +OK bye\n"));
    TNMSMTP client;
    PointAt(client, server);
    EXPECT_THROW(client.Connect(), EProtocolError);
    EXPECT_FALSE(client.Connected);
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

TEST(Faults, WithoutANameHeloCarriesTheAddressLiteral) {
    FakeSmtpServer server(
        Scenario("S: 220 fake\nC: HELO [127.0.0.1]\nS: 250 fake\nC: QUIT\nS: 221 bye\n"),
        {.strict = true});
    TNMSMTP client;
    PointAt(client, server);
    client.UserID = "";
    client.Connect();
    client.Disconnect();
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

// A header too long for one written block (a 127 KiB subject) still goes out whole.
TEST(Faults, AHeaderOfAnySizeIsSent) {
    const std::string subject(127 * 1024, 's');
    const Sent s = SendOne(std::string(Envelope) + R"(
        S: 250 ok
        C: DATA
        S: 354 go
        D: *
        S: 250 queued
        C: QUIT
        S: 221 bye
    )",
                           [&](TNMSMTP& c) { c.PostMessage.Subject = subject; });
    EXPECT_EQ(s.failure, "");
    EXPECT_TRUE(s.scriptDone) << s.problems;
    EXPECT_NE(s.transcript.find("Subject: " + subject + "\r\nX-Mailer: Quillo\r\n"),
              std::string::npos);
    EXPECT_NE(s.transcript.find("\r\n\r\n\r\nhi\r\n.\r\n"), std::string::npos);
}

// The server refuses while a large body is still going out and drops the connection: its
// reply decides (for good or for now), not the broken send (which alone says "try again").
TEST(Faults, ARefusalDuringTheBodyDecidesOverTheBrokenSend) {
    for (const char* reply : {"554 5.3.4 message too big", "452 4.3.1 out of space"}) {
        SCOPED_TRACE(reply);
        FakeSmtpServer server(Scenario(std::string(Envelope) + R"(
            S: 250 ok
            C: DATA
            S: 354 go
            C: *
            S: )" + reply + R"(
            W: 100
            R
        )"));
        TNMSMTP client;
        PointAt(client, server);
        FillMessage(client.PostMessage);
        client.PostMessage.Body.Clear();
        const std::string line(998, 'b');
        for (int i = 0; i < 20000; ++i) // about 20 MB
            client.PostMessage.Body.Add(line);
        client.Connect();
        try {
            client.SendMail();
            ADD_FAILURE() << "SendMail passed";
        } catch (const ERefusal& e) {
            EXPECT_EQ(e.Message(), std::string(reply) + "\r\n");
        } catch (const Exception& e) {
            ADD_FAILURE() << "not the server's refusal: " << e.Message();
        }
        client.CloseQuietly();
    }
}

} // namespace
} // namespace quillo::test
