// The TLS layer of the transport: one client session over the transport's non-blocking
// socket. It never waits: every call does what it can now and says which direction it needs
// before it can go on, so the transport keeps its own waits in poll, its time-out and cancel.
//
// The session comes from a provider that the program installs (SetTlsProviderSource): on
// Linux the OpenSSL module, loaded the first time a session or a CA file is asked for, so a
// plain send never maps or initialises the TLS libraries.
#pragma once

#include "net/Psock.h"

#include <cstddef>
#include <memory>
#include <string>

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

class TTlsChannel {
public:
    // Where a call stopped: finished, waiting for the socket to become readable or writable,
    // the peer closed the session, or it failed (see Failure()).
    enum class TIo { Done, WantRead, WantWrite, Closed, Failed };

    TTlsChannel() = default;
    virtual ~TTlsChannel() = default;
    TTlsChannel(const TTlsChannel&) = delete;
    TTlsChannel& operator=(const TTlsChannel&) = delete;

    virtual TIo Handshake() = 0;
    // Reads what the session can give now into the channel's buffer (at most Limit bytes
    // held). Done when the buffer holds anything.
    virtual TIo Fill(std::size_t Limit) = 0;
    virtual const char* Data() const = 0;
    virtual std::size_t Buffered() const = 0;
    virtual void Consume(std::size_t Count) = 0;
    // Encrypts and sends up to Length bytes; Written tells how many went.
    virtual TIo Write(const char* Data, std::size_t Length, std::size_t& Written) = 0;
    // Sends close_notify if the socket takes it now; never waits.
    virtual void Shutdown() = 0;

    // The reason of the last Failed, and whether it is permanent.
    virtual const std::string& Failure() const = 0;
    virtual bool FailurePermanent() const = 0;

    // Details of the established session, for the trace.
    virtual std::string Version() const = 0;
    virtual std::string Cipher() const = 0;
    virtual std::string PeerSubject() const = 0;
    virtual std::string PeerExpiry() const = 0;
};

// What a TLS implementation offers. Nothing is thrown across it (it may live in a module):
// a failure comes back as null with its reason.
struct TTlsProvider {
    // A new session over the socket Fd, or null with Why set when it cannot be set up (an
    // unreadable CaFile, say); such a failure is permanent.
    TTlsChannel* (*Open)(int Fd, const TTlsOptions& Options, std::string& Why);
    // True when Pem holds at least one certificate in PEM form (a file of trusted CAs).
    bool (*CaCertificatesUsable)(const std::string& Pem);
    // The TLS library's name and version ("OpenSSL 3.0.17 1 Jul 2025").
    std::string (*LibraryVersion)();
};

// Finds the provider, once, when TLS is first needed; null with Why set when there is none.
using TTlsProviderSource = const TTlsProvider* (*)(std::string& Why);
void SetTlsProviderSource(TTlsProviderSource Source);

// False in a build without TLS (no provider installed): the settings that ask for TLS or a
// login are refused before any connection.
bool TlsAvailable();

// A new session; raises ETlsError (permanent) when there is no TLS or the session cannot be
// set up.
std::unique_ptr<TTlsChannel> OpenTlsChannel(int Fd, const TTlsOptions& Options);

// True when Pem holds at least one certificate in PEM form; raises ETlsError (permanent)
// when the provider cannot be had. Without any provider the text is only looked at.
bool CaCertificatesUsable(const std::string& Pem);
// The TLS library's name and version ("OpenSSL 3.0.17 1 Jul 2025"), or why there is none.
std::string TlsLibraryVersion();

} // namespace quillo
