#include "app/TlsModule.h"

namespace quillo {

// No TLS in the Windows build yet (SChannel comes with its own work, as a provider installed
// here): the settings that ask for it are refused before any connection.
void UseTlsModule() {}

} // namespace quillo
