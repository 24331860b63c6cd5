// Settings a careless user or an attacker may write: every one is checked before a connection
// is made, no source of a secret or a certificate can hold the program past its time-out, and
// a dry run refuses exactly what a send refuses.
#include "Program.h"
#include "support/FakeSmtpServer.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

namespace quillo {
namespace {

using namespace quillo::test;

// Settings for a login on loopback (allowed without TLS), plus Keys.
Settings LoginSettings(std::uint16_t Port, const std::string& Keys) {
    Settings s;
    s.Port = Port;
    s.Extra = "auth=plain\r\nlogin=taro\r\n" + Keys;
    return s;
}

// True when the process whose number PidFile holds still runs 2 s from now (a process that was
// sent SIGKILL may take a moment to go; a zombie has gone).
bool Running(const std::string& PidFile) {
    std::ifstream in(PidFile);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const std::size_t paren = line.rfind(')');
        if (paren == std::string::npos || line.size() <= paren + 2 || line[paren + 2] == 'Z')
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Each source that used to wait for ever ends within the time-out and 2 s, with 78, before
// any connection (the refusing port would give 75), and nothing it started is left running.
TEST(HangingSources, EndWithinTheTimeout) {
    struct Case {
        const char* Name;
        std::string Keys; // %D stands for the settings folder
        std::string Why;
    } cases[] = {
        {"a command that hangs", "password_command=sleep 100\r\n", "did not finish within 2 s"},
        {"a command that never stops writing", "password_command=yes\r\n",
         "wrote more than 64 KiB"},
        {"a command whose child holds its output",
         "password_command=echo pw; (sleep 100 & echo $! >%D/child)\r\n",
         "did not finish within 2 s"},
        {"a command that closes its output and hangs",
         "password_command=exec >&-; sleep 100 & echo $! >%D/child; wait\r\n",
         "did not finish within 2 s"},
        {"a FIFO as password file", "password_file=%D/fifo\r\n", "is not a regular file"},
        {"a FIFO as CA file", "tls_ca_file=%D/fifo\r\n", "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir home;
        ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
        std::string keys = c.Keys;
        for (std::size_t at; (at = keys.find("%D")) != std::string::npos;)
            keys.replace(at, 2, home.Path());
        RefusingPort refusing;
        WriteSettings(home, LoginSettings(refusing.Port(), "timeout=2\r\n" + keys));
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home, 10000);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.Status, 78) << r.Stderr;
        EXPECT_LT(took, std::chrono::seconds(4));
        EXPECT_NE(r.Stderr.find(c.Why), std::string::npos) << r.Stderr;
        EXPECT_FALSE(Running(home / "child")) << "the command's group was left running";
    }
}

// A password command that asks nobody and answers at once still works, whatever it leaves
// open on the way; a failing one says how it failed.
TEST(HangingSources, CommandsThatEnd) {
    struct Case {
        const char* Command;
        int Status;
        std::string Why;
    } cases[] = {
        {"exit 3", 78, "password_command failed (exit status 3)"},
        {"kill -TERM $$", 78, "password_command was ended by signal 15"},
        {"printf ''", 78, "the password is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        TempDir home;
        RefusingPort refusing;
        WriteSettings(home, LoginSettings(refusing.Port(), "timeout=2\r\npassword_command=" +
                                                               std::string(c.Command) + "\r\n"));
        const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home, 10000);
        EXPECT_EQ(r.Status, c.Status) << r.Stderr;
        EXPECT_NE(r.Stderr.find(c.Why), std::string::npos) << r.Stderr;
    }
}

// Numbers that are not whole numbers in their range stop the run before connecting, naming
// the key and the value; the old reading turned them into "no limit", 1 s or another port.
TEST(BadNumbers, RefusedBeforeConnecting) {
    const std::pair<std::string, std::string> cases[] = {
        {"timeout=abc", "timeout=abc"},
        {"timeout=-5", "timeout=-5"},
        {"timeout=4294967296", "timeout=4294967296"},
        {"timeout=1e3", "timeout=1e3"},
        {"timeout=2.5", "timeout=2.5"},
        {"port=4294987321", "port=4294987321"},
        {"port=25abc", "port=25abc"},
        {"port=0x19", "port=0x19"},
        {"port=+25", "port=+25"},
        {"port=65536", "port=65536"},
        {"max_size=1e3", "max_size=1e3"},
        {"max_size=18446744073709551616", "max_size=18446744073709551616"},
    };
    for (const auto& [line, named] : cases) {
        SCOPED_TRACE(line);
        TempDir home;
        RefusingPort refusing;
        Settings s;
        s.Port = refusing.Port();
        WriteSettings(home, s);
        // The line goes first in the section, so it is the one read.
        std::string ini = home.Read("quillo.ini");
        ini.insert(ini.find("[Setup]\r\n") + 9, line + "\r\n");
        home.Write("quillo.ini", ini);
        const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home, 10000);
        EXPECT_EQ(r.Status, 78) << r.Stderr;
        EXPECT_NE(r.Stderr.find(named), std::string::npos) << r.Stderr;
    }
}

// A dry run refuses what a send refuses, with the same status, and never connects.
TEST(DryRunChecks, SameStatusAsTheSend) {
    struct Case {
        const char* Name;
        std::string Keys;
    } cases[] = {
        {"unknown tls", "tls=bogus\r\n"},
        {"unknown auth", "auth=maybe\r\n"},
        {"login without a password source", "auth=plain\r\nlogin=taro\r\n"},
        {"helo with tls", "greeting=helo\r\ntls=starttls\r\n"},
        {"CA file that is not PEM", "tls=starttls\r\ntls_ca_file=/etc/passwd\r\n"},
        {"CA file that is a folder", "tls=starttls\r\ntls_ca_file=/etc\r\n"},
        {"CA file /dev/null", "tls=starttls\r\ntls_ca_file=/dev/null\r\n"},
        {"password file that is /dev/null",
         "auth=plain\r\nlogin=taro\r\npassword_file=/dev/null\r\n"},
        {"login in the clear to another host", "auth=plain\r\nlogin=taro\r\n"},
        {"bad timeout", "timeout=abc\r\n"},
        {"unknown charset", "charset=latin1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir home;
        RefusingPort refusing;
        Settings s;
        s.Port = refusing.Port();
        s.Extra = c.Keys;
        if (std::string(c.Name).find("another host") != std::string::npos) {
            s.Host = "192.0.2.1";
            s.Extra += "password_command=echo pw\r\n";
        }
        WriteSettings(home, s);
        const ProgramResult sent = RunQuillo({"to@example.com", "s", "b"}, home, 10000);
        RunOptions dry;
        dry.Env = {"QUILLO_DRY_RUN=1"};
        dry.TimeLimitMs = 10000;
        const ProgramResult checked = RunQuillo({"to@example.com", "s", "b"}, home, dry);
        EXPECT_EQ(sent.Status, 78) << sent.Stderr;
        EXPECT_EQ(checked.Status, sent.Status) << checked.Stderr;
        EXPECT_TRUE(checked.Stdout.empty());
    }
    // A dry run does not ask the password command, which might wait for a keyring.
    TempDir home;
    Settings s = LoginSettings(25, "password_command=sleep 100\r\n");
    WriteSettings(home, s);
    RunOptions dry;
    dry.Env = {"QUILLO_DRY_RUN=1"};
    dry.TimeLimitMs = 5000;
    const ProgramResult r = RunQuillo({"to@example.com", "s", "b"}, home, dry);
    EXPECT_EQ(r.Status, 0) << r.Stderr;
}

} // namespace
} // namespace quillo
