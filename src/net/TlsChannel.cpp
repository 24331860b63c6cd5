#include "net/TlsChannel.h"

namespace quillo {

namespace {

TTlsProviderSource providerSource = nullptr;

const TTlsProvider& Provider() {
    // Looked for once: a module that cannot be loaded will not load on a second try.
    static std::string why;
    static const TTlsProvider* provider = [] {
        if (providerSource == nullptr) {
            why = "TLS is not available in this build";
            return static_cast<const TTlsProvider*>(nullptr);
        }
        return providerSource(why);
    }();
    if (provider == nullptr) throw ETlsError(why, true);
    return *provider;
}

} // namespace

void SetTlsProviderSource(TTlsProviderSource Source) {
    providerSource = Source;
}

bool TlsAvailable() {
    return providerSource != nullptr;
}

std::unique_ptr<TTlsChannel> OpenTlsChannel(int Fd, const TTlsOptions& Options) {
    std::string why;
    std::unique_ptr<TTlsChannel> channel(Provider().Open(Fd, Options, why));
    if (!channel) throw ETlsError(why, true);
    return channel;
}

std::string TlsLibraryVersion() {
    if (providerSource == nullptr) return "TLS: not available in this build";
    try {
        return Provider().LibraryVersion();
    } catch (const ETlsError& e) {
        return e.Message();
    }
}

bool CaCertificatesUsable(const std::string& Pem) {
    // Without any TLS the file is only looked at, for the settings check to say what it can.
    if (providerSource == nullptr)
        return Pem.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
    return Provider().CaCertificatesUsable(Pem);
}

} // namespace quillo
