// EHLO, STARTTLS and AUTH against a scripted server: the exact words on the wire and what
// each refusal raises. Login without TLS is allowed here only because the server is loopback.
#include "SmtpTestUtil.h"
#include "net/TlsChannel.h"
#include "platform/Base64.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace quillo::test {
namespace {

// Keywords and mechanism names come in mixed case ("starttls", "Auth plain LOGIN xoauth2",
// "pipelining"). The test expects the flags and Offers to match them whatever case either side
// uses, and SIZE to carry its number.
TEST(EhloReply, KeywordsWithoutRegardToCase) {
    // ParseEhloReply takes the reply lines with their CR LF: each "250-" continuation, then the
    // final "250 " line.
    const TEhloReply r = ParseEhloReply(
        {"250-mail.example greets you\r\n", "250-starttls\r\n", "250-Auth plain LOGIN xoauth2\r\n",
         "250-SIZE 35882577\r\n", "250-pipelining\r\n", "250 HELP\r\n"});
    EXPECT_TRUE(r.StartTls);
    EXPECT_TRUE(r.Pipelining);
    // Offers is asked in a case different from the offer ("PLAIN" against "plain", "login" against
    // "LOGIN"), and a mechanism that was never listed, CRAM-MD5, is refused.
    EXPECT_TRUE(r.Offers("PLAIN"));
    EXPECT_TRUE(r.Offers("login"));
    EXPECT_TRUE(r.Offers("XOAUTH2"));
    EXPECT_FALSE(r.Offers("CRAM-MD5"));
    EXPECT_EQ(r.Size, 35882577);

    // The greeting line is the server's name, never a keyword; old servers write AUTH=.
    const TEhloReply o = ParseEhloReply({"250-STARTTLS\r\n", "250-AUTH=LOGIN\r\n", "250 SIZE\r\n"});
    EXPECT_FALSE(o.StartTls);
    EXPECT_FALSE(o.Pipelining);
    EXPECT_TRUE(o.Offers("LOGIN"));
    // A bare SIZE keyword with no number gives 0, while a reply with no SIZE line at all gives -1,
    // so "offered without a limit" and "not offered" stay apart.
    EXPECT_EQ(o.Size, 0);
    EXPECT_EQ(ParseEhloReply({"250 only.the.name\r\n"}).Size, -1);
}

// What one submission run left behind: the client's exception, sorted into a kind, and the fake
// server's view of the session. The server side is read only after the client has gone.
struct Result {
    std::string error;
    std::string kind; // "not offered", "auth CODE" or empty
    // The raw bytes the server received from the client, CR LF included, e.g. "EHLO
    // client.example\r\n".
    std::string transcript;
    bool scriptDone = false;
    // The server's newline-separated mismatch reports; printed when scriptDone is false, since
    // ScriptDone is false whenever this is not empty.
    std::string problems;
    bool connected = false;
};

// Runs one client session against a FakeSmtpServer that follows ServerScript. With Strict, the
// server reports any client bytes still unread when it is about to act. The client lives in an
// inner scope, so its connection is gone before Transcript, ScriptDone and Problems join the
// server thread, whose drain otherwise waits for the client to close or for its drain limit.
Result Submit(Script ServerScript, TSubmission Submission, bool Strict = true) {
    FakeSmtpServer server(std::move(ServerScript), {.strict = Strict});
    Result r;
    {
        TNMSMTP client;
        PointAt(client, server);
        client.Submission = std::move(Submission);
        try {
            client.Connect();
            // Read before Disconnect, so it records the state Connect left.
            r.connected = client.Connected;
            client.Disconnect();
        } catch (const ENotOffered& e) {
            r.error = e.Message();
            r.kind = "not offered";
        } catch (const EAuthRefused& e) {
            r.error = e.Message();
            // The server's reply code goes into kind, e.g. "auth 535" for a refused password or
            // "auth 454" for a temporary failure.
            r.kind = "auth " + std::to_string(e.Code);
        } catch (const Exception& e) {
            r.error = e.Message();
        }
    }
    // Each of these calls joins the server thread, so they report the finished script.
    r.transcript = server.Transcript();
    r.scriptDone = server.ScriptDone();
    r.problems = server.Problems();
    return r;
}

// A submission with a fixed login and, by default, a non-ASCII password. The password's UTF-8
// bytes must reach the wire base64-encoded unchanged.
TSubmission Login(TAuthMechanism Mechanism, std::string Password = "pässwörd") {
    TSubmission s;
    s.HeloName = "client.example";
    s.Auth = Mechanism;
    s.Login = "taro";
    s.Password = TSecret(std::move(Password));
    return s;
}

// A plain EHLO session with no TLS and no Auth set: after the 250 reply the client is expected to
// send only QUIT. A SIZE keyword in the reply does not change the dialogue.
TEST(Submission, EhloGreetingWithoutTlsOrLogin) {
    TSubmission s;
    s.Ehlo = true;
    s.HeloName = "client.example";
    const Result r = Submit(Scenario(R"(
        S: 220 fake ESMTP
        C: EHLO client.example
        S: 250-fake
        S: 250 SIZE 1000
        C: QUIT
        S: 221 bye
    )"),
                            s);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.scriptDone) << r.problems;
}

