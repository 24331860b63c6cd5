// The program as a user starts it: settings folder, command line, exit status, log, boxes on
// stderr, and the exact dialogue a scripted server sees.
#include "Program.h"
#include "support/FakeSmtpServer.h"
#include "support/ReadMail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quillo {
namespace {

using namespace quillo::test;

const std::string kAttachmentLog = "添付ﾌｧｲﾙが見つからない";
const std::string kAttachmentBox = "添付ﾌｧｲﾙが見当たりません";

const std::string kGreeting = R"(
    S: 220 fake.example ESMTP
    C: HELO client.example
    S: 250 hello
)";

// Greeting to the end of data, with a recipient line for Bcc when given.
std::string Transaction(const std::string& Bcc = "keep@example.com") {
    std::string s = kGreeting + R"(
        C: RSET
        S: 250 reset
        C: MAIL FROM:<taro@example.com>
        S: 250 sender ok
        C: RCPT TO:<to@example.com>
        S: 250 rcpt ok
    )";
    if (!Bcc.empty()) s += "C: RCPT TO:<" + Bcc + ">\nS: 250 rcpt ok\n";
    return s + R"(
        C: DATA
        S: 354 go ahead
        D: *
    )";
}

std::vector<Step> Success(const std::string& Bcc = "keep@example.com") {
    return Scenario(Transaction(Bcc) + R"(
        S: 250 queued
        C: QUIT
        S: 221 bye
        X
    )");
}

Limits Quick() {
    Limits l;
    l.accept = std::chrono::milliseconds(3000);
    l.step = std::chrono::milliseconds(3000);
    l.drain = std::chrono::milliseconds(1000);
    return l;
}

// Text has the shape of Pattern at Pos: '#' a digit, 'A' an upper-case letter, 'a' a
// lower-case one, 'S' a sign; anything else stands for itself.
bool Shaped(const std::string& Text, std::size_t Pos, const char* Pattern) {
    const std::size_t n = std::strlen(Pattern);
    if (Pos + n > Text.size()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = Text[Pos + i];
        const char p = Pattern[i];
        const bool ok = p == '#'   ? (c >= '0' && c <= '9')
                        : p == 'A' ? (c >= 'A' && c <= 'Z')
                        : p == 'a' ? (c >= 'a' && c <= 'z')
                        : p == 'S' ? (c == '+' || c == '-')
                                   : c == p;
        if (!ok) return false;
    }
    return true;
}

// The log line of a failure: date, optional time, the arguments, the message.
void ExpectLogLine(const std::string& Log, const std::string& ArgsAndMessage) {
    ASSERT_TRUE(Shaped(Log, 0, "####/##/##")) << Log;
    std::size_t start = 0;
    for (const char* rest : {",", " #:##:##,", " ##:##:##,"})
        if (Shaped(Log, 10, rest)) start = 10 + std::strlen(rest);
    ASSERT_NE(start, 0u) << Log;
    EXPECT_EQ(Log.substr(start), ProgramText(ArgsAndMessage + "\r\n"));
}

TEST(Program, FirstStartWritesTheSettingsFile) {
    TempDir home;
    const ProgramResult r = RunQuillo({}, home);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(home.Read("quillo.ini"),
              "[Setup]\r\nhost=\r\nuser=\r\naddress=\r\nname=\r\nbcc=\r\nerrdlg=1\r\nport=25\r\n");
    EXPECT_NE(r.Stderr.find("settings: " + (home / "quillo.ini")), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("quillo recipient subject -f=file [attachment]"), std::string::npos);
    EXPECT_NE(r.Stderr.find(" (written now: edit it to set the host and the sender)\n"),
              std::string::npos)
        << r.Stderr;
    EXPECT_FALSE(home.Exists("quillo.log"));
}

// Starts that end in the setup window: nothing is sent, and without a window an existing
// settings file stays exactly as it is.
TEST(Program, SetupSessions) {
    const std::string host300(300, 'h');
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Host;
        std::string ErrDlg;
        int Status;
    } cases[] = {
        {"no arguments", {}, "127.0.0.1", "1", 0},
        {"two arguments", {"to@example.com", "subject"}, "127.0.0.1", "1", 64},
        {"five arguments", {"a", "b", "c", "d", "e"}, "127.0.0.1", "0", 64},
        {"empty quoted subject disappears", {"to@example.com", "", "body"}, "127.0.0.1", "1", 64},
        {"no host with three arguments", {"to@example.com", "s", "b"}, "", "1", 78},
        {"no host with four arguments", {"to@example.com", "s", "b", "x"}, "", "0", 78},
        {"errdlg 2", {}, "", "2", 0},
        {"300-byte host", {"a", "b"}, host300, "1", 64},
    };
    for (const auto& c : cases) {
        TempDir home;
        Settings s;
        s.Host = c.Host;
        s.ErrDlg = c.ErrDlg;
        RefusingPort refusing;
        s.Port = refusing.Port();
        s.Extra = "timeout=3 ; seconds\r\n";
        WriteSettings(home, s);
        const std::string before = home.Read("quillo.ini");
        const ProgramResult r = RunQuillo(c.Args, home);
        EXPECT_EQ(r.Status, c.Status) << c.Name;
        EXPECT_EQ(home.Read("quillo.ini"), before) << c.Name;
        EXPECT_FALSE(home.Exists("quillo.log")) << c.Name;
        EXPECT_EQ(r.Stderr.find("Quillo: "), std::string::npos) << c.Name << ": no box";
        EXPECT_EQ(r.Stderr.find("written"), std::string::npos) << c.Name << r.Stderr;
    }
}

