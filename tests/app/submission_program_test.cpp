// The program against a real submission server (aiosmtpd) in its three set-ups: STARTTLS
// required, TLS from the first byte, and plain with login. A throw-away PKI is made for the
// run; nothing is committed.
#include "Program.h"
#include "support/Child.h"
#include "support/FakeSmtpServer.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo {
namespace {

using namespace quillo::test;

const std::string kPython = "/usr/bin/python3";
const std::string kPassword = "pässwörd"; // UTF-8 on purpose
const std::string kToken = "ya29.token-for-taro";

// The test PKI, made once for all cases.
class Pki {
public:
    static const Pki& Get() {
        static Pki pki;
        return pki;
    }
    std::string Path(const std::string& Name) const { return dir_ / Name; }
    bool Made() const { return made_; }

private:
    Pki() {
        const std::string command =
            kPython + " " + QUILLO_SUPPORT_DIR "/make_test_pki.py " + dir_.Path();
        made_ = std::system(command.c_str()) == 0;
    }
    TempDir dir_;
    bool made_ = false;
};

// submission_server.py as a child; it stops when its input closes.
class Server {
public:
    Server(const std::string& Mode, const std::string& Cert, const std::string& Folder,
           const std::string& Password = kPassword)
        : child_({kPython, QUILLO_SMTP_TESTS_DIR "/submission_server.py", Mode, Folder,
                  Pki::Get().Path(Cert + ".pem"), Pki::Get().Path(Cert + ".key"), "taro", Password,
                  kToken}) {
        const std::string got = child_.ReadLine(std::chrono::seconds(10));
        if (got.rfind("ready ", 0) == 0) port_ = std::stoi(got.substr(6));
    }
    int Port() const { return port_; }

private:
    Child child_;
    int port_ = 0;
};

struct Case {
    const char* name;
    const char* mode; // the server's set-up
    const char* cert; // the server's certificate
    std::string keys; // further lines of section Setup ("{ca}": the test CA's path)
    int status;
    const char* authLog;   // the server's note of the login, empty for none
    const char* stderrHas; // a piece of the one-line reason; a success leaves stderr empty
};

struct Outcome {
    ProgramResult run;
    std::string mail;    // the message as the server received it, empty if none
    std::string authLog; // the server's notes of the logins
};

Outcome Send(const std::string& Mode, const std::string& Cert, std::string Keys,
             const std::vector<std::string>& Env = {}, const std::string& Attachment = "",
             const std::string& Host = "127.0.0.1", const std::string& Password = kPassword,
             const std::string& SecretFile = kPassword + "\n") {
    TempDir home;
    const std::string store = home / "store";
    std::filesystem::create_directories(store);
    Server server(Mode, Cert, store, Password);
    EXPECT_NE(server.Port(), 0) << "the server did not start";
    for (std::size_t at; (at = Keys.find("{ca}")) != std::string::npos;)
        Keys.replace(at, 4, Pki::Get().Path("ca.pem"));
    for (std::size_t at; (at = Keys.find("{home}")) != std::string::npos;)
        Keys.replace(at, 6, home.Path());
    home.Write("secret", SecretFile);
    ::chmod((home / "secret").c_str(), 0600);
    Settings s;
    s.Host = Host;
    s.Port = server.Port();
    s.Bcc = "";
    s.Extra = "timeout=10\r\n" + Keys;
    WriteSettings(home, s);
    RunOptions options;
    options.Env = Env;
    std::vector<std::string> args = {"to@example.com", "Subject", "Body line\r\nsecond"};
    if (!Attachment.empty()) args.push_back(Attachment);
    Outcome o;
    o.run = RunQuillo(args, home, options);
    o.mail = home.Read("store/1.eml");
    o.authLog = home.Read("store/auth.log");
    return o;
}

class SubmissionProgram : public ::testing::TestWithParam<Case> {};

TEST_P(SubmissionProgram, Sends) {
    ASSERT_TRUE(Pki::Get().Made());
    const Case& c = GetParam();
    const Outcome o = Send(c.mode, c.cert, c.keys);
    EXPECT_EQ(o.run.Status, c.status) << o.run.Stderr;
    EXPECT_EQ(o.authLog, c.authLog);
    EXPECT_EQ(!o.mail.empty(), c.status == 0);
    if (*c.stderrHas) {
        EXPECT_NE(o.run.Stderr.find(c.stderrHas), std::string::npos) << o.run.Stderr;
    } else if (c.status == 0) {
        EXPECT_EQ(o.run.Stderr, "");
    }
    // Whatever happened, no secret reached stderr.
    EXPECT_EQ(o.run.Stderr.find(kPassword), std::string::npos);
    EXPECT_EQ(o.run.Stderr.find(kToken), std::string::npos);
}

const std::string kStartTls = "tls=starttls\r\ntls_ca_file={ca}\r\n";
const std::string kImplicit = "tls=implicit\r\ntls_ca_file={ca}\r\n";
const std::string kLogin = "login=taro\r\npassword_file={home}/secret\r\n";
const std::string kToken2 = "login=taro\r\npassword_command=echo " + kToken + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    TlsAndLogin, SubmissionProgram,
    ::testing::Values(
        // The designed HELO dialogue is not allowed where STARTTLS is required.
        Case{"DefaultsRefused", "starttls", "server", "", 69, "", ""},
        Case{"StartTlsPlain", "starttls", "server", kStartTls + "auth=plain\r\n" + kLogin, 0,
             "PLAIN taro ok\n", ""},
        Case{"StartTlsLogin", "starttls", "server", kStartTls + "auth=login\r\n" + kLogin, 0,
             "LOGIN taro ok\n", ""},
        Case{"StartTlsXOAuth2", "starttls", "server", kStartTls + "auth=xoauth2\r\n" + kToken2, 0,
             "XOAUTH2 taro ok\n", ""},
        Case{"StartTlsAuto", "starttls", "server", kStartTls + "auth=auto\r\n" + kLogin, 0,
             "PLAIN taro ok\n", ""},
        Case{"ImplicitPlain", "implicit", "server", kImplicit + "auth=plain\r\n" + kLogin, 0,
             "PLAIN taro ok\n", ""},
        Case{"ImplicitLogin", "implicit", "server", kImplicit + "auth=login\r\n" + kLogin, 0,
             "LOGIN taro ok\n", ""},
        Case{"ImplicitXOAuth2", "implicit", "server", kImplicit + "auth=xoauth2\r\n" + kToken2, 0,
             "XOAUTH2 taro ok\n", ""},
        Case{"ImplicitAuto", "implicit", "server", kImplicit + "auth=auto\r\n" + kLogin, 0,
             "PLAIN taro ok\n", ""},
        // Login without TLS goes only to a loopback server.
        Case{"PlainLoopbackPlain", "plain", "server", "auth=plain\r\n" + kLogin, 0,
             "PLAIN taro ok\n", ""},
        Case{"PlainLoopbackLogin", "plain", "server", "auth=login\r\n" + kLogin, 0,
             "LOGIN taro ok\n", ""},
        Case{"PlainLoopbackXOAuth2", "plain", "server", "auth=xoauth2\r\n" + kToken2, 0,
             "XOAUTH2 taro ok\n", ""},
        Case{"WrongPassword", "starttls", "server",
             kStartTls + "auth=plain\r\nlogin=taro\r\npassword_command=echo nope\r\n", 77,
             "PLAIN taro refused\n", "535"},
        Case{"WrongToken", "implicit", "server",
             kImplicit + "auth=xoauth2\r\nlogin=taro\r\npassword_command=echo nope\r\n", 77,
             "XOAUTH2 taro refused\n", "535"},
        Case{"StartTlsNotOffered", "plain", "server", kStartTls + "auth=plain\r\n" + kLogin, 69, "",
             "does not offer STARTTLS"},
        // Every certificate fault with its reason, the same on each system.
        Case{"WrongHostName", "starttls", "wrongname", kStartTls + "auth=plain\r\n" + kLogin, 69,
             "", "certificate verify failed: IP address mismatch"},
        Case{"Expired", "implicit", "expired", kImplicit + "auth=plain\r\n" + kLogin, 69, "",
             "certificate verify failed: certificate has expired"},
        Case{"NotYetValid", "implicit", "notyet", kImplicit + "auth=plain\r\n" + kLogin, 69, "",
             "certificate verify failed: certificate is not yet valid"},
        Case{"SelfSigned", "starttls", "selfsigned", kStartTls + "auth=plain\r\n" + kLogin, 69, "",
             "certificate verify failed: self-signed certificate"},
        Case{"OtherCa", "starttls", "otherca", kStartTls + "auth=plain\r\n" + kLogin, 69, "",
             "certificate verify failed: unable to get local issuer certificate"},
        Case{"UnknownCa", "starttls", "server", "tls=starttls\r\nauth=plain\r\n" + kLogin, 69, "",
             "certificate verify failed: unable to get local issuer certificate"},
        Case{"VerifyOffOnRequest", "starttls", "wrongname",
             "tls=starttls\r\ntls_verify=0\r\nauth=plain\r\n" + kLogin, 0, "PLAIN taro ok\n", ""},
        // TLS spoken to a port that starts in plain text.
        Case{"ImplicitOnPlainPort", "starttls", "server", kImplicit + "auth=plain\r\n" + kLogin, 69,
             "", "TLS handshake failed"},
        // EHLO alone is taken; this server then wants a login before MAIL.
        Case{"EhloWithoutLoginRefusedAtMail", "plain", "server", "greeting=ehlo\r\n", 69, "", ""}),
    [](const ::testing::TestParamInfo<Case>& Param) { return std::string(Param.param.name); });

