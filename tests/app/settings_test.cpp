// The hints after a failed connect, and which hosts count as this machine.
#include "app/ExitStatus.h"
#include "app/Settings.h"
#include "net/Psock.h"
#include "net/TlsChannel.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

// ConnectFailureHints looks at the exception, the host, the port and the TLS mode. In these cases,
// port 25 to a remote host gets advice, loopback hosts get none, and so does 587 with STARTTLS.
// Port 465 without implicit TLS suggests tls=implicit, and implicit TLS on 587 suggests starttls.
TEST(SubmissionHints, PortAndModeMismatches) {
    TSubmission off;
    TSubmission starttls;
    starttls.Tls = TTlsMode::StartTls;
    TSubmission implicit;
    implicit.Tls = TTlsMode::Implicit;
    const EConnectionFailed refused("Connection Failed");
    const EConnectionFailed timedOut("Connection Timed out");
    const ETlsError garbage("TLS handshake failed: wrong version number", true);
    const EAbortError silent("Socket readln aborted");
    struct Case {
        const char* name;
        const std::exception& error;
        const char* host;
        int port;
        const TSubmission& settings;
        const char* hint; // a piece of the hint, empty for none
    };
    const Case cases[] = {
        {"port 25 refused", refused, "smtp.example.jp", 25, off, "block port 25"},
        {"port 25 timed out", timedOut, "203.0.113.9", 25, off, "587 with tls=starttls"},
        {"port 25 on loopback", refused, "127.0.0.1", 25, off, ""},
        {"port 25 on localhost", timedOut, "localhost", 25, off, ""},
        {"port 587 refused", refused, "smtp.example.jp", 587, starttls, ""},
        {"465 without implicit", silent, "smtp.example.jp", 465, starttls, "tls=implicit"},
        {"465 plain", silent, "smtp.example.jp", 465, off, "tls=implicit"},
        {"587 with implicit", garbage, "smtp.example.jp", 587, implicit, "set tls=starttls"},
        {"465 with implicit", garbage, "smtp.example.jp", 465, implicit, ""},
    };
    for (const Case& c : cases) {
        const std::string hints = ConnectFailureHints(c.error, c.host, c.port, c.settings);
        // The first character of c.hint tells the two kinds of case apart. An empty piece demands
        // a fully empty result, not only one that lacks some phrase.
        if (*c.hint)
            EXPECT_NE(hints.find(c.hint), std::string::npos) << c.name << ": " << hints;
        else
            EXPECT_EQ(hints, "") << c.name;
    }
}

// The cases accept "localhost" in any letter case and any 127.x.y.z address whose parts are 0 to
// 255 without leading zeros.
TEST(SubmissionHints, LoopbackHosts) {
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "127.255.255.255"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    // Only the strict dotted-decimal form counts: no short forms, leading zeros or extra bytes.
    for (const char* host :
         {"", "10.0.0.1", "localhost.example", "128.0.0.1", "mail", "127", "127.0.0", "127.0.0.256",
          "127.0.0.01", "0127.0.0.1", "127.0.0.1.", "127..0.1", " 127.0.0.1", "127.0.0.1x"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

} // namespace
} // namespace quillo