TEST(Program, SuccessSendsOneMailAndLeavesTheSettingsAlone) {
    FakeSmtpServer server(Success(), Quick());
    TempDir home;
    Settings s;
    s.Port = server.Port();
    WriteSettings(home, s);
    struct stat before {};
    ::stat((home / "quillo.ini").c_str(), &before);

    const ProgramResult r = RunQuillo({"to@example.com", "Greetings", "Hello\nthere"}, home);
    EXPECT_EQ(r.Status, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    std::string block;
    for (const auto& l : server.Lines())
        if (l.find("Subject:") != std::string::npos) block = l;
    EXPECT_NE(block.find("From: Taro Yamada<taro@example.com>\r\n"), std::string::npos) << block;
    EXPECT_NE(block.find("To: to@example.com\r\n"), std::string::npos) << block;
    EXPECT_NE(block.find("Subject: Greetings\r\n"), std::string::npos) << block;
    EXPECT_NE(block.find("X-Mailer: Quillo\r\n"), std::string::npos) << block;
    const std::size_t date = block.find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos) << block;
    EXPECT_TRUE(Shaped(block, date + 8, "Aaa, ## Aaa #### ##:##:## S####\r\n")) << block;
    EXPECT_EQ(block.find("keep@example.com"), std::string::npos) << "blind copy in the header";
    EXPECT_NE(block.find("\r\n\r\nHello\r\nthere\r\n.\r\n"), std::string::npos) << block;

    struct stat after {};
    ::stat((home / "quillo.ini").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_FALSE(home.Exists("quillo.log"));
}

TEST(Program, EmptyBlindCopySendsNoRecipientForIt) {
    FakeSmtpServer server(Success(""), Quick());
    TempDir home;
    Settings s;
    s.Port = server.Port();
    s.Bcc = "";
    WriteSettings(home, s);
    const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home);
    EXPECT_EQ(r.Status, 0) << r.Stderr;
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

TEST(Program, BodyTextForms) {
    TempDir home;
    home.Write("body.txt", "file line 1\nfile line 2");
    struct Case {
        const char* Name;
        std::string Arg3;
        std::string Body; // as it stands in the DATA block, end of data included
    } cases[] = {
        {"capital F is body text", "-F=body.txt", "\r\n\r\n-F=body.txt\r\n.\r\n"},
        {"relative body file", "-f=body.txt", "\r\n\r\nfile line 1\r\nfile line 2\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        FakeSmtpServer server(Success(), Quick());
        Settings s;
        s.Port = server.Port();
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({"to@example.com", "s", c.Arg3}, home);
        EXPECT_EQ(r.Status, 0) << c.Name << r.Stderr;
        const auto lines = server.Lines();
        bool found = false;
        for (const auto& l : lines)
            found |= l.size() >= c.Body.size() &&
                     l.compare(l.size() - c.Body.size(), c.Body.size(), c.Body) == 0;
        EXPECT_TRUE(found) << c.Name << ": " << server.Transcript();
    }
}

TEST(Program, MissingAttachmentIsReportedOnceWithoutConnecting) {
    for (const bool logged : {true, false}) {
        TempDir home;
        Settings s;
        RefusingPort refusing; // a connection attempt would fail differently
        s.Port = refusing.Port();
        s.ErrDlg = logged ? "1" : "0";
        WriteSettings(home, s);
        const std::string before = home.Read("quillo.ini");
        const ProgramResult r = RunQuillo({"to@example.com", "s", "b", "missing.txt"}, home);
        EXPECT_EQ(r.Status, 66);
        EXPECT_EQ(home.Read("quillo.ini"), before) << "settings not written after a run";
        if (logged) {
            ExpectLogLine(home.Read("quillo.log"),
                          "to@example.com,s,b,missing.txt," + kAttachmentLog);
            EXPECT_EQ(r.Stderr, "quillo: the attachment missing.txt cannot be found\n");
        } else {
            EXPECT_FALSE(home.Exists("quillo.log"));
            EXPECT_EQ(r.Stderr, "quillo: the attachment missing.txt cannot be found\nQuillo: " +
                                    kAttachmentBox + "\n");
        }
    }
}

TEST(Program, DirectoryAttachmentPassesTheCheck) {
    // The check passes; the client then cannot read a directory and sends nothing of the mail.
    FakeSmtpServer server(Scenario(kGreeting), Quick());
    TempDir home;
    std::filesystem::create_directory(home / "folder");
    Settings s;
    s.Port = server.Port();
    WriteSettings(home, s);
    const ProgramResult r = RunQuillo({"to@example.com", "s", "b", "folder"}, home);
    EXPECT_EQ(r.Status, 66) << r.Stderr;
    ExpectLogLine(home.Read("quillo.log"), "to@example.com,s,b,folder,送信失敗");
    EXPECT_EQ(server.Transcript(), "HELO client.example\r\nQUIT\r\n");
}

TEST(Program, MissingBodyFileEndsTheRunBeforeConnecting) {
    TempDir home;
    Settings s;
    RefusingPort refusing; // a connection attempt would end in 75 and a log line
    s.Port = refusing.Port();
    s.ErrDlg = "2"; // ticked
    WriteSettings(home, s);
    const std::string before = home.Read("quillo.ini");
    const ProgramResult r = RunQuillo({"to@example.com", "s", "-f=nothing.txt"}, home);
    EXPECT_EQ(r.Status, 66);
    // One line with the system's reason; no box text twice, no setup notice.
    EXPECT_EQ(r.Stderr,
              "quillo: the body file nothing.txt cannot be read: No such file or directory\n");
    EXPECT_FALSE(home.Exists("quillo.log"));
    EXPECT_EQ(home.Read("quillo.ini"), before) << "a run asked to send never writes the settings";
}

// Each failure: the dialogue up to it, what the run reports and how the program exits.
TEST(Program, FailuresAndExitStatuses) {
    const std::string mailFrom = kGreeting + R"(
        C: RSET
        S: 250 reset
        C: MAIL FROM:<taro@example.com>
    )";
    const std::string quit = "C: QUIT\nS: 221 bye\n";
    struct Case {
        const char* Name;
        std::string Session; // strict unless Lax
        std::string Address;
        std::string Recipient;
        std::string Message;
        int Status;
        bool Lax = false; // the server closes: whether a QUIT still goes out is a race
    } cases[] = {
        {"greeting 554", "S: 554 go away\n" + quit, "taro@example.com", "to@example.com",
         "接続失敗", 69},
        {"HELO 451", "S: 220 hi\nC: HELO client.example\nS: 451 later\n" + quit, "taro@example.com",
         "to@example.com", "接続失敗", 75},
        {"HELO 550", "S: 220 hi\nC: HELO client.example\nS: 550 no\n" + quit, "taro@example.com",
         "to@example.com", "接続失敗", 69},
        {"closed at once", "X", "taro@example.com", "to@example.com", "接続失敗", 75, true},
        {"MAIL FROM 553", mailFrom + "S: 553 no such sender\n" + quit, "taro@example.com",
         "to@example.com", "送信失敗", 69},
        {"MAIL FROM 451", mailFrom + "S: 451 try later\n" + quit, "taro@example.com",
         "to@example.com", "送信失敗", 75},
        {"end of data 554", Transaction() + "S: 554 rejected\n" + quit, "taro@example.com",
         "to@example.com", "送信失敗", 69},
        // After the whole message the server may have it: still 75, but the log says so.
        {"connection lost after the end of data", Transaction() + "X\n", "taro@example.com",
         "to@example.com", "送信失敗(本文送信後に応答なし: 届いている可能性あり)", 75, true},
        {"QUIT 500", Transaction() + "S: 250 queued\nC: QUIT\nS: 500 what\n", "taro@example.com",
         "to@example.com", "切断失敗", 76},
    };
    for (const auto& c : cases) {
        Options strict = Quick();
        strict.strict = !c.Lax;
        FakeSmtpServer server(Scenario(c.Session), strict);
        TempDir home;
        Settings s;
        s.Port = server.Port();
        s.Address = c.Address;
        WriteSettings(home, s);
        const std::string before = home.Read("quillo.ini");
        const ProgramResult r = RunQuillo({c.Recipient, "s", "b"}, home);
        EXPECT_EQ(r.Status, c.Status) << c.Name << "\n" << r.Stderr;
        ExpectLogLine(home.Read("quillo.log"), c.Recipient + ",s,b," + c.Message);
        // One line with the reason, besides the log line.
        EXPECT_EQ(r.Stderr.rfind("quillo: ", 0), 0u) << c.Name << ": " << r.Stderr;
        EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'), 1) << c.Name << r.Stderr;
        EXPECT_EQ(home.Read("quillo.ini"), before) << c.Name;
        EXPECT_TRUE(server.ScriptDone())
            << c.Name << ": " << server.Problems() << "the client sent:\n"
            << server.Transcript();
    }
}

// Values that could never be sent end the run before any connection is made: a port outside
// 1-65535 (78), an address that would break out of its "<...>" or reduce to nothing (65).
TEST(Program, RefusedBeforeConnecting) {
    struct Case {
        const char* Name;
        std::string Recipient;
        std::string Port;
        std::string Address;
        std::string Bcc;
        int Status;
        std::string Message;
        std::string Reason; // a part of the stderr line
    } cases[] = {
        {"port 70000", "to@example.com", "70000", "taro@example.com", "", 78, "接続失敗",
         "port=70000 in "},
        {"port 0", "to@example.com", "0", "taro@example.com", "", 78, "接続失敗", "port=0 in "},
        {"port -1", "to@example.com", "-1", "taro@example.com", "", 78, "接続失敗", "port=-1 in "},
        {"port abc", "to@example.com", "abc", "taro@example.com", "", 78, "接続失敗",
         "port=abc in "},
        {"line break in the recipient", "to@example.com\nRSET", "25", "taro@example.com", "", 65,
         "送信失敗", "recipient \"to@example.com?RSET\" holds a CR, LF or NUL"},
        {"parameters smuggled after the recipient", "a@example.com> NOTIFY=NEVER", "25",
         "taro@example.com", "", 65, "送信失敗", "is not an address or a list of addresses"},
        {"parameters smuggled after the sender", "to@example.com", "25", "f@x> SIZE=1", "", 65,
         "送信失敗", "sender address (address in quillo.ini) \"f@x> SIZE=1\""},
        {"blank in the blind copy", "to@example.com", "25", "taro@example.com", "a b@example.com",
         65, "送信失敗", "blind copy (bcc in quillo.ini) \"a b@example.com\" holds a blank"},
        {"empty angle brackets", "Taro <>", "25", "taro@example.com", "", 65, "送信失敗",
         "recipient \"Taro <>\" is not an address or a list of addresses: \"<>\" holds no "
         "address"},
        {"prefix without address", "to:", "25", "taro@example.com", "", 65, "送信失敗",
         "without its closing"},
        {"recipient of 70,000 bytes", std::string(70000, 'a'), "25", "taro@example.com", "", 65,
         "送信失敗", "is too long"},
        {"empty sender", "to@example.com", "25", "", "", 78, "送信失敗", "no sender address"},
    };
    for (const auto& c : cases) {
        TempDir home;
        Settings s;
        RefusingPort refusing; // a connection attempt would end in 75
        s.Port = refusing.Port();
        s.Address = c.Address;
        s.Bcc = c.Bcc;
        s.Extra = "port=" + c.Port + "\r\n"; // read before the port line written above
        WriteSettings(home, s);
        std::string ini = home.Read("quillo.ini");
        ini.erase(ini.find("port=" + std::to_string(s.Port) + "\r\n"),
                  std::string("port=\r\n").size() + std::to_string(s.Port).size());
        home.Write("quillo.ini", ini);
        const ProgramResult r = RunQuillo({c.Recipient, "s", "b"}, home);
        EXPECT_EQ(r.Status, c.Status) << c.Name << "\n" << r.Stderr;
        // The log is a text file: an LF inside an argument is written as CR LF.
        std::string recipient = c.Recipient;
        if (const auto lf = recipient.find('\n'); lf != std::string::npos)
            recipient.insert(lf, "\r");
        ExpectLogLine(home.Read("quillo.log"), recipient + ",s,b," + c.Message);
        EXPECT_EQ(r.Stderr.rfind("quillo: ", 0), 0u) << c.Name << ": " << r.Stderr;
        EXPECT_NE(r.Stderr.find(c.Reason), std::string::npos) << c.Name << ": " << r.Stderr;
        EXPECT_EQ(home.Read("quillo.ini"), ini) << c.Name << ": stored unchanged";
    }
}

TEST(Program, RefusedConnectionInABox) {
    TempDir home;
    Settings s;
    RefusingPort refusing;
    s.Port = refusing.Port();
    s.ErrDlg = "0";
    WriteSettings(home, s);
    const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home);
    EXPECT_EQ(r.Status, 75);
    EXPECT_EQ(r.Stderr.substr(r.Stderr.find('\n') + 1), "Quillo: 接続失敗\n") << r.Stderr;
    EXPECT_NE(r.Stderr.find("Connection Failed"), std::string::npos) << r.Stderr;
    EXPECT_FALSE(home.Exists("quillo.log"));
}

