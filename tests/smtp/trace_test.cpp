// QUILLO_TRACE: a traced session, pasted as a scenario, replays against the same client.
#include "SmtpTestUtil.h"
#include "net/Trace.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace quillo::test {
namespace {

// One complete mail with a dot-stuffed body line, traced into Text.
void SendTraced(FakeSmtpServer& Server, std::string* Text) {
    TNMSMTP client;
    PointAt(client, Server);
    // A null Text runs the same session untraced, as the replay below does.
    if (Text != nullptr)
        client.SetTrace(
            std::make_unique<TTrace>([Text](std::string_view Lines) { *Text += Lines; }));
    FillMessage(client.PostMessage);
    client.PostMessage.Body.Add(".dot");
    client.Connect();
    client.SendMail();
    client.Disconnect();
}

TEST(Trace, PastesStraightIntoAScenario) {
    std::string trace;
    {
        FakeSmtpServer server(Scenario(kGreet + kHelo + kMail + kQuit));
        SendTraced(server, &trace);
        ASSERT_TRUE(server.ScriptDone()) << server.Problems();
    }
    EXPECT_NE(trace.find("S: 220 fake ESMTP\nC: HELO me\nS: 250 fake\n"), std::string::npos)
        << trace;
    // The DATA body is traced as "D: *" plus a byte count. Scenario reads a "* "-prefixed D: line
    // as a plain wildcard, which lets the trace replay.
    EXPECT_NE(trace.find("C: DATA\nS: 354 go ahead\nD: * "), std::string::npos) << trace;
    EXPECT_NE(trace.find(" bytes\nD: .\nS: 250 queued\nC: QUIT\nS: 221 bye\n"), std::string::npos)
        << trace;

    // The traced text itself is the script. In strict mode, any client bytes the trace left out
    // are reported.
    FakeSmtpServer replay(Scenario(trace), {.strict = true});
    SendTraced(replay, nullptr);
    EXPECT_TRUE(replay.ScriptDone()) << replay.Problems() << "\n" << trace;
}

TEST(Trace, ServerCloseIsX) {
    std::string trace;
    TTrace t([&](std::string_view Lines) { trace += Lines; });
    // An empty Server call, the server's close, is traced as "X", which Scenario reads as a Close
    // step. One Client write with two lines becomes two C: lines.
    t.Server("421 closing\r\n");
    t.Server("");
    t.Client("QUIT\r\nNOOP\r\n");
    EXPECT_EQ(trace, "S: 421 closing\nX\nC: QUIT\nC: NOOP\n");
}

TEST(Trace, FromTheEnvironment) {
    TempDir dir;
    const std::string path = dir.Path() + "/trace.txt";
    ::unsetenv("QUILLO_TRACE");
    // An unset variable and an empty one both mean no trace.
    EXPECT_EQ(TTrace::FromEnvironment(), nullptr);
    ::setenv("QUILLO_TRACE", "", 1);
    EXPECT_EQ(TTrace::FromEnvironment(), nullptr);
    ::setenv("QUILLO_TRACE", path.c_str(), 1);
    for (int i = 0; i < 2; ++i) { // appended, not replaced
        auto t = TTrace::FromEnvironment();
        ASSERT_NE(t, nullptr);
        t->Server("220 hi\r\n");
    }
    ::unsetenv("QUILLO_TRACE");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Both runs wrote to the file and neither truncated it.
    EXPECT_EQ(text.str(), "S: 220 hi\nS: 220 hi\n");
}

} // namespace
} // namespace quillo::test
