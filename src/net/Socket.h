// TCP over IPv4 as the system gives it: non-blocking sockets, addresses, and the wait on them.
// The system's own files (posix/, win/) implement it.
//
// Errors are socket error numbers in the WinSock numbering (SocketErrors.h): a call that
// fails returns -1 (or false) and puts the number in Error. 10035 (would block) means "not
// now": a send with the socket full, a receive with nothing waiting, a connect under way. A
// call interrupted by a signal is retried; a send never raises a signal (SIGPIPE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillo {

// A socket as the system knows it: a descriptor's number, or a SOCKET's value.
using TSocketId = std::intptr_t;
inline constexpr TSocketId kNoSocket = -1;

// A new non-blocking TCP/IPv4 socket that child processes do not inherit, sending small
// writes at once (no Nagle delay). With Linger it closes with a reset, dropping unsent data.
// kNoSocket, with Error set, when none can be made.
TSocketId OpenTcpSocket(bool Linger, int& Error);

// Closes Socket. The socket is gone even when false comes back with Error set (a failure the
// system reported on the way).
bool CloseSocket(TSocketId Socket, int& Error);

// Starts connecting to Address (IPv4, network byte order) and Port. True when the connection
// is up at once; otherwise false with Error, 10035 while it goes on in the background (its
// end shows in a wait as writable, or as an error, see SocketHeldError).
bool StartConnect(TSocketId Socket, std::uint32_t Address, std::uint16_t Port, int& Error);

// Sends up to Length bytes; returns how many went, or -1 with Error.
std::int64_t SendSome(TSocketId Socket, const char* Data, std::size_t Length, int& Error);
// Receives up to Length bytes (with Peek, leaves them waiting); returns how many came, 0
// when the peer has closed, or -1 with Error.
std::int64_t ReceiveSome(TSocketId Socket, char* Buffer, std::size_t Length, bool Peek, int& Error);

// The error the socket holds (a connect that failed, a reset), cleared by asking; 0 for none.
int SocketHeldError(TSocketId Socket);

// The dotted IPv4 address of this end ("192.0.2.7"); empty when the socket has none.
std::string LocalAddressOf(TSocketId Socket);
// True when the peer's address is a loopback one (127.0.0.0/8); false without a peer.
bool PeerIsLoopbackOf(TSocketId Socket);

// Address as the classic inet_addr reads it (dotted forms with one to four parts, each
// decimal, octal or hexadecimal), in network byte order. False for anything else, and for
// 255.255.255.255, which the classic reading cannot tell from a failure.
bool ParseIpv4(const std::string& Text, std::uint32_t& Address);

// What a wait asks of one entry, and what it reports.
enum TWaitEvents : unsigned {
    weRead = 0x01,   // data (or a peer's close) waiting; for a lookup: its answer is in
    weWrite = 0x02,  // room to send; a connect under way has ended
    weClosed = 0x04, // asked: the peer's close; reported: the peer closed or hung up
    weError = 0x08,  // reported only: the socket holds an error (SocketHeldError)
};

struct TWaitEntry {
    std::intptr_t Id = -1; // a socket, or a host lookup's announcement (THostLookup::Event)
    unsigned Events = 0;   // TWaitEvents asked for
    unsigned Ready = 0;    // TWaitEvents reported
};

// Blocks until one of Count entries is ready or TimeoutMs milliseconds have passed (-1: no
// limit, 0: only looks). Returns how many entries are ready, 0 when none (the time ran out or
// a signal came), -1 when the wait itself failed.
int WaitForEvents(TWaitEntry* Entries, std::size_t Count, int TimeoutMs);

} // namespace quillo