TEST(Program, TimeoutSettingEndsASilentDialogue) {
    FakeSmtpServer server({S("220 hi\r\n"), C(), Pause(4000)}, Quick());
    TempDir home;
    Settings s;
    s.Port = server.Port();
    s.Extra = "timeout=1\r\n";
    WriteSettings(home, s);
    const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home, 10000);
    EXPECT_EQ(r.Status, 75) << r.Stderr;
    ExpectLogLine(home.Read("quillo.log"), "to@example.com,s,b,接続失敗");
}

// What a reader gets back from a Japanese mail: Python's email package decodes the subject,
// the display name and the body to the texts that were given.
TEST(Program, JapaneseTextsSurviveTheRoundTrip) {
    const std::string subject = "日本語の件名です。長い件名は折り返されても元に戻ります、"
                                "a mixed tail with ASCII words 最後";
    const std::string name = "山田 太郎";
    const std::string body = "一行目\n二行目、ＡＢＣ\n\n.dot line\n最終行";

    FakeSmtpServer server(Success(), Quick());
    TempDir home;
    Settings s;
    s.Port = server.Port();
    s.Name = name;
    WriteSettings(home, s);
    const ProgramResult r = RunQuillo({"to@example.com", subject, body}, home);
    ASSERT_EQ(r.Status, 0) << r.Stderr;

    std::string block;
    for (const auto& l : server.Lines())
        if (l.find("\r\n.\r\n") != std::string::npos) block = l;
    ASSERT_FALSE(block.empty()) << server.Transcript();
    for (const char c : block)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "8-bit byte on the wire";
    // Back to the message: the end-of-data line off, doubled leading dots undone.
    block.resize(block.size() - 3);
    std::string message;
    for (std::size_t pos = 0; pos < block.size();) {
        std::size_t end = block.find("\r\n", pos);
        end = end == std::string::npos ? block.size() : end + 2;
        std::string line = block.substr(pos, end - pos);
        if (line.rfind("..", 0) == 0) line.erase(0, 1);
        message += line;
        pos = end;
    }
    home.Write("message.eml", message);
    // The body starts after one more empty line than the header's end, as the client sends it.
    EXPECT_EQ(ReadMail({home / "message.eml"}), "from " + ReaderText(name) +
                                                    " <taro@example.com>\n"
                                                    "to to@example.com\n"
                                                    "subject " +
                                                    ReaderText(subject) +
                                                    "\n"
                                                    "defects 0\n"
                                                    "text text/plain iso-2022-jp " +
                                                    ReaderText("\n" + body + "\n") + "\n")
        << message;
}

