// TCP sockets through the POSIX calls and poll(2). Error numbers are mapped onto the WinSock
// numbers where a call fails.
#include "net/Socket.h"

#include "net/posix/SocketErrno.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quillo {

namespace {

int Fd(TSocketId Socket) {
    return static_cast<int>(Socket);
}

} // namespace

TSocketId OpenTcpSocket(bool Linger, int& Error) {
    // Non-blocking from the start: connect, send and recv return at once, and the caller waits
    // with WaitForEvents.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        Error = WinsockErrorOf(errno);
        return kNoSocket;
    }
    if (Linger) {
        // A zero linger time makes close reset the connection at once instead of sending what
        // remains.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool CloseSocket(TSocketId Socket, int& Error) {
    // The descriptor is gone even when close reports EINTR: never retry.
    if (::close(Fd(Socket)) == 0 || errno == EINTR) return true;
    Error = WinsockErrorOf(errno);
    return false;
}

bool StartConnect(TSocketId Socket, std::uint32_t Address, std::uint16_t Port, int& Error) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(Port);
    remote.sin_addr.s_addr = Address;
    if (::connect(Fd(Socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0)
        return true;
    // An interrupted connect goes on in the background, like one in progress.
    Error = WinsockErrorOf(errno == EINTR ? EINPROGRESS : errno);
    return false;
}

std::int64_t SendSome(TSocketId Socket, const char* Data, std::size_t Length, int& Error) {
    ssize_t n;
    do
        n = ::send(Fd(Socket), Data, Length, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) Error = WinsockErrorOf(errno);
    // Returns the byte count, which can be less than Length, or -1 with Error set.
    return n;
}

std::int64_t ReceiveSome(TSocketId Socket, char* Buffer, std::size_t Length, bool Peek,
                         int& Error) {
    ssize_t n;
    do
        n = ::recv(Fd(Socket), Buffer, Length, Peek ? MSG_PEEK : 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) Error = WinsockErrorOf(errno);
    // 0 means the peer closed its sending side; -1 carries the mapped error.
    return n;
}

int SocketHeldError(TSocketId Socket) {
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(Fd(Socket), SOL_SOCKET, SO_ERROR, &error, &len);
    return WinsockErrorOf(error);
}

std::string LocalAddressOf(TSocketId Socket) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (Socket == kNoSocket ||
        ::getsockname(Fd(Socket), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) ? text : "";
}

bool PeerIsLoopbackOf(TSocketId Socket) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (Socket == kNoSocket ||
        ::getpeername(Fd(Socket), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return false;
    return (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

bool ParseIpv4(const std::string& Text, std::uint32_t& Address) {
    const in_addr_t dotted = ::inet_addr(Text.c_str());
    if (dotted == INADDR_NONE) return false;
    Address = dotted;
    return true;
}

int WaitForEvents(TWaitEntry* Entries, std::size_t Count, int TimeoutMs) {
    // Up to four entries poll from the stack; more take a vector.
    pollfd fds[4];
    std::vector<pollfd> more;
    pollfd* p = fds;
    if (Count > std::size(fds)) {
        more.resize(Count);
        p = more.data();
    }
    for (std::size_t i = 0; i < Count; ++i) {
        short events = 0;
        if (Entries[i].Events & weRead) events |= POLLIN;
        if (Entries[i].Events & weWrite) events |= POLLOUT;
        if (Entries[i].Events & weClosed) events |= POLLRDHUP;
        p[i] = {static_cast<int>(Entries[i].Id), events, 0};
    }
    const int ready = ::poll(p, Count, TimeoutMs);
    for (std::size_t i = 0; i < Count; ++i) {
        // When poll times out or fails, every Ready is set to 0 rather than left as it was.
        const short r = ready > 0 ? p[i].revents : 0;
        unsigned got = 0;
        if (r & POLLIN) got |= weRead;
        if (r & POLLOUT) got |= weWrite;
        if (r & (POLLRDHUP | POLLHUP)) got |= weClosed;
        if (r & POLLERR) got |= weError;
        Entries[i].Ready = got;
    }
    // A poll cut short by a signal is returned as 0, the same as a time-out with nothing ready.
    if (ready < 0 && errno == EINTR) return 0;
    return ready;
}

} // namespace quillo
