// The SMTP dialogue against a scripted server: exact transcripts, reply thresholds, events.
#include "SmtpTestUtil.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace quillo::test {
namespace {

// These are the commands the client sends for the standard message before the data bytes. They are
// used as the transcript prefix both in kFull and in the lost-connection test.
const std::string kStandardCommands = "HELO me\r\nRSET\r\nMAIL FROM:<me@example.com>\r\n"
                                      "RCPT TO:<you@example.com>\r\nDATA\r\n";

// This records what one RunSession observed. events holds each handler call in order, each ending
// with ";". transcript is every byte the server received. scriptDone and problems report whether
// the server met its script.
struct Outcome {
    // A server refusal keeps its CRLF, as in "SendMail: 451 later\r\n". Client-side errors such as
    // "Authentication failed" have none.
    std::string error; // "Phase: message" of the first failure, empty on success
    std::string events;
    std::string transcript;
    // This is overwritten on every run, after the try block, so its initial value is never what a
    // test sees.
    bool connectedAfter = true;
    bool scriptDone = false;
    std::string problems;
};

using Setup = std::function<void(TNMSMTP&, std::string& Events)>;

// Connect, SendMail, Disconnect as the application runs them; after a failed SendMail the
// connection is still closed with Disconnect.
Outcome RunSession(Script ServerScript, const Setup& Prepare = nullptr, Options Server = {}) {
    // The server is created before the client and outlives the inner block. Its transcript is
    // therefore read after the client is destroyed, and it includes anything the client sends
    // while going away.
    FakeSmtpServer server(std::move(ServerScript), Server);
    Outcome o;
    {
        TNMSMTP client;
        PointAt(client, server);
        FillMessage(client.PostMessage);
        // These four handlers only append to o.events. Prepare may replace any of them.
        client.OnConnect = [&](TObject*) { o.events += "Connect;"; };
        client.OnSuccess = [&](TObject*) { o.events += "Success;"; };
        client.OnFailure = [&](TObject*) { o.events += "Failure;"; };
        client.OnRecipientNotFound = [&](const std::string& r) {
            o.events += "NotFound(" + r + ");";
        };
        // Prepare runs after the standard message and handlers are set, so it can edit the message
        // or install handlers that record into the same events string.
        if (Prepare) Prepare(client, o.events);
        // phase is set before each call, so the catch knows which call raised and prefixes the
        // error with it.
        std::string phase = "Connect";
        try {
            client.Connect();
            phase = "SendMail";
            client.SendMail();
            phase = "Disconnect";
            client.Disconnect();
        } catch (const Exception& e) {
            o.error = phase + ": " + e.Message();
            // Only a failed SendMail is followed by another Disconnect. After a failed Connect or
            // Disconnect none is tried. A second failure is appended after " / Disconnect: ".
            if (phase == "SendMail") {
                try {
                    client.Disconnect();
                } catch (const Exception& again) {
                    o.error += " / Disconnect: " + again.Message();
                }
            }
        }
        // Read while the client still exists, so it shows the state right after the last call
        // rather than after destruction.
        o.connectedAfter = client.Connected;
    }
    o.transcript = server.Transcript();
    o.scriptDone = server.ScriptDone();
    o.problems = server.Problems();
    return o;
}

// Checks three things. OnSendStart sees the final header. The Bcc recipient gets a RCPT command
// but no header line. The body on the wire is dot-doubled and framed.
TEST(SmtpDialogue, WholeMailAsSendStartSeesItAndOnTheWire) {
    const Script script = Scenario(kGreet + kHelo + R"(
        C: RSET
        S: 250 reset
        C: MAIL FROM:<me@example.com>
        S: 250 ok
        C: RCPT TO:<you@example.com>
        S: 250 ok
        C: RCPT TO:<keep@example.com>
        S: 250 ok
        C: DATA
        S: 354 go
        D: *
        S: 250 queued
    )" + kQuit);
    std::string seenBySendStart;
    const Outcome o = RunSession(script, [&](TNMSMTP& c, std::string&) {
        c.PostMessage.ToBlindCarbonCopy.Add("keep@example.com");
        c.PostMessage.Body.Clear();
        c.PostMessage.Body.Add("first line");
        c.PostMessage.Body.Add(".second line");
        // The text recorded here equals the header later sent, so OnSendStart runs after the
        // header is assembled.
        c.OnSendStart = [&seenBySendStart, &c](TObject*) {
            seenBySendStart = c.FinalHeader.Text();
        };
    });
    const std::string header = "From: Me<me@example.com>\r\n"
                               "To: you@example.com\r\n"
                               "Subject: Hello\r\n"
                               "X-Mailer: Quillo\r\n"
                               "Mime-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=us-ascii\r\n";
    EXPECT_EQ(seenBySendStart, header);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.scriptDone) << o.problems;
    // After the header's last CRLF come two more CRLF before the first body line. ".second line"
    // goes out as "..second line", and ".\r\n" ends the data.
    EXPECT_EQ(o.transcript, "HELO me\r\nRSET\r\nMAIL FROM:<me@example.com>\r\n"
                            "RCPT TO:<you@example.com>\r\nRCPT TO:<keep@example.com>\r\n"
                            "DATA\r\n" +
                                header +
                                "\r\n"
                                "\r\n"
                                "first line\r\n"
                                "..second line\r\n"
                                ".\r\n"
                                "QUIT\r\n");
    // No Failure event on acceptance, and Disconnect leaves the socket closed.
    EXPECT_EQ(o.events, "Connect;Success;");
    EXPECT_FALSE(o.connectedAfter);
}

