// The Windows TLS session: SChannel over the transport's non-blocking socket, the certificate
// checked by the program itself after the handshake. No Windows type shows here.
#pragma once

#include "net/TlsChannel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quillo::win {

class TSchannelChannel final : public TTlsChannel {
public:
    // Raises ETlsError (permanent) when the session cannot be set up (no CA in CaFile, no
    // SChannel credentials).
    TSchannelChannel(std::intptr_t Socket, const TTlsOptions& Options);
    ~TSchannelChannel() override;

    TIo Handshake() override;
    TIo Fill(std::size_t Limit) override;
    const char* Data() const override { return plain_.data() + start_; }
    std::size_t Buffered() const override { return plain_.size() - start_; }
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
    struct TState;
    std::unique_ptr<TState> s_;
    std::string plain_; // decrypted, not yet taken
    std::size_t start_ = 0;
    std::string failure_;
    bool permanent_ = false;

    TIo Fail(std::string Reason, bool Permanent);
    bool Flush(TIo& Io);
    TIo ReadMore();
    TIo Step();
    TIo Drive();
    bool Verify();
};

// Checks a server's certificate Peer (a PCCERT_CONTEXT) as a session does: the chain to the
// CAs of CaPem (when not empty; else the system's), the name or address Host, the dates. Empty
// when it passes, else the reason.
std::string CheckServerCertificate(const void* Peer, const std::string& CaPem,
                                   const std::string& Host);

// SChannel as the transport's TLS provider.
const TTlsProvider& SchannelProvider();

} // namespace quillo::win
