// A loopback SMTP sink for the TLS benchmark: it takes mail and throws it away, as fast as it
// can, one connection at a time. It offers STARTTLS, AUTH PLAIN and LOGIN (any credentials) and
// PIPELINING (its replies go in the order the commands came, however they were grouped), and
// takes HELO too, so the same sink serves the send with TLS and the one without.
//
//   bench_tls_sink CERT KEY      prints "ready PORT", runs until killed
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class Conn {
public:
    explicit Conn(int Fd) : fd_(Fd) {}
    ~Conn() {
        if (ssl_) SSL_free(ssl_);
        ::close(fd_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool StartTls(SSL_CTX* Ctx) {
        ssl_ = SSL_new(Ctx);
        SSL_set_fd(ssl_, fd_);
        buffer_.clear();
        return SSL_accept(ssl_) == 1;
    }
    bool Send(const std::string& Text) {
        std::size_t done = 0;
        while (done < Text.size()) {
            const long n =
                ssl_ ? SSL_write(ssl_, Text.data() + done, static_cast<int>(Text.size() - done))
                     : ::send(fd_, Text.data() + done, Text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // One line without its CR LF; false at the end.
    bool Line(std::string& Out) {
        for (;;) {
            const std::size_t lf = buffer_.find('\n', scanned_);
            if (lf != std::string::npos) {
                Out.assign(buffer_, 0, lf);
                if (!Out.empty() && Out.back() == '\r') Out.pop_back();
                buffer_.erase(0, lf + 1);
                scanned_ = 0;
                return true;
            }
            scanned_ = buffer_.size();
            if (!Fill()) return false;
        }
    }
    // Discards the message up to and including CR LF . CR LF, looking at each byte once.
    bool SkipData() {
        static const std::string end = "\r\n.\r\n";
        std::string tail = "\r\n"; // DATA's own line end counts as the one before the dot
        for (;;) {
            // The end may straddle what came before and what came now.
            const std::string seam = tail + buffer_.substr(0, end.size() - 1);
            std::size_t at = seam.find(end);
            if (at != std::string::npos) {
                buffer_.erase(0, at + end.size() - tail.size());
                scanned_ = 0;
                return true;
            }
            const void* hit = ::memmem(buffer_.data(), buffer_.size(), end.data(), end.size());
            if (hit != nullptr) {
                at = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.data());
                buffer_.erase(0, at + end.size());
                scanned_ = 0;
                return true;
            }
            const std::string both =
                tail + buffer_.substr(buffer_.size() - std::min<std::size_t>(buffer_.size(), 4));
            tail = both.substr(both.size() - std::min<std::size_t>(both.size(), 4));
            buffer_.clear();
            if (!Fill()) return false;
        }
    }

private:
    bool Fill() {
        char chunk[65536];
        const long n =
            ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

bool Starts(const std::string& Line, const char* Word) {
    return ::strncasecmp(Line.c_str(), Word, std::strlen(Word)) == 0;
}

void Serve(Conn& C, SSL_CTX* Ctx) {
    if (!C.Send("220 sink ESMTP\r\n")) return;
    bool secure = false;
    for (std::string line; C.Line(line);) {
        bool ok = true;
        if (Starts(line, "EHLO")) {
            ok = C.Send(secure ? "250-sink\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n"
                                 "250 8BITMIME\r\n"
                               : "250-sink\r\n250-PIPELINING\r\n250-STARTTLS\r\n"
                                 "250 8BITMIME\r\n");
        } else if (Starts(line, "STARTTLS")) {
            ok = C.Send("220 go ahead\r\n") && C.StartTls(Ctx);
            secure = ok;
        } else if (Starts(line, "AUTH LOGIN")) {
            std::string answer;
            ok = C.Send("334 VXNlcm5hbWU6\r\n") && C.Line(answer) &&
                 C.Send("334 UGFzc3dvcmQ6\r\n") && C.Line(answer) && C.Send("235 ok\r\n");
        } else if (Starts(line, "AUTH")) {
            // Without an initial response the credentials follow the server's 334.
            std::string answer;
            const bool initial = line.find(' ', 5) != std::string::npos;
            ok = initial ? C.Send("235 ok\r\n")
                         : C.Send("334 \r\n") && C.Line(answer) && C.Send("235 ok\r\n");
        } else if (Starts(line, "DATA")) {
            ok = C.Send("354 go ahead\r\n") && C.SkipData() && C.Send("250 queued\r\n");
        } else if (Starts(line, "QUIT")) {
            C.Send("221 bye\r\n");
            return;
        } else {
            ok = C.Send("250 ok\r\n");
        }
        if (!ok) return;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_tls_sink CERT KEY\n");
        return 64;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Larger reads than one record at a time, so the sink stays cheaper than the client.
    if (ctx) SSL_CTX_set_read_ahead(ctx, 1);
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        std::perror("bench_tls_sink");
        return 1;
    }
    std::printf("ready %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Conn c(fd);
        Serve(c, ctx);
    }
}
