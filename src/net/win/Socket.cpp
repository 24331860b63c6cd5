// TCP sockets through Winsock 2 and WSAPoll. Winsock's own error numbers are the ones the
// transport works with.
#include "net/Socket.h"

#include "net/win/Winsock.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quillo {

namespace win {

// The lambda runs once per process, on the first call; C++ makes that first run safe across
// threads. A failed WSAStartup is never retried: every later call also returns false.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

} // namespace win

namespace {

// A plain cast with no check, so kNoSocket or a stale id reaches Winsock as it is.
SOCKET S(TSocketId Socket) {
    return static_cast<SOCKET>(Socket);
}

// Whole buffers, in pieces an int can count.
int Piece(std::size_t Length) {
    // send and recv count in int, so one call moves at most 2^30 bytes. A 3 GiB buffer goes out as
    // 1073741824 bytes first, and the caller must loop for the rest.
    return static_cast<int>(std::min<std::size_t>(Length, 1u << 30));
}

} // namespace

// Makes an IPv4 TCP socket that is non-blocking, has Nagle turned off and, when asked, closes
// abortively. On failure it returns kNoSocket with Error set, and a socket made before the failure
// is closed again.
TSocketId OpenTcpSocket(bool Linger, int& Error) {
    if (!win::StartWinsock()) {
        Error = WSANOTINITIALISED;
        return kNoSocket;
    }
    // Not inherited by child processes (a password command must not hold the connection).
    const SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        Error = ::WSAGetLastError();
        return kNoSocket;
    }
    // With non-blocking mode on, connect, send and recv return WSAEWOULDBLOCK at once instead of
    // waiting, so readiness must come from WaitForEvents.
    u_long on = 1;
    // FIONBIO's value does not fit the long the call takes: the same bits.
    if (::ioctlsocket(s, std::bit_cast<long>(static_cast<unsigned long>(FIONBIO)), &on) != 0) {
        Error = ::WSAGetLastError();
        ::closesocket(s);
        return kNoSocket;
    }
    // Linger on with a zero timeout makes closesocket reset the connection and drop unsent data
    // instead of a graceful close. A failure of this setsockopt is ignored.
    if (Linger) {
        linger l{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    }
    // TCP_NODELAY sends small writes at once instead of holding them back. A failure is ignored.
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<TSocketId>(s);
}

bool CloseSocket(TSocketId Socket, int& Error) {
    if (::closesocket(S(Socket)) == 0) return true;
    Error = ::WSAGetLastError();
    return false;
}