// Each row is the whole session as the server sees it, in strict mode: every command the
// client sends must be in it, and nothing else. "D: *" stands for the rest of a DATA block
// (the standard message's bytes are checked in WholeMailAsSendStartSeesItAndOnTheWire).
struct ReplyCase {
    const char* name;
    std::string session;
    Setup setup;
    std::string error;
    std::string events;
};

// Lets googletest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class SmtpReplies : public ::testing::TestWithParam<ReplyCase> {};

// Strict mode makes any command missing from the session, or any extra one, a server problem.
// scriptDone then reports it.
TEST_P(SmtpReplies, EachGivesItsErrorAndEvents) {
    const ReplyCase& c = GetParam();
    const Outcome o = RunSession(Scenario(c.session), c.setup, {.strict = true});
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.events, c.events);
    EXPECT_TRUE(o.scriptDone) << o.problems << "the client sent:\n" << o.transcript;
    // Every row, accepted or refused, must end with the socket closed.
    EXPECT_FALSE(o.connectedAfter); // every outcome ends with the socket closed
}

// NewName is copied as a pointer, so callers pass string literals. c and events are captured by
// reference; both outlive the handler within RunSession. The rows show the retry: with Handle true
// the client sends HELO again with the new UserID, but only once, and after a second refusal it
// sends QUIT. With Handle false it gives up after the first refusal.
Setup RetryHelo(const char* NewName, bool Handle) {
    return [=](TNMSMTP& c, std::string& events) {
        c.OnAuthenticationFailed = [&c, &events, NewName, Handle](bool& handled) {
            events += "AuthFailed;";
            c.UserID = NewName;
            handled = Handle;
        };
    };
}

Setup TwoCopies() {
    return [](TNMSMTP& c, std::string&) {
        c.PostMessage.ToCarbonCopy.Add("Copy One <one@example.com>");
        c.PostMessage.ToCarbonCopy.Add("two@example.com");
    };
}

// The completeness check's handler: records hiType, then does what the case wants.
enum class Fix { Decline, Sender, Recipient, Nothing };

// Change runs first. With no Handler, OnHeaderIncomplete stays unset and the client raises
// "Incomplete Header" on its own. The rows show hiType 1 for a missing sender, also when both are
// missing, and 2 for a missing recipient.
Setup Incomplete(std::function<void(TPostMessage&)> Change, std::optional<Fix> Handler) {
    return [=](TNMSMTP& c, std::string& events) {
        Change(c.PostMessage);
        if (!Handler) return;
        c.OnHeaderIncomplete = [&c, &events, fix = *Handler](bool& handled, int hiType) {
            events += "Incomplete(" + std::to_string(hiType) + ");";
            // Fix::Nothing claims the header is handled without changing it.
            // HandlerClaimsButFixesNothing shows the check runs again and still fails.
            handled = fix != Fix::Decline;
            if (fix == Fix::Sender) c.PostMessage.FromAddress = "late@example.com";
            if (fix == Fix::Recipient) c.PostMessage.ToBlindCarbonCopy.Add("late@example.com");
        };
    };
}

void NoSender(TPostMessage& m) {
    m.FromAddress.clear();
}
void NoRecipient(TPostMessage& m) {
    m.ToAddress.Clear();
}
void Neither(TPostMessage& m) {
    // The comma operator runs both helpers in order.
    NoSender(m), NoRecipient(m);
}
// The rows using this show that an empty Bcc entry produces no RCPT command and does not count as
// a missing recipient while To has one.
void EmptyBcc(TPostMessage& m) {
    m.ToBlindCarbonCopy.Add("");
}
// With To empty and only an empty Bcc entry, OnlyAnEmptyBcc expects no incomplete-header failure.
// The client goes from MAIL straight to DATA with no RCPT, and no To line is written.
void OnlyEmptyBcc(TPostMessage& m) {
    m.ToAddress.Clear();
    m.ToBlindCarbonCopy.Add("");
}

