// Starts as people make them every day: help and version, send starts that cannot send, the
// reasons of failures, and where an installed copy keeps its settings and log.
#include "Program.h"
#include "support/FakeSmtpServer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo {
namespace {

using namespace quillo::test;
namespace fs = std::filesystem;

// Help prints these two lines first; a start with the wrong number of arguments prints them after
// the line giving the count.
const std::string kUsage = "usage: quillo recipient subject body [attachment]\n"
                           "       quillo recipient subject -f=file [attachment]\n";

// Each help or version argument runs twice, once with no display and once with Qt's offscreen
// platform, and both runs must exit 0 with empty stderr and without creating quillo.ini in Home.
TEST(Everyday, HelpAndVersionNeitherOpenAWindowNorTouchTheSettings) {
    const struct {
        std::vector<std::string> Args;
        bool Help;
    } cases[] = {
        {{"--help"}, true},     {{"-h"}, true},  {{"--help", "a", "b"}, true},
        {{"--version"}, false}, {{"-V"}, false},
    };
    for (const auto& c : cases)
        for (const char* display : {"", "QT_QPA_PLATFORM=offscreen"}) {
            TempDir home;
            RunOptions o;
            // An empty display string adds no entry, leaving the run without a display as
            // RunQuillo starts it.
            if (*display) o.Env.push_back(display);
            const ProgramResult r = RunQuillo(c.Args, home, o);
            const std::string name = c.Args[0] + " " + display;
            EXPECT_EQ(r.Status, 0) << name;
            EXPECT_EQ(r.Stderr, "") << name;
            EXPECT_FALSE(home.Exists("quillo.ini")) << name;
            if (c.Help) {
                // rfind with position 0 can only match at the start, so this checks that the
                // output begins with the usage.
                EXPECT_EQ(r.Stdout.rfind(kUsage, 0), 0u) << r.Stdout;
                // Home is QUILLO_HOME here, so help must name Home's quillo.ini even though that
                // file does not exist.
                EXPECT_NE(r.Stdout.find("settings: " + (home / "quillo.ini") + "\n"),
                          std::string::npos)
                    << r.Stdout;
                // Help lists the exit statuses; 78 is the one the tests below expect when the
                // settings are at fault.
                EXPECT_NE(r.Stdout.find("  78  the settings"), std::string::npos) << r.Stdout;
            } else {
                EXPECT_EQ(r.Stdout.rfind("quillo 1.05\nOpenSSL ", 0), 0u) << r.Stdout;
            }
        }
}

// A start that was asked to send but cannot: one clear line, its status, no window (the
// console's notice would show), no log line, the settings untouched.
TEST(Everyday, SendStartsThatCannotSend) {
    // Each case runs with a settings file built from Host, ErrDlg and Extra, and must fail before
    // any connection with exactly the expected stderr.
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Host;
        std::string ErrDlg;
        std::string Extra;
        int Status;
        std::string Stderr; // "{ini}" stands for the settings file's path
    } cases[] = {
        {"no host",
         {"to@example.com", "s", "b"},
         "",
         "1",
         "",
         78,
         "quillo: host is not set in {ini}; nothing was sent\n"},
        {"no host, boxes chosen",
         {"to@example.com", "s", "b", "x"},
         "",
         "0",
         "",
         78,
         "quillo: host is not set in {ini}; nothing was sent\n"},
        {"unknown key",
         {"to@example.com", "s", "b"},
         "",
         "1",
         "hots=mail.example.com\r\n",
         78,
         "quillo: warning: unknown key \"hots\" in [Setup] of {ini} is ignored\n"
         "quillo: host is not set in {ini}; nothing was sent\n"},
        {"-f apart from its file",
         {"to@example.com", "s", "-f", "body.txt"},
         "127.0.0.1",
         "1",
         "",
         64,
         "quillo: \"-f\" and the file name are one argument: -f=body.txt\n"},
        {"missing body file",
         {"to@example.com", "s", "-f=nothing.txt"},
         "127.0.0.1",
         "1",
         "",
         66,
         "quillo: the body file nothing.txt cannot be read: No such file or directory\n"},
        {"body file is a folder",
         {"to@example.com", "s", "-f=."},
         "127.0.0.1",
         "0",
         "",
         66,
         "quillo: the body file . cannot be read: Is a directory\n"},
    };
    for (const auto& c : cases) {
        TempDir home;
        Settings s;
        s.Host = c.Host;
        s.ErrDlg = c.ErrDlg;
        RefusingPort refusing; // a connection attempt would end in 75
        s.Port = refusing.Port();
        s.Extra = c.Extra;
        WriteSettings(home, s);
        // Taken before the run and compared after it, so even the unknown-key warning must not
        // rewrite the file.
        const std::string before = home.Read("quillo.ini");
        const ProgramResult r = RunQuillo(c.Args, home);
        std::string expected = c.Stderr;
        // Every {ini} is replaced, since the unknown-key case names the file twice; the path comes
        // from Home, which is QUILLO_HOME.
        for (std::size_t at; (at = expected.find("{ini}")) != std::string::npos;)
            expected.replace(at, 5, home / "quillo.ini");
        EXPECT_EQ(r.Status, c.Status) << c.Name;
        EXPECT_EQ(r.Stderr, expected) << c.Name;
        EXPECT_EQ(home.Read("quillo.ini"), before) << c.Name;
        EXPECT_FALSE(home.Exists("quillo.log")) << c.Name;
    }
}

