// The TLS channel on OpenSSL 3. It is built into the TLS module (and linked straight into
// the tests), never into the program itself, which loads it only when a key asks for TLS.
#include "net/OpenSsl.h"
#include "net/TlsChannel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <new>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace quillo {

namespace {

bool IsAddressLiteral(const std::string& Peer) {
    unsigned char raw[16];
    return ::inet_pton(AF_INET, Peer.c_str(), raw) == 1 ||
           ::inet_pton(AF_INET6, Peer.c_str(), raw) == 1;
}

// The newest error of OpenSSL's queue as a short text; the queue is left empty.
std::string TakeErrorText() {
    unsigned long last = 0;
    for (unsigned long e; (e = ERR_get_error()) != 0;)
        last = e;
    if (last == 0) return {};
    const char* reason = ERR_reason_error_string(last);
    return reason ? reason : "error " + std::to_string(ERR_GET_REASON(last));
}

// OpenSSL writes to the socket with write(2), which raises SIGPIPE when the peer has gone;
// the transport never dies of that. SIGPIPE is held back on this thread for one call, and
// one it raised is taken before the mask is restored.
class TNoSigPipe {
public:
    TNoSigPipe() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~TNoSigPipe() {
        if (!pendingBefore_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                const timespec now{};
                while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    TNoSigPipe(const TNoSigPipe&) = delete;
    TNoSigPipe& operator=(const TNoSigPipe&) = delete;

private:
    sigset_t old_{};
    bool pendingBefore_ = false;
};

// Adds the certificates of Pem to Store (when given); their number.
int AddPemCertificates(const std::string& Pem, X509_STORE* Store) {
    if (Pem.size() > static_cast<std::size_t>(INT_MAX)) return 0;
    BIO* bio = BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size()));
    if (bio == nullptr) return 0;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    int count = 0;
    if (infos != nullptr) {
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509 == nullptr) continue;
            if (Store == nullptr || X509_STORE_add_cert(Store, info->x509) == 1) ++count;
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    ERR_clear_error();
    return count;
}

// Room one read asks for: a whole TLS record's plaintext.
constexpr std::size_t ReadChunk = 16384;

// One OpenSSL client session.
class TOpenSslChannel final : public TTlsChannel {
public:
    // Raises ETlsSetup when the session cannot be set up.
    TOpenSslChannel(int Fd, const TTlsOptions& Options);
    ~TOpenSslChannel() override;

    TIo Handshake() override;
    TIo Fill(std::size_t Limit) override;
    const char* Data() const override { return buffer_.data() + start_; }
    std::size_t Buffered() const override { return buffer_.size() - start_; }
    void Consume(std::size_t Count) override;
    TIo Write(const char* Data, std::size_t Length, std::size_t& Written) override;
    void Shutdown() override;
    const std::string& Failure() const override { return failure_; }
    bool FailurePermanent() const override { return permanent_; }
    std::string Version() const override;
    std::string Cipher() const override;
    std::string PeerSubject() const override;
    std::string PeerExpiry() const override;

private:
    TIo Result(int Rc, const char* What);

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::size_t start_ = 0;
    std::string failure_;
    bool permanent_ = false;
};

// A session that cannot be set up; it stays inside this file (see TTlsProvider).
struct ETlsSetup {
    std::string Reason;
};

bool PemUsable(const std::string& Pem) {
    return AddPemCertificates(Pem, nullptr) > 0;
}

std::string LibraryVersion() {
    return ::OpenSSL_version(OPENSSL_VERSION);
}

TTlsChannel* Open(int Fd, const TTlsOptions& Options, std::string& Why) {
    try {
        return new TOpenSslChannel(Fd, Options);
    } catch (const ETlsSetup& e) {
        Why = e.Reason;
        return nullptr;
    }
}

} // namespace

const TTlsProvider* OpenSslTlsProvider() {
    static const TTlsProvider provider{&Open, &PemUsable, &LibraryVersion};
    return &provider;
}

TOpenSslChannel::TOpenSslChannel(int Fd, const TTlsOptions& Options) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) throw ETlsSetup{"TLS: cannot set up a session"};
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // AES-128-GCM first, as browsers ask: as safe, and a third less work per byte than
    // AES-256 for a large attachment. The server's own preference still wins where it has one.
    SSL_CTX_set_ciphersuites(ctx_, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                   "TLS_CHACHA20_POLY1305_SHA256");
    // Partial writes let the transport send from its own memory and count what went; a
    // retried write may come from a block that has moved.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Servers often close after QUIT without a close_notify; SMTP marks its own ends, so a
    // bare close reads as the end of the session, as it does without TLS.
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (Options.Verify) {
        const bool loaded =
            !Options.CaPem.empty()
                ? AddPemCertificates(Options.CaPem, SSL_CTX_get_cert_store(ctx_)) > 0
            : Options.CaFile.empty()
                ? SSL_CTX_set_default_verify_paths(ctx_) == 1
                : SSL_CTX_load_verify_locations(ctx_, Options.CaFile.c_str(), nullptr) == 1;
        if (!loaded) {
            SSL_CTX_free(ctx_);
            ctx_ = nullptr;
            ERR_clear_error();
            throw ETlsSetup{Options.CaFile.empty()
                                ? "TLS: cannot load the system's trusted certificates"
                                : "TLS: cannot load the CA file " + Options.CaFile};
        }
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    }

    ssl_ = SSL_new(ctx_);
    bool ok = ssl_ != nullptr && SSL_set_fd(ssl_, Fd) == 1;
    if (ok && !Options.Peer.empty()) {
        if (IsAddressLiteral(Options.Peer)) {
            // No SNI for an address; the certificate must name the address itself.
            if (Options.Verify)
                ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), Options.Peer.c_str()) == 1;
        } else {
            ok = SSL_set_tlsext_host_name(ssl_, Options.Peer.c_str()) == 1;
            if (ok && Options.Verify) {
                // "*" only as the whole left-most label: "l*.example.test" names no host.
                SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                ok = SSL_set1_host(ssl_, Options.Peer.c_str()) == 1;
            }
        }
    }
    if (!ok) {
        if (ssl_) SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        ssl_ = nullptr;
        ctx_ = nullptr;
        ERR_clear_error();
        throw ETlsSetup{"TLS: cannot set up a session for " + Options.Peer};
    }
    SSL_set_connect_state(ssl_);
}

