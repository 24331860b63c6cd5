// The TLS channel on OpenSSL 3 (library net_openssl): what the TLS module hands to the
// program, and what the tests link straight in.
#pragma once

#include "net/TlsChannel.h"

namespace quillo {

const TTlsProvider* OpenSslTlsProvider();

} // namespace quillo