// Greeting, HELO, then QUIT at once: the mail never starts.
const char* const kNoMail = R"(
    S: 220 fake ESMTP
    C: HELO me
    S: 250 fake
    C: QUIT
    S: 221 bye
)";

// The standard mail accepted, as the rows that only change the greeting or HELO reply end.
const std::string kStandardMail = R"(
    C: RSET
    S: 250 reset
    C: MAIL FROM:<me@example.com>
    S: 250 sender ok
    C: RCPT TO:<you@example.com>
    S: 250 recipient ok
    C: DATA
    S: 354 go ahead
    D: *
    S: 250 queued
    C: QUIT
    S: 221 bye
)";

// The thresholds are read off the rows. HELO passes at 299 and fails at 300, and RSET passes at
// 399. QUIT passes at 339 and fails at 340. A 300 reply to RCPT neither fails the mail nor calls
// OnRecipientNotFound. A 550 on any RCPT is followed by RSET and QUIT. Only a refusal after the
// data calls OnFailure. A refused greeting still gets a courtesy QUIT, and that QUIT's reply does
// not change the error. The last argument names each test after its row, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, SmtpReplies,
    ::testing::Values(
        ReplyCase{"NoSenderNoHandler", kNoMail, Incomplete(NoSender, std::nullopt),
                  "SendMail: Incomplete Header", "Connect;"},
        ReplyCase{"NoRecipientNoHandler", kNoMail, Incomplete(NoRecipient, std::nullopt),
                  "SendMail: Incomplete Header", "Connect;"},
        ReplyCase{"NeitherAndHandlerDeclines", kNoMail, Incomplete(Neither, Fix::Decline),
                  "SendMail: Incomplete Header", "Connect;Incomplete(1);"},
        ReplyCase{"HandlerClaimsButFixesNothing", kNoMail, Incomplete(NoRecipient, Fix::Nothing),
                  "SendMail: Incomplete Header", "Connect;Incomplete(2);"},
        // The header was assembled before the check: the late sender is in the envelope only.
        ReplyCase{"HandlerFillsInSender", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<late@example.com>
            S: 250 ok
            C: RCPT TO:<you@example.com>
            S: 250 ok
            C: DATA
            S: 354 go
            D: From: Me<>
            D: To: you@example.com
            D: *
            S: 250 queued
            C: QUIT
            S: 221 bye
        )",
                  Incomplete(NoSender, Fix::Sender), "", "Connect;Incomplete(1);Success;"},
        ReplyCase{"HandlerAddsRecipient", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 250 ok
            C: RCPT TO:<late@example.com>
            S: 250 ok
            C: DATA
            S: 354 go
            D: From: Me<me@example.com>
            D: Subject: Hello
            D: *
            S: 250 queued
            C: QUIT
            S: 221 bye
        )",
                  Incomplete(NoRecipient, Fix::Recipient), "", "Connect;Incomplete(2);Success;"},
        ReplyCase{"EmptyBccNextToTo", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
        )" + kStandardMail,
                  Incomplete(EmptyBcc, std::nullopt), "", "Connect;Success;"},
        ReplyCase{"OnlyAnEmptyBcc", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 250 ok
            C: DATA
            S: 354 go
            D: From: Me<me@example.com>
            D: Subject: Hello
            D: *
            S: 250 queued
            C: QUIT
            S: 221 bye
        )",
                  Incomplete(OnlyEmptyBcc, std::nullopt), "", "Connect;Success;"},
        ReplyCase{"Greeting554", R"(
            S: 554 no service
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "Connect: 554 no service\r\n", ""},
        ReplyCase{"GreetingOfSeveralLines", R"(
            S: 220-one
            S: 220-two
            W: 0
            S: 220 three
            C: HELO me
            S: 250 fake
        )" + kStandardMail,
                  nullptr, "", "Connect;Success;"},
        ReplyCase{"GreetingContinuedByBlankIsNoReply", R"(
            S: 220-one
            W: 0
            S:  more
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "Connect: The reply to the greeting is not an SMTP reply: \" more\"",
                  ""},
        ReplyCase{"GreetingRefusedInItsLastLine", R"(
            S: 421-busy
            S: 421 try later
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "Connect: 421 try later\r\n", ""},
        ReplyCase{"HeloOfSeveralLines", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250-fake
            S: 250-SIZE 100
            S: 250 HELP
        )" + kStandardMail,
                  nullptr, "", "Connect;Success;"},
        ReplyCase{"Helo299Accepted", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 299 ok
        )" + kStandardMail,
                  nullptr, "", "Connect;Success;"},
        ReplyCase{"Helo300Refused", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 300 odd
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "Connect: Authentication failed", ""},
        ReplyCase{"HeloRetriedThroughHandler", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 550 who
            C: HELO other
            S: 250 ok
        )" + kStandardMail,
                  RetryHelo("other", true), "", "AuthFailed;Connect;Success;"},
        ReplyCase{"HeloRefusedTwice", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 550 who
            C: HELO other
            S: 550 no
            C: QUIT
            S: 221 bye
        )",
                  RetryHelo("other", true), "Connect: Authentication failed", "AuthFailed;"},
        ReplyCase{"HeloHandlerDeclines", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 500 no
            C: QUIT
            S: 221 bye
        )",
                  RetryHelo("other", false), "Connect: Authentication failed", "AuthFailed;"},
        // The refusal decides, not what the courtesy QUIT meets afterwards.
        ReplyCase{"GreetingRefusedAndQuitRefused", R"(
            S: 554 no
            C: QUIT
            S: 500 ?
        )",
                  nullptr, "Connect: 554 no\r\n", ""},
        ReplyCase{"Rset421", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 421 closing
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "SendMail: 421 closing\r\n", "Connect;"},
        ReplyCase{"Rset399Passes", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 399 hm
            C: MAIL FROM:<me@example.com>
            S: 250 ok
            C: RCPT TO:<you@example.com>
            S: 250 ok
            C: DATA
            S: 354 go
            D: *
            S: 250 queued
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "", "Connect;Success;"},
        ReplyCase{"Mail451", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 451 later
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "SendMail: 451 later\r\n", "Connect;"},
        ReplyCase{"Mail550", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 550 denied
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "SendMail: 550 denied\r\n", "Connect;"},
        // A refused copy recipient fails the mail for everyone: no DATA, the transaction reset.
        ReplyCase{"Rcpt550OnCopyFailsTheMail", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 250 ok
            C: RCPT TO:<you@example.com>
            S: 250 ok
            C: RCPT TO:<one@example.com>
            S: 550 unknown
            C: RSET
            S: 250 ok
            C: QUIT
            S: 221 bye
        )",
                  TwoCopies(), "SendMail: 550 unknown\r\n",
                  "Connect;NotFound(Copy One <one@example.com>);"},
        ReplyCase{"Rcpt300CallsNothing", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 250 ok
            C: RCPT TO:<you@example.com>
            S: 250 ok
            C: RCPT TO:<one@example.com>
            S: 300 odd
            C: RCPT TO:<two@example.com>
            S: 250 ok
            C: DATA
            S: 354 go
            D: From: Me<me@example.com>
            D: To: you@example.com
            D: CC: Copy One <one@example.com>,two@example.com
            D: Subject: Hello
            D: *
            S: 250 queued
            C: QUIT
            S: 221 bye
        )",
                  TwoCopies(), "", "Connect;Success;"},
        ReplyCase{"Data451", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 250 ok
            C: RCPT TO:<you@example.com>
            S: 250 ok
            C: DATA
            S: 451 later
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "SendMail: 451 later\r\n", "Connect;"},
        ReplyCase{"Data554", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 250 ok
            C: RCPT TO:<you@example.com>
            S: 250 ok
            C: DATA
            S: 554 no
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "SendMail: 554 no\r\n", "Connect;"},
        ReplyCase{"EndOfData552", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 ok
            C: MAIL FROM:<me@example.com>
            S: 250 ok
            C: RCPT TO:<you@example.com>
            S: 250 ok
            C: DATA
            S: 354 go
            D: *
            S: 552 too big
            C: QUIT
            S: 221 bye
        )",
                  nullptr, "SendMail: 552 too big\r\n", "Connect;Failure;"},
        ReplyCase{"Quit339Accepted", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 reset
            C: MAIL FROM:<me@example.com>
            S: 250 sender ok
            C: RCPT TO:<you@example.com>
            S: 250 recipient ok
            C: DATA
            S: 354 go ahead
            D: *
            S: 250 queued
            C: QUIT
            S: 339 hm
        )",
                  nullptr, "", "Connect;Success;"},
        ReplyCase{"Quit340Fails", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
            C: RSET
            S: 250 reset
            C: MAIL FROM:<me@example.com>
            S: 250 sender ok
            C: RCPT TO:<you@example.com>
            S: 250 recipient ok
            C: DATA
            S: 354 go ahead
            D: *
            S: 250 queued
            C: QUIT
            S: 340 hm
        )",
                  nullptr, "Disconnect: 340 hm\r\n", "Connect;Success;"}),
    [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

// The whole transcript of one standard mail followed by QUIT.
const std::string kFull = kStandardCommands + StandardData() + "QUIT\r\n";

// RSET to the end of data with the given envelope lines, every reply accepting, as scenario
// lines.
std::string Envelope(const std::string& From, const std::vector<std::string>& Rcpts) {
    // Every reply accepts. One RCPT line is written per recipient in the order given, which must
    // match the client's To, CC, Bcc order or a strict server reports a mismatch.
    std::string s = "C: RSET\nS: 250 ok\nC: MAIL FROM:<" + From + ">\nS: 250 ok\n";
    for (const auto& r : Rcpts)
        s += "C: RCPT TO:<" + r + ">\nS: 250 ok\n";
    return s + "C: DATA\nS: 354 go\nD: *\nS: 250 queued\n";
}

// The server goes away instead of answering the end of data: an empty reply means a lost
// connection, never an accepted mail. (What QUIT meets afterwards depends on whether the close
// was noticed first: an empty reply or "not connected"; the socket is closed either way.)
TEST(SmtpDialogue, ServerClosingInsteadOfReplyingIsNoSuccess) {
    // The script stops with X where the end-of-data reply would be.
    FakeSmtpServer server(Scenario(kGreet + kHelo + R"(
        C: RSET
        S: 250 ok
        C: MAIL FROM:<me@example.com>
        S: 250 ok
        C: RCPT TO:<you@example.com>
        S: 250 ok
        C: DATA
        S: 354 go
        D: *
        X
    )"));
    TNMSMTP client;
    PointAt(client, server);
    FillMessage(client.PostMessage);
    bool succeeded = false;
    client.OnSuccess = [&](TObject*) { succeeded = true; };
    // Connect stays outside the try, so a connection failure fails the test outright instead of
    // being taken for the expected error.
    client.Connect();
    try {
        client.SendMail();
        // ADD_FAILURE lets the test go on, so the later checks still report.
        ADD_FAILURE() << "SendMail passed";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Connection closed by the server");
    }
    EXPECT_FALSE(succeeded);
    // The recipient is still there: ClearParams, on by default, clears recipients only after an
    // accepted mail.
    EXPECT_EQ(client.PostMessage.ToAddress.Count(), 1);
    // Depending on whether the close was noticed first, this Disconnect may raise. Only the closed
    // state that follows is checked.
    try {
        client.Disconnect();
    } catch (const ESockError&) {
    }
    EXPECT_FALSE(client.Connected);
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    // Only the prefix is compared, since what follows the data varies with when the close was
    // noticed.
    EXPECT_EQ(server.Transcript().substr(0, kStandardCommands.size() + StandardData().size()),
              kStandardCommands + StandardData());
}

TEST(SmtpDialogue, SeveralMailsOverOneConnection) {
    FakeSmtpServer server(Scenario(kGreet + kHelo + kMail + kMail + kQuit));
    std::vector<std::string> successes;
    {
        TNMSMTP client;
        PointAt(client, server);
        client.Connect();
        for (int i = 0; i < 2; ++i) {
            // The accepted first mail cleared the recipients, so FillMessage adds a single To
            // entry again. FillMessage also appends "hi" to the body, hence the Clear and re-Add
            // that follow.
            FillMessage(client.PostMessage); // the accepted first mail cleared the recipients
            client.PostMessage.Body.Clear();
            client.PostMessage.Body.Add("hi");
            // An edit of the first mail's header must not survive into the second.
            client.OnSendStart = [&client, i](TObject*) {
                // Edits FinalHeader for the first mail only. The expected second mail carries
                // "Subject: Hello", so each SendMail assembles the header afresh.
                if (i == 0) client.FinalHeader.SetValue("Subject", "Edited");
            };
            client.OnSuccess = [&](TObject*) {
                // Busy is already false when OnSuccess runs; both calls record "idle".
                successes.push_back(client.Busy ? "busy" : "idle");
            };
            client.SendMail();
        }
        client.Disconnect();
    }
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    std::string first = StandardData();
    // 14 is the length of "Subject: Hello".
    first.replace(first.find("Subject: Hello"), 14, "Subject: Edited");
    const std::string mail = "RSET\r\nMAIL FROM:<me@example.com>\r\nRCPT TO:<you@example.com>\r\n"
                             "DATA\r\n";
    EXPECT_EQ(server.Transcript(),
              "HELO me\r\n" + mail + first + mail + StandardData() + "QUIT\r\n");
    EXPECT_EQ(successes, (std::vector<std::string>{"idle", "idle"}));
}

TEST(SmtpDialogue, ClearParamsAfterAcceptedMailOnly) {
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear);
        FakeSmtpServer server(Scenario(
            kGreet + kHelo +
            Envelope("me@example.com", {"you@example.com", "cc@example.com", "bcc@example.com"}) +
            kQuit));
        TNMSMTP client;
        PointAt(client, server);
        client.ClearParams = clear;
        FillMessage(client.PostMessage);
        client.PostMessage.ToCarbonCopy.Add("cc@example.com");
        client.PostMessage.ToBlindCarbonCopy.Add("bcc@example.com");
        client.Connect();
        client.SendMail();
        client.Disconnect();
        const TPostMessage& m = client.PostMessage;
        // The three recipient lists together hold 3 entries. With ClearParams they are emptied
        // after acceptance; the body, subject and sender stay in both modes.
        EXPECT_EQ(m.ToAddress.Count() + m.ToCarbonCopy.Count() + m.ToBlindCarbonCopy.Count(),
                  clear ? 0 : 3);
        EXPECT_EQ(m.Body.Count(), 1);
        EXPECT_EQ(m.Subject, "Hello");
        EXPECT_EQ(m.FromAddress, "me@example.com");
        EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    }
    // A refused mail keeps everything, and OnSuccess is not called.
    FakeSmtpServer server(Scenario(kGreet + kHelo + R"(
        C: RSET
        S: 250 ok
        C: MAIL FROM:<me@example.com>
        S: 550 no
    )" + kQuit));
    TNMSMTP client;
    PointAt(client, server);
    FillMessage(client.PostMessage);
    bool succeeded = false;
    client.OnSuccess = [&](TObject*) { succeeded = true; };
    client.Connect();
    // A refused MAIL raises, clears Busy and keeps the recipient.
    EXPECT_THROW(client.SendMail(), Exception);
    EXPECT_FALSE(client.Busy);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(client.PostMessage.ToAddress.Count(), 1);
    client.Disconnect();
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

TEST(SmtpDialogue, BusyMakesSendMailAndExpandListNoOps) {
    FakeSmtpServer server(Scenario(kGreet + kHelo + kMail + kQuit));
    int nested = 0;
    std::vector<bool> busyAtConnect;
    {
        TNMSMTP client;
        PointAt(client, server);
        FillMessage(client.PostMessage);
        client.OnConnect = [&](TObject*) { busyAtConnect.push_back(client.Busy); };
        client.Connect();
        // Re-entered from inside a running SendMail, as a handler inside a wait could.
        client.OnSendStart = [&](TObject*) {
            client.SendMail();
            EXPECT_FALSE(client.ExpandList("list"));
            ++nested;
        };
        client.SendMail();
        EXPECT_FALSE(client.Busy);
        // Set from outside: nothing is sent and nothing is raised.
        client.Busy = true;
        // With Busy set from outside, SendMail and ExpandList neither send nor raise, and Busy
        // stays set.
        client.SendMail();
        EXPECT_FALSE(client.ExpandList("list"));
        EXPECT_TRUE(client.Busy);
        client.Busy = false;
        client.Disconnect();
    }
    EXPECT_EQ(nested, 1);
    // Recorded once, as false: Busy is cleared by the time OnConnect runs.
    EXPECT_EQ(busyAtConnect, std::vector<bool>{false}); // OnConnect runs after Busy is cleared
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    EXPECT_EQ(server.Transcript(), kFull);
}

// Busy is not touched by Connect, whether the greeting is accepted or refused.
TEST(SmtpDialogue, ConnectLeavesBusyAsFound) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        // The failing script refuses the greeting, after which the client still sends QUIT.
        FakeSmtpServer server(Scenario(failing ? "S: 554 no\n" + kQuit : kGreet + kHelo + kQuit));
        TNMSMTP client;
        PointAt(client, server);
        client.Busy = true;
        if (failing)
            EXPECT_THROW(client.Connect(), Exception);
        else
            client.Connect();
        EXPECT_TRUE(client.Busy);
        client.Busy = false;
        if (!failing) client.Disconnect();
        EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    }
}

