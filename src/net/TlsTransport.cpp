// The transport's reads and writes through a TLS session, and the handshake that starts one.
// The waits, the time-out, cancel and the error check stay the transport's own.
#include "net/Psock.h"
#include "net/TlsChannel.h"
#include "net/Trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace quillo {

namespace {

short PollEventsFor(TTlsChannel::TIo Io) {
    return Io == TTlsChannel::TIo::WantWrite ? POLLOUT : POLLIN;
}

} // namespace

ssize_t TPowersock::Receive(char* Buffer, std::size_t Length, bool Peek) {
    if (!tls_) return ::recv(socket_, Buffer, Length, Peek ? MSG_PEEK : 0);
    if (tls_->Buffered() == 0) {
        const TTlsChannel::TIo io = tls_->Fill(WorkAreaBlock);
        switch (io) {
        case TTlsChannel::TIo::Done:
            break;
        case TTlsChannel::TIo::WantRead:
        case TTlsChannel::TIo::WantWrite:
            tlsWants_ = PollEventsFor(io);
            errno = EAGAIN;
            return -1;
        case TTlsChannel::TIo::Closed:
            tlsWants_ = 0;
            return 0;
        case TTlsChannel::TIo::Failed:
            tlsWants_ = 0;
            errno = ECONNRESET;
            return -1;
        }
    }
    tlsWants_ = 0;
    const std::size_t n = std::min(Length, tls_->Buffered());
    std::memcpy(Buffer, tls_->Data(), n);
    if (!Peek) tls_->Consume(n);
    return static_cast<ssize_t>(n);
}

ssize_t TPowersock::Send(const char* Data, std::size_t Length) {
    if (!tls_) return ::send(socket_, Data, Length, MSG_NOSIGNAL);
    std::size_t written = 0;
    const TTlsChannel::TIo io = tls_->Write(Data, Length, written);
    switch (io) {
    case TTlsChannel::TIo::Done:
        tlsWants_ = 0;
        return static_cast<ssize_t>(written);
    case TTlsChannel::TIo::WantRead:
    case TTlsChannel::TIo::WantWrite:
        tlsWants_ = PollEventsFor(io);
        errno = EAGAIN;
        return -1;
    case TTlsChannel::TIo::Closed:
        tlsWants_ = 0;
        errno = EPIPE;
        return -1;
    case TTlsChannel::TIo::Failed:
        break;
    }
    tlsWants_ = 0;
    errno = ECONNRESET;
    return -1;
}

void TPowersock::EndTls() {
    if (!tls_) return;
    tls_->Shutdown();
    tls_.reset();
    tlsWants_ = 0;
}

void TPowersock::StartTls(const TTlsOptions& Options) {
    StatusMessage(StatusTrace, "Start TLS");
    if (!Connected) throw ESockError("Not Connected");
    if (tls_) throw ESockError("TLS already started");
    // Anything the server sent in plain text after its go-ahead came before the session and
    // must not be taken as the server's words inside it.
    char* area = WorkArea.get();
    while (::recv(socket_, area, WorkAreaBlock, MSG_DONTWAIT) > 0) {
    }

    const auto fail = [this](std::string Reason, bool Permanent) {
        TimerOff();
        tls_.reset();
        tlsWants_ = 0;
        RequestCloseSocket();
        return ETlsError(Reason, Permanent);
    };

    try {
        tls_ = std::make_unique<TTlsChannel>(socket_, Options);
    } catch (const ETlsError& e) {
        throw fail(e.Message(), e.Permanent());
    }
    Canceled = false;
    TimerOn();
    for (;;) {
        const TTlsChannel::TIo io = tls_->Handshake();
        if (io == TTlsChannel::TIo::Done) break;
        if (io == TTlsChannel::TIo::Failed || io == TTlsChannel::TIo::Closed)
            throw fail(tls_->Failure(), tls_->FailurePermanent());
        tlsWants_ = PollEventsFor(io);
        Wait(WaitKind::Handshake, true);
        if (TimedOut) throw fail("TLS handshake timed out", false);
        if (Canceled) {
            Canceled = false;
            throw fail("TLS handshake canceled", false);
        }
    }
    TimerOff();
    tlsWants_ = 0;
    StatusMessage(StatusTransfer, "TLS " + tls_->Version() + " " + tls_->Cipher());
    if (trace_) {
        const std::string subject = tls_->PeerSubject();
        trace_->Note(tls_->Version() + " " + tls_->Cipher() + "; certificate " +
                     (subject.empty() ? std::string("(none)") : subject) + ", expires " +
                     tls_->PeerExpiry() + (Options.Verify ? "" : "; not verified (tls_verify=0)"));
    }
}

std::string TPowersock::LocalAddress() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (!Connected || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) ? text : "";
}

bool TPowersock::PeerIsLoopback() const {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (!Connected || ::getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return false;
    return (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

} // namespace quillo
