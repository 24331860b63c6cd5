// What a run does when the server fails it at each step of the dialogue: the server closes,
// resets, stalls, refuses for now, refuses for good (in one line or several), answers with
// something that is not a reply, or floods continuation lines. Every row ends (no wait without
// an end), exits with the status a script can act on, logs the designed text and says why on
// stderr; a refused transaction on a live connection is closed with QUIT.
#include "Program.h"
#include "support/FakeSmtpServer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace quillo {
namespace {

using namespace quillo::test;

enum class Phase { Greeting, Helo, Rset, Mail, Rcpt, Data, BodySmall, BodyLarge, EndOfData, Quit };
enum class Fault {
    Close,
    Reset,
    Stall,
    Temporary,
    Permanent,
    MultiLine,
    Malformed,
    Flood,
    Success
};

const char* Name(Phase P) {
    switch (P) {
    case Phase::Greeting:
        return "Greeting";
    case Phase::Helo:
        return "Helo";
    case Phase::Rset:
        return "Rset";
    case Phase::Mail:
        return "Mail";
    case Phase::Rcpt:
        return "Rcpt";
    case Phase::Data:
        return "Data";
    case Phase::BodySmall:
        return "BodySmall";
    case Phase::BodyLarge:
        return "BodyLarge";
    case Phase::EndOfData:
        return "EndOfData";
    case Phase::Quit:
        return "Quit";
    }
    return "";
}

const char* Name(Fault F) {
    switch (F) {
    case Fault::Close:
        return "Close";
    case Fault::Reset:
        return "Reset";
    case Fault::Stall:
        return "Stall";
    case Fault::Temporary:
        return "4xx";
    case Fault::Permanent:
        return "5xx";
    case Fault::MultiLine:
        return "MultiLine5xx";
    case Fault::Malformed:
        return "Malformed";
    case Fault::Flood:
        return "Flood";
    case Fault::Success:
        return "2xx";
    }
    return "";
}

// The dialogue up to the moment the fault strikes.
std::string Before(Phase P) {
    std::string s;
    if (P == Phase::Greeting) return s;
    s += "S: 220 fake.example ESMTP\nC: HELO client.example\n";
    if (P == Phase::Helo) return s;
    s += "S: 250 hello\nC: RSET\n";
    if (P == Phase::Rset) return s;
    s += "S: 250 reset\nC: MAIL FROM:<taro@example.com>\n";
    if (P == Phase::Mail) return s;
    s += "S: 250 sender ok\nC: RCPT TO:<to@example.com>\n";
    if (P == Phase::Rcpt) return s;
    s += "S: 250 recipient ok\nC: DATA\n";
    if (P == Phase::Data) return s;
    // Mid-body: the server has read the first lines of the header.
    if (P == Phase::BodySmall || P == Phase::BodyLarge) return s + "S: 354 go ahead\nC: *\nC: *\n";
    s += "S: 354 go ahead\nD: *\n";
    if (P == Phase::EndOfData) return s;
    return s + "S: 250 queued\nC: QUIT\n";
}

std::string FaultText(Phase P, Fault F) {
    const bool greeting = P == Phase::Greeting;
    switch (F) {
    case Fault::Close:
        return "X\n";
    case Fault::Reset:
        return "R\n";
    case Fault::Stall:
        return "W: 2500\n";
    case Fault::Temporary:
        return greeting ? "S: 421 4.3.2 busy\n" : "S: 451 4.3.0 try later\n";
    case Fault::Permanent:
        return "S: 554 5.7.1 refused\n";
    case Fault::MultiLine:
        return "S: 554-5.7.1 refused\nS: 554 5.7.1 see the policy\n";
    case Fault::Malformed:
        return "S: hello\n";
    case Fault::Success:
        return "S: 250 fine\n";
    case Fault::Flood: {
        std::string s;
        const std::string code = greeting ? "220" : "250";
        for (int i = 0; i < 1500; ++i)
            s += "S: " + code + "-flood\n";
        return s;
    }
    }
    return "";
}

// What the client must send after the fault, besides nothing at all.
enum class Then { Nothing, Quit, RsetQuit };

struct Row {
    Phase phase;
    Fault fault;
    int status;
    const char* log;    // the designed text at the end of the log line; empty: no log line
    const char* reason; // a part of the one stderr line
    Then then;          // a refused transaction on a live connection is reset and closed
};

void PrintTo(const Row& R, std::ostream* Os) {
    *Os << Name(R.phase) << " " << Name(R.fault);
}

std::string RowName(const ::testing::TestParamInfo<Row>& I) {
    return std::string(Name(I.param.phase)) + "_" + Name(I.param.fault);
}

// Every phase against every fault. Refused for good is 69 (67 for a recipient), for now 75;
// a lost, reset or silent connection 75; at QUIT the mail was accepted, so anything but a
// close is 76 and a close is no failure. A server that refused is still there to be told
// QUIT; one that closed, reset or went silent is not, nor one that answers mid-body.
const char* const kMayHaveIt = "送信失敗(本文送信後に応答なし: 届いている可能性あり)";

const Row kRows[] = {
    {Phase::Greeting, Fault::Close, 75, "接続失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Greeting, Fault::Reset, 75, "接続失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Greeting, Fault::Stall, 75, "接続失敗", "within 1 s", Then::Nothing},
    {Phase::Greeting, Fault::Temporary, 75, "接続失敗", "421 4.3.2 busy", Then::Quit},
    {Phase::Greeting, Fault::Permanent, 69, "接続失敗", "554 5.7.1 refused", Then::Quit},
    {Phase::Greeting, Fault::MultiLine, 69, "接続失敗", "554 5.7.1 see the policy", Then::Quit},
    {Phase::Greeting, Fault::Malformed, 69, "接続失敗", "not an SMTP reply: \"hello\"", Then::Quit},
    {Phase::Greeting, Fault::Flood, 69, "接続失敗", "beyond 1000 lines", Then::Quit},
    {Phase::Helo, Fault::Close, 75, "接続失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Helo, Fault::Reset, 75, "接続失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Helo, Fault::Stall, 75, "接続失敗", "within 1 s", Then::Nothing},
    {Phase::Helo, Fault::Temporary, 75, "接続失敗", "451 4.3.0 try later", Then::Quit},
    {Phase::Helo, Fault::Permanent, 69, "接続失敗", "554 5.7.1 refused", Then::Quit},
    {Phase::Helo, Fault::MultiLine, 69, "接続失敗", "554 5.7.1 see the policy", Then::Quit},
    {Phase::Helo, Fault::Malformed, 69, "接続失敗", "not an SMTP reply: \"hello\"", Then::Quit},
    {Phase::Helo, Fault::Flood, 69, "接続失敗", "beyond 1000 lines", Then::Quit},
    {Phase::Rset, Fault::Close, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Rset, Fault::Reset, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Rset, Fault::Stall, 75, "送信失敗", "within 1 s", Then::Nothing},
    {Phase::Rset, Fault::Temporary, 75, "送信失敗", "451 4.3.0 try later", Then::Quit},
    {Phase::Rset, Fault::Permanent, 69, "送信失敗", "554 5.7.1 refused", Then::Quit},
    {Phase::Rset, Fault::MultiLine, 69, "送信失敗", "554 5.7.1 see the policy", Then::Quit},
    {Phase::Rset, Fault::Malformed, 69, "送信失敗", "not an SMTP reply: \"hello\"", Then::Quit},
    {Phase::Rset, Fault::Flood, 69, "送信失敗", "beyond 1000 lines", Then::Quit},
    {Phase::Mail, Fault::Close, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Mail, Fault::Reset, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Mail, Fault::Stall, 75, "送信失敗", "within 1 s", Then::Nothing},
    {Phase::Mail, Fault::Temporary, 75, "送信失敗", "451 4.3.0 try later", Then::Quit},
    {Phase::Mail, Fault::Permanent, 69, "送信失敗", "554 5.7.1 refused", Then::Quit},
    {Phase::Mail, Fault::MultiLine, 69, "送信失敗", "554 5.7.1 see the policy", Then::Quit},
    {Phase::Mail, Fault::Malformed, 69, "送信失敗", "not an SMTP reply: \"hello\"", Then::Quit},
    {Phase::Mail, Fault::Flood, 69, "送信失敗", "beyond 1000 lines", Then::Quit},
    {Phase::Rcpt, Fault::Close, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Rcpt, Fault::Reset, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Rcpt, Fault::Stall, 75, "送信失敗", "within 1 s", Then::Nothing},
    {Phase::Rcpt, Fault::Temporary, 75, "送信失敗", "451 4.3.0 try later", Then::RsetQuit},
    {Phase::Rcpt, Fault::Permanent, 67, "送信失敗", "554 5.7.1 refused", Then::RsetQuit},
    {Phase::Rcpt, Fault::MultiLine, 67, "送信失敗", "554 5.7.1 see the policy", Then::RsetQuit},
    {Phase::Rcpt, Fault::Malformed, 69, "送信失敗", "not an SMTP reply: \"hello\"", Then::Quit},
    {Phase::Rcpt, Fault::Flood, 69, "送信失敗", "beyond 1000 lines", Then::Quit},
    {Phase::Data, Fault::Close, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Data, Fault::Reset, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Data, Fault::Stall, 75, "送信失敗", "within 1 s", Then::Nothing},
    {Phase::Data, Fault::Temporary, 75, "送信失敗", "451 4.3.0 try later", Then::Quit},
    {Phase::Data, Fault::Permanent, 69, "送信失敗", "554 5.7.1 refused", Then::Quit},
    {Phase::Data, Fault::MultiLine, 69, "送信失敗", "554 5.7.1 see the policy", Then::Quit},
    {Phase::Data, Fault::Malformed, 69, "送信失敗", "not an SMTP reply: \"hello\"", Then::Quit},
    {Phase::Data, Fault::Flood, 69, "送信失敗", "beyond 1000 lines", Then::Quit},
    // Only 354 asks for the message; the lines of one would be taken as commands.
    {Phase::Data, Fault::Success, 69, "送信失敗", "not 354: \"250 fine\"; nothing was sent",
     Then::Quit},
    {Phase::BodySmall, Fault::Close, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::BodySmall, Fault::Reset, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::BodySmall, Fault::Stall, 75, "送信失敗", "within 1 s", Then::Nothing},
    {Phase::BodySmall, Fault::Temporary, 75, "送信失敗", "451 4.3.0 try later", Then::Nothing},
    {Phase::BodySmall, Fault::Permanent, 69, "送信失敗", "554 5.7.1 refused", Then::Nothing},
    {Phase::BodySmall, Fault::MultiLine, 69, "送信失敗", "554 5.7.1 see the policy", Then::Nothing},
    {Phase::BodySmall, Fault::Malformed, 69, "送信失敗", "not an SMTP reply: \"hello\"",
     Then::Nothing},
    {Phase::BodySmall, Fault::Flood, 69, "送信失敗", "beyond 1000 lines", Then::Nothing},
    {Phase::BodyLarge, Fault::Close, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::BodyLarge, Fault::Reset, 75, "送信失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::BodyLarge, Fault::Stall, 75, "送信失敗", "within 1 s", Then::Nothing},
    {Phase::BodyLarge, Fault::Temporary, 75, "送信失敗", "451 4.3.0 try later", Then::Nothing},
    {Phase::BodyLarge, Fault::Permanent, 69, "送信失敗", "554 5.7.1 refused", Then::Nothing},
    {Phase::BodyLarge, Fault::MultiLine, 69, "送信失敗", "554 5.7.1 see the policy", Then::Nothing},
    {Phase::BodyLarge, Fault::Malformed, 69, "送信失敗", "not an SMTP reply: \"hello\"",
     Then::Nothing},
    {Phase::BodyLarge, Fault::Flood, 69, "送信失敗", "beyond 1000 lines", Then::Nothing},
    // The whole message went out and the server may have it: still 75, but the log and
    // stderr say so, since another try may deliver it twice.
    {Phase::EndOfData, Fault::Close, 75, kMayHaveIt, "the whole message went to 127.0.0.1 port",
     Then::Nothing},
    {Phase::EndOfData, Fault::Reset, 75, kMayHaveIt, "may already have the mail", Then::Nothing},
    {Phase::EndOfData, Fault::Stall, 75, kMayHaveIt, "no answer came within 1 s", Then::Nothing},
    {Phase::EndOfData, Fault::Temporary, 75, "送信失敗", "451 4.3.0 try later", Then::Quit},
    {Phase::EndOfData, Fault::Permanent, 69, "送信失敗", "554 5.7.1 refused", Then::Quit},
    {Phase::EndOfData, Fault::MultiLine, 69, "送信失敗", "554 5.7.1 see the policy", Then::Quit},
    {Phase::EndOfData, Fault::Malformed, 69, "送信失敗", "not an SMTP reply: \"hello\"",
     Then::Quit},
    {Phase::EndOfData, Fault::Flood, 69, "送信失敗", "beyond 1000 lines", Then::Quit},
    {Phase::Quit, Fault::Close, 0, "", "", Then::Nothing},
    {Phase::Quit, Fault::Reset, 76, "切断失敗", "127.0.0.1 port", Then::Nothing},
    {Phase::Quit, Fault::Stall, 76, "切断失敗", "within 1 s", Then::Nothing},
    {Phase::Quit, Fault::Temporary, 76, "切断失敗", "451 4.3.0 try later", Then::Nothing},
    {Phase::Quit, Fault::Permanent, 76, "切断失敗", "554 5.7.1 refused", Then::Nothing},
    {Phase::Quit, Fault::MultiLine, 76, "切断失敗", "554 5.7.1 see the policy", Then::Nothing},
    {Phase::Quit, Fault::Malformed, 76, "切断失敗", "not an SMTP reply: \"hello\"", Then::Nothing},
    {Phase::Quit, Fault::Flood, 76, "切断失敗", "beyond 1000 lines", Then::Nothing},
};

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, EndsWithTheRightStatusLogAndReason) {
    const Row& row = GetParam();
    const Phase phase = row.phase;
    const Fault fault = row.fault;
    const bool midBody = phase == Phase::BodySmall || phase == Phase::BodyLarge;

    std::string script = Before(phase) + FaultText(phase, fault);
    // A reply in the middle of the body comes before the server hangs up.
    if (midBody && fault != Fault::Close && fault != Fault::Reset && fault != Fault::Stall)
        script += "X\n";
    if (row.then == Then::RsetQuit) script += "C: RSET\nS: 250 reset\n";
    if (row.then != Then::Nothing) script += "C: QUIT\nS: 221 bye\n";

    Options limits;
    limits.accept = std::chrono::milliseconds(10000);
    limits.step = std::chrono::milliseconds(10000);
    limits.drain = std::chrono::milliseconds(3000);
    // Every client byte is the script's, except mid-body, where the rest of the message is
    // still on its way when the server acts.
    limits.strict = !midBody;
    FakeSmtpServer server(Scenario(script), limits);

    TempDir home;
    Settings s;
    s.Port = server.Port();
    s.Bcc = "";
    s.Extra = "timeout=1\r\n";
    WriteSettings(home, s);
    std::string body = "b";
    if (phase == Phase::BodyLarge) {
        // 20 MiB: far more than the socket buffers hold, so the body is still being sent.
        std::string text;
        const std::string line(78, 'x');
        text.reserve(20u << 20);
        while (text.size() < (20u << 20))
            text += line + "\n";
        home.Write("large.txt", text);
        body = "-f=large.txt";
    }

    const ProgramResult r = RunQuillo({"to@example.com", "s", body}, home, 60000);
    // A reset after QUIT may be seen as the reset (76) or, when the close was noticed first,
    // as a hang-up (0, as for a close): either way the accepted mail is not sent again.
    const bool seenAsClose = phase == Phase::Quit && fault == Fault::Reset && r.Status == 0;
    std::string wantLog = seenAsClose ? "" : row.log;
    std::string reason = row.reason;
    // A small body may have gone out whole, its final "." included, before the server's
    // close, reset or silence was seen: then the server may have the mail, and it says so.
    const std::string mayHaveIt = ProgramText(std::string(kMayHaveIt) + "\r\n");
    if (midBody && (fault == Fault::Close || fault == Fault::Reset || fault == Fault::Stall) &&
        home.Read("quillo.log").ends_with(mayHaveIt)) {
        wantLog = kMayHaveIt;
        reason = "may already have the mail";
    }
    EXPECT_EQ(r.Status, seenAsClose ? 0 : row.status) << r.Stderr;
    if (wantLog.empty()) {
        EXPECT_FALSE(home.Exists("quillo.log"));
        EXPECT_EQ(r.Stderr, "");
    } else {
        const std::string log = home.Read("quillo.log");
        const std::string tail = ProgramText("to@example.com,s," + body + "," + wantLog + "\r\n");
        EXPECT_TRUE(log.size() >= tail.size() &&
                    log.compare(log.size() - tail.size(), tail.size(), tail) == 0)
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(r.Stderr.rfind("quillo: ", 0), 0u) << r.Stderr;
        EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'), 1) << r.Stderr;
        EXPECT_NE(r.Stderr.find(reason), std::string::npos) << r.Stderr;
    }
    if (limits.strict || row.then != Then::Nothing) {
        EXPECT_TRUE(server.ScriptDone()) << server.Problems() << "\n" << server.Transcript();
    }
    // Nothing after a refusal: no DATA after a refused recipient, no body after a refused DATA.
    const std::string transcript = server.Transcript();
    if (phase <= Phase::Data && fault != Fault::Close && fault != Fault::Reset) {
        EXPECT_EQ(transcript.find("Subject:"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FaultMatrix, ::testing::ValuesIn(kRows), RowName);

} // namespace
} // namespace quillo
