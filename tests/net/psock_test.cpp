// The transport against the scripted fake server on 127.0.0.1.
#include "net/Psock.h"
#include "platform/Pump.h"
#include "support/FakeSmtpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillo;
using namespace quillo::test;

namespace {

// A name that fails locally and at once: a label longer than 63 bytes is never sent anywhere.
const std::string BadName = std::string(70, 'q') + ".invalid";

// TearDown clears the pump hook, because hooks capture test locals by reference. Without this, an
// ASSERT that returns early would leave a hook pointing at dead objects for later tests.
class Transport : public ::testing::Test {
protected:
    void TearDown() override { SetProcessMessagesHook(nullptr); }

    // A transport connected to Server by its dotted address.
    static std::unique_ptr<TPowersock> ConnectedTo(FakeSmtpServer& Server) {
        // Connect raises on any failure (see the connecting tests), so a transport returned from
        // here is connected.
        auto sock = std::make_unique<TPowersock>();
        sock->Host = "127.0.0.1";
        sock->Port = Server.Port();
        sock->Connect();
        return sock;
    }

    // Message of the ESockError (or descendant) that F raises; "" when it raises none.
    template <class F> static std::string SockErrorOf(F&& Fn) {
        // Only ESockError and its descendants are caught here. Any other exception goes on to
        // gtest and fails the test.
        try {
            Fn();
        } catch (const ESockError& e) {
            return e.Message();
        }
        return "";
    }
};

// A stream that records the size of every read.
class RecordingStream : public TMemoryStream {
public:
    // Reads keeps the Count asked for by each read, not the count returned. The overrides stating
    // that reads are not whole counts and that there is no memory stream send SendStream down its
    // read path instead of straight from memory.
    std::vector<std::int32_t> Reads;
    std::int32_t Read(void* Buffer, std::int32_t Count) override {
        Reads.push_back(Count);
        return TMemoryStream::Read(Buffer, Count);
    }
    bool ReadsWholeCounts() const override { return false; }
    TMemoryStream* AsMemoryStream() override { return nullptr; }
};

} // namespace

// --- Reading lines ---------------------------------------------------------------------

TEST_F(Transport, ReadLnTakesExactlyOneLine) {
    // After the peer closes, a further ReadLn gives "". A partial line cut off by a close also
    // gives "".
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::vector<std::string> lines; // what successive ReadLn calls return
    };
    // The 65535 letters plus the LF make 65536 bytes. That is the most a single ReadLn takes in,
    // as the overlong-line test shows by leaving 70000 − 65536 bytes behind.
    const std::string big(65535, 'a');
    const std::vector<Case> cases = {
        {"two lines in one segment",
         {S("250-first\r\n250 second\r\n")},
         {"250-first\r\n", "250 second\r\n"}},
        {"LF alone ends a line", {S("250 bare\n220 next\r\n")}, {"250 bare\n", "220 next\r\n"}},
        {"one line in three segments", {Split({"25", "0 sp", "lit\r\n"}, 30)}, {"250 split\r\n"}},
        {"CR inside a line is text", {S("a\rb\r\r\n")}, {"a\rb\r\r\n"}},
        {"last line, then the peer closes", {S("221 bye\r\n"), Close()}, {"221 bye\r\n", ""}},
        {"part of a line, then the peer closes", {S("22"), Pause(50), Close()}, {""}},
        {"a line that fills the work area exactly", {S(big + "\n")}, {big + "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server(c.script);
        auto sock = ConnectedTo(server);
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(sock->ReadLn(), c.lines[i]) << "read " << i + 1;
            // Whatever follows a line stays in the socket until it is read.
            if (i + 1 < c.lines.size() && !c.lines[i + 1].empty()) {
                EXPECT_TRUE(sock->DataAvailable());
            }
        }
        // Only Transaction sets ReplyNumber, so after plain reads it stays 0.
        EXPECT_EQ(sock->ReplyNumber, 0) << "ReadLn alone leaves the reply number";
        // The transport is destroyed, closing its end, before the server's script is checked.
        sock.reset();
        EXPECT_TRUE(server.ScriptDone()) << server.Problems();
    }
}

// The line is 70000 bytes before its CRLF. The first ReadLn takes 65536 bytes, finds no LF among
// them and raises. The next ReadLn gets the remaining 4464 'x' and the CRLF, and the line after
// that is untouched.
TEST_F(Transport, LineWithoutLfInWorkAreaIsARangeErrorAndLeavesTheRest) {
    const std::string longLine(70000, 'x');
    FakeSmtpServer server({S(longLine + "\r\n250 ok\r\n")});
    auto sock = ConnectedTo(server);
    EXPECT_THROW(sock->ReadLn(), ERangeError);
    // Only the first 65536 bytes were taken; the rest of the line is still there.
    EXPECT_EQ(sock->ReadLn(), std::string(70000 - 65536, 'x') + "\r\n");
    EXPECT_EQ(sock->ReadLn(), "250 ok\r\n");
}