TEST(Everyday, WrongNumberOfArgumentsSaysHowManyAndShowsTheUsage) {
    TempDir home;
    WriteSettings(home, Settings{});
    // Two arguments are one short of a mail; the status is 64, the same as for a -f given apart
    // from its file.
    const ProgramResult r = RunQuillo({"to@example.com", "subject"}, home);
    EXPECT_EQ(r.Status, 64);
    EXPECT_EQ(r.Stderr.rfind("quillo: 2 arguments given; a mail takes 3 or 4\n" + kUsage, 0), 0u)
        << r.Stderr;
    // The usage is not shown twice.
    EXPECT_EQ(r.Stderr.find("usage:"), r.Stderr.rfind("usage:")) << r.Stderr;
}

// The first line on stderr names the cause; the log keeps its designed text.
TEST(Everyday, ConnectionFailuresNameTheirCause) {
    // The server accepts the sender and the recipient but refuses the blind copy from the
    // settings; the client is expected to reset and quit instead of sending DATA.
    const std::string refusedBcc = R"(
        S: 220 fake.example ESMTP
        C: HELO client.example
        S: 250 hello
        C: RSET
        S: 250 reset
        C: MAIL FROM:<taro@example.com>
        S: 250 sender ok
        C: RCPT TO:<to@example.com>
        S: 250 rcpt ok
        C: RCPT TO:<keep@example.com>
        S: 550 5.1.1 no such mailbox
        C: RSET
        S: 250 reset
        C: QUIT
        S: 221 bye
    )";
    // Only the blind copy case connects to this server.
    FakeSmtpServer server(Scenario(refusedBcc));
    RefusingPort refusing;
    struct Case {
        const char* Name;
        std::string Host;
        int Port;
        int Status;
        std::string Reason;
        std::string Log;
    } cases[] = {
        // An empty label never leaves this machine: the resolver refuses it at once.
        {"unknown host", "no..such", 25, 68,
         "quillo: the host no..such (host in quillo.ini) cannot be found: "
         "Name or service not known\n",
         "接続失敗"},
        {"refused", "127.0.0.1", refusing.Port(), 75,
         "quillo: connecting to 127.0.0.1 port " + std::to_string(refusing.Port()) +
             " failed: Connection Failed (Connection refused)\n",
         "接続失敗"},
        {"blind copy refused", "127.0.0.1", server.Port(), 67,
         "quillo: the blind copy keep@example.com (bcc in {ini}) was refused by 127.0.0.1 port " +
             std::to_string(server.Port()) +
             ", so nobody was sent the mail: 550 5.1.1 no such mailbox\n",
         "送信失敗"},
    };
    for (const auto& c : cases) {
        TempDir home;
        Settings s;
        s.Host = c.Host;
        s.Port = c.Port;
        WriteSettings(home, s);
        const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home);
        std::string expected = c.Reason;
        // Only the first {ini} is replaced; the blind copy reason is the only one that names the
        // file.
        if (const auto at = expected.find("{ini}"); at != std::string::npos)
            expected.replace(at, 5, home / "quillo.ini");
        EXPECT_EQ(r.Status, c.Status) << c.Name;
        // Only the first line of stderr, with its line break, is compared; any further lines are
        // free.
        EXPECT_EQ(r.Stderr.substr(0, r.Stderr.find('\n') + 1), expected) << c.Name;
        EXPECT_NE(home.Read("quillo.log").find(c.Log), std::string::npos) << c.Name;
    }
    // The scripted exchange must have run to its end, which shows the client sent RSET and QUIT
    // after the refusal.
    EXPECT_TRUE(server.ScriptDone()) << server.Problems() << server.Transcript();
}

