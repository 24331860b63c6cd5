// The TLS provider of the transport. On Linux it is the TLS module (libquillo-tls.so, beside
// the window module), which holds OpenSSL: a plain send neither maps nor initialises it.
#pragma once

namespace quillo {

inline constexpr const char* TlsModuleName = "libquillo-tls.so";
// The module's one export: extern "C" const quillo::TTlsProvider* quillo_tls_provider(const
// char* BuildStamp); null when the stamp is not the module's own (a module of another build).
inline constexpr const char* TlsProviderSymbol = "quillo_tls_provider";

// Installs the system's TLS provider, to be set up the first time TLS (or a CA file) is
// needed. Without one (Windows, so far) TlsAvailable() stays false.
void UseTlsModule();

} // namespace quillo