// Address is stored as given, so it must already be in network byte order, as ParseIpv4 produces
// it. Port is in host order. On this non-blocking socket, connect usually fails with
// WSAEWOULDBLOCK, which comes back as false with that Error.
bool StartConnect(TSocketId Socket, std::uint32_t Address, std::uint16_t Port, int& Error) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(Port);
    remote.sin_addr.s_addr = Address;
    if (::connect(S(Socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) return true;
    Error = ::WSAGetLastError();
    return false;
}

// Returns how many bytes the system took, which may be fewer than Length. Returns -1 with Error on
// failure.
std::int64_t SendSome(TSocketId Socket, const char* Data, std::size_t Length, int& Error) {
    const int n = ::send(S(Socket), Data, Piece(Length), 0);
    if (n == SOCKET_ERROR) {
        Error = ::WSAGetLastError();
        return -1;
    }
    return n;
}

// A return of 0 means the peer closed its side. With Peek the bytes stay queued for the next read.
std::int64_t ReceiveSome(TSocketId Socket, char* Buffer, std::size_t Length, bool Peek,
                         int& Error) {
    const int n = ::recv(S(Socket), Buffer, Piece(Length), Peek ? MSG_PEEK : 0);
    if (n == SOCKET_ERROR) {
        Error = ::WSAGetLastError();
        return -1;
    }
    return n;
}

// Reads the error the socket holds, such as the outcome of a non-blocking connect once it polls
// writable. If getsockopt itself fails, 0 comes back.
int SocketHeldError(TSocketId Socket) {
    int error = 0;
    int len = sizeof error;
    ::getsockopt(S(Socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
    return error;
}

std::string LocalAddressOf(TSocketId Socket) {
    sockaddr_in local{};
    int len = sizeof local;
    if (Socket == kNoSocket ||
        ::getsockname(S(Socket), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*>(&local.sin_addr.s_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

bool PeerIsLoopbackOf(TSocketId Socket) {
    sockaddr_in peer{};
    int len = sizeof peer;
    if (Socket == kNoSocket ||
        ::getpeername(S(Socket), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return false;
    return (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

// Example: "10.1" gives parts {10, 1}, so host = 1 | 10 << 24 = 0x0A000001, which is 10.0.0.1.
// "0x7f.1" gives 127.0.0.1. It rejects an empty text, a leading sign or space, a trailing dot and
// a fifth part.
bool ParseIpv4(const std::string& Text, std::uint32_t& Address) {
    // The classic reading, done here: one to four parts, each decimal, octal (leading 0) or
    // hexadecimal (0x); the last part fills the bytes the others leave.
    std::uint32_t parts[4] = {};
    int count = 0;
    const char* p = Text.c_str();
    if (*p == '\0') return false;
    for (;;) {
        if (count == 4 || !(*p >= '0' && *p <= '9')) return false;
        int base = 10;
        // A lone "0" reads as octal zero. "08" fails because digit 8 is not below base 8.
        if (*p == '0') {
            base = 8;
            ++p;
            if (*p == 'x' || *p == 'X') {
                base = 16;
                ++p;
                // "0x" with no hex digit after it is refused rather than read as zero.
                if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
            }
        }
        std::uint64_t value = 0;
        for (;; ++p) {
            int digit;
            if (*p >= '0' && *p <= '9')
                digit = *p - '0';
            else if (base == 16 && *p >= 'a' && *p <= 'f')
                digit = *p - 'a' + 10;
            else if (base == 16 && *p >= 'A' && *p <= 'F')
                digit = *p - 'A' + 10;
            else
                break;
            if (digit >= base) return false;
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
            // Checked after each digit, so the 64-bit value cannot overflow. "4294967296" fails
            // here.
            if (value > 0xFFFFFFFFu) return false;
        }
        parts[count++] = static_cast<std::uint32_t>(value);
        if (*p == '\0') break;
        if (*p != '.') return false;
        ++p;
    }
    // The last part takes what the ones before it leave.
    static constexpr std::uint32_t kLastMax[] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
    // With count parts, the last fills 4 - (count - 1) bytes. For "1.2.70000", count is 3, the
    // limit is 0xFFFF, and the text is refused.
    if (parts[count - 1] > kLastMax[count - 1]) return false;
    std::uint32_t host = parts[count - 1];
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF) return false;
        host |= parts[i] << (24 - 8 * i);
    }
    if (host == 0xFFFFFFFFu) return false;
    Address = htonl(host);
    return true;
}

namespace {

// Waits on sockets only.
int PollSockets(TWaitEntry* const* Entries, std::size_t Count, int TimeoutMs) {
    // weClosed asks for read readiness, since a peer's close wakes a read wait.
    std::vector<WSAPOLLFD> fds(Count);
    for (std::size_t i = 0; i < Count; ++i) {
        SHORT events = 0;
        if (Entries[i]->Events & (weRead | weClosed)) events |= POLLRDNORM;
        if (Entries[i]->Events & weWrite) events |= POLLWRNORM;
        fds[i] = {S(Entries[i]->Id), events, 0};
    }
    // WSAPoll returns the number of ready entries, 0 on timeout, or SOCKET_ERROR. revents is read
    // only when ready > 0, so a timeout or failure leaves every Ready at 0.
    const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(Count), TimeoutMs);
    for (std::size_t i = 0; i < Count; ++i) {
        const SHORT r = ready > 0 ? fds[i].revents : 0;
        unsigned got = 0;
        if (r & POLLRDNORM) got |= weRead;
        if (r & POLLWRNORM) got |= weWrite;
        // No POLLRDHUP here: a peer's close is POLLHUP.
        if (r & POLLHUP) got |= weClosed;
        if (r & (POLLERR | POLLNVAL)) got |= weError;
        Entries[i]->Ready = got;
    }
    return ready < 0 ? -1 : ready;
}

// A zero-timeout wait, so it only looks and never blocks.
bool Signalled(std::intptr_t Event) {
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(Event), 0) == WAIT_OBJECT_0;
}

} // namespace

// Returns the number of ready entries, 0 on timeout, or -1 when polling fails. Ready is cleared
// first on every entry.
int WaitForEvents(TWaitEntry* Entries, std::size_t Count, int TimeoutMs) {
    // WSAPoll takes sockets only; a lookup's answer is an event object, looked at between
    // short rounds of polling.
    std::vector<TWaitEntry*> sockets, events;
    for (std::size_t i = 0; i < Count; ++i) {
        Entries[i].Ready = 0;
        (IsLookupEvent(Entries[i].Id) ? events : sockets).push_back(&Entries[i]);
    }
    // With no sockets and no lookups it just sleeps, forever when TimeoutMs is negative.
    if (events.empty()) {
        if (sockets.empty()) {
            ::Sleep(TimeoutMs < 0 ? INFINITE : static_cast<DWORD>(TimeoutMs));
            return 0;
        }
        return PollSockets(sockets.data(), sockets.size(), TimeoutMs);
    }
    using Clock = std::chrono::steady_clock;
    // For a negative TimeoutMs this deadline is never consulted, because each use is guarded by
    // TimeoutMs >= 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    for (;;) {
        int ready = 0;
        for (TWaitEntry* e : events) {
            e->Ready = Signalled(e->Id) ? unsigned{weRead} : 0u;
            if (e->Ready) ++ready;
        }
        // Lookups are rechecked at least every 10 ms. With 4 ms left before the deadline, the
        // slice becomes 4.
        int slice = 10;
        if (TimeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            slice = static_cast<int>(std::clamp<long long>(left, 0, 10));
        }
        // Once a lookup is ready, sockets are polled without waiting, so their readiness is still
        // reported in the same call.
        if (ready > 0) slice = 0;
        if (!sockets.empty()) {
            const int n = PollSockets(sockets.data(), sockets.size(), slice);
            if (n < 0) return -1;
            ready += n;
        } else if (slice > 0) {
            const auto* e = events.front();
            ::WaitForSingleObject(reinterpret_cast<HANDLE>(e->Id), static_cast<DWORD>(slice));
            continue;
        }
        // A TimeoutMs of 0 makes one pass and returns. A negative one loops until something is
        // ready.
        if (ready > 0 || (TimeoutMs >= 0 && Clock::now() >= deadline)) return ready;
    }
}

} // namespace quillo