// Settings that cannot work end the run before any connection, with status 78.
TEST(SubmissionSettings, RefusedBeforeConnecting) {
    ASSERT_TRUE(Pki::Get().Made());
    struct Refusal {
        const char* name;
        std::string keys;
        const char* stderrHas;
        std::string fileMode; // mode of the password file
        std::string fileText = kPassword + "\n";
        std::string envPassword = "";
    };
    // A secret longer than 64 KiB from any source is refused whole, never cut.
    const std::string longSecret(64 * 1024 + 1, 'k');
    const Refusal cases[] = {
        {"password file others can read", "tls=starttls\r\nauth=plain\r\n" + kLogin,
         "readable by group or others", "0644"},
        {"no password anywhere", "tls=starttls\r\nauth=plain\r\nlogin=taro\r\n", "no password",
         "0600"},
        {"failing password command",
         "tls=starttls\r\nauth=plain\r\nlogin=taro\r\npassword_command=exit 3\r\n",
         "password_command failed", "0600"},
        {"implicit with helo", "tls=implicit\r\ngreeting=helo\r\n", "greeting=helo", "0600"},
        {"auth without login or user",
         "tls=starttls\r\nauth=plain\r\nuser=\r\npassword_file={home}/secret\r\n",
         "neither login nor user", "0600"},
        {"unknown tls mode", "tls=ssl\r\n", "tls=ssl", "0600"},
        {"unknown mechanism", "tls=starttls\r\nauth=cram-md5\r\n" + kLogin, "auth=cram-md5",
         "0600"},
        {"missing CA file", "tls=starttls\r\ntls_ca_file=/nonexistent/ca.pem\r\n",
         "/nonexistent/ca.pem", "0600"},
        {"long password file line", "tls=starttls\r\nauth=plain\r\n" + kLogin,
         "/secret: its first line is longer than 64 KiB", "0600", longSecret + "\n"},
        {"long password command output",
         "tls=starttls\r\nauth=xoauth2\r\nlogin=taro\r\n"
         "password_command=head -c 65537 /dev/zero | tr '\\0' k\r\n",
         "password_command wrote more than 64 KiB", "0600"},
        {"long QUILLO_PASSWORD", "tls=starttls\r\nauth=xoauth2\r\nlogin=taro\r\n",
         "QUILLO_PASSWORD is longer than 64 KiB", "0600", kPassword + "\n", longSecret},
    };
    for (const Refusal& c : cases) {
        TempDir home;
        std::string keys = c.keys;
        for (std::size_t at; (at = keys.find("{home}")) != std::string::npos;)
            keys.replace(at, 6, home.Path());
        home.Write("secret", c.fileText);
        ::chmod((home / "secret").c_str(), static_cast<mode_t>(std::stoi(c.fileMode, nullptr, 8)));
        Settings s;
        s.Port = 1; // nothing listens: a connection attempt would fail with 75
        s.Extra = keys;
        // An empty user in the extra lines is read after the first one: the first wins, so
        // that case blanks it here.
        if (keys.find("user=\r\n") != std::string::npos) s.User = "";
        WriteSettings(home, s);
        RunOptions options;
        options.Env = {"QUILLO_PASSWORD=" + c.envPassword};
        const ProgramResult r = RunQuillo({"to@example.com", "Subject", "Body"}, home, options);
        EXPECT_EQ(r.Status, 78) << c.name << ": " << r.Stderr;
        EXPECT_EQ(r.Stderr.find("kkkkkkkk"), std::string::npos) << c.name;
        EXPECT_NE(r.Stderr.find(c.stderrHas), std::string::npos) << c.name << ": " << r.Stderr;
        EXPECT_EQ(r.Stderr.find(kPassword), std::string::npos) << c.name;
        // The send log keeps its designed message for a failed connection.
        EXPECT_NE(home.Read("quillo.log").find("接続失敗"), std::string::npos) << c.name;
    }
}

