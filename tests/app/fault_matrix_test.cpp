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
enum class Fault { Close, Reset, Stall, Temporary, Permanent, MultiLine, Malformed, Flood };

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

struct Expected {
    int Status;
    std::string Log;    // the designed text at the end of the log line; empty: no log line
    std::string Reason; // a part of the one stderr line
    bool Quit;          // the client closed the refused transaction with QUIT
};

Expected Expect(Phase P, Fault F) {
    const std::string log = P == Phase::Greeting || P == Phase::Helo ? "接続失敗"
                            : P == Phase::Quit                       ? "切断失敗"
                                                                     : "送信失敗";
    const bool midBody = P == Phase::BodySmall || P == Phase::BodyLarge;
    // A server that refused is still there to be told QUIT; one that closed is not.
    const bool quit = !midBody && P != Phase::Quit;
    if (P == Phase::Quit) {
        // The mail was accepted: a QUIT that meets a closed connection is no failure, anything
        // else says "do not send it again".
        if (F == Fault::Close) return {0, "", "", false};
    }
    const int refused = P == Phase::Quit ? 76 : 69;
    switch (F) {
    case Fault::Close:
    case Fault::Reset:
        return {P == Phase::Quit ? 76 : 75, log, "127.0.0.1 port", false};
    case Fault::Stall:
        return {P == Phase::Quit ? 76 : 75, log, "within 1 s", false};
    case Fault::Temporary:
        return {P == Phase::Quit ? 76 : 75, log,
                P == Phase::Greeting ? "421 4.3.2 busy" : "451 4.3.0 try later", quit};
    case Fault::Permanent:
        return {P == Phase::Rcpt ? 67 : refused, log, "554 5.7.1 refused", quit};
    case Fault::MultiLine:
        return {P == Phase::Rcpt ? 67 : refused, log, "554 5.7.1 see the policy", quit};
    case Fault::Malformed:
        return {refused, log, "not an SMTP reply: \"hello\"", quit};
    case Fault::Flood:
        return {refused, log, "beyond 1000 lines", quit};
    }
    return {};
}

struct Row {
    Phase phase;
    Fault fault;
};

void PrintTo(const Row& R, std::ostream* Os) {
    *Os << Name(R.phase) << " " << Name(R.fault);
}

std::string RowName(const ::testing::TestParamInfo<Row>& I) {
    return std::string(Name(I.param.phase)) + "_" + Name(I.param.fault);
}

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, EndsWithTheRightStatusLogAndReason) {
    const auto [phase, fault] = GetParam();
    Expected want = Expect(phase, fault);
    const bool midBody = phase == Phase::BodySmall || phase == Phase::BodyLarge;

    std::string script = Before(phase) + FaultText(phase, fault);
    // A reply in the middle of the body comes before the server hangs up.
    if (midBody && fault != Fault::Close && fault != Fault::Reset && fault != Fault::Stall)
        script += "X\n";
    if (want.Quit) {
        if (phase == Phase::Rcpt &&
            (fault == Fault::Temporary || fault == Fault::Permanent || fault == Fault::MultiLine))
            script += "C: RSET\nS: 250 reset\n";
        script += "C: QUIT\nS: 221 bye\n";
    }

    Options limits;
    limits.accept = std::chrono::milliseconds(10000);
    limits.step = std::chrono::milliseconds(10000);
    limits.drain = std::chrono::milliseconds(3000);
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
    if (phase == Phase::Quit && fault == Fault::Reset && r.Status == 0) want = {0, "", "", false};
    EXPECT_EQ(r.Status, want.Status) << r.Stderr;
    if (want.Log.empty()) {
        EXPECT_FALSE(home.Exists("quillo.log"));
        EXPECT_EQ(r.Stderr, "");
    } else {
        const std::string log = home.Read("quillo.log");
        const std::string tail = "to@example.com,s," + body + "," + want.Log + "\r\n";
        EXPECT_TRUE(log.size() >= tail.size() &&
                    log.compare(log.size() - tail.size(), tail.size(), tail) == 0)
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(r.Stderr.rfind("quillo: ", 0), 0u) << r.Stderr;
        EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'), 1) << r.Stderr;
        EXPECT_NE(r.Stderr.find(want.Reason), std::string::npos) << r.Stderr;
    }
    if (want.Quit) {
        EXPECT_TRUE(server.ScriptDone()) << server.Problems() << "\n" << server.Transcript();
    }
    // Nothing after a refusal: no DATA after a refused recipient, no body after a refused DATA.
    const std::string transcript = server.Transcript();
    if (phase <= Phase::Data && fault != Fault::Close && fault != Fault::Reset) {
        EXPECT_EQ(transcript.find("Subject:"), std::string::npos);
    }
}

std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (Phase p : {Phase::Greeting, Phase::Helo, Phase::Rset, Phase::Mail, Phase::Rcpt,
                    Phase::Data, Phase::BodySmall, Phase::BodyLarge, Phase::EndOfData, Phase::Quit})
        for (Fault f : {Fault::Close, Fault::Reset, Fault::Stall, Fault::Temporary,
                        Fault::Permanent, Fault::MultiLine, Fault::Malformed, Fault::Flood})
            rows.push_back({p, f});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, FaultMatrix, ::testing::ValuesIn(AllRows()), RowName);

} // namespace
} // namespace quillo