// An installed copy: the program in a folder of its own, started by a normal user (nobody,
// when the tests run as root) without QUILLO_HOME.
class Installed {
public:
    // Builds bin and home folders in a fresh temporary root and copies the built program into bin,
    // so the program's folder is one the test controls.
    Installed() {
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "home");
        fs::copy_file(QUILLO_EXE, Program());
        // Under root, every entry below the root is handed to the user the copy runs as, without
        // following links.
        if (::geteuid() == 0)
            for (const auto& e : fs::recursive_directory_iterator(root_.Path()))
                (void)::lchown(e.path().c_str(), User, User);
        // The recursive iterator does not visit the root itself, so the root is handed over
        // separately.
        if (::geteuid() == 0) (void)::chown(root_.Path().c_str(), User, User);
    }
    std::string Program() const { return root_ / "bin/quillo"; }
    std::string Home() const { return root_ / "home"; }
    const TempDir& Root() const { return root_; }
    // Options for starting the copy instead of the built program, with no QUILLO_HOME, as User,
    // and with HOME pointing at the root's home folder.
    RunOptions Options(std::vector<std::string> Env = {}) const {
        RunOptions o;
        o.NoQuilloHome = true;
        o.Program = Program();
        o.Uid = User;
        o.Gid = User;
        // The first of two entries of a name wins: the case's, then these.
        o.Env = std::move(Env);
        // These entries come after the case's, so a case's XDG or QUILLO_HOME value wins; the
        // first start case shows that empty XDG values lead to the folders under HOME.
        o.Env.insert(o.Env.end(),
                     {"HOME=" + Home(), "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "QUILLO_HOME="});
        return o;
    }
    static constexpr long User = 65534;

private:
    TempDir root_;
};

// Each case starts the copy three times: a setup start that creates the settings file, a help
// start that must name the same file, and a send that fails and must log where expected.
TEST(Everyday, WhereTheSettingsAndTheLogAre) {
    struct Case {
        const char* Name;
        std::vector<std::string> Env; // "~" stands for the installed root
        bool Portable;                // a quillo.ini beside the program (QUILLO_HOME wins)
        std::string Ini;              // relative to the root
        std::string Log;
        bool Private; // a new file readable by its owner only
    } cases[] = {
        {"first start",
         {},
         false,
         "home/.config/quillo/quillo.ini",
         "home/.local/state/quillo/quillo.log",
         true},
        {"XDG folders",
         {"XDG_CONFIG_HOME=~/cfg", "XDG_STATE_HOME=~/st"},
         false,
         "cfg/quillo/quillo.ini",
         "st/quillo/quillo.log",
         true},
        {"relative XDG folders are ignored",
         {"XDG_CONFIG_HOME=cfg", "XDG_STATE_HOME=st"},
         false,
         "home/.config/quillo/quillo.ini",
         "home/.local/state/quillo/quillo.log",
         true},
        {"portable copy", {}, true, "bin/quillo.ini", "bin/quillo.log", false},
        {"QUILLO_HOME", {"QUILLO_HOME=~/home"}, true, "home/quillo.ini", "home/quillo.log", false},
    };
    for (const auto& c : cases) {
        Installed inst;
        std::vector<std::string> env;
        // The first '~' in each entry becomes the root path; the cases hold at most one each.
        for (std::string e : c.Env) {
            if (const auto at = e.find('~'); at != std::string::npos)
                e.replace(at, 1, inst.Root().Path());
            env.push_back(e);
        }
        RunOptions o = inst.Options(env);
        if (c.Portable) {
            // The test writes this file, as root when the tests run as root, so it is handed to
            // User, the owner the copy runs as.
            inst.Root().Write("bin/quillo.ini", "[Setup]\r\n");
            (void)::chown((inst.Root() / "bin/quillo.ini").c_str(), Installed::User,
                          Installed::User);
        }
        // A setup start without a display writes the settings file where it belongs.
        const ProgramResult setup = RunQuillo({}, inst.Root(), o);
        EXPECT_EQ(setup.Status, 0) << c.Name << setup.Stderr;
        const std::string ini = inst.Root() / c.Ini;
        EXPECT_NE(setup.Stderr.find("settings: " + ini), std::string::npos)
            << c.Name << ": " << setup.Stderr;
        struct stat st {};
        ASSERT_EQ(::stat(ini.c_str(), &st), 0) << c.Name;
        // Mode 0600 is checked only where the file lands in the user's configuration folder; the
        // portable and QUILLO_HOME cases leave it unchecked.
        if (c.Private) {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.Name;
        }
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_uid, static_cast<uid_t>(Installed::User)) << c.Name;
        }
        // --help names the same file.
        const ProgramResult help = RunQuillo({"--help"}, inst.Root(), o);
        EXPECT_NE(help.Stdout.find("settings: " + ini + "\n"), std::string::npos) << c.Name;
        // A failed send logs beside it, or in the state folder.
        RefusingPort refusing;
        // The file is rewritten with a host and a refusing port, so the send fails at the connect
        // with status 75.
        inst.Root().Write(c.Ini, "[Setup]\r\nhost=127.0.0.1\r\naddress=taro@example.com\r\nport=" +
                                     std::to_string(refusing.Port()) + "\r\n");
        const ProgramResult send = RunQuillo({"to@example.com", "s", "b"}, inst.Root(), o);
        EXPECT_EQ(send.Status, 75) << c.Name << send.Stderr;
        // The case names the log's place: beside the settings, or in the state folder when the
        // settings are in the configuration folder.
        EXPECT_NE(inst.Root().Read(c.Log).find("接続失敗"), std::string::npos) << c.Name;
    }
}

} // namespace
} // namespace quillo
