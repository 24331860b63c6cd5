/*
 * A scripted SMTP server on a loopback port. Scenario turns lines of text (S:, C:, D:, W:, X, R,
 * T) into Steps. The constructor binds an ephemeral port and starts Run on its own thread, which
 * accepts one connection and works through the steps in order: send, read and compare a client
 * line or DATA block, pause, start TLS with OpenSSL, close or reset. Received bytes go to
 * transcript_, consumed lines and blocks to lines_, and mismatches to problems_, all under mutex_;
 * every accessor joins the thread first, so it sees the final state. A stop pipe lets the
 * destructor interrupt any wait.
 */
#include "support/FakeSmtpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quillo::test {

// These factories leave source at 0, which marks a step built in code. Run then names such a step
// by its position, and the S: merge in Scenario never joins onto it.
Step S(std::string Bytes) {
    return Step{Step::Send, std::move(Bytes), {}, 0};
}
// Accepts any single client line.
Step C() {
    return Step{Step::ExpectAny, {}, {}, 0};
}
Step C(std::string Line) {
    return Step{Step::Expect, std::move(Line), {}, 0};
}
Step Data() {
    return Step{Step::DataBlock, {}, {}, 0};
}
Step Pause(int Ms) {
    return Step{Step::Sleep, {}, {}, Ms};
}
// The parts are sent one by one with PauseMs between them.
Step Split(std::vector<std::string> Parts, int PauseMs) {
    return Step{Step::SplitSend, {}, std::move(Parts), PauseMs};
}
Step Close() {
    return Step{Step::CloseConn, {}, {}, 0};
}
Step Reset() {
    return Step{Step::ResetConn, {}, {}, 0};
}
Step Tls() {
    return Step{Step::StartTls, {}, {}, 0};
}