// A host name (sent as SNI) is checked against the certificate's names, not its address.
TEST(SubmissionSettings, HostNameChecked) {
    ASSERT_TRUE(Pki::Get().Made());
    const Outcome good =
        Send("starttls", "server", kStartTls + "auth=plain\r\n" + kLogin, {}, "", "localhost");
    EXPECT_EQ(good.run.Status, 0) << good.run.Stderr;
    const Outcome wrong =
        Send("implicit", "wrongname", kImplicit + "auth=plain\r\n" + kLogin, {}, "", "localhost");
    EXPECT_EQ(wrong.run.Status, 69);
    EXPECT_NE(wrong.run.Stderr.find("certificate verify failed: hostname mismatch"),
              std::string::npos)
        << wrong.run.Stderr;
    EXPECT_EQ(wrong.authLog, "");
}

// The password from the environment.
TEST(SubmissionSettings, EnvironmentPassword) {
    ASSERT_TRUE(Pki::Get().Made());
    const std::vector<std::string> env = {"QUILLO_PASSWORD=" + kPassword};
    const Outcome tls = Send("starttls", "server", kStartTls + "auth=plain\r\nlogin=taro\r\n", env);
    ASSERT_EQ(tls.run.Status, 0) << tls.run.Stderr;
    EXPECT_EQ(tls.authLog, "PLAIN taro ok\n");
}