// After a 502 to EHLO, the client is expected to try HELO exactly once and then carry on to QUIT
// without an error.
TEST(Submission, RefusedEhloFallsBackToHeloOnce) {
    TSubmission s;
    s.Ehlo = true;
    s.HeloName = "client.example";
    Result r = Submit(Scenario(R"(
        S: 220 old ESMTP
        C: EHLO client.example
        S: 502 command not implemented
        C: HELO me
        S: 250 old
        C: QUIT
        S: 221 bye
    )"),
                      s);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.scriptDone) << r.problems;

    // With a login asked for, there is nothing to fall back to.
    r = Submit(Scenario(R"(
        S: 220 old ESMTP
        C: EHLO client.example
        S: 502 command not implemented
        C: QUIT
        S: 221 bye
    )"),
               Login(TAuthMechanism::Plain));
    EXPECT_EQ(r.error, "502 command not implemented");
    EXPECT_TRUE(r.scriptDone) << r.problems;
}

// StartTls was asked for, but the EHLO reply offers only AUTH. The test expects ENotOffered, and
// the transcript must hold nothing after EHLO: no QUIT and no AUTH are sent in plain text.
TEST(Submission, MissingStartTlsClosesWithoutAnotherPlainWord) {
    TSubmission s = Login(TAuthMechanism::Plain);
    s.Tls = TTlsMode::StartTls;
    const Result r = Submit(Scenario(R"(
        S: 220 fake ESMTP
        C: EHLO client.example
        S: 250-fake
        S: 250 AUTH PLAIN LOGIN
    )"),
                            s);
    EXPECT_EQ(r.kind, "not offered");
    // Exact equality: the EHLO line must be the only thing the client wrote.
    EXPECT_EQ(r.transcript, "EHLO client.example\r\n");
    EXPECT_TRUE(r.scriptDone) << r.problems;
}

TEST(Submission, StartTlsRefusedOrPlainGarbageInsteadOfTls) {
    TSubmission s = Login(TAuthMechanism::Plain);
    s.Tls = TTlsMode::StartTls;
    s.TlsVerify = false;
    Result r = Submit(Scenario(R"(
        S: 220 fake ESMTP
        C: EHLO client.example
        S: 250-fake
        S: 250 STARTTLS
        C: STARTTLS
        S: 454 TLS not available now
    )"),
                      s);
    // The server's 454 reply text becomes the error, and the transcript stops at STARTTLS, so no
    // login was tried without TLS.
    EXPECT_EQ(r.error, "454 TLS not available now");
    EXPECT_EQ(r.transcript, "EHLO client.example\r\nSTARTTLS\r\n");

    // A server that goes on in plain text after saying yes: the handshake fails for good.
    r = Submit(Scenario(R"(
        S: 220 fake ESMTP
        C: EHLO client.example
        S: 250-fake
        S: 250 STARTTLS
        C: STARTTLS
        S: 220 go ahead
        C: *
        S: 500 what is this
    )"),
               s, false);
    // Strict is off because "C: *" consumes the client's handshake bytes only up to the first
    // newline. In strict mode the rest would be reported as unscripted before the 500 goes out.
    EXPECT_NE(r.error.find("TLS handshake failed"), std::string::npos) << r.error;
}