// Settings that cannot be used end every start with 78 and the reason, quickly, and are
// never written over.
TEST(BadInput, SettingsThatCannotBeUsed) {
    struct Case {
        const char* Name;
        std::function<void(const TempDir&)> Make;
        std::string Why;
    } cases[] = {
        {"a FIFO", [](const TempDir& h) { ::mkfifo((h / "quillo.ini").c_str(), 0600); },
         "not a regular file"},
        {"a link to /dev/zero",
         [](const TempDir& h) { ::symlink("/dev/zero", (h / "quillo.ini").c_str()); },
         "not a regular file"},
        {"2 MiB of empty lines",
         [](const TempDir& h) { h.Write("quillo.ini", std::string(2 << 20, '\n')); },
         "larger than 1048576 bytes"},
        {"a bad max_size",
         [](const TempDir& h) { h.Write("quillo.ini", "[Setup]\r\nhost=h\r\nmax_size=-1\r\n"); },
         "max_size=-1 is not a positive number of bytes"},
    };
    for (const auto& c : cases) {
        for (const bool send : {false, true}) {
            TempDir home;
            c.Make(home);
            const auto before = std::filesystem::symlink_status(home / "quillo.ini").type();
            const std::vector<std::string> args =
                send ? std::vector<std::string>{"to@example.com", "s", "b"}
                     : std::vector<std::string>{};
            const ProgramResult r = RunQuillo(args, home, 5000);
            EXPECT_EQ(r.Status, 78) << c.Name << " " << r.Stderr;
            EXPECT_NE(r.Stderr.find(home / "quillo.ini"), std::string::npos) << c.Name;
            EXPECT_NE(r.Stderr.find(c.Why), std::string::npos) << c.Name << r.Stderr;
            EXPECT_EQ(r.Stderr.find("usage:"), std::string::npos) << c.Name << ": no setup";
            EXPECT_EQ(std::filesystem::symlink_status(home / "quillo.ini").type(), before);
        }
    }
    // QUILLO_HOME naming a folder that is not there.
    for (const bool send : {false, true}) {
        TempDir home;
        RunOptions options;
        options.QuilloHome = home / "missing";
        const ProgramResult r =
            RunQuillo(send ? std::vector<std::string>{"to@example.com", "s", "b"}
                           : std::vector<std::string>{},
                      home, options);
        EXPECT_EQ(r.Status, 78) << r.Stderr;
        EXPECT_EQ(r.Stderr, "quillo: Settings folder " + (home / "missing") + " does not exist.\n");
        EXPECT_FALSE(home.Exists("missing"));
    }
}