// A password file as Windows editors save it (with a byte-order mark, in UTF-16, in CP932 with
// a Japanese password) reaches the login as UTF-8.
TEST(SubmissionSettings, PasswordFilesInEveryEncoding) {
    ASSERT_TRUE(Pki::Get().Made());
    const std::string ja = "秘密のパスワード";
    const struct {
        const char* Name;
        std::string Password, File;
    } rows[] = {
        {"UTF-8 with a mark", kPassword, "\xEF\xBB\xBF" + kPassword + "\r\n"},
        {"UTF-16 LE", kPassword, "\xFF\xFE" + InCharset(kPassword + "\r\n", "UTF-16LE")},
        {"CP932", ja, InCharset(ja + "\r\n", "CP932")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        const Outcome o = Send("plain", "server", "auth=plain\r\n" + kLogin, {}, "", "127.0.0.1",
                               r.Password, r.File);
        EXPECT_EQ(o.run.Status, 0) << o.run.Stderr;
        EXPECT_EQ(o.authLog, "PLAIN taro ok\n");
    }
}

// Over TLS the server receives the same bytes as over a plain connection with the same
// message (a binary attachment large enough for many records).
TEST(SubmissionSettings, SameMessageOverTls) {
    ASSERT_TRUE(Pki::Get().Made());
    TempDir files;
    std::string attachment(200000, '\0');
    for (std::size_t i = 0; i < attachment.size(); ++i)
        attachment[i] = static_cast<char>(i * 7 + i / 300);
    const std::string path = files.Write("data.bin", attachment);

    const Outcome tls = Send("starttls", "server", kStartTls + "auth=plain\r\n" + kLogin, {}, path);
    const Outcome plain = Send("plain", "server", "auth=plain\r\n" + kLogin, {}, path);
    ASSERT_EQ(tls.run.Status, 0) << tls.run.Stderr;
    ASSERT_EQ(plain.run.Status, 0) << plain.run.Stderr;
    EXPECT_EQ(tls.authLog, "PLAIN taro ok\n");

    // The Date and Message-ID lines tell when the mail was made; everything else is equal.
    const auto steady = [](std::string Mail) {
        for (const char* name : {"\r\nDate: ", "\r\nMessage-ID: "}) {
            const std::size_t at = Mail.find(name);
            if (at != std::string::npos) Mail.erase(at, Mail.find("\r\n", at + 2) - at);
        }
        return Mail;
    };
    EXPECT_GT(tls.mail.size(), attachment.size());
    EXPECT_TRUE(steady(tls.mail) == steady(plain.mail)) << "the mails differ";
}

} // namespace
} // namespace quillo

