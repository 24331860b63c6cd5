// Which names a certificate is taken for: the channel against a TLS server on the other end of
// a socket pair, with certificates from the throw-away test PKI.
#include "net/TlsChannel.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillo {
namespace {

std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A server that offers Cert on Fd and ends after one handshake, whatever its outcome.
void ServeOnce(int Fd, const std::string& Cert, const std::string& Key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx != nullptr && SSL_CTX_use_certificate_chain_file(ctx, Cert.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, Key.c_str(), SSL_FILETYPE_PEM) == 1) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, Fd);
        if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    SSL_CTX_free(ctx);
    ::close(Fd);
}

// The client's handshake against Cert for Peer; empty when it succeeded, else the failure.
std::string Handshake(const test::TempDir& Pki, const std::string& Cert, const std::string& Peer) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "no socket pair";
    std::thread server(ServeOnce, pair[1], Pki / (Cert + ".pem"), Pki / (Cert + ".key"));
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    std::string result = "time-out";
    {
        TTlsOptions options;
        options.CaPem = ReadFile(Pki / "ca.pem");
        options.Peer = Peer;
        const std::unique_ptr<TTlsChannel> channel = OpenTlsChannel(pair[0], options);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            const TTlsChannel::TIo io = channel->Handshake();
            if (io == TTlsChannel::TIo::Done) {
                result.clear();
                break;
            }
            if (io != TTlsChannel::TIo::WantRead && io != TTlsChannel::TIo::WantWrite) {
                result = channel->Failure().empty() ? "failed" : channel->Failure();
                break;
            }
            pollfd p{pair[0],
                     static_cast<short>(io == TTlsChannel::TIo::WantRead ? POLLIN : POLLOUT), 0};
            ::poll(&p, 1, 1000);
        }
    }
    ::close(pair[0]);
    server.join();
    return result;
}

TEST(TlsNames, WildcardOnlyAsTheWholeLeftMostLabel) {
    // The server's alert after a refused handshake may meet a closed socket.
    std::signal(SIGPIPE, SIG_IGN);
    test::TempDir pki;
    ASSERT_EQ(
        std::system(
            ("/usr/bin/python3 " QUILLO_SUPPORT_DIR "/make_test_pki.py " + pki.Path()).c_str()),
        0);
    const struct {
        const char* Cert;
        const char* Peer;
        bool Taken;
    } rows[] = {
        {"server", "localhost", true},         {"wrongname", "localhost", false},
        {"wildcard", "lx.example.test", true}, {"wildcard", "a.b.example.test", false},
        {"wildcard", "example.test", false},   {"partial", "lx.example.test", false},
        {"partial", "l.example.test", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Cert) + " for " + row.Peer);
        const std::string failure = Handshake(pki, row.Cert, row.Peer);
        if (row.Taken)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find("certificate verify failed"), std::string::npos) << failure;
    }
}

} // namespace
} // namespace quillo
