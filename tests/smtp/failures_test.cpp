// The client's failures carry their reply number, so that a caller decides by type and code
// and never by a message text; the texts stay as the user sees them.
#include "SmtpTestUtil.h"

#include <gtest/gtest.h>

namespace quillo::test {
namespace {

struct Refused {
    const char* Name;
    const char* Scenario;
    bool AtConnect; // else at SendMail
    int Code;
    const char* Message;
};

TEST(Failures, CarryTheRefusingReply) {
    const Refused rows[] = {
        {"greeting", "S: 554 go away\nC: QUIT\nS: 221 bye\n", true, 554, "554 go away\r\n"},
        // The QUIT after the refused HELO gets its own reply; the failure keeps HELO's.
        {"HELO", "S: 220 hi\nC: HELO me\nS: 451 later\nC: QUIT\nS: 221 bye\n", true, 451,
         "Authentication failed"},
        {"MAIL FROM",
         "S: 220 hi\nC: HELO me\nS: 250 ok\nC: RSET\nS: 250 ok\n"
         "C: MAIL FROM:<me@example.com>\nS: 553 no such sender\n",
         false, 553, "553 no such sender\r\n"},
    };
    for (const Refused& r : rows) {
        SCOPED_TRACE(r.Name);
        FakeSmtpServer server(Scenario(r.Scenario));
        TNMSMTP client;
        PointAt(client, server);
        FillMessage(client.PostMessage);
        try {
            client.Connect();
            ASSERT_FALSE(r.AtConnect) << "Connect went through";
            client.SendMail();
            FAIL() << "SendMail went through";
        } catch (const ERefusal& e) {
            EXPECT_EQ(e.Code, r.Code);
            EXPECT_EQ(e.Message(), r.Message);
        }
    }
}

TEST(Failures, HeloRefusalIsItsOwnType) {
    FakeSmtpServer server(Scenario("S: 220 hi\nC: HELO me\nS: 550 no\nC: QUIT\nS: 221 bye\n"));
    TNMSMTP client;
    PointAt(client, server);
    EXPECT_THROW(client.Connect(), EHeloRefused);
}

TEST(Failures, IncompleteHeaderBeforeAnyCommand) {
    FakeSmtpServer server(Scenario("S: 220 hi\nC: HELO me\nS: 250 ok\n"), {.strict = true});
    TNMSMTP client;
    PointAt(client, server);
    client.Connect();
    client.PostMessage.ToAddress.Add("you@example.com");
    try {
        client.SendMail();
        FAIL() << "SendMail went through";
    } catch (const EIncompleteHeader& e) {
        EXPECT_EQ(e.Message(), "Incomplete Header");
    }
}

} // namespace
} // namespace quillo::test
