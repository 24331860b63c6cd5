// The TLS layer of the transport: one OpenSSL client session over the transport's
// non-blocking socket. It never waits: every call does what it can now and says which
// direction it needs before it can go on, so the transport keeps its own waits in poll, its
// time-out and cancel.
#pragma once

#include "net/Psock.h"

#include <cstddef>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace quillo {

// A TLS session could not be set up or failed. Permanent: trying again will not help (the
// certificate does not verify, or the peer does not speak TLS); otherwise the connection was
// lost or timed out.
class ETlsError : public ESockError {
public:
    ETlsError(const std::string& Msg, bool Permanent) : ESockError(Msg), permanent_(Permanent) {}
    bool Permanent() const { return permanent_; }

private:
    bool permanent_;
};

struct TTlsOptions {
    bool Verify = true; // chain against the trust store, and the peer's name
    std::string CaFile; // PEM file of trusted CAs instead of the system store
    std::string CaPem;  // or its text, read beforehand; used in place of CaFile when set
    std::string Peer;   // host name (sent as SNI) or IP address the certificate must match
};

// True when Pem holds at least one certificate in PEM form (a file of trusted CAs).
bool CaCertificatesUsable(const std::string& Pem);

// False in a build without TLS (Windows, until its own is written): the settings that ask
// for TLS or a login are refused before any connection.
bool TlsAvailable();

class TTlsChannel {
public:
    // Where a call stopped: finished, waiting for the socket to become readable or writable,
    // the peer closed the session, or it failed (see Failure()).
    enum class TIo { Done, WantRead, WantWrite, Closed, Failed };

    // Raises ETlsError (permanent) when the session cannot be set up, e.g. an unreadable
    // CaFile.
    TTlsChannel(int Fd, const TTlsOptions& Options);
    ~TTlsChannel();
    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;

    TIo Handshake();
    // Reads what the session can give now into the channel's buffer (at most Limit bytes
    // held). Done when the buffer holds anything.
    TIo Fill(std::size_t Limit);
    const char* Data() const { return buffer_.data() + start_; }
    std::size_t Buffered() const { return buffer_.size() - start_; }
    void Consume(std::size_t Count);
    // Encrypts and sends up to Length bytes; Written tells how many went.
    TIo Write(const char* Data, std::size_t Length, std::size_t& Written);
    // Sends close_notify if the socket takes it now; never waits.
    void Shutdown();

    // The reason of the last Failed, and whether it is permanent.
    const std::string& Failure() const { return failure_; }
    bool FailurePermanent() const { return permanent_; }

    // Details of the established session, for the trace.
    std::string Version() const;
    std::string Cipher() const;
    std::string PeerSubject() const;
    std::string PeerExpiry() const;

private:
    TIo Result(int Rc, const char* What);

    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    std::string buffer_;
    std::size_t start_ = 0;
    std::string failure_;
    bool permanent_ = false;
};

// The TLS library's name and version ("OpenSSL 3.0.17 1 Jul 2025").
std::string TlsLibraryVersion();

} // namespace quillo
