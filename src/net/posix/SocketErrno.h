// POSIX error numbers mapped onto the WinSock numbers of SocketErrors.h, where a socket call or
// a name lookup fails.
#pragma once

namespace quillo {

// Errors without a WinSock counterpart are reported as this base plus their errno, above
// every WinSock number, so the check still raises them and the number stays recognisable.
constexpr int UnmappedErrnoBase = 20000;

// The WinSock number for an errno value (0 stays 0). EPIPE is mapped onto 10054 (the peer
// reset the connection), since on this platform a send after the peer's close reports it.
int WinsockErrorOf(int Errnum);
// The WinSock number for a failed getaddrinfo (its EAI_ code; Errnum for EAI_SYSTEM).
int WinsockLookupErrorOf(int EaiCode, int Errnum);

} // namespace quillo
