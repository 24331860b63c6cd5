#include "app/TlsModule.h"

#include "net/win/Schannel.h"

namespace quillo {

// TLS is the system's own SChannel: nothing to load, it is there on every Windows.
void UseTlsModule() {
    SetTlsProviderSource(
        [](std::string&) -> const TTlsProvider* { return &win::SchannelProvider(); });
}

} // namespace quillo