// Transaction sends the command with CRLF added, as the transcript shows. It then reads one line
// into LastReply, and sets ReplyNumber from that line's leading digits, or 0 when the line has
// none.
TEST_F(Transport, TransactionSetsReplyAndNumber) {
    FakeSmtpServer server({S("220 hi\r\n"), C("HELO me\r\n"), S("250 hello\r\n"), C("NOOP\r\n"),
                           S("Hello, I am no reply\r\n"), C("QUIT\r\n"), S("221 bye\r\n"),
                           Close()});
    auto sock = ConnectedTo(server);
    EXPECT_EQ(sock->ReadLn(), "220 hi\r\n");
    EXPECT_EQ(sock->Transaction("HELO me"), "250 hello\r\n");
    EXPECT_EQ(sock->ReplyNumber, 250);
    EXPECT_EQ(sock->LastReply, "250 hello\r\n");
    EXPECT_EQ(sock->Transaction("NOOP"), "Hello, I am no reply\r\n");
    EXPECT_EQ(sock->ReplyNumber, 0);
    EXPECT_EQ(sock->Transaction("QUIT"), "221 bye\r\n");
    EXPECT_EQ(sock->ReplyNumber, 221);

    // The peer has closed: the reply is empty, the number 0, and no reply status is made.
    int statuses = 0;
    // At level 1 a reply is normally reported (see StatusesPerReportLevel). An empty reply after
    // the close produces no report.
    sock->ReportLevel = 1;
    sock->OnStatus = [&](TComponent*, const std::string&) { ++statuses; };
    EXPECT_EQ(sock->Transaction("NOOP"), "");
    EXPECT_EQ(sock->ReplyNumber, 0);
    EXPECT_EQ(statuses, 0);
    sock.reset();
    // The last NOOP still reaches the server's transcript: writing it after the peer's close
    // raised nothing.
    EXPECT_EQ(server.Transcript(), "HELO me\r\nNOOP\r\nQUIT\r\nNOOP\r\n");
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

// 99999 is above 32767, so Transaction raises. LastReply already holds the line, so the reply is
// stored before its number is read.
TEST_F(Transport, TransactionRangeErrorForHugeReplyNumber) {
    FakeSmtpServer server({C(), S("99999 what\r\n")});
    auto sock = ConnectedTo(server);
    EXPECT_THROW(sock->Transaction("NOOP"), ERangeError);
    EXPECT_EQ(sock->LastReply, "99999 what\r\n");
}

// The peer either closes in order or resets, while a ReadLn is waiting. Both end the same way: "",
// not connected, and one OnDisconnect.
TEST_F(Transport, PeerCloseDuringWaitReturnsToIdleAndWritesFailWith10057) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        // The pause lets the second ReadLn begin waiting before the close or reset arrives.
        FakeSmtpServer server({S("220 hi\r\n"), Pause(150), reset ? Reset() : Close()});
        auto sock = ConnectedTo(server);
        int disconnects = 0;
        sock->OnDisconnect = [&](TObject*) { ++disconnects; };
        EXPECT_EQ(sock->ReadLn(), "220 hi\r\n");
        // This ReadLn is waiting when the close arrives: nothing is left to read, so the
        // transport closes its socket and carries on with a fresh one.
        EXPECT_EQ(sock->ReadLn(), "");
        EXPECT_FALSE(sock->Connected);
        EXPECT_EQ(disconnects, 1);
        std::vector<int> errors;
        sock->OnError = [&](TComponent*, std::uint16_t Errno, const std::string&) {
            errors.push_back(Errno);
        };
        // The failure comes when NOOP is written on the fresh, unconnected socket. It passes
        // through OnError and LastErrorNo like any reported error.
        EXPECT_EQ(SockErrorOf([&] { sock->Transaction("NOOP"); }), "10057:Socket is not connected");
        EXPECT_EQ(errors, std::vector<int>{10057});
        EXPECT_EQ(sock->LastErrorNo, 10057);
    }
}

// After a reset, writing must give error 10054 rather than ending the process by SIGPIPE. The
// first writes after the reset may still succeed, so the test tries up to 100 times, 5 ms apart.
TEST_F(Transport, WriteToResetPeerIsASocketErrorNotSigpipe) {
    FakeSmtpServer server({S("220 hi\r\n"), C("HELO me\r\n"), Reset()});
    auto sock = ConnectedTo(server);
    EXPECT_EQ(sock->ReadLn(), "220 hi\r\n");
    sock->Writeln("HELO me");
    server.Join(); // the reset has been sent
    std::string error;
    for (int i = 0; i < 100 && error.empty(); ++i) {
        error = SockErrorOf([&] { sock->Writeln("NOOP"); });
        if (error.empty()) ::usleep(5000);
    }
    EXPECT_EQ(error, "10054:Connection reset by peer");
    EXPECT_TRUE(sock->Connected) << "an error never closes the connection";
}