TEST(BadInput, SettingsAsPeopleWriteThem) {
    FakeSmtpServer server(Success(), Quick());
    TempDir home;
    home.Write("quillo.ini", "\xEF\xBB\xBF[Setup]\rhost=127.0.0.1\ruser=client.example\r"
                             "address=taro@example.com\rbcc=keep@example.com\rport=" +
                                 std::to_string(server.Port()) + "\r");
    const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home);
    EXPECT_EQ(r.Status, 0) << r.Stderr;
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

TEST(BadInput, LinkedSettingsFile) {
    // A link to nothing (in a folder that is there, or not): nothing is created through it,
    // the link stays, and the session says so and ends with 73.
    for (const char* target : {"conf/quillo.ini", "no/such/quillo.ini"}) {
        TempDir home;
        std::filesystem::create_directory(home / "conf");
        ASSERT_EQ(::symlink(target, (home / "quillo.ini").c_str()), 0);
        const ProgramResult r = RunQuillo({}, home);
        EXPECT_EQ(r.Status, 73) << r.Stderr;
        EXPECT_TRUE(std::filesystem::is_symlink(home / "quillo.ini")) << "the link stays";
        EXPECT_FALSE(home.Exists(target));
        EXPECT_NE(r.Stderr.find("(cannot be written: a symbolic link to "), std::string::npos)
            << r.Stderr;
    }
}

