// No TLS in the Windows build yet (SChannel comes with its own work): a session cannot be set
// up, and the settings check refuses the keys that would ask for one before any connection.
#include "net/TlsChannel.h"

namespace quillo {

namespace {

constexpr const char* kNotAvailable = "TLS is not available in this build yet";

} // namespace

bool TlsAvailable() {
    return false;
}

bool CaCertificatesUsable(const std::string& Pem) {
    return Pem.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
}

TTlsChannel::TTlsChannel(int /*Fd*/, const TTlsOptions& /*Options*/) {
    throw ETlsError(kNotAvailable, true);
}

TTlsChannel::~TTlsChannel() = default;

TTlsChannel::TIo TTlsChannel::Handshake() {
    return TIo::Failed;
}

TTlsChannel::TIo TTlsChannel::Fill(std::size_t /*Limit*/) {
    return TIo::Failed;
}

void TTlsChannel::Consume(std::size_t /*Count*/) {}

TTlsChannel::TIo TTlsChannel::Write(const char* /*Data*/, std::size_t /*Length*/,
                                    std::size_t& Written) {
    Written = 0;
    return TIo::Failed;
}

void TTlsChannel::Shutdown() {}

std::string TTlsChannel::Version() const {
    return {};
}

std::string TTlsChannel::Cipher() const {
    return {};
}

std::string TTlsChannel::PeerSubject() const {
    return {};
}

std::string TTlsChannel::PeerExpiry() const {
    return {};
}

// No TLS library in this build yet.
std::string TlsLibraryVersion() {
    return "TLS: not available in this build";
}

} // namespace quillo