// --- Connecting ------------------------------------------------------------------------

TEST_F(Transport, ConnectResolvesOrNot) {
    // lookedUp says whether OnHostResolved should fire. Dotted forms, even the short "127.1",
    // connect without a lookup, while a name is looked up once.
    struct Case {
        const char* name;
        std::string host;
        bool lookedUp;
    };
    const Case cases[] = {
        {"dotted address", "127.0.0.1", false},
        {"short dotted form", "127.1", false},
        {"name", "localhost", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server({S("220 hi\r\n")});
        TPowersock sock;
        int resolved = 0, connected = 0;
        sock.OnHostResolved = [&](TComponent* Sender) {
            EXPECT_EQ(Sender, &sock);
            ++resolved;
        };
        sock.OnConnect = [&](TObject*) { ++connected; };
        sock.Host = c.host;
        // Adding 65536 leaves the low 16 bits alone: 40000 + 65536 = 105536 still reaches port
        // 40000.
        sock.Port = server.Port() + 65536; // only the low 16 bits count
        sock.Connect();
        EXPECT_TRUE(sock.Connected);
        EXPECT_TRUE(sock.LastEventOk);
        EXPECT_EQ(resolved, c.lookedUp ? 1 : 0);
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(sock.ReadLn(), "220 hi\r\n");
    }
}

TEST_F(Transport, AllOnesAddressIsLookedUpAsAName) {
    TPowersock sock;
    int resolved = 0;
    sock.OnHostResolved = [&](TComponent*) { ++resolved; };
    sock.Host = "255.255.255.255";
    sock.Port = 25;
    // The resolver takes it as a number; the connect to broadcast then fails either way.
    EXPECT_THROW(sock.Connect(), ESockError);
    // Unlike the other dotted addresses, this one fires OnHostResolved once before the connect
    // fails.
    EXPECT_EQ(resolved, 1);
    EXPECT_FALSE(sock.Connected);
}

TEST_F(Transport, NullRemoteAddressAndTheOneRetry) {
    FakeSmtpServer server({S("220 hi\r\n")});
    struct Case {
        const char* name;
        std::string host;
        bool handler;
        std::string newHost; // the handler sets Host to this
        bool handled;
        int calls;
        bool connects;
    };
    const std::string good = "127.0.0.1";
    const Case cases[] = {
        {"empty host, no handler", "", false, "", false, 0, false},
        {"bad name, no handler", BadName, false, "", false, 0, false},
        {"0.0.0.0 is no address", "0.0.0.0", false, "", false, 0, false},
        {"handler does not handle", "", true, good, false, 1, false},
        {"handler repairs the host", BadName, true, good, true, 1, true},
        {"handler repairs with a name", "", true, "localhost", true, 1, true},
        {"second resolution fails too", "", true, BadName, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPowersock sock;
        sock.Host = c.host;
        sock.Port = server.Port();
        int calls = 0;
        if (c.handler)
            sock.OnInvalidHost = [&](bool& Handled) {
                ++calls;
                sock.Host = c.newHost;
                Handled = c.handled;
            };
        std::string error = SockErrorOf([&] { sock.Connect(); });
        EXPECT_EQ(calls, c.calls);
        if (c.connects) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(sock.Connected);
        } else {
            EXPECT_EQ(error, "Null Remote Address");
            EXPECT_FALSE(sock.Connected);
        }
    }
}

// A second Connect raises. The open connection stays usable, as the NOOP that follows shows.
TEST_F(Transport, AlreadyConnectedLeavesTheConnectionAlone) {
    FakeSmtpServer server({C("NOOP\r\n"), S("250 still here\r\n")});
    auto sock = ConnectedTo(server);
    EXPECT_EQ(SockErrorOf([&] { sock->Connect(); }), "Already connected");
    EXPECT_TRUE(sock->Connected);
    EXPECT_EQ(sock->Transaction("NOOP"), "250 still here\r\n");
}

// OnConnectionFailed fires before the exception and OnConnect never fires. LastEventOk is false
// afterwards. The same transport can still connect later.
TEST_F(Transport, RefusedConnectionCallsOnConnectionFailedThenRaises) {
    RefusingPort port;
    TPowersock sock;
    sock.Host = "127.0.0.1";
    sock.Port = port.Port();
    std::vector<std::string> events;
    sock.OnConnectionFailed = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &sock);
        events.push_back("failed");
    };
    sock.OnConnect = [&](TObject*) { events.push_back("connect"); };
    EXPECT_EQ(SockErrorOf([&] { sock.Connect(); }), "Connection Failed");
    EXPECT_EQ(events, std::vector<std::string>{"failed"});
    EXPECT_FALSE(sock.Connected);
    EXPECT_FALSE(sock.LastEventOk);

    // The same transport connects once a server is there.
    FakeSmtpServer server({S("220 hi\r\n")});
    sock.Port = server.Port();
    sock.Connect();
    EXPECT_EQ(sock.ReadLn(), "220 hi\r\n");
}