// For each case the EHLO reply ends with the offer line, the exact AUTH dialogue follows, then
// QUIT. Auto is expected to choose PLAIN when both PLAIN and LOGIN are offered, in either order,
// and LOGIN when PLAIN is absent.
TEST(Submission, LoginExchanges) {
    struct Case {
        const char* name;
        TAuthMechanism mechanism;
        // The text after "250 " on the last EHLO reply line.
        const char* offer;
        // Starts with a newline, so it ends the offer line when appended to it.
        const char* dialogue;
    };
    // "taro" and "pässwörd" (UTF-8) in base64: dGFybw==, cMOkc3N3w7ZyZA==.
    const Case cases[] = {
        {"plain", TAuthMechanism::Plain, "AUTH PLAIN LOGIN", R"(
            C: AUTH PLAIN AHRhcm8AcMOkc3N3w7ZyZA==
            S: 235 2.7.0 ok)"},
        {"login", TAuthMechanism::Login, "AUTH LOGIN", R"(
            C: AUTH LOGIN
            S: 334 VXNlcm5hbWU6
            C: dGFybw==
            S: 334 UGFzc3dvcmQ6
            C: cMOkc3N3w7ZyZA==
            S: 235 2.7.0 ok)"},
        {"auto takes PLAIN", TAuthMechanism::Auto, "AUTH LOGIN PLAIN", R"(
            C: AUTH PLAIN AHRhcm8AcMOkc3N3w7ZyZA==
            S: 235 2.7.0 ok)"},
        {"auto takes LOGIN", TAuthMechanism::Auto, "AUTH CRAM-MD5 LOGIN", R"(
            C: AUTH LOGIN
            S: 334 VXNlcm5hbWU6
            C: dGFybw==
            S: 334 UGFzc3dvcmQ6
            C: cMOkc3N3w7ZyZA==
            S: 235 2.7.0 ok)"},
        // user=taro^Aauth=Bearer pässwörd^A^A
        {"xoauth2", TAuthMechanism::XOAuth2, "AUTH XOAUTH2", R"(
            C: AUTH XOAUTH2 dXNlcj10YXJvAWF1dGg9QmVhcmVyIHDDpHNzd8O2cmQBAQ==
            S: 235 2.7.0 ok)"},
    };
    // PLAIN sends its response on the AUTH line itself. LOGIN answers each 334 challenge on its
    // own line. XOAUTH2 sends one base64 string on the AUTH line.
    for (const Case& c : cases) {
        const Result r = Submit(Scenario(std::string("S: 220 fake ESMTP\nC: EHLO client.example\n"
                                                     "S: 250-fake\nS: 250 ") +
                                         c.offer + c.dialogue + "\nC: QUIT\nS: 221 bye\n"),
                                Login(c.mechanism));
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_TRUE(r.connected) << c.name;
        // A wrong byte anywhere in the encoded lines shows up as an "expected ..., got ..." entry
        // in problems.
        EXPECT_TRUE(r.scriptDone) << c.name << "\n" << r.problems;
    }
}

// "C: *" accepts whatever AUTH line the client writes, because the refusal is what is under test,
// not the encoding. Cases with an empty dialogue expect the client to go from the EHLO reply
// straight to QUIT.
TEST(Submission, LoginRefusals) {
    struct Case {
        const char* name;
        TAuthMechanism mechanism;
        const char* offer;
        const char* dialogue;
        const char* kind;
    };
    // In the XOAUTH2 case, the bare "C:" line expects the client to answer the error challenge
    // with CR LF alone.
    const Case cases[] = {
        {"wrong password", TAuthMechanism::Plain, "AUTH PLAIN", R"(
            C: *
            S: 535 5.7.8 credentials invalid)",
         "auth 535"},
        {"try later", TAuthMechanism::Plain, "AUTH PLAIN", R"(
            C: *
            S: 454 4.7.0 temporary failure)",
         "auth 454"},
        // The token was refused: the JSON error comes as a challenge, an empty line ends it.
        {"xoauth2 error challenge", TAuthMechanism::XOAuth2, "AUTH XOAUTH2", R"(
            C: *
            S: 334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=
            C:
            S: 535 5.7.8 Username and Password not accepted)",
         "auth 535"},
        {"mechanism not offered", TAuthMechanism::XOAuth2, "AUTH PLAIN LOGIN", "", "not offered"},
        {"auto finds nothing", TAuthMechanism::Auto, "AUTH CRAM-MD5", "", "not offered"},
        {"no AUTH at all", TAuthMechanism::Login, "SIZE 100", "", "not offered"},
    };
    for (const Case& c : cases) {
        const Result r = Submit(Scenario(std::string("S: 220 fake ESMTP\nC: EHLO client.example\n"
                                                     "S: 250-fake\nS: 250 ") +
                                         c.offer + c.dialogue + "\nC: QUIT\nS: 221 bye\n"),
                                Login(c.mechanism));
        // Matching kind checks both the exception type and the kept reply code; the message is
        // printed on failure.
        EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.error;
        EXPECT_TRUE(r.scriptDone) << c.name << "\n" << r.problems;
    }
}

