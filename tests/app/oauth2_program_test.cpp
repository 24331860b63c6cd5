// The built-in OAuth2 sign-in end to end: quillo --login against a scripted identity
// provider on loopback (HTTPS with a throw-away PKI), then sends to a submission server that
// checks the XOAUTH2 string. Each failure's status and message, and no secret anywhere but
// in the token store.
#include "Program.h"
#include "support/Child.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace quillo {
namespace {

using namespace quillo::test;
using namespace std::chrono_literals;

const std::string kPython = "/usr/bin/python3";
const std::string kAccess = "ya29.fresh-access-token";
const std::string kMailbox = "taro@example.com";

// quillo.exe under Wine (QUILLO_TEST_EXE): its store is sealed for the user, not a 0600 file,
// and its browser is the system's.
bool WindowsProgram() {
    const char* exe = std::getenv("QUILLO_TEST_EXE");
    return exe && *exe;
}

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

// A helper server as a child that prints "ready PORT" and stops when its input closes.
class Server {
public:
    explicit Server(const std::vector<std::string>& Argv) : child_(Argv) {
        const std::string got = child_.ReadLine(10s);
        if (got.rfind("ready ", 0) == 0) port_ = std::stoi(got.substr(6));
    }
    int Port() const { return port_; }

private:
    Child child_;
    int port_ = 0;
};

class OAuth2Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pki::Get().Made());
        std::filesystem::create_directories(home_ / "idp");
        std::filesystem::create_directories(home_ / "store");
        idp_ = std::make_unique<Server>(std::vector<std::string>{
            kPython, QUILLO_APP_TESTS_DIR "/fake_idp.py", home_ / "idp",
            Pki::Get().Path("server.pem"), Pki::Get().Path("server.key"), kAccess});
        smtp_ = std::make_unique<Server>(
            std::vector<std::string>{kPython, QUILLO_SMTP_TESTS_DIR "/submission_server.py",
                                     "implicit", home_ / "store", Pki::Get().Path("server.pem"),
                                     Pki::Get().Path("server.key"), kMailbox, "unused", kAccess});
        ASSERT_NE(idp_->Port(), 0);
        ASSERT_NE(smtp_->Port(), 0);
        Configure("device");
    }

    // The settings for the flow.
    void Configure(const std::string& Flow, const std::string& ClientId = "quillo-test") {
        const std::string idp = "https://127.0.0.1:" + std::to_string(idp_->Port());
        Settings s;
        s.Port = smtp_->Port();
        s.Bcc = "";
        s.Extra = "timeout=5\r\ntls=implicit\r\ntls_ca_file=" + Pki::Get().Path("ca.pem") +
                  "\r\nauth=oauth2\r\noauth2_provider=custom\r\noauth2_client_id=" + ClientId +
                  "\r\n"
                  "oauth2_scope=https://mail.example/SMTP.Send offline_access\r\n"
                  "oauth2_device_endpoint=" +
                  idp + "/device\r\noauth2_authorization_endpoint=" + idp +
                  "/authorize\r\noauth2_token_endpoint=" + idp + "/token\r\noauth2_flow=" + Flow +
                  "\r\n";
        WriteSettings(home_, s);
    }
    void Script(const std::string& Json) { home_.Write("idp/script.json", Json); }

    RunOptions Options() const {
        RunOptions o;
        o.Env = {"no_proxy=*", "https_proxy=", "BROWSER=" QUILLO_APP_TESTS_DIR "/fake_browser.py",
                 "FAKE_BROWSER_CA=" + Pki::Get().Path("ca.pem"), "QUILLO_TRACE=" + home_ / "trace"};
        o.TimeLimitMs = 30000;
        return o;
    }
    ProgramResult Login() { return Remember(RunQuillo({"--login"}, home_, Options())); }
    ProgramResult Send() {
        return Remember(RunQuillo({"to@example.com", "Subject", "Body"}, home_, Options()));
    }
    ProgramResult Remember(ProgramResult R) {
        seen_ += R.Stdout + R.Stderr;
        return R;
    }
    // The provider's notes since the last call.
    std::string IdpLog() {
        const std::string all = home_.Read("idp/idp.log");
        const std::string fresh = all.substr(std::min(logSeen_, all.size()));
        logSeen_ = all.size();
        return fresh;
    }
    int Mails() const {
        int n = 0;
        while (home_.Exists("store/" + std::to_string(n + 1) + ".eml"))
            ++n;
        return n;
    }
    std::string Store() const { return home_.Read("quillo.tokens"); }

    // No token, code or verifier reached the console, the trace or the send log.
    void ExpectNoSecrets() {
        const std::string everywhere = seen_ + home_.Read("trace") + home_.Read("quillo.log");
        for (const std::string& secret : {kAccess, std::string("refresh-"), std::string("code-"),
                                          std::string("device-1"), std::string("code_verifier")})
            EXPECT_EQ(everywhere.find(secret), std::string::npos) << secret;
    }

    TempDir home_;
    std::unique_ptr<Server> idp_;
    std::unique_ptr<Server> smtp_;
    std::string seen_;
    std::size_t logSeen_ = 0;
};