namespace quillo {
namespace {

// The trace shows the whole dialogue with the session's details, but never a credential.
TEST(SubmissionSettings, TraceHidesCredentials) {
    ASSERT_TRUE(Pki::Get().Made());
    TempDir traces;
    struct Traced {
        const char* mode;
        std::string keys;
        const char* shows;
    };
    const Traced cases[] = {
        {"starttls", kStartTls + "auth=plain\r\n" + kLogin, "C: AUTH PLAIN <hidden>\n"},
        {"implicit", kImplicit + "auth=login\r\n" + kLogin, "C: AUTH LOGIN\n"},
        {"starttls", kStartTls + "auth=xoauth2\r\n" + kToken2, "C: AUTH XOAUTH2 <hidden>\n"},
        {"implicit", kImplicit + "auth=plain\r\nlogin=taro\r\npassword_command=echo nope\r\n",
         "S: 535"},
    };
    int n = 0;
    for (const Traced& c : cases) {
        const std::string file = traces / ("trace" + std::to_string(++n));
        const Outcome o = Send(c.mode, "server", c.keys, {"QUILLO_TRACE=" + file});
        const std::string trace = traces.Read("trace" + std::to_string(n));
        EXPECT_NE(trace.find(c.shows), std::string::npos) << trace;
        EXPECT_NE(trace.find("TLSv1.3"), std::string::npos) << trace;
        EXPECT_NE(trace.find("certificate /CN=server.quillo.test, expires "), std::string::npos)
            << trace;
        // Neither the secrets nor any base64 form of them.
        for (const std::string& secret : {kPassword, kToken, std::string("nope"),
                                          std::string("cMOkc3N3w7ZyZA"), std::string("bm9wZQ")})
            EXPECT_EQ(trace.find(secret), std::string::npos) << secret << "\n" << trace;
        EXPECT_EQ(o.run.Stderr.find(kPassword), std::string::npos);
    }
}

} // namespace
} // namespace quillo

namespace quillo {
namespace {

// helo_name replaces user in HELO too; the rest of the designed dialogue is unchanged.
TEST(SubmissionSettings, HeloNameInTheDesignedDialogue) {
    FakeSmtpServer server(Scenario(R"(
        S: 220 relay ESMTP
        C: HELO relay-client.example
        S: 250 hello
        C: RSET
        S: 250 ok
        C: *
        S: 250 ok
        C: *
        S: 250 ok
        C: DATA
        S: 354 go ahead
        D: *
        S: 250 queued
        C: QUIT
        S: 221 bye
    )"));
    TempDir home;
    Settings s;
    s.Port = server.Port();
    s.Bcc = "";
    s.Extra = "helo_name=relay-client.example\r\n";
    WriteSettings(home, s);
    const ProgramResult r = RunQuillo({"to@example.com", "Subject", "Body"}, home);
    EXPECT_EQ(r.Status, 0) << r.Stderr;
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

} // namespace
} // namespace quillo

namespace quillo {
namespace {

// A server that resets the connection while the message goes out over TLS: the send fails
// with 75, and the program does not die of SIGPIPE.
TEST(SubmissionSettings, ResetDuringTlsSendIsATemporaryFailure) {
    ASSERT_TRUE(Pki::Get().Made());
    FakeSmtpServer server(
        Scenario(R"(
        S: 220 reset.example ESMTP
        C: *
        S: 250-reset.example
        S: 250 STARTTLS
        C: STARTTLS
        S: 220 go ahead
        T
        C: *
        S: 250-reset.example
        S: 250 AUTH PLAIN
        C: *
        S: 235 ok
        C: RSET
        S: 250 ok
        C: MAIL FROM:<taro@example.com>
        S: 250 ok
        C: RCPT TO:<to@example.com>
        S: 250 ok
        C: DATA
        S: 354 go ahead
        R
    )"),
        {.tlsCertificate = Pki::Get().Path("server.pem"), .tlsKey = Pki::Get().Path("server.key")});
    TempDir home;
    const std::string path = home.Write("big.bin", std::string(8 << 20, 'x'));
    Settings s;
    s.Port = server.Port();
    s.Bcc = "";
    s.Extra = kStartTls + "auth=plain\r\nlogin=taro\r\ntimeout=10\r\n";
    for (std::size_t at; (at = s.Extra.find("{ca}")) != std::string::npos;)
        s.Extra.replace(at, 4, Pki::Get().Path("ca.pem"));
    WriteSettings(home, s);
    RunOptions options;
    options.Env = {"QUILLO_PASSWORD=" + kPassword};
    const ProgramResult r = RunQuillo({"to@example.com", "Subject", "Body", path}, home, options);
    EXPECT_EQ(r.Status, 75) << r.Stderr;
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

} // namespace
} // namespace quillo