TEST(BadInput, LogThatIsAFifo) {
    TempDir home;
    Settings s;
    RefusingPort refusing;
    s.Port = refusing.Port();
    WriteSettings(home, s);
    ASSERT_EQ(::mkfifo((home / "quillo.log").c_str(), 0600), 0);
    const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home, 5000);
    EXPECT_EQ(r.Status, 75);
    EXPECT_NE(r.Stderr.find("quillo: the send log " + (home / "quillo.log") +
                            " cannot be written: not a regular file\n"),
              std::string::npos)
        << r.Stderr;
}

// A file-size limit cuts the log line short: it is taken back, and the next line stands alone.
TEST(BadInput, FullDiskLeavesNoHalfLine) {
    TempDir home;
    Settings s;
    RefusingPort refusing;
    s.Port = refusing.Port();
    WriteSettings(home, s);
    // Long enough that the limit leaves room for the reasons on stderr, a file as well.
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += "2000/07/31 9:05:03,a,b,c,接続失敗\r\n";
    home.Write("quillo.log", lines);
    const std::string before = home.Read("quillo.log");
    RunOptions options;
    options.FileSizeLimit = static_cast<long>(before.size() + 20);
    ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home, options);
    EXPECT_EQ(r.Status, 75);
    EXPECT_EQ(home.Read("quillo.log"), before);
    // The reason is the limit, not a full disk.
    EXPECT_NE(r.Stderr.find("cannot be written: File too large"), std::string::npos) << r.Stderr;
    r = RunQuillo({"to@example.com", "s", "b"}, home);
    const std::string after = home.Read("quillo.log");
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    ExpectLogLine(after.substr(before.size()), "to@example.com,s,b,接続失敗");
}

TEST(BadInput, ClosedStderrDoesNotKillTheRun) {
    TempDir home;
    Settings s;
    RefusingPort refusing;
    s.Port = refusing.Port();
    s.ErrDlg = "0"; // the failure goes to stderr, which nobody reads
    WriteSettings(home, s);
    RunOptions options;
    options.StderrWithoutReader = true;
    EXPECT_EQ(RunQuillo({"to@example.com", "s", "b"}, home, options).Status, 75);
}

