// A scripted fake SMTP server for tests: it listens on an ephemeral 127.0.0.1 port, accepts
// one client, plays a script of steps on its own thread and records every byte the client
// sent. Every blocking step has a time limit, so a broken client never hangs a test.
//
// A script is most easily written as a text scenario that reads like a pasted session
// (a QUILLO_TRACE capture pastes straight in):
//
//   FakeSmtpServer server(Scenario(R"(
//       S: 220 mail.example ESMTP
//       C: HELO me
//       S: 250 hello
//       C: *
//       S: 250-first
//       S: 250 last
//       C: DATA
//       S: 354 go ahead
//       D: Subject: hi
//       D:
//       D: *
//       D: .
//       S: 250 queued
//       W: 100
//       X
//   )"), {.strict = true});
//
//   S: text   the server sends text CR LF; consecutive S: lines go out in one segment
//   C: text   one client line, exactly text CR LF;  C: *  any one line
//   D: text   one line of the DATA block the client sends, as on the wire (dot-stuffed),
//             up to  D: .  (which may be left out). D: * stands for any number of lines,
//             so a lone  D: *  accepts any block; anything after "D: * " is a comment
//             (a trace writes the block as  D: * 1234 bytes)
//   W: ms     pause for ms milliseconds (W: 0 splits consecutive S: lines into segments)
//   X         close in order (FIN);  R  close with a reset (RST)
//   T         start TLS as the server (after "S: 220 ..." to STARTTLS, or first for TLS from
//             the first byte), with the certificate and key of the Options; every later step
//             and the transcript are the plain text inside the session
//   # ...     a comment; blank lines and leading indentation are ignored
//
// A malformed scenario throws std::invalid_argument naming its line. Problems name the
// scenario line of the failing step (counted from 1 at the line of the opening quote).
//
// Segment-level cases (a line split across segments, bytes without CR LF) use the C++
// builders below, which can be mixed with a scenario since both are vectors of steps:
//
//   using namespace quillo::test;
//   FakeSmtpServer server({
//       S("220 mail.example ESMTP\r\n"),  // send bytes (one segment)
//       C("HELO me\r\n"),                  // receive one client line and require it exactly
//       S("250 hello\r\n"),
//       C(),                               // receive one client line, whatever it is
//       S("250 ok\r\n354 go ahead\r\n"),   // several lines in one segment
//       Data(),                            // receive the DATA block up to CR LF . CR LF
//       Split({"25", "0 queued\r\n"}, 50), // one line in several segments, 50 ms apart
//       Pause(100),                        // wait 100 ms
//       Close(),                           // orderly close (or Reset(): linger 0, an RST)
//   });
//   client.Port = server.Port(); ...
//   EXPECT_EQ(server.Transcript(), "HELO me\r\n...");  // joins the server thread first
//   EXPECT_TRUE(server.ScriptDone()) << server.Problems();
//
// After the last step (unless it closed the connection) the server drains: it keeps reading
// until the client closes or the drain limit passes, so a QUIT sent after the script is still
// in the transcript. In strict mode ({.strict = true}) every client byte must be taken by a
// step: bytes that arrived when the server speaks, closes or ends its script are a problem.
// An empty script is a server that accepts and never says anything.
//
// The results (Transcript, Lines, ScriptDone, Problems) wait for the server thread to end:
// close the client first. The destructor stops the thread at once.
//
// The fixture only needs the port, so a test that starts the program as a separate process
// can use it the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillo::test {

struct Step {
    enum Kind {
        Send,
        Expect,
        ExpectAny,
        DataBlock,
        DataLines,
        Sleep,
        SplitSend,
        CloseConn,
        ResetConn,
        StartTls
    };
    Kind kind;
    std::string text;               // Send: the bytes; Expect: the exact line
    std::vector<std::string> parts; // SplitSend: the segments; DataLines: the line patterns
    int ms = 0;                     // Sleep: the pause; SplitSend: the pause between parts
    int source = 0;                 // the scenario line it came from, 0 for a builder
};

// Parses a text scenario (see above) into steps.
std::vector<Step> Scenario(std::string_view Text);

// Sends Bytes in one send call.
Step S(std::string Bytes);
// Receives one client line (up to and including LF); with Line, it must equal it exactly.
Step C();
Step C(std::string Line);
// Receives the DATA block up to and including CR LF . CR LF.
Step Data();
// Waits Ms milliseconds.
Step Pause(int Ms);
// Sends Parts one after the other with PauseMs between them.
Step Split(std::vector<std::string> Parts, int PauseMs = 50);
// Closes the connection in order (FIN).
Step Close();
// Closes with linger 0, so the client sees a reset.
Step Reset();
// Starts TLS as the server.
Step Tls();

struct Options {
    std::chrono::milliseconds accept{5000}; // waiting for the client to connect
    std::chrono::milliseconds step{5000};   // one receiving step
    std::chrono::milliseconds drain{3000};  // reading after the script until the client closes
    bool strict = false;                    // client bytes no step takes are a problem
    std::string tlsCertificate{};           // PEM chain for T steps
    std::string tlsKey{};                   // its private key (PEM)
};
using Limits = Options;

class FakeSmtpServer {
public:
    explicit FakeSmtpServer(std::vector<Step> Script, Options Options = {});
    ~FakeSmtpServer();
    FakeSmtpServer(const FakeSmtpServer&) = delete;
    FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

    std::uint16_t Port() const { return port_; }

    // Everything the client sent, byte for byte.
    std::string Transcript();
    // The lines received by C() steps, and the blocks received by Data() steps, in order.
    std::vector<std::string> Lines();
    // True when a client connected and every step was played without a mismatch.
    bool ScriptDone();
    // Mismatches, time-outs and errors, one per line; empty when all went well.
    std::string Problems();
    // True when the client closed its side (the drain or a receive saw the end or a reset).
    bool ClientClosed();
    // True when the client's side ended with a reset instead of an orderly close.
    bool ClientReset();
    // Waits for the server thread to end (bounded by the limits).
    void Join();

private:
    void Run();
    void Problem(const std::string& What);

    std::vector<Step> script_;
    Options limits_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string transcript_;
    std::vector<std::string> lines_;
    std::string problems_;
    bool done_ = false;
    bool clientClosed_ = false;
    bool clientReset_ = false;
};

// A loopback port that refuses connections: bound while this object lives, never listening,
// so no other test can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace quillo::test