// --- Time-out and cancellation ---------------------------------------------------------

TEST_F(Transport, TimeOutEndsReadLnWithAbortAndSparesTheProcessor) {
    // The server accepts and stays silent, so only the 300 time-out can end the read. The read
    // ends with EAbortError and TimedOut set. The Canceled request is cleared and the connection
    // stays open.
    FakeSmtpServer server({}); // accepts and says nothing
    auto sock = ConnectedTo(server);
    sock->TimeOut = 300;
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    try {
        sock->ReadLn();
        ADD_FAILURE() << "no exception";
    } catch (const EAbortError& e) {
        EXPECT_EQ(e.Message(), "Socket readln aborted");
    }
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(sock->TimedOut);
    EXPECT_FALSE(sock->Canceled) << "the failed read clears the request";
    EXPECT_TRUE(sock->Connected);
    // A waiting read blocks; spinning would burn about the whole time-out.
    auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    EXPECT_LT(cpuMs(after) - cpuMs(before), 150);

    // A negative TimeOut makes ReadLn raise ERangeError.
    sock->TimeOut = -1;
    EXPECT_THROW(sock->ReadLn(), ERangeError);
}

// A Cancel made before a transfer aborts it at once and is then cleared. Abort has the same effect
// on ReadLn. SendStream aborts with "Socket send aborted".
TEST_F(Transport, CancelEndsEveryWaitAndTransfer) {
    FakeSmtpServer server({C("after\r\n")});
    auto sock = ConnectedTo(server);

    // A request made before a transfer ends it at once, and is then cleared.
    sock->Cancel();
    EXPECT_THROW(sock->Writeln("never"), EAbortError);
    EXPECT_FALSE(sock->Canceled);
    sock->Abort();
    EXPECT_EQ(SockErrorOf([&] { sock->ReadLn(); }), "Socket readln aborted");
    TMemoryStream stream;
    stream.Write("data", 4);
    sock->Cancel();
    EXPECT_EQ(SockErrorOf([&] { sock->SendStream(stream); }), "Socket send aborted");
    EXPECT_FALSE(sock->Canceled);

    // A cancel from the message pump ends a read that waits for a silent server.
    int pumped = 0;
    // The waiting read calls the pump again and again, and the third call cancels it. TimedOut
    // stays false, so a cancel is told apart from a time-out.
    SetProcessMessagesHook([&] {
        if (++pumped == 3) sock->Cancel();
    });
    EXPECT_EQ(SockErrorOf([&] { sock->ReadLn(); }), "Socket readln aborted");
    EXPECT_FALSE(sock->TimedOut);
    EXPECT_GE(pumped, 3);
    SetProcessMessagesHook(nullptr);

    // After all the aborted transfers the connection still carries "after". The transcript shows
    // that "never" was never sent.
    sock->Writeln("after");
    sock.reset();
    EXPECT_EQ(server.Transcript(), "after\r\n");
    EXPECT_TRUE(server.ScriptDone()) << server.Problems();
}

TEST_F(Transport, ConnectTimesOutWhenNoAnswerComes) {
    // A listener whose queue is full drops further connection requests unanswered.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<std::unique_ptr<TPowersock>> fillers;
    std::string error;
    int failed = 0;
    // Fill the queue; the first transport that cannot get in shows the time-out.
    for (int i = 0; i < 8 && error.empty(); ++i) {
        auto sock = std::make_unique<TPowersock>();
        sock->Host = "127.0.0.1";
        sock->Port = ntohs(addr.sin_port);
        sock->TimeOut = 200;
        sock->OnConnectionFailed = [&](TObject*) { ++failed; };
        error = SockErrorOf([&] { sock->Connect(); });
        if (!error.empty()) {
            EXPECT_TRUE(sock->TimedOut);
            EXPECT_FALSE(sock->Connected);
        }
        fillers.push_back(std::move(sock));
    }
    ::close(listener);
    EXPECT_EQ(error, "Connection Timed out");
    EXPECT_EQ(failed, 1);
}

