// Winsock 2 for the win/ files of the transport, started once per process.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <cstdint>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace quillo::win {

// WSAStartup once, before the first socket or lookup; true when Winsock is there.
bool StartWinsock();

} // namespace quillo::win

namespace quillo {

// True when Id is the event of a live host lookup rather than a socket: WSAPoll takes
// sockets only, so a wait looks at such events itself.
bool IsLookupEvent(std::intptr_t Id);

} // namespace quillo