// Parses line by line. number counts every line, blank and comment lines too, so errors and
// problem reports point at the line in the text. Leading spaces and tabs, a trailing CR, and one
// space after the colon are dropped.
std::vector<Step> Scenario(std::string_view Text) {
    std::vector<Step> steps;
    int number = 0;
    auto fail = [&](const std::string& why) {
        throw std::invalid_argument("scenario line " + std::to_string(number) + ": " + why);
    };
    // The last step, when it is a D: block still open (no "." yet).
    auto openData = [&]() -> Step* {
        if (steps.empty() || steps.back().kind != Step::DataLines) return nullptr;
        auto& parts = steps.back().parts;
        return !parts.empty() && parts.back() == "." ? nullptr : &steps.back();
    };
    auto closeData = [&] {
        // Appending "." makes each D: block's patterns end at the terminator line that DATA sends.
        if (Step* d = openData()) d->parts.push_back(".");
    };
    while (!Text.empty()) {
        ++number;
        const std::size_t nl = Text.find('\n');
        std::string_view line = Text.substr(0, nl);
        // A last line without a newline is taken whole.
        Text.remove_prefix(nl == std::string_view::npos ? Text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        if (line[0] == '#') continue;

        const char tag = line[0];
        // X closes, R resets and T starts TLS; each stands alone on its line.
        if (tag == 'X' || tag == 'R' || tag == 'T') {
            if (line.find_first_not_of(" \t", 1) != std::string_view::npos)
                fail("nothing may follow " + std::string(1, tag));
            // Any line other than D: ends an open D: block.
            closeData();
            steps.push_back(tag == 'X' ? Close() : tag == 'R' ? Reset() : Tls());
            steps.back().source = number;
            continue;
        }
        if (line.size() < 2 || line[1] != ':' ||
            std::string_view("SCDW").find(tag) == std::string_view::npos)
            fail("expected S:, C:, D:, W:, X, R or T, got \"" + std::string(line) + "\"");
        std::string_view body = line.substr(2);
        if (!body.empty() && body[0] == ' ') body.remove_prefix(1);
        const std::string content(body);

        if (tag != 'D') closeData();
        switch (tag) {
        case 'S':
            // Consecutive S: lines merge into one Send, so a multi-line reply such as "250-fake"
            // and "250 SIZE" goes out in one send. Any other line in between starts a new Send.
            if (!steps.empty() && steps.back().kind == Step::Send && steps.back().source > 0)
                steps.back().text += content + "\r\n";
            else {
                steps.push_back(S(content + "\r\n"));
                steps.back().source = number;
            }
            break;
        case 'C':
            // "*" accepts any line; any other text, plus CR LF, must match exactly.
            steps.push_back(content == "*" ? C() : C(content + "\r\n"));
            steps.back().source = number;
            break;
        case 'W': {
            int ms = -1;
            try {
                std::size_t used = 0;
                // The whole text must be a number: "10ms" parses 2 of its 4 characters and is
                // rejected. A non-number makes stoi throw and leaves ms at -1. A negative value is
                // rejected too.
                ms = std::stoi(content, &used);
                if (used != content.size()) ms = -1;
            } catch (const std::exception&) {
            }
            if (ms < 0) fail("W: needs a number of milliseconds, got \"" + content + "\"");
            steps.push_back(Pause(ms));
            steps.back().source = number;
            break;
        }
        case 'D': {
            // "* anything" is a wildcard with a comment (a trace's byte count).
            const std::string pattern = content.rfind("* ", 0) == 0 ? "*" : content;
            if (Step* d = openData())
                d->parts.push_back(pattern);
            else {
                // Opens a new block with this line's pattern as its first part and records the
                // source line.
                steps.push_back(Step{Step::DataLines, {}, {pattern}, 0, number});
            }
            break;
        }
        }
    }
    // A block still open at the end of the text gets its "." too.
    closeData();
    return steps;
}

namespace {

using Clock = std::chrono::steady_clock;

// Whether Lines (a received DATA block cut at CR LF) match Patterns, where "*" stands for any
// number of lines.
bool LinesMatch(const std::vector<std::string>& Lines, std::size_t L,
                const std::vector<std::string>& Patterns, std::size_t P) {
    // Backtracking match. Worked: patterns {"a", "*", "."} against lines {"a", "x", "y", "."}: "a"
    // matches; "*" tries resuming at each later line and succeeds when the rest, {"."}, meets the
    // final ".".
    if (P == Patterns.size()) return L == Lines.size();
    if (Patterns[P] == "*") {
        // skip runs up to Lines.size() inclusive, so "*" may also match no lines.
        for (std::size_t skip = L; skip <= Lines.size(); ++skip)
            if (LinesMatch(Lines, skip, Patterns, P + 1)) return true;
        return false;
    }
    return L < Lines.size() && Lines[L] == Patterns[P] && LinesMatch(Lines, L + 1, Patterns, P + 1);
}

// Escapes CR, LF and control bytes, so problem messages stay on one readable line.
std::string Visible(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The server's side of a TLS session on the connection, while one is up.
struct TlsSession {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    TlsSession() = default;
    ~TlsSession() {
        if (ssl) ::SSL_free(ssl);
        if (context) ::SSL_CTX_free(context);
    }
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;
};

// Takes the earliest error on OpenSSL's queue; "no detail" when the queue is empty.
std::string TlsErrorText() {
    const unsigned long code = ::ERR_get_error();
    char text[256] = "no detail";
    if (code != 0) ::ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

FakeSmtpServer::FakeSmtpServer(std::vector<Step> Script, Options L)
    : script_(std::move(Script)), limits_(L) {
    // One byte written to stop_[1] wakes every poll in Run through stop_[0].
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("FakeSmtpServer: pipe failed");
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("FakeSmtpServer: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname then reads the one chosen.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("FakeSmtpServer: ") + std::strerror(errno));
    port_ = ntohs(addr.sin_port);
    // The socket is already listening, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { Run(); });
}

// The stop byte is written before the join, so a thread blocked in a wait returns at once. The
// descriptors are closed only after the join, because the thread polls them.
FakeSmtpServer::~FakeSmtpServer() {
    if (stop_[1] >= 0) {
        char b = 1;
        [[maybe_unused]] auto n = ::write(stop_[1], &b, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
}

// Every accessor below calls this, so each blocks until Run has finished, including its drain of
// the client's remaining bytes.
void FakeSmtpServer::Join() {
    if (thread_.joinable()) thread_.join();
}

std::string FakeSmtpServer::Transcript() {
    Join();
    std::lock_guard lock(mutex_);
    return transcript_;
}

std::vector<std::string> FakeSmtpServer::Lines() {
    Join();
    std::lock_guard lock(mutex_);
    return lines_;
}

bool FakeSmtpServer::ScriptDone() {
    Join();
    std::lock_guard lock(mutex_);
    // True only when the steps ran through and no problem was recorded, not even one from the
    // drain.
    return done_ && problems_.empty();
}

std::string FakeSmtpServer::Problems() {
    Join();
    std::lock_guard lock(mutex_);
    return problems_;
}

bool FakeSmtpServer::ClientClosed() {
    Join();
    std::lock_guard lock(mutex_);
    return clientClosed_;
}

bool FakeSmtpServer::ClientReset() {
    Join();
    std::lock_guard lock(mutex_);
    return clientReset_;
}

void FakeSmtpServer::Problem(const std::string& What) {
    std::lock_guard lock(mutex_);
    problems_ += What + "\n";
}

// Bound but never listening, so a connect to port_ is refused. Holding the socket keeps the port
// from being taken by anything else meanwhile.
RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("RefusingPort: bind failed");
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

void FakeSmtpServer::Run() {
    // Waits until fd is ready for events or Deadline; false on time-out or stop.
    auto waitFor = [this](int fd, short events, Clock::time_point deadline) -> int {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0) return 0;
            pollfd p[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
            int r = ::poll(p, 2, static_cast<int>(left.count()) + 1);
            if (r < 0 && errno == EINTR) continue;
            // A stop wins even if fd is ready at the same time.
            if (r < 0 || p[1].revents) return -1;
            if (p[0].revents) return 1;
        }
    };

    Fd conn;
    {
        // Without a connection within the accept limit, the script fails with "no client
        // connected". A stop ends it silently.
        int r = waitFor(listen_, POLLIN, Clock::now() + limits_.accept);
        if (r <= 0) {
            if (r == 0) Problem("no client connected");
            return;
        }
        // Non-blocking, so that every send and receive waits in poll with its time limit.
        conn.fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn.fd < 0) {
            Problem(std::string("accept: ") + std::strerror(errno));
            return;
        }
        // TCP_NODELAY sends small writes, such as Split parts, at once instead of holding them for
        // coalescing.
        int one = 1;
        ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    std::string pending; // received but not yet consumed by a step
    bool eof = false;
    TlsSession tls;
    // recv and send, through the TLS session once one is up, with the socket calls' results
    // (-1 and EAGAIN while the session waits for the socket; the wants say for what).
    short readWants = POLLIN;
    short writeWants = POLLOUT;
    auto recvSome = [&](char* buf, std::size_t size) -> ssize_t {
        if (!tls.ssl) return ::recv(conn.fd, buf, size, 0);
        ::ERR_clear_error();
        errno = 0;
        // The size fits in int because the callers pass a 65536-byte buffer.
        const int n = ::SSL_read(tls.ssl, buf, static_cast<int>(size));
        if (n > 0) return n;
        const int e = ::SSL_get_error(tls.ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            readWants = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            errno = EAGAIN;
            return -1;
        }
        // A reset stays one; any other end of the session is the client's close.
        return e == SSL_ERROR_SYSCALL && errno == ECONNRESET ? -1 : 0;
    };
    auto sendSome = [&](const char* data, std::size_t size) -> ssize_t {
        if (!tls.ssl) return ::send(conn.fd, data, size, MSG_NOSIGNAL);
        ::ERR_clear_error();
        errno = 0;
        const int n = ::SSL_write(tls.ssl, data, static_cast<int>(size));
        if (n > 0) return n;
        const int e = ::SSL_get_error(tls.ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            writeWants = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            errno = EAGAIN;
            return -1;
        }
        // Some session failures leave errno at 0; EPIPE gives the send-failed report a reason.
        if (errno == 0) errno = EPIPE;
        return -1;
    };
    // Reads what is there into pending and the transcript; false on end, error or time-out.
    auto receive = [&](Clock::time_point deadline) -> bool {
        // Bytes the session holds already decrypted wake no poll.
        if (!tls.ssl || ::SSL_pending(tls.ssl) == 0) {
            int r = waitFor(conn.fd, readWants, deadline);
            if (r <= 0) return false;
        }
        // Back to the default once the session's wish has been met.
        readWants = POLLIN;
        char buf[65536];
        ssize_t n;
        do
            n = recvSome(buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN) return true; // woken without data: look again
        if (n <= 0) {
            // Recorded for ClientClosed and ClientReset. eof stops any later receive.
            const bool reset = n < 0 && errno == ECONNRESET;
            eof = true;
            std::lock_guard lock(mutex_);
            clientClosed_ = true;
            clientReset_ = reset;
            return false;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        // The transcript holds the decrypted bytes while TLS is up.
        transcript_.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    // Sends all of bytes; false on error, or when the client takes nothing for a step's time.
    auto sendAll = [&](const std::string& bytes) -> bool {
        std::size_t off = 0;
        // The deadline is renewed after each partial send, so a slow reader gets a step's time per
        // chunk rather than for the whole message.
        auto deadline = Clock::now() + limits_.step;
        while (off < bytes.size()) {
            writeWants = POLLOUT;
            ssize_t n = sendSome(bytes.data() + off, bytes.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                if (waitFor(conn.fd, writeWants, deadline) <= 0) {
                    errno = ETIMEDOUT;
                    return false;
                }
                continue;
            }
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
            deadline = Clock::now() + limits_.step;
        }
        return true;
    };
    // True when the full time passed; false when the stop pipe became readable first.
    auto sleepFor = [&](int ms) -> bool {
        pollfd p{stop_[0], POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    };

    bool closed = false;
    std::size_t index = 0;
    for (; index < script_.size(); ++index) {
        const Step& step = script_[index];
        // Parsed steps are named by their scenario line, factory-built ones by their 1-based
        // position.
        const std::string where = step.source > 0
                                      ? "scenario line " + std::to_string(step.source) + ": "
                                      : "step " + std::to_string(index + 1) + ": ";
        // Strict: nothing the client sent may be left over when the server acts.
        // (Not before TLS: what follows the 220 is the client's handshake.)
        if (limits_.strict && step.kind != Step::Expect && step.kind != Step::ExpectAny &&
            step.kind != Step::DataBlock && step.kind != Step::DataLines &&
            step.kind != Step::StartTls) {
            // Bytes already in flight arrive within 1 ms; the loop keeps reading while more come.
            // Expect steps are exempt because they consume the bytes, and StartTls because the
            // bytes are the handshake.
            const auto soon = Clock::now() + std::chrono::milliseconds(1);
            while (!eof && receive(soon)) {
            }
            if (!pending.empty()) {
                Problem(where + "unscripted client bytes \"" + Visible(pending) + "\"");
                pending.clear();
            }
        }
        bool ok = true;
        switch (step.kind) {
        case Step::Send:
            ok = sendAll(step.text);
            if (!ok) Problem(where + "send failed: " + std::strerror(errno));
            break;
        case Step::SplitSend:
            for (std::size_t i = 0; ok && i < step.parts.size(); ++i) {
                if (i > 0 && !sleepFor(step.ms)) {
                    ok = false;
                    Problem(where + "stopped");
                } else if (!sendAll(step.parts[i])) {
                    ok = false;
                    Problem(where + "send failed: " + std::strerror(errno));
                }
            }
            break;
        case Step::Expect:
        case Step::ExpectAny:
        case Step::DataBlock:
        case Step::DataLines: {
            const bool data = step.kind == Step::DataBlock || step.kind == Step::DataLines;
            // A client line ends at "\n"; a DATA block ends at CR LF, dot, CR LF.
            const std::string end = data ? "\r\n.\r\n" : "\n";
            auto deadline = Clock::now() + limits_.step;
            std::size_t at;
            // A DATA block that is only ".\r\n" ends at once; otherwise look for the terminator.
            auto findEnd = [&]() -> std::size_t {
                // A block of only ".\r\n" has no CR LF before its dot, so the general terminator
                // would never match it.
                if (data && pending.rfind(".\r\n", 0) == 0) return 3;
                std::size_t p = pending.find(end);
                // at points past the terminator, so what is consumed keeps it.
                return p == std::string::npos ? p : p + end.size();
            };
            while ((at = findEnd()) == std::string::npos) {
                if (eof || !receive(deadline)) {
                    ok = false;
                    Problem(where + (eof ? "client closed" : "timed out") + " waiting for " +
                            (data ? "the DATA block" : "a client line") + "; have \"" +
                            Visible(pending) + "\"");
                    break;
                }
            }
            if (!ok) break;
            std::string got = pending.substr(0, at);
            pending.erase(0, at);
            {
                std::lock_guard lock(mutex_);
                // Every consumed line or block is kept, including those from "C: *" and Data()
                // steps.
                lines_.push_back(got);
            }
            // ExpectAny and DataBlock accept anything; Expect must match byte for byte.
            if (step.kind == Step::Expect && got != step.text)
                Problem(where + "expected \"" + Visible(step.text) + "\", got \"" + Visible(got) +
                        "\"");
            if (step.kind == Step::DataLines) {
                std::vector<std::string> lines;
                // A DATA block always ends in CR LF, so this split leaves no empty last entry.
                // Worked: "a\r\n.\r\n" gives {"a", "."}, matching patterns that end in the "."
                // closeData added.
                for (std::size_t from = 0; from < got.size();) {
                    const std::size_t crlf = got.find("\r\n", from);
                    lines.push_back(got.substr(from, crlf - from));
                    from = crlf + 2;
                }
                if (!LinesMatch(lines, 0, step.parts, 0)) {
                    std::string expected;
                    for (const auto& p : step.parts)
                        expected += p + "\r\n";
                    Problem(where + "expected the DATA block \"" + Visible(expected) +
                            "\", got \"" + Visible(got) + "\"");
                }
            }
            break;
        }
        case Step::Sleep:
            if (!sleepFor(step.ms)) {
                ok = false;
                Problem(where + "stopped");
            }
            break;
        case Step::StartTls: {
            // At this point the client should have sent nothing since the 220 but its handshake,
            // which SSL_accept reads; unconsumed plain bytes fail the step.
            if (!pending.empty()) {
                ok = false;
                Problem(where + "plain client bytes before TLS \"" + Visible(pending) + "\"");
                break;
            }
            // A new context per session, loaded with the certificate chain and key files named in
            // the options.
            tls.context = ::SSL_CTX_new(::TLS_server_method());
            if (!tls.context ||
                ::SSL_CTX_use_certificate_chain_file(tls.context, limits_.tlsCertificate.c_str()) !=
                    1 ||
                ::SSL_CTX_use_PrivateKey_file(tls.context, limits_.tlsKey.c_str(),
                                              SSL_FILETYPE_PEM) != 1 ||
                !(tls.ssl = ::SSL_new(tls.context)) || ::SSL_set_fd(tls.ssl, conn.fd) != 1) {
                ok = false;
                Problem(where + "no TLS: " + TlsErrorText());
                break;
            }
            ::SSL_set_mode(tls.ssl,
                           SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            const auto deadline = Clock::now() + limits_.step;
            // The handshake is bounded by one step's time; a stop also ends it as a failure.
            for (;;) {
                ::ERR_clear_error();
                const int r = ::SSL_accept(tls.ssl);
                if (r == 1) break;
                const int e = ::SSL_get_error(tls.ssl, r);
                if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
                    waitFor(conn.fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) <= 0) {
                    ok = false;
                    Problem(where + "TLS handshake failed: " + TlsErrorText());
                    break;
                }
            }
            break;
        }
        case Step::CloseConn:
            // close_notify first when TLS is up, then a half-close. The client can still be read
            // during the drain.
            if (tls.ssl) ::SSL_shutdown(tls.ssl);
            ::shutdown(conn.fd, SHUT_WR);
            closed = true;
            break;
        case Step::ResetConn: {
            // Linger on with a zero time-out makes close send a reset instead of an orderly close.
            linger l{1, 0};
            ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(conn.fd);
            // Marks the descriptor gone, so Fd does not close it again and the drain is skipped.
            conn.fd = -1;
            closed = true;
            break;
        }
        }
        if (!ok || closed) break;
    }
    // A close or reset ends the loop without incrementing index, so one at the last step still
    // counts as the script done. One earlier leaves done_ false. A failure that is not a close
    // leaves done_ false even at the last step.
    if (index >= script_.size() || closed) {
        std::lock_guard lock(mutex_);
        done_ = index >= script_.size() || index + 1 == script_.size();
    }
    if (conn.fd < 0) return;
    // Drain: keep recording until the client closes, within the drain limit. After an
    // orderly close this also waits for the client's side.
    auto deadline = Clock::now() + limits_.drain;
    while (!eof && receive(deadline)) {
    }
    // In strict mode, bytes left after the last step, such as a QUIT the script does not expect,
    // are reported.
    if (limits_.strict && !pending.empty())
        Problem("after the script: unscripted client bytes \"" + Visible(pending) + "\"");
}

} // namespace quillo::test