TEST_F(Transport, TimeOutOrCancelEndsASendThatCannotGoOn) {
    // The server never reads, so the socket buffers fill after the first sends. The loops keep
    // sending until a send blocks. One pass ends through a pump cancel on the 200th call, the
    // other through the 200 time-out. Both give "Socket send aborted" with the request cleared.
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "SendStream, cancelled from the pump" : "Write, timed out");
        FakeSmtpServer server({Pause(10000)}); // never reads
        auto sock = ConnectedTo(server);
        TMemoryStream block;
        block.SetSize(1 << 20);
        std::string error;
        if (stream) {
            int pumped = 0;
            SetProcessMessagesHook([&] {
                if (++pumped == 200) sock->Cancel();
            });
            for (int i = 0; i < 200 && error.empty(); ++i)
                error = SockErrorOf([&] { sock->SendStream(block); });
            SetProcessMessagesHook(nullptr);
        } else {
            sock->TimeOut = 200;
            const std::string text(65535, 't');
            for (int i = 0; i < 2000 && error.empty(); ++i)
                error = SockErrorOf([&] { sock->Write(text); });
            EXPECT_TRUE(sock->TimedOut);
        }
        EXPECT_EQ(error, "Socket send aborted");
        EXPECT_FALSE(sock->Canceled);
    }
}

// A peer that stops reading mid-body: the time-out ends the stream's send as it ends a read.
TEST_F(Transport, TimeOutEndsAStreamThePeerStoppedReading) {
    // 64 MiB cannot all fit in the buffers, so the send blocks partway. It must end through the
    // 300 time-out within 5 s. BytesSent above 0 and below BytesTotal shows that the partial send
    // was counted.
    FakeSmtpServer server({Pause(10000)}); // never reads
    auto sock = ConnectedTo(server);
    sock->TimeOut = 300;
    TMemoryStream block;
    block.SetSize(std::int64_t{64} << 20); // far more than both socket buffers hold
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SockErrorOf([&] { sock->SendStream(block); }), "Socket send aborted");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(sock->TimedOut);
    EXPECT_FALSE(sock->Canceled);
    EXPECT_GT(sock->BytesSent, 0);
    EXPECT_LT(sock->BytesSent, sock->BytesTotal);
}

// A stream past 2 GiB, made on the fly so it takes no memory: the counts do not wrap.
TEST_F(Transport, StreamPastTwoGibibytesKeepsItsCounts) {
    // Read returns the remaining size clamped between 0 and Count, and copies nothing. With size
    // 10, position 8 and Count 5, it returns 2. Seek treats any origin other than beginning or
    // current as counting from the end.
    class Endless : public TStream {
    public:
        explicit Endless(std::int64_t Size) : size_(Size) {}
        // The bytes are whatever the buffer holds: only their number matters here.
        std::int32_t Read(void*, std::int32_t Count) override {
            const auto n = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(size_ - pos_, 0, std::max(Count, 0)));
            pos_ += n;
            return n;
        }
        std::int32_t Write(const void*, std::int32_t) override { return 0; }
        std::int64_t Seek(std::int64_t Offset, std::uint16_t Origin) override {
            pos_ = Origin == soFromBeginning ? Offset
                   : Origin == soFromCurrent ? pos_ + Offset
                                             : size_ + Offset;
            return pos_;
        }

    private:
        std::int64_t size_;
        std::int64_t pos_ = 0;
    };

    // A sink that counts what it reads, on a plain listening socket.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // 2^31 + 12345 = 2147495993, which is past the int32 maximum of 2147483647. BytesSent and
    // BytesTotal can equal it only if they do not wrap.
    const std::int64_t size = (std::int64_t{1} << 31) + 12345;
    std::int64_t received = 0;
    // The sink thread adds to received until it has the whole size or the read fails. The test
    // reads received only after the thread is joined.
    std::thread sink([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::vector<char> buffer(1 << 20);
        // Up to the whole stream: the transport's close resets and would drop a tail in flight.
        for (ssize_t n; received < size && (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            received += n;
        ::close(fd);
    });
    {
        TPowersock sock;
        sock.Host = "127.0.0.1";
        sock.Port = ntohs(addr.sin_port);
        // The long time-out gives the 2 GiB transfer room to finish.
        sock.TimeOut = 10000;
        sock.Connect();
        Endless stream(size);
        EXPECT_NO_THROW(sock.SendStream(stream));
        EXPECT_EQ(sock.BytesSent, size);
        EXPECT_EQ(sock.BytesTotal, size);
        if (sock.BytesSent == size) sink.join(); // else the close below ends the sink
    }
    if (sink.joinable()) sink.join();
    ::close(listener);
    EXPECT_EQ(received, size);
}

// The hook cancels on every pump call. A name is cancelled during its lookup: "Host Lookup
// Canceled", with no OnConnectionFailed. A dotted address is cancelled during the connect:
// "Connection Canceled", with OnConnectionFailed. In both cases Canceled stays set, so the next
// Writeln aborts.
TEST_F(Transport, CancelDuringLookupAndConnectWaits) {
    FakeSmtpServer server({});
    struct Case {
        const char* host;
        const char* message;
        bool failedEvent;
    };
    const Case cases[] = {
        {"localhost", "Host Lookup Canceled", false},
        {"127.0.0.1", "Connection Canceled", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TPowersock sock;
        sock.Host = c.host;
        sock.Port = server.Port();
        int failed = 0;
        sock.OnConnectionFailed = [&](TObject*) { ++failed; };
        SetProcessMessagesHook([&] { sock.Cancel(); });
        EXPECT_EQ(SockErrorOf([&] { sock.Connect(); }), c.message);
        SetProcessMessagesHook(nullptr);
        EXPECT_EQ(failed, c.failedEvent ? 1 : 0);
        EXPECT_TRUE(sock.Canceled) << "stays set until the next Connect or transfer";
        EXPECT_THROW(sock.Writeln("x"), EAbortError);
    }
}

// --- Closing ---------------------------------------------------------------------------

TEST_F(Transport, DisconnectTwiceAndTheFirstConnectionEndsWithAReset) {
    FakeSmtpServer first({S("220 one\r\n")});
    FakeSmtpServer second({S("220 two\r\n")});
    TPowersock sock;
    int disconnects = 0;
    sock.OnDisconnect = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &sock);
        ++disconnects;
    };
    sock.Host = "127.0.0.1";
    sock.Port = first.Port();
    sock.Connect();
    EXPECT_EQ(sock.ReadLn(), "220 one\r\n");
    sock.Disconnect();
    EXPECT_FALSE(sock.Connected);
    // A Disconnect on a transport that is already closed still calls OnDisconnect, which brings
    // the count to 2.
    sock.Disconnect();
    EXPECT_EQ(disconnects, 2);
    EXPECT_TRUE(first.ClientReset()) << "the first socket closes with linger 0";

    // Each close left a fresh socket; the next connection ends in order.
    sock.Port = second.Port();
    sock.Connect();
    EXPECT_EQ(sock.ReadLn(), "220 two\r\n");
    sock.Disconnect();
    EXPECT_EQ(disconnects, 3);
    // This connection was made after a Disconnect, and it ends with an orderly close, not a reset.
    EXPECT_TRUE(second.ClientClosed());
    EXPECT_FALSE(second.ClientReset());

    // Destruction closes without calling OnDisconnect.
    FakeSmtpServer third({S("220 three\r\n")});
    {
        TPowersock last;
        last.OnDisconnect = [&](TObject*) { ++disconnects; };
        last.Host = "127.0.0.1";
        last.Port = third.Port();
        last.Connect();
        EXPECT_EQ(last.ReadLn(), "220 three\r\n");
    }
    EXPECT_EQ(disconnects, 3);
    EXPECT_TRUE(third.ClientReset());
}