TEST(Submission, LongInitialResponseGoesAloneAfter334) {
    struct Case {
        const char* name;
        TAuthMechanism mechanism;
        std::size_t secretLength;
        bool alone; // AUTH <mechanism> alone, the response on its own line
    };
    // With the login "taro", a 9198-byte password makes a PLAIN line of 12285 octets with its
    // CR LF, 9201 bytes one of 12289. A 50 KB token is beyond what one Write could send.
    const Case cases[] = {
        {"plain at the limit", TAuthMechanism::Plain, 9198, false},
        {"plain beyond it", TAuthMechanism::Plain, 9201, true},
        {"50 KB token", TAuthMechanism::XOAuth2, 50 * 1024, true},
    };
    for (const Case& c : cases) {
        // A run of 'k' bytes, so the encoded length depends only on secretLength.
        const std::string secret(c.secretLength, 'k');
        // The PLAIN string is given a length of 6 because its leading and trailing NULs would end
        // a char* constructor early. The XOAUTH2 string separates its fields with 0x01 and ends
        // with two of them.
        const std::string raw = c.mechanism == TAuthMechanism::Plain
                                    ? std::string("\0taro\0", 6) + secret
                                    : "user=taro\x01"
                                      "auth=Bearer " +
                                          secret + "\x01\x01";
        std::string response;
        // Appends the encoding of raw to response.
        AppendBase64(raw, response);
        const std::string command =
            c.mechanism == TAuthMechanism::Plain ? "AUTH PLAIN" : "AUTH XOAUTH2";
        // When alone, the client is expected to send the bare command, wait for a bare "334", and
        // send the response as its own line. Otherwise the response follows the command after one
        // space.
        const std::string dialogue = c.alone ? "C: " + command + "\nS: 334\nC: " + response + "\n"
                                             : "C: " + command + " " + response + "\n";
        const Result r = Submit(Scenario("S: 220 fake ESMTP\nC: EHLO client.example\n"
                                         "S: 250-fake\nS: 250 AUTH PLAIN XOAUTH2\n" +
                                         dialogue + "S: 235 2.7.0 ok\nC: QUIT\nS: 221 bye\n"),
                                Login(c.mechanism, secret));
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_TRUE(r.scriptDone) << c.name << "\n" << r.problems;
        // Finds the longest CR LF-ended line the client wrote, counting the CR LF as the octet
        // counts above do. A trailing fragment without CR LF fails the ASSERT.
        std::size_t longest = 0;
        for (std::size_t at = 0; at < r.transcript.size();) {
            const std::size_t end = r.transcript.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << c.name;
            longest = std::max(longest, end + 2 - at);
            at = end + 2;
        }
        // Only checked when the response shares the AUTH line. A response on its own line may be
        // far longer: the 50 KB token encodes 51224 raw bytes to 68300 characters.
        if (!c.alone) {
            EXPECT_LE(longest, AuthLineLimit) << c.name;
        }
    }
}

