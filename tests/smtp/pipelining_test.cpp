// PIPELINING (RFC 2920): the envelope goes as one group, the replies are decided in order as
// the one-by-one dialogue decides them, and a server that falls short of its offer ends the
// send instead of holding it.
#include "SmtpTestUtil.h"
#include "net/Trace.h"

#include <gtest/gtest.h>
#include <string>

namespace quillo::test {
namespace {

const std::string kEhlo = "C: EHLO client.example\nS: 250-fake\nS: 250 PIPELINING\n";

// The standard message with two copies, so that a refusal can hit the first, a middle and
// the last recipient.
const std::string kGroup = R"(
    C: RSET
    C: MAIL FROM:<me@example.com>
    C: RCPT TO:<you@example.com>
    C: RCPT TO:<one@example.com>
    C: RCPT TO:<two@example.com>
    C: DATA
)";

std::string Replies(const std::vector<std::string>& Codes) {
    std::string out;
    for (const std::string& c : Codes)
        out += "S: " + c + "\n";
    return out;
}

struct Outcome {
    std::string error;
    std::string events;
    std::string transcript;
    std::string trace;
    bool scriptDone = false;
    std::string problems;
    bool clientClosed = false;
};

// Connect, SendMail and Disconnect as the program runs them: one mail, QUIT with its end,
// and after a failed send QUIT only when the connection is still up.
Outcome Send(const std::string& Session, bool QuitAfterMail = true, int TimeOut = 5000) {
    FakeSmtpServer server(Scenario(Session), {.strict = true});
    Outcome o;
    {
        TNMSMTP client;
        PointAt(client, server);
        client.TimeOut = TimeOut;
        client.Submission.Ehlo = true;
        client.Submission.HeloName = "client.example";
        client.QuitAfterMail = QuitAfterMail;
        client.SetTrace(
            std::make_unique<TTrace>([&](std::string_view Lines) { o.trace += Lines; }));
        FillMessage(client.PostMessage);
        client.PostMessage.ToCarbonCopy.Add("One <one@example.com>");
        client.PostMessage.ToCarbonCopy.Add("two@example.com");
        client.OnSuccess = [&](TObject*) { o.events += "Success;"; };
        client.OnFailure = [&](TObject*) { o.events += "Failure;"; };
        client.OnRecipientNotFound = [&](const std::string& r) {
            o.events += "NotFound(" + r + ");";
        };
        client.Connect();
        try {
            client.SendMail();
            client.Disconnect();
        } catch (const ERecipientRefused& e) {
            o.error = "recipient " + e.Address + ": " + e.Message();
            client.QuitQuietly();
        } catch (const Exception& e) {
            o.error = e.Message();
            if (dynamic_cast<const ESockError*>(&e) == nullptr)
                client.QuitQuietly();
            else
                client.CloseQuietly();
        }
        EXPECT_FALSE(client.Connected);
    }
    o.transcript = server.Transcript();
    o.scriptDone = server.ScriptDone();
    o.problems = server.Problems();
    o.clientClosed = server.ClientClosed();
    return o;
}

struct Case {
    const char* name;
    std::string afterGroup; // the server's side from the group's replies on
    std::string error;
    std::string events;
};

// Each row's server answers only after the whole group has arrived, so a client that waited
// for a reply between commands would never get one.
TEST(Pipelining, RefusalsAtEachCommandDecideAsOneByOne) {
    const std::string data = "D: *\nC: QUIT\nS: 250 queued\nS: 221 bye\n";
    const Case cases[] = {
        {"all accepted",
         Replies({"250 reset", "250 ok", "250 ok", "250 ok", "250 ok", "354 go"}) + data, "",
         "Success;"},
        // A refused recipient leaves the others accepted, so the server took DATA and waits
        // for a message: closing is all that keeps it from going to them.
        {"first recipient",
         Replies({"250 reset", "250 ok", "550 no such user", "250 ok", "250 ok", "354 go"}),
         "recipient you@example.com: 550 no such user\r\n", "NotFound(you@example.com);"},
        {"a middle recipient",
         Replies({"250 reset", "250 ok", "250 ok", "450 mailbox busy", "250 ok", "354 go"}),
         "recipient one@example.com: 450 mailbox busy\r\n", "NotFound(One <one@example.com>);"},
        // Nobody left: DATA is refused, and the transaction is reset as one by one.
        {"every recipient",
         Replies({"250 reset", "250 ok", "550 a", "550 b", "550 c", "554 no valid recipients"}) +
             "C: RSET\nS: 250 reset\nC: QUIT\nS: 221 bye\n",
         "recipient you@example.com: 550 a\r\n", "NotFound(you@example.com);"},
        {"sender",
         Replies({"250 reset", "553 sender refused", "503 a", "503 b", "503 c", "503 d"}) +
             "C: QUIT\nS: 221 bye\n",
         "553 sender refused\r\n", ""},
        {"reset", Replies({"421 closing", "250 ok", "250 ok", "250 ok", "250 ok", "354 go"}),
         "421 closing\r\n", ""},
        {"DATA",
         Replies({"250 reset", "250 ok", "250 ok", "250 ok", "250 ok", "451 try later"}) +
             "C: QUIT\nS: 221 bye\n",
         "451 try later\r\n", ""},
        // QUIT went with the end of data: only its reply is read after the refusal.
        {"end of data",
         Replies({"250 reset", "250 ok", "250 ok", "250 ok", "250 ok", "354 go"}) +
             "D: *\nC: QUIT\nS: 552 too big\nS: 221 bye\n",
         "552 too big\r\n", "Failure;"},
        {"connection dropped inside the group", Replies({"250 reset", "250 ok"}) + "X\n",
         "Connection closed by the server", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Send(kGreet + kEhlo + kGroup + c.afterGroup);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.events, c.events);
        EXPECT_TRUE(o.scriptDone) << o.problems << "the client sent:\n" << o.transcript;
        EXPECT_TRUE(o.clientClosed);
    }
}

TEST(Pipelining, FewerRepliesThanCommandsEndUnderTheTimeOut) {
    const Outcome o =
        Send(kGreet + kEhlo + kGroup + Replies({"250 reset", "250 ok"}) + "C: QUIT\n", true, 300);
    EXPECT_EQ(o.error, "The server answered 2 of the 6 commands sent together (PIPELINING) and "
                       "then nothing within the time-out");
    EXPECT_TRUE(o.scriptDone) << o.problems << "the client sent:\n" << o.transcript;
}

TEST(Pipelining, WithoutTheOfferOrWithQuitApartTheDialogueIsAsBefore) {
    // EHLO without PIPELINING: one command, one reply.
    const Outcome one = Send(kGreet + "C: EHLO client.example\nS: 250-fake\nS: 250 SMTPUTF8\n" +
                             R"(
        C: RSET
        S: 250 reset
        C: MAIL FROM:<me@example.com>
        S: 250 ok
        C: RCPT TO:<you@example.com>
        S: 250 ok
        C: RCPT TO:<one@example.com>
        S: 250 ok
        C: RCPT TO:<two@example.com>
        S: 250 ok
        C: DATA
        S: 354 go
        D: *
        S: 250 queued
    )" + kQuit);
    EXPECT_EQ(one.error, "");
    EXPECT_TRUE(one.scriptDone) << one.problems << "the client sent:\n" << one.transcript;

    // More mail may follow: QUIT waits for the end of data's reply.
    const Outcome apart =
        Send(kGreet + kEhlo + kGroup +
                 Replies({"250 reset", "250 ok", "250 ok", "250 ok", "250 ok", "354 go"}) +
                 "D: *\nS: 250 queued\n" + kQuit,
             false);
    EXPECT_EQ(apart.error, "");
    EXPECT_TRUE(apart.scriptDone) << apart.problems << "the client sent:\n" << apart.transcript;
}

// The trace shows the group as it went, and pastes back as a scenario that replays strictly.
TEST(Pipelining, TraceShowsTheGroupsAsTheyWent) {
    const std::string session =
        kGreet + kEhlo + kGroup +
        Replies({"250 reset", "250 ok", "250 ok", "250 ok", "250 ok", "354 go"}) +
        "D: *\nC: QUIT\nS: 250 queued\nS: 221 bye\n";
    const Outcome o = Send(session);
    ASSERT_TRUE(o.scriptDone) << o.problems;
    EXPECT_NE(o.trace.find("# PIPELINING: 6 commands in one write\nC: RSET\nC: MAIL "
                           "FROM:<me@example.com>\nC: RCPT TO:<you@example.com>\n"),
              std::string::npos)
        << o.trace;
    EXPECT_NE(o.trace.find("C: DATA\nS: 250 reset\n"), std::string::npos) << o.trace;
    EXPECT_NE(o.trace.find(" bytes\nD: .\nC: QUIT\nS: 250 queued\nS: 221 bye\n"), std::string::npos)
        << o.trace;
    const Outcome replay = Send(o.trace);
    EXPECT_TRUE(replay.scriptDone) << replay.problems << "\n" << o.trace;
    EXPECT_EQ(replay.error, "");
}

} // namespace
} // namespace quillo::test