// A closed standard descriptor must not lend its number to the connection: the trace (or a
// reason) written to a closed stderr would reach the server as a command.
TEST(BadInput, ClosedStandardDescriptorsStayOutOfTheDialogue) {
    TempDir home;
    Settings s;
    {
        Limits strict = Quick();
        strict.strict = true;
        FakeSmtpServer server(Success(), strict);
        s.Port = server.Port();
        WriteSettings(home, s);
        RunOptions options;
        options.Closed = {2};
        options.Env = {"QUILLO_TRACE=1"};
        EXPECT_EQ(RunQuillo({"to@example.com", "s", "b"}, home, options).Status, 0);
        server.Join();
        EXPECT_TRUE(server.ScriptDone()) << server.Problems();
        EXPECT_EQ(server.Problems(), "");
    }
    // Nothing else may pose as standard input or output either.
    RunOptions options;
    options.Closed = {0};
    const ProgramResult in = RunQuillo({"to@example.com", "s", "-f=-"}, home, options);
    EXPECT_EQ(in.Status, 74);
    EXPECT_NE(in.Stderr.find("Bad file descriptor"), std::string::npos) << in.Stderr;
    options.Closed = {1};
    options.Env = {"QUILLO_DRY_RUN=1"};
    EXPECT_EQ(RunQuillo({"to@example.com", "s", "b"}, home, options).Status, 74);
}

// The DATA block of the last mail a server saw.
std::string DataBlockOf(FakeSmtpServer& Server) {
    std::string block;
    for (const auto& l : Server.Lines())
        if (l.find("\r\n.\r\n") != std::string::npos) block = l;
    return block;
}

// Pipes and FIFOs are read to their end, never trusted for a size.
TEST(BadInput, SourcesWithoutASize) {
    TempDir home;
    Settings s;
    {
        FakeSmtpServer server(Success(), Quick());
        s.Port = server.Port();
        WriteSettings(home, s);
        RunOptions options;
        options.Pipe = true;
        options.Stdin = "piped body\n";
        const ProgramResult r = RunQuillo({"to@example.com", "s", "-f=/dev/stdin"}, home, options);
        EXPECT_EQ(r.Status, 0) << r.Stderr;
        EXPECT_NE(DataBlockOf(server).find("\r\n\r\npiped body\r\n.\r\n"), std::string::npos)
            << server.Transcript();
    }
    {
        FakeSmtpServer server(Success(), Quick());
        s.Port = server.Port();
        WriteSettings(home, s);
        RunOptions options;
        options.Pipe = true;
        options.Stdin = "attached through a pipe";
        const ProgramResult r =
            RunQuillo({"to@example.com", "s", "b", "/dev/stdin"}, home, options);
        EXPECT_EQ(r.Status, 0) << r.Stderr;
        EXPECT_NE(DataBlockOf(server).find("YXR0YWNoZWQgdGhyb3VnaCBhIHBpcGU=\r\n"),
                  std::string::npos)
            << server.Transcript();
    }
    {
        // A FIFO nobody writes to reads as empty; nothing waits for a writer.
        ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
        FakeSmtpServer server(Success(), Quick());
        s.Port = server.Port();
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({"to@example.com", "s", "-f=fifo"}, home, 5000);
        EXPECT_EQ(r.Status, 0) << r.Stderr;
    }
}

// A large body from a pipe is held in a file without a name, not in memory: it goes out as
// the same body from a file would, and a temporary folder that cannot take it is named.
TEST(BadInput, LargePipedBodySpooled) {
    TempDir home, tmp;
    Settings s;
    WriteSettings(home, s);
    std::string body;
    for (int i = 0; body.size() < (6u << 20); ++i)
        body += "line " + std::to_string(i) + (i % 5 == 0 ? "\n.dot\n" : "\n");
    home.Write("body.txt", body);
    RunOptions options;
    options.Env = {"QUILLO_DRY_RUN=1", "TMPDIR=" + tmp.Path()};
    const ProgramResult file = RunQuillo({"to@example.com", "s", "-f=body.txt"}, home, options);
    ASSERT_EQ(file.Status, 0) << file.Stderr;
    options.Pipe = true;
    options.Stdin = body;
    const ProgramResult piped = RunQuillo({"to@example.com", "s", "-f=-"}, home, options);
    ASSERT_EQ(piped.Status, 0) << piped.Stderr;
    // Date and Message-ID differ; the text after the header (which follows the envelope and
    // its empty line) does not. Compared whole, without a diff of megabytes on failure.
    const auto text = [](const std::string& Out) {
        return Out.substr(std::min(Out.size(), Out.find("\r\n\r\n", Out.find("\r\n\r\n") + 4)));
    };
    EXPECT_GT(text(file.Stdout).size(), body.size());
    EXPECT_TRUE(text(piped.Stdout) == text(file.Stdout));

    // A full disk, as a file-size limit makes one.
    options.FileSizeLimit = 1 << 20;
    const ProgramResult full = RunQuillo({"to@example.com", "s", "-f=-"}, home, options);
    EXPECT_EQ(full.Status, 74);
    EXPECT_NE(full.Stderr.find("Standard input cannot be held in " + tmp.Path() + ": "),
              std::string::npos)
        << full.Stderr;
    EXPECT_EQ(full.Stdout, "");
}