TOpenSslChannel::~TOpenSslChannel() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    // Decrypted text may hold anything the server said; it goes with the session.
    if (!buffer_.empty()) OPENSSL_cleanse(buffer_.data(), buffer_.size());
}

TTlsChannel::TIo TOpenSslChannel::Result(int Rc, const char* What) {
    const int error = SSL_get_error(ssl_, Rc);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return TIo::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return TIo::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        ERR_clear_error();
        return TIo::Closed;
    case SSL_ERROR_SYSCALL: {
        const int saved = errno;
        ERR_clear_error();
        if (saved == EINTR || saved == EAGAIN) return TIo::WantRead;
        failure_ = std::string(What) + ": " +
                   (saved != 0 ? std::strerror(saved) : "the connection was closed");
        permanent_ = false;
        return TIo::Failed;
    }
    default:
        break;
    }
    const long verify = SSL_get_verify_result(ssl_);
    std::string reason = TakeErrorText();
    if (verify != X509_V_OK) {
        failure_ =
            std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
        permanent_ = true;
    } else {
        failure_ = std::string(What) + ": " + (reason.empty() ? "protocol error" : reason);
        // A peer that stops in the middle is a lost connection; anything else it sent was
        // not TLS (or not TLS we accept), which will not change on a retry.
        permanent_ = reason.find("unexpected eof") == std::string::npos;
    }
    return TIo::Failed;
}

TTlsChannel::TIo TOpenSslChannel::Handshake() {
    const TNoSigPipe noSigPipe;
    ERR_clear_error();
    const int rc = SSL_connect(ssl_);
    if (rc == 1) return TIo::Done;
    const TIo io = Result(rc, "TLS handshake failed");
    // A close during the handshake is a failure of it, not an orderly end.
    if (io == TIo::Closed) {
        failure_ = "TLS handshake failed: the server closed the connection";
        permanent_ = false;
        return TIo::Failed;
    }
    return io;
}

TTlsChannel::TIo TOpenSslChannel::Fill(std::size_t Limit) {
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    const TNoSigPipe noSigPipe;
    TIo io = TIo::Done;
    // Take everything the session holds, so that no decrypted byte waits inside OpenSSL
    // while the transport blocks in poll on an empty socket.
    while (Buffered() < Limit) {
        const std::size_t old = buffer_.size();
        const std::size_t room = std::min(ReadChunk, Limit - Buffered());
        buffer_.resize(old + room);
        ERR_clear_error();
        const int rc = SSL_read(ssl_, buffer_.data() + old, static_cast<int>(room));
        if (rc > 0) {
            buffer_.resize(old + static_cast<std::size_t>(rc));
            continue;
        }
        buffer_.resize(old);
        io = Result(rc, "TLS read failed");
        break;
    }
    return Buffered() > 0 ? TIo::Done : io;
}

void TOpenSslChannel::Consume(std::size_t Count) {
    start_ += std::min(Count, Buffered());
}

TTlsChannel::TIo TOpenSslChannel::Write(const char* Data, std::size_t Length,
                                        std::size_t& Written) {
    Written = 0;
    if (Length == 0) return TIo::Done;
    const TNoSigPipe noSigPipe;
    ERR_clear_error();
    std::size_t n = 0;
    const int rc = SSL_write_ex(ssl_, Data, Length, &n);
    if (rc == 1) {
        Written = n;
        return TIo::Done;
    }
    return Result(rc, "TLS write failed");
}

void TOpenSslChannel::Shutdown() {
    const TNoSigPipe noSigPipe;
    ERR_clear_error();
    if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    ERR_clear_error();
}

std::string TOpenSslChannel::Version() const {
    return SSL_get_version(ssl_);
}

std::string TOpenSslChannel::Cipher() const {
    const char* name = SSL_get_cipher_name(ssl_);
    return name ? name : "";
}

std::string TOpenSslChannel::PeerSubject() const {
    X509* cert = SSL_get0_peer_certificate(ssl_);
    if (cert == nullptr) return {};
    char* text = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    std::string subject = text ? text : "";
    OPENSSL_free(text);
    return subject;
}

std::string TOpenSslChannel::PeerExpiry() const {
    X509* cert = SSL_get0_peer_certificate(ssl_);
    if (cert == nullptr) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return {};
    std::string expiry;
    if (ASN1_TIME_print(bio, X509_get0_notAfter(cert)) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        if (n > 0) expiry.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
    return expiry;
}

} // namespace quillo
