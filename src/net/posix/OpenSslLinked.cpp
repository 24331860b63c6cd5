// Programs that link the OpenSSL channel straight in (the tests, the fuzz targets) install it
// as the TLS provider before main: the same code as the TLS module, without a file to find.
#include "net/OpenSsl.h"

#include <string>

namespace {

const quillo::TTlsProvider* LinkedProvider(std::string&) {
    return quillo::OpenSslTlsProvider();
}

const bool installed = (quillo::SetTlsProviderSource(&LinkedProvider), true);

} // namespace
