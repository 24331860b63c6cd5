// The TLS module's entry: the program loads it with dlopen and calls quillo_tls_provider.
#include "app/BuildStamp.h"
#include "net/OpenSsl.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) const quillo::TTlsProvider*
quillo_tls_provider(const char* ProgramStamp) {
    // A module of another build may not agree with the program on a single type.
    if (!ProgramStamp || std::strcmp(ProgramStamp, quillo::BuildStamp) != 0) return nullptr;
    return quillo::OpenSslTlsProvider();
}