// On an unconnected transport, CertifyConnect calls OnConnectionRequired once. It passes only when
// the handler both connects and sets Handled. Otherwise it raises a plain Exception, "Not
// Connected". ESockError is caught first, so that such an error would be seen apart.
TEST_F(Transport, CertifyConnect) {
    FakeSmtpServer server({});
    struct Case {
        const char* name;
        bool handler;
        bool connect; // the handler connects
        bool handled;
        bool passes;
    };
    const Case cases[] = {
        {"no handler", false, false, false, false},
        {"handler connects", true, true, true, true},
        {"handler connects but does not say so", true, true, false, false},
        {"handled but not connected", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPowersock sock;
        sock.Host = "127.0.0.1";
        sock.Port = server.Port();
        int calls = 0;
        if (c.handler)
            sock.OnConnectionRequired = [&](bool& Handled) {
                ++calls;
                if (c.connect) sock.Connect();
                Handled = c.handled;
            };
        bool sockError = false;
        std::string message;
        try {
            sock.CertifyConnect();
        } catch (const ESockError&) {
            sockError = true;
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_FALSE(sockError) << "a plain Exception, not ESockError";
        EXPECT_EQ(message, c.passes ? "" : "Not Connected");
        EXPECT_EQ(calls, c.handler ? 1 : 0);
    }
}

// --- Writing ---------------------------------------------------------------------------

TEST_F(Transport, WriteStopsAtZeroByteAndRefusesOverlongText) {
    // Write sends text only up to its first zero byte, so "AB\0CD" sends "AB". 65535 is the
    // longest text it takes, and 65536 raises. 70000 bytes with a zero at index 10 are accepted
    // and send 10 'v's, so the length is judged after the cut. SendBuffer sends exactly its count,
    // 5 bytes here.
    FakeSmtpServer server({Data(), S("250 ok\r\n")});
    auto sock = ConnectedTo(server);
    sock->Write(std::string("AB\0CD", 5));
    sock->Write(std::string(65535, 'w'));
    EXPECT_THROW(sock->Write(std::string(65536, 'y')), ERangeError);
    EXPECT_THROW(sock->Write(std::string(70000, 'z')), ERangeError);
    sock->Write(std::string(70000, 'v').replace(10, 1, 1, '\0')); // the zero byte comes first
    sock->SendBuffer("\r\n.\r\nnot this", 5);
    // The reply shows that everything sent has arrived.
    EXPECT_EQ(sock->ReadLn(), "250 ok\r\n");
    sock.reset();
    const std::string expected = "AB" + std::string(65535, 'w') + "vvvvvvvvvv\r\n.\r\n";
    EXPECT_TRUE(server.Transcript() == expected)
        << "lengths " << server.Transcript().size() << " and " << expected.size();
}

// A plain memory stream goes out straight from its memory, any other stream through
// WorkArea; both in the same blocks, seen here as the positions the stream stands at when
// each packet has gone.
TEST_F(Transport, SendStreamInBlocks) {
    // reads are the Counts RecordingStream is asked for, in blocks of 65536, and an empty stream
    // still gets one read of 0. For 2 × 65536 + 1000 = 132072 bytes, the reads are 65536, 65536
    // and 1000. The block ends are 65536, 131072 and 132072.
    struct Case {
        const char* name;
        std::int32_t size;
        std::vector<std::int32_t> reads;
    };
    const Case cases[] = {
        {"empty", 0, {0}},
        {"one short block", 1000, {1000}},
        {"two blocks and the rest", 2 * 65536 + 1000, {65536, 65536, 1000}},
    };
    for (const Case& c : cases) {
        for (bool plain : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (plain ? ", plain memory stream" : ", through reads"));
            // The content ends like a mail body, so that the server can reply once it has all.
            std::string content;
            // The letters fill size − 5 bytes and the 5-byte end mark completes the size, so the
            // content is exactly c.size bytes.
            for (std::int32_t i = 0; i + 5 < c.size; ++i)
                content += static_cast<char>('A' + i % 26);
            if (c.size > 0) content += "\r\n.\r\n";
            // The empty case sends nothing and expects no reply, so its script is empty.
            FakeSmtpServer server(c.size > 0 ? std::vector<Step>{Data(), S("250 ok\r\n")}
                                             : std::vector<Step>{});
            auto sock = ConnectedTo(server);
            RecordingStream recording;
            TMemoryStream memory;
            TMemoryStream& stream = plain ? memory : recording;
            // The position starts at the end, yet the whole stream goes out, so SendStream sends
            // from the start.
            stream.Write(content.data(), c.size); // the position is left at the end
            int packets = 0;
            std::vector<std::int32_t> blockEnds;
            // OnPacketSent may fire more than once for a block. Only changes of position are kept,
            // which gives one entry per block.
            sock->OnPacketSent = [&](TObject*) {
                ++packets;
                const auto at = static_cast<std::int32_t>(stream.GetPosition());
                if (blockEnds.empty() || blockEnds.back() != at) blockEnds.push_back(at);
            };
            sock->SendStream(stream);
            if (!plain) {
                EXPECT_EQ(recording.Reads, c.reads);
            }
            std::vector<std::int32_t> expectedEnds;
            // n sums the reads. Zero-length reads are skipped, so the empty stream expects no
            // block ends.
            for (std::int32_t n = 0; std::int32_t r : c.reads)
                if (r > 0) expectedEnds.push_back(n += r);
            EXPECT_EQ(blockEnds, expectedEnds);
            EXPECT_EQ(stream.GetPosition(), c.size);
            EXPECT_EQ(sock->BytesSent, c.size);
            EXPECT_EQ(sock->BytesTotal, c.size);
            EXPECT_GE(packets, c.size == 0 ? 0 : static_cast<int>(c.reads.size()));
            if (c.size > 0) {
                EXPECT_EQ(sock->ReadLn(), "250 ok\r\n");
            }
            sock.reset();
            EXPECT_TRUE(server.Transcript() == content)
                << "lengths " << server.Transcript().size() << " and " << content.size();
        }
    }
}

// A handler that empties the stream while it is being sent straight from its memory must
// not make the transport send from memory that is gone: the send ends early, quietly.
TEST_F(Transport, SendStreamOfAMemoryStreamEmptiedOnTheWay) {
    // The handler clears the stream right after the first packet. The send then stops: at most one
    // block of 65536 goes out, and the server gets exactly the BytesSent bytes of the content.
    FakeSmtpServer server({});
    auto sock = ConnectedTo(server);
    TMemoryStream stream;
    const std::string content(3 * 65536, 'm');
    stream.Write(content.data(), static_cast<std::int32_t>(content.size()));
    int packets = 0;
    sock->OnPacketSent = [&](TObject*) {
        if (++packets == 1) stream.Clear();
    };
    sock->SendStream(stream);
    EXPECT_EQ(packets, 1);
    EXPECT_LE(sock->BytesSent, 65536);
    const int sent = sock->BytesSent;
    sock.reset();
    EXPECT_EQ(server.Transcript(), content.substr(0, static_cast<std::size_t>(sent)));
}

// --- Status reports ------------------------------------------------------------------

TEST_F(Transport, StatusesPerReportLevel) {
    // Level 0 reports nothing and level 1 reports only the reply. Level 4 also reports the buffer
    // send and the close request. LastStatus holds the last status reported, and stays "" when
    // nothing was reported.
    struct Case {
        int level;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"250 ok\r\n"}},
        {4, {"Sending Buffer", "250 ok\r\n", "Request Close Socket"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        FakeSmtpServer server({C("NOOP\r\n"), S("250 ok\r\n")});
        auto sock = ConnectedTo(server);
        std::vector<std::string> statuses;
        sock->ReportLevel = c.level;
        sock->OnStatus = [&](TComponent* Sender, const std::string& Status) {
            EXPECT_EQ(Sender, sock.get());
            statuses.push_back(Status);
        };
        sock->Transaction("NOOP");
        sock->Disconnect();
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(sock->LastStatus, c.statuses.empty() ? "" : c.statuses.back());
        // Nothing is reported while the transport is destroyed.
        statuses.clear();
        sock.reset();
        EXPECT_TRUE(statuses.empty());
    }
}

// Level 8 reports every step; only its shape is checked here, not the order of the steps.
TEST_F(Transport, Level8ReportsTheStepsToo) {
    // Connect already reports at level 8, starting with "Connecting". The names of the steps are
    // checked only for being present.
    FakeSmtpServer server({C("NOOP\r\n"), S("250 ok\r\n")});
    TPowersock sock;
    sock.ReportLevel = 8;
    std::vector<std::string> statuses;
    sock.OnStatus = [&](TComponent*, const std::string& Status) { statuses.push_back(Status); };
    sock.Host = "127.0.0.1";
    sock.Port = server.Port();
    sock.Connect();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Connecting");
    statuses.clear();
    sock.Transaction("NOOP");
    sock.Disconnect();
    for (const char* step : {"Transaction", "ReadLn", "250 ok\r\n", "Request Close Socket"})
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), step), statuses.end()) << step;
}