// A device sign-in that waits twice, then sends: the first send reuses the access token, a
// short-lived one is refreshed before each send, and a rotated refresh token is kept.
TEST_F(OAuth2Program, DeviceSignInThenSends) {
    Script(R"({"device": "pending2"})");
    ProgramResult r = Login();
    ASSERT_EQ(r.Status, 0) << r.Stderr;
    EXPECT_NE(r.Stdout.find("ABCD-EFGH"), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stdout.find("https://127.0.0.1/devicelogin"), std::string::npos);
    EXPECT_EQ(IdpLog(), "POST /device\n"
                        "POST /token urn:ietf:params:oauth:grant-type:device_code\n"
                        "POST /token urn:ietf:params:oauth:grant-type:device_code\n"
                        "POST /token urn:ietf:params:oauth:grant-type:device_code\n");
    if (WindowsProgram()) {
        EXPECT_NE(Store(), "");
        EXPECT_EQ(Store().find("refresh-1"), std::string::npos) << "not sealed";
    } else {
        struct stat st {};
        ASSERT_EQ(::stat((home_ / "quillo.tokens").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(Store().find("refresh-1"), std::string::npos);
    }

    r = Send();
    ASSERT_EQ(r.Status, 0) << r.Stderr;
    EXPECT_EQ(IdpLog(), "") << "a token valid for an hour is used again";
    EXPECT_EQ(home_.Read("store/auth.log"), "XOAUTH2 " + kMailbox + " ok\n");

    // Tokens that live a minute: each send buys a new one, with the newest refresh token.
    Script(R"({"device": "granted", "expires_in": 60})");
    ASSERT_EQ(Login().Status, 0);
    IdpLog();
    ASSERT_EQ(Send().Status, 0);
    EXPECT_EQ(IdpLog(), "POST /token refresh_token refresh-2\n");
    ASSERT_EQ(Send().Status, 0);
    EXPECT_EQ(IdpLog(), "POST /token refresh_token refresh-3\n");
    // Without a new refresh token in the answer, the stored one stays.
    Script(R"({"refresh": "keep", "expires_in": 60})");
    ASSERT_EQ(Send().Status, 0);
    ASSERT_EQ(Send().Status, 0);
    EXPECT_EQ(IdpLog(), "POST /token refresh_token refresh-4\n"
                        "POST /token refresh_token refresh-4\n");
    EXPECT_EQ(Mails(), 5);
    ExpectNoSecrets();
}

// Every way a device sign-in ends, by its status and what it says.
TEST_F(OAuth2Program, DeviceSignInOutcomes) {
    struct Case {
        const char* script;
        int status;
        const char* says;
    };
    for (const Case& c : {
             Case{R"({"device": "denied"})", 77, "was declined"},
             Case{R"({"device": "expired"})", 75, "code expired"},
             Case{R"({"device": "slow_down"})", 0, "Signed in"},
         }) {
        Script(c.script);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = Login();
        EXPECT_EQ(r.Status, c.status) << c.script << r.Stderr;
        EXPECT_NE((r.Stdout + r.Stderr).find(c.says), std::string::npos) << r.Stdout << r.Stderr;
        // slow_down asks for five seconds more between polls; the provider refuses a poll
        // that comes sooner.
        if (c.status == 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, 6s);
        }
    }
    ExpectNoSecrets();
}

// A send whose refresh fails: nothing is sent, and the status says what to do.
TEST_F(OAuth2Program, RefreshFailures) {
    Script(R"({"expires_in": 60})");
    ASSERT_EQ(Login().Status, 0);
    struct Case {
        const char* script;
        int status;
        const char* says;
    };
    for (const Case& c : {
             Case{R"({"refresh": "invalid_grant"})", 77, "run quillo --login"},
             Case{R"({"refresh": "error500"})", 75, "try again later"},
             Case{R"({"refresh": "hang"})", 75, "cannot be reached"},
         }) {
        Script(c.script);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = Send();
        EXPECT_EQ(r.Status, c.status) << c.script << r.Stderr;
        EXPECT_NE(r.Stderr.find(c.says), std::string::npos) << r.Stderr;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "timeout=5 holds";
    }
    EXPECT_EQ(Mails(), 0);
    EXPECT_EQ(home_.Read("store/auth.log"), "");
    // The failure is in the send log for an unwatched job.
    EXPECT_NE(home_.Read("quillo.log"), "");
    ExpectNoSecrets();
}

// Settings and store that cannot work.
TEST_F(OAuth2Program, NotSignedInOrNotSetUp) {
    ProgramResult r = Send();
    EXPECT_EQ(r.Status, 77);
    EXPECT_NE(r.Stderr.find("run quillo --login"), std::string::npos) << r.Stderr;

    Configure("device", "");
    r = Login();
    EXPECT_EQ(r.Status, 78);
    EXPECT_NE(r.Stderr.find("oauth2_client_id"), std::string::npos) << r.Stderr;
    Configure("sideways");
    EXPECT_EQ(Login().Status, 78);

    // A store others may read is refused, as a password file is.
    if (WindowsProgram()) return;
    Configure("device");
    ASSERT_EQ(Login().Status, 0);
    ::chmod((home_ / "quillo.tokens").c_str(), 0644);
    r = Send();
    EXPECT_EQ(r.Status, 78);
    EXPECT_NE(r.Stderr.find("quillo.tokens"), std::string::npos) << r.Stderr;
    EXPECT_EQ(Mails(), 0);
}

// The browser flow: the browser follows the address, the provider sends it back to quillo's
// listener, and the code is exchanged with its verifier (which the provider checks).
TEST_F(OAuth2Program, BrowserSignIn) {
    if (WindowsProgram()) GTEST_SKIP() << "the test's browser is a Linux program";
    Configure("browser");
    struct Case {
        const char* script;
        int status;
        const char* says;
    };
    for (const Case& c : {
             Case{R"({"browser": "denied"})", 77, "was declined"},
             Case{R"({"browser": "wrong_state"})", 77, "does not belong to this sign-in"},
             Case{R"({"browser": "wrong_verifier"})", 77, "invalid_grant"},
             Case{R"({"browser": "granted"})", 0, "Signed in"},
         }) {
        Script(c.script);
        const ProgramResult r = Login();
        EXPECT_EQ(r.Status, c.status) << c.script << r.Stderr;
        EXPECT_NE((r.Stdout + r.Stderr).find(c.says), std::string::npos) << r.Stdout << r.Stderr;
    }
    EXPECT_NE(IdpLog().find("GET /authorize S256 " + kMailbox), std::string::npos);
    const ProgramResult r = Send();
    EXPECT_EQ(r.Status, 0) << r.Stderr;
    EXPECT_EQ(home_.Read("store/auth.log"), "XOAUTH2 " + kMailbox + " ok\n");
    ExpectNoSecrets();
}

// Where no browser can reach this machine, the user pastes the address the browser was sent
// to.
TEST_F(OAuth2Program, BrowserSignInByPaste) {
    if (WindowsProgram()) GTEST_SKIP() << "started here without Wine";
    Configure("browser");
    Script(R"({"browser": "granted"})");
    std::vector<std::string> env = {"QUILLO_HOME=" + home_.Path(),
                                    "LC_ALL=C.UTF-8",
                                    "PATH=/usr/bin:/bin",
                                    "no_proxy=*",
                                    "BROWSER=" QUILLO_APP_TESTS_DIR "/fake_browser.py",
                                    "FAKE_BROWSER_CA=" + Pki::Get().Path("ca.pem"),
                                    "FAKE_BROWSER_PASTE=" + home_ / "pasted"};
    ChildOptions options;
    options.Env = env;
    options.Limit = 30s;
    Child quillo({QUILLO_EXE, "--login"}, options);
    std::string pasted;
    for (int i = 0; i < 200 && pasted.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        pasted = home_.Read("pasted");
    }
    ASSERT_NE(pasted, "") << "the browser got no redirect";
    quillo.Write("not an address\n" + pasted);
    const std::string out = quillo.ReadAll(20s);
    ASSERT_TRUE(quillo.WaitExit(5s));
    EXPECT_EQ(quillo.Status(), 0) << out << quillo.Errors();
    EXPECT_NE(out.find("That is not the address"), std::string::npos) << out;
    EXPECT_NE(out.find("Signed in"), std::string::npos) << out;
    EXPECT_EQ(Send().Status, 0);
}

} // namespace
} // namespace quillo