// VRFY returns true for 250 and 251 and false for 252. EXPN returns true for a multiline 250 and
// false for 550.
TEST(SmtpDialogue, VerifyAndExpandList) {
    FakeSmtpServer server(Scenario(kGreet + kHelo + R"(
        C: VRFY a
        S: 250 a@x
        C: VRFY b
        S: 251 forwarded
        C: VRFY c
        S: 252 cannot
        C: EXPN list
        S: 250-one@x
        S: 250-two@x
        S: 250 three@x
        C: EXPN nope
        S: 550 no such list
        C: VRFY d
        S: 250 still in step
    )" + kQuit));
    std::vector<std::string> returned;
    {
        TNMSMTP client;
        PointAt(client, server);
        client.OnMailListReturn = [&](const std::string& a) { returned.push_back(a); };
        client.Connect();
        EXPECT_TRUE(client.Verify("a"));
        EXPECT_TRUE(client.Verify("b"));
        EXPECT_FALSE(client.Verify("c"));
        EXPECT_TRUE(client.ExpandList("list"));
        EXPECT_FALSE(client.Busy);
        EXPECT_FALSE(client.ExpandList("nope"));
        // The continuation lines of EXPN were read: the next reply belongs to the next command.
        EXPECT_TRUE(client.Verify("d"));
        // LastReply keeps the whole final reply line with its code and CRLF.
        EXPECT_EQ(client.LastReply, "250 still in step\r\n");
        client.Disconnect();
    }
    // The test expects OnMailListReturn to be called once, with the first EXPN line as received,
    // code and CRLF included.
    EXPECT_EQ(returned, std::vector<std::string>{"250-one@x\r\n"});
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

// Without a connection SendMail still assembles the header, then raises a plain Exception rather
// than an ESockError.
TEST(SmtpDialogue, NotConnectedFailsAfterAssembly) {
    TNMSMTP client;
    FillMessage(client.PostMessage);
    try {
        client.SendMail();
        FAIL() << "no exception";
    } catch (const ESockError&) {
        FAIL() << "Not Connected is a plain Exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Not Connected");
    }
    EXPECT_FALSE(client.Busy);
    // Six lines: From, To, Subject, X-Mailer, Mime-Version and Content-Type, as in StandardData.
    EXPECT_EQ(client.FinalHeader.Count(), 6); // assembled all the same
    EXPECT_THROW(client.Verify("x"), Exception);
}

// A CR, LF or NUL that would land inside a command line is refused before that command, and
// nothing of the mail transaction reaches the server.
struct RefusalCase {
    const char* name;
    std::string session; // the whole session, strict; empty: the client never connects
    Setup setup;
    // "none" would mean nothing was refused, so no row uses it.
    std::string phase;    // where EValueRefused comes out
    std::string mentions; // the field the message names
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SmtpRefusals : public ::testing::TestWithParam<RefusalCase> {};

// The 300 ms accept limit keeps rows in which the client never connects short.
TEST_P(SmtpRefusals, NeverSendTheValue) {
    const RefusalCase& c = GetParam();
    FakeSmtpServer server(Scenario(c.session),
                          {.accept = std::chrono::milliseconds(300), .strict = true});
    std::string events;
    std::string phase = "Connect";
    bool refused = false;
    {
        TNMSMTP client;
        PointAt(client, server);
        FillMessage(client.PostMessage);
        c.setup(client, events);
        try {
            client.Connect();
            phase = "SendMail";
            client.SendMail();
            phase = "Verify";
            // The argument itself holds CRLF, so any row that gets this far must be refused here.
            client.Verify("x\r\nRSET");
            phase = "none";
        } catch (const EValueRefused& e) {
            refused = true;
            EXPECT_NE(e.Message().find(c.mentions), std::string::npos) << e.Message();
            // The explicit length of 3 keeps the NUL in the set. The refusal message must not
            // itself carry CR, LF or NUL.
            EXPECT_EQ(e.Message().find_first_of(std::string("\r\n\0", 3)), std::string::npos);
        }
        EXPECT_FALSE(client.Busy);
        // A refusal inside Connect leaves no connection, so Disconnect is called only when one
        // exists.
        if (client.Connected) client.Disconnect();
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(phase, c.phase);
    // An empty session means the client never connected, so the server received nothing.
    if (c.session.empty())
        EXPECT_EQ(server.Transcript(), "");
    else
        EXPECT_TRUE(server.ScriptDone()) << server.Problems() << server.Transcript();
}

// Adapts a setup that ignores events. F is copied into the returned function.
Setup Set(std::function<void(TNMSMTP&)> F) {
    return [F](TNMSMTP& c, std::string&) { F(c); };
}

// The rows built on kNoMail expect QUIT right after HELO with no RSET, so every field is checked
// before the transaction's first command. The check also runs after OnSendStart and covers later
// recipients. VerifyName lets the standard mail through and expects the refusal at VRFY.
INSTANTIATE_TEST_SUITE_P(
    Table, SmtpRefusals,
    ::testing::Values(
        // Refused before a connection is even opened.
        RefusalCase{"HeloName", "", Set([](TNMSMTP& c) { c.UserID = "me\r\nMAIL FROM:<x>"; }),
                    "Connect", "UserID"},
        RefusalCase{"HeloNameFromRetryHandler", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 550 who
            C: QUIT
            S: 221 bye
        )",
                    Set([](TNMSMTP& c) {
                        c.OnAuthenticationFailed = [&c](bool& handled) {
                            // The length of 4 keeps the NUL inside the string.
                            c.UserID = std::string("me\0x", 4);
                            handled = true;
                        };
                    }),
                    "Connect", "UserID"},
        RefusalCase{"Sender", kNoMail,
                    Set([](TNMSMTP& c) { c.PostMessage.FromAddress = "me@example.com\r\nRSET"; }),
                    "SendMail", "FromAddress"},
        RefusalCase{"SenderFromSendStartHandler", kNoMail, Set([](TNMSMTP& c) {
                        c.OnSendStart = [&c](TObject*) { c.PostMessage.FromAddress += "\n"; };
                    }),
                    "SendMail", "FromAddress"},
        RefusalCase{"LaterRecipientInBcc", kNoMail, Set([](TNMSMTP& c) {
                        c.PostMessage.ToBlindCarbonCopy.Add("Keep <keep\r\nDATA@example.com>");
                    }),
                    "SendMail", "ToBlindCarbonCopy"},
        RefusalCase{"NulInCopyAddress", kNoMail, Set([](TNMSMTP& c) {
                        // 15 counts the embedded NUL, so the string is not cut at it.
                        c.PostMessage.ToCarbonCopy.Add(std::string("cc@exa\0mple.com", 15));
                    }),
                    "SendMail", "ToCarbonCopy"},
        // Outside the address the entry still goes whole into the To header line.
        RefusalCase{"LineBreakInDisplayName", kNoMail, Set([](TNMSMTP& c) {
                        c.PostMessage.ToAddress.Clear();
                        c.PostMessage.ToAddress.Add("You\r\n.\r\n <you@example.com>");
                    }),
                    "SendMail", "ToAddress"},
        // Nothing may end the "<...>" early and add parameters to the command.
        RefusalCase{"ParametersAfterRecipient", kNoMail, Set([](TNMSMTP& c) {
                        c.PostMessage.ToAddress.Clear();
                        c.PostMessage.ToAddress.Add("a@example.com> NOTIFY=NEVER ORCPT=rfc822;x@y");
                    }),
                    "SendMail", "ToAddress"},
        RefusalCase{"ParametersAfterSender", kNoMail,
                    Set([](TNMSMTP& c) { c.PostMessage.FromAddress = "f@x> SIZE=1"; }), "SendMail",
                    "FromAddress"},
        RefusalCase{"BlankInBccAddress", kNoMail,
                    Set([](TNMSMTP& c) { c.PostMessage.ToBlindCarbonCopy.Add("Keep <a b@x>"); }),
                    "SendMail", "ToBlindCarbonCopy"},
        RefusalCase{"VerifyName", R"(
            S: 220 fake ESMTP
            C: HELO me
            S: 250 fake
        )" + kStandardMail,
                    Set([](TNMSMTP&) {}), "Verify", "VRFY"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// The rows show the rules. Nothing is trimmed. Angle brackets win over a colon, and an unclosed
// "<" still yields what follows it. A prefix up to a colon is dropped, and "a:b:c" yields "b".
// Colons inside a bracketed address literal stay part of the address.
TEST(SmtpAddress, ExtractAddress) {
    struct Row {
        std::string entry, address;
    };
    const Row extract[] = {
        {"you@example.com", "you@example.com"},
        {"You There <you@example.com>", "you@example.com"},
        {"SMTP:you@example.com", "you@example.com"},
        {"SMTP: you@example.com", " you@example.com"}, // nothing is trimmed
        {"<you@example.com> trailing", "you@example.com"},
        {"x <a:b@example.com>", "a:b@example.com"}, // angle brackets win over a colon
        {"open <you@example.com", "you@example.com"},
        {"", ""},
        {"<>", ""},
        {"prefix:", ""},
        {"a:b:c", "b"},
        {"a:b@example.com", "b@example.com"},
        // A colon inside an address literal is part of the address.
        {"taro@[IPv6:2001:db8::1]", "taro@[IPv6:2001:db8::1]"},
        {"SMTP:taro@[IPv6:2001:db8::1]", "taro@[IPv6:2001:db8::1]"},
        {"Taro <taro@[IPv6:2001:db8::1]>", "taro@[IPv6:2001:db8::1]"},
        {"Taro <>", ""},
    };
    // A client that has never connected is enough, since ExtractAddress works on the text alone.
    TNMSMTP client;
    for (const Row& r : extract)
        EXPECT_EQ(client.ExtractAddress(r.entry), r.address) << r.entry;
}

} // namespace
} // namespace quillo::test