// The handler throws ESockError on every one of the many level-8 reports. The transaction still
// returns its reply and sets ReplyNumber. LastStatus is stored even though the handler threw.
TEST_F(Transport, ThrowingStatusHandlerDisturbsNothing) {
    FakeSmtpServer server({C("NOOP\r\n"), S("250 ok\r\n")});
    TPowersock sock;
    int calls = 0;
    sock.ReportLevel = 8;
    sock.OnStatus = [&](TComponent*, const std::string&) {
        ++calls;
        throw ESockError("from the handler");
    };
    sock.Host = "127.0.0.1";
    sock.Port = server.Port();
    sock.Connect();
    EXPECT_EQ(sock.Transaction("NOOP"), "250 ok\r\n");
    EXPECT_EQ(sock.ReplyNumber, 250);
    EXPECT_EQ(sock.LastStatus, "250 ok\r\n");
    EXPECT_GT(calls, 10);
}

// --- Life cycle ------------------------------------------------------------------------

TEST_F(Transport, FailedInitialisation) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks need descriptors, which this test takes away.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    // The constructor must fail when no descriptor is free. It must also leave InstanceCount where
    // it was, so that a failed construction counts no instance.
    const int start = TPowersock::InstanceCount;
    // With no descriptor left, no socket can be made.
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fds;
    // dup is repeated until it fails, which fills every descriptor allowed under the limit of 64.
    for (int fd; (fd = ::dup(0)) >= 0;)
        fds.push_back(fd);
    std::string error = SockErrorOf([] { TPowersock sock; });
    // The descriptors and the limit are restored before anything is checked, so a failing
    // expectation cannot leave the process short of descriptors.
    for (int fd : fds)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(error, "Initializaton of windows sockets failed");
    EXPECT_EQ(TPowersock::InstanceCount, start);
}

TEST(FakeServer, FlagsAMismatchAndAnUnplayedScript) {
    // This test checks the fake server itself. After a command that does not match, it still
    // replies and records the problem. A QUIT that never comes times out under the short limits.
    // Lines keeps what was actually received.
    FakeSmtpServer server({C("HELO a\r\n"), S("250 ok\r\n"), C("QUIT\r\n")},
                          Limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(300),
                                 std::chrono::milliseconds(300)});
    {
        TPowersock sock;
        sock.Host = "127.0.0.1";
        sock.Port = server.Port();
        sock.Connect();
        EXPECT_EQ(sock.Transaction("HELO b"), "250 ok\r\n");
        server.Join(); // the QUIT step times out
    }
    EXPECT_FALSE(server.ScriptDone());
    EXPECT_NE(server.Problems().find("expected \"HELO a\\r\\n\", got \"HELO b\\r\\n\""),
              std::string::npos)
        << server.Problems();
    EXPECT_NE(server.Problems().find("timed out"), std::string::npos);
    EXPECT_EQ(server.Lines(), std::vector<std::string>{"HELO b\r\n"});
}