// max_size bounds every source; one with a known size is refused before connecting.
TEST(BadInput, SourcesOverTheLimit) {
    TempDir home;
    home.Write("big.bin", std::string(5000, 'x'));
    Settings s;
    s.Extra = "max_size=4096\r\n";
    {
        RefusingPort refusing;
        s.Port = refusing.Port();
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({"to@example.com", "s", "b", "big.bin"}, home);
        EXPECT_EQ(r.Status, 65);
        EXPECT_EQ(r.Stderr.rfind("quillo: File big.bin is larger than 4096 bytes (max_size)\n", 0),
                  0u)
            << r.Stderr;
        EXPECT_FALSE(home.Exists("quillo.log"));
    }
    for (const std::string third : {"-f=/dev/zero", "-f=big.bin"}) {
        FakeSmtpServer server(Scenario(kGreeting), Quick());
        s.Port = server.Port();
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({"to@example.com", "s", third}, home, 10000);
        EXPECT_EQ(r.Status, 65) << third;
        EXPECT_NE(r.Stderr.find("is larger than 4096 bytes (max_size)"), std::string::npos)
            << r.Stderr;
    }
    {
        // Without a size the limit is found while reading, still before MAIL FROM.
        FakeSmtpServer server(Scenario(kGreeting), Quick());
        s.Port = server.Port();
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({"to@example.com", "s", "b", "/dev/zero"}, home, 10000);
        EXPECT_EQ(r.Status, 65);
        EXPECT_NE(r.Stderr.find("File /dev/zero is larger than 4096 bytes"), std::string::npos)
            << r.Stderr;
        ExpectLogLine(home.Read("quillo.log"), "to@example.com,s,b,/dev/zero,送信失敗");
        // Nothing of the mail; the connection is closed with QUIT.
        EXPECT_EQ(server.Transcript(), "HELO client.example\r\nQUIT\r\n");
    }
}

// An endless source against the default limit of 1 GiB, in 2 GiB of address space: the limit
// is found while reading, before MAIL FROM, and memory never runs out on the way.
TEST(BadInput, EndlessSourcesUnderTheDefaultLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory needs more than 2 GiB";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's shadow memory needs more than 2 GiB";
#endif
#endif
    TempDir home;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"to@example.com", "s", "-f=/dev/zero"},
          std::vector<std::string>{"to@example.com", "s", "b", "/dev/zero"}}) {
        SCOPED_TRACE(args[2] + " " + (args.size() > 3 ? args[3] : ""));
        FakeSmtpServer server(Scenario(kGreeting), Quick());
        Settings s;
        s.Port = server.Port();
        WriteSettings(home, s);
        RunOptions options;
        options.AddressSpaceLimit = 2L << 30;
        options.TimeLimitMs = 120000;
        const ProgramResult r = RunQuillo(args, home, options);
        EXPECT_EQ(r.Status, 65) << r.Stderr;
        EXPECT_NE(r.Stderr.find("File /dev/zero is larger than 1073741824 bytes (max_size)"),
                  std::string::npos)
            << r.Stderr;
        EXPECT_EQ(r.Stderr.find("memory"), std::string::npos) << r.Stderr;
        EXPECT_EQ(server.Transcript().find("MAIL FROM"), std::string::npos);
    }
}

// OpenSSL lives in the TLS module: a copy of the program without it still sends plain mail,
// and a run that asks for TLS says what is missing instead of failing obscurely.
TEST(Program, TlsModuleIsLoadedOnlyForTls) {
    TempDir bin;
    std::filesystem::copy_file(QUILLO_EXE, bin / "quillo");
    RunOptions alone;
    alone.Program = bin / "quillo";
    {
        FakeSmtpServer server(Success(), Quick());
        TempDir home;
        Settings s;
        s.Port = server.Port();
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({"to@example.com", "Plain", "Hello"}, home, alone);
        EXPECT_EQ(r.Status, 0) << r.Stderr;
        EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    }
    TempDir home;
    Settings s;
    s.Port = 1; // nothing listens: the module is asked for before connecting, or this were 75
    s.Extra = "tls=starttls\r\ntls_ca_file=" + (home / "ca.pem") + "\r\n";
    WriteSettings(home, s);
    home.Write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    const ProgramResult r = RunQuillo({"to@example.com", "Secret", "Hello"}, home, alone);
    EXPECT_EQ(r.Status, 69) << r.Stderr;
    EXPECT_NE(r.Stderr.find("no TLS module"), std::string::npos) << r.Stderr;
}

} // namespace
} // namespace quillo