// The client uses implicit TLS against a server that accepts and never speaks. The test expects a
// non-permanent ETlsError with the time-out message, well before the server's pause ends.
TEST(Submission, HandshakeTimeOutIsNotPermanent) {
    // A server that accepts and never answers the handshake.
    TSubmission s;
    s.Tls = TTlsMode::Implicit;
    // The Pause step keeps the server silent after accept. The server's destructor wakes it
    // through its stop pipe, so the test does not wait out the 3000 ms.
    FakeSmtpServer server({Pause(3000)});
    TNMSMTP client;
    PointAt(client, server);
    client.TimeOut = 300;
    client.Submission = s;
    // Timing shows the client gave up on its own TimeOut of 300 rather than on the server's 3000
    // ms pause.
    const auto start = std::chrono::steady_clock::now();
    try {
        client.Connect();
        // Reached only if Connect returned without throwing.
        FAIL() << "connected";
    } catch (const ETlsError& e) {
        EXPECT_FALSE(e.Permanent()) << e.Message();
        EXPECT_EQ(e.Message(), "TLS handshake timed out");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(client.Connected);
}

// RFC 1870: MAIL FROM declares the exact size of what follows DATA when EHLO offered SIZE,
// and a mail over the announced limit is refused before MAIL FROM instead of being uploaded
// to meet a 552. The HELO dialogue stays as it was.
TEST(Submission, SizeDeclaredOrRefusedBeforeMailFrom) {
    const std::int64_t size = static_cast<std::int64_t>(StandardData().size()) - 3; // no "."
    const std::string n = std::to_string(size);
    struct Row {
        const char* name;
        bool ehlo;
        std::string offer;    // the EHLO reply's last line
        std::string mailFrom; // empty: refused before MAIL FROM
    };
    // "exactly the limit" passes because the limit equals the size. "one byte over" announces size
    // - 1 and must be refused. Rows without SIZE, or using HELO, send MAIL FROM with no SIZE
    // parameter.
    const Row rows[] = {
        {"offered with room", true, "250 SIZE 1000", "MAIL FROM:<me@example.com> SIZE=" + n},
        {"offered without a limit", true, "250 SIZE", "MAIL FROM:<me@example.com> SIZE=" + n},
        {"exactly the limit", true, "250 SIZE " + n, "MAIL FROM:<me@example.com> SIZE=" + n},
        {"one byte over", true, "250 SIZE " + std::to_string(size - 1), ""},
        {"not offered", true, "250 HELP", "MAIL FROM:<me@example.com>"},
        {"HELO", false, "", "MAIL FROM:<me@example.com>"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // EHLO rows end the reply with the row's offer line. The HELO row uses the shared HELO
        // exchange instead.
        const std::string greeting =
            r.ehlo ? kGreet + "C: EHLO client.example\nS: 250-fake\nS: " + r.offer + "\n"
                   : kGreet + kHelo;
        // A refused row scripts nothing between the greeting and QUIT, so under strict mode any
        // MAIL FROM, RSET or DATA would show up as a problem. Accepted rows expect RSET before
        // MAIL FROM and any DATA block.
        const std::string mail = r.mailFrom.empty() ? std::string()
                                                    : "C: RSET\nS: 250 reset\nC: " + r.mailFrom +
                                                          "\nS: 250 sender ok\n"
                                                          "C: RCPT TO:<you@example.com>\n"
                                                          "S: 250 recipient ok\n"
                                                          "C: DATA\nS: 354 go ahead\nD: *\n"
                                                          "S: 250 queued\n";
        FakeSmtpServer server(Scenario(greeting + mail + kQuit), {.strict = true});
        std::string error;
        {
            TNMSMTP client;
            PointAt(client, server);
            client.Submission.Ehlo = r.ehlo;
            client.Submission.HeloName = "client.example";
            FillMessage(client.PostMessage);
            // Connect is outside the try, so an exception from it fails the test instead of being
            // taken as a SIZE refusal.
            client.Connect();
            try {
                client.SendMail();
                // DataSize must equal the number declared in SIZE=.
                EXPECT_EQ(client.DataSize(), size);
            } catch (const ETooLarge& e) {
                error = e.Message();
            }
            client.Disconnect();
        }
        EXPECT_TRUE(server.ScriptDone()) << server.Problems();
        // Worked: for a mail of n bytes against "250 SIZE" with n - 1, the message is "The mail is
        // n bytes; the server takes at most n-1 (SIZE)".
        EXPECT_EQ(error, r.mailFrom.empty()
                             ? "The mail is " + n + " bytes; the server takes at most " +
                                   std::to_string(size - 1) + " (SIZE)"
                             : "");
        if (!r.mailFrom.empty()) {
            // Lines holds each consumed client line and the DATA block with its terminator, as
            // received. The find looks for one entry equal to StandardData().
            const std::vector<std::string> lines = server.Lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), StandardData()), lines.end());
        }
    }
}

} // namespace
} // namespace quillo::test
