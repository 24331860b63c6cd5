// The recipient argument as an address list: every address gets its own RCPT TO and stays in
// the To line, as Python's email package reads it; anything else is refused before connecting.
#include "Program.h"
#include "support/FakeSmtpServer.h"
#include "support/ReadMail.h"

#include <gtest/gtest.h>
#include <sstream>

namespace quillo {
namespace {

using namespace quillo::test;

RunOptions Dry() {
    RunOptions o;
    o.Env = {"QUILLO_DRY_RUN=1"};
    return o;
}

// The RCPT TO addresses of a dry run's output, without the blind copy.
std::string Envelope(const std::string& Out) {
    std::string list;
    std::istringstream in(Out.substr(0, Out.find("\r\n\r\n")));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("RCPT TO:<", 0) != 0) continue;
        const std::string address = line.substr(9, line.rfind('>') - 9);
        if (address == "keep@example.com") continue;
        list += (list.empty() ? "" : ",") + address;
    }
    return list;
}

TEST(RecipientList, EveryAddressIsSentAndNamed) {
    const std::pair<std::string, std::string> cases[] = {
        {"a@x.example", "a@x.example"},
        {"Taro <a@x.example>, Jiro <b@y.example>", "a@x.example,b@y.example"},
        {"\"Yamada, Taro\" <a@x.example>, 花子 <hanako@y.example>", "a@x.example,hanako@y.example"},
        {"Team: a@x.example, Jiro <b@y.example>;, c@z.example",
         "a@x.example,b@y.example,c@z.example"},
        {"undisclosed-recipients:;, a@x.example", "a@x.example"},
        // Enough to fold the To line.
        {"one.person@x.example, two.person@x.example, three.person@x.example, "
         "four.person@x.example, Five Person <five.person@x.example>",
         "one.person@x.example,two.person@x.example,three.person@x.example,"
         "four.person@x.example,five.person@x.example"},
    };
    for (const auto& [argument, addresses] : cases) {
        SCOPED_TRACE(argument);
        TempDir home;
        WriteSettings(home, Settings{});
        const ProgramResult r = RunQuillo({argument, "s", "b"}, home, Dry());
        ASSERT_EQ(r.Status, 0) << r.Stderr;
        EXPECT_EQ(Envelope(r.Stdout), addresses);
        const std::size_t at = r.Stdout.find("\r\n\r\n");
        const std::string message = home.Write("mail.eml", r.Stdout.substr(at + 4));
        const std::string read = ReadMail({message});
        EXPECT_NE(read.find("\nto " + addresses + "\n"), std::string::npos) << read;
        EXPECT_NE(read.find("\ndefects 0\n"), std::string::npos) << read;
    }
}

// One address keeps the To line it always had.
TEST(RecipientList, OneAddressKeepsItsBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a@x.example", "To: a@x.example\r\n"},
        {"Taro <a@x.example>", "To: Taro <a@x.example>\r\n"},
        {"<a@x.example>", "To: <a@x.example>\r\n"},
        {"root", "To: root\r\n"},
    };
    for (const auto& [argument, line] : cases) {
        SCOPED_TRACE(argument);
        TempDir home;
        WriteSettings(home, Settings{});
        const ProgramResult r = RunQuillo({argument, "s", "b"}, home, Dry());
        ASSERT_EQ(r.Status, 0) << r.Stderr;
        EXPECT_NE(r.Stdout.find("\r\n" + line), std::string::npos) << r.Stdout;
    }
}

// What is no address list never reaches a server: 65, the reason, and the failure logged.
TEST(RecipientList, GarbageIsRefusedBeforeConnecting) {
    const std::pair<std::string, std::string> cases[] = {
        {"<a@x.example> NOTIFY=NEVER", "after an address"},
        {"Yamada, b@y.example", "has no domain"},
        {"a@x.example b@y.example", "after an address"},
        {"Taro Yamada", "a name without an address"},
        {"Team: a@x.example", "without its closing"},
        {"undisclosed-recipients:;", "holds no address"},
        {"a@x.example, b c@y.example", "a name without an address"},
    };
    for (const auto& [argument, why] : cases) {
        SCOPED_TRACE(argument);
        TempDir home;
        Settings s;
        RefusingPort refusing;
        s.Port = refusing.Port();
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({argument, "s", "b"}, home);
        EXPECT_EQ(r.Status, 65) << r.Stderr;
        EXPECT_NE(r.Stderr.find(why), std::string::npos) << r.Stderr;
        EXPECT_NE(home.Read("quillo.log").find("送信失敗"), std::string::npos);
    }
}

} // namespace
} // namespace quillo
