// The transport's reads and writes through a TLS session, and the handshake that starts one.
// The waits, the time-out, cancel and the error check stay the transport's own.
#include "net/Psock.h"
#include "net/TlsChannel.h"
#include "net/Trace.h"

#include <cstring>

namespace quillo {

namespace {

unsigned WaitEventsFor(TTlsChannel::TIo Io) {
    return Io == TTlsChannel::TIo::WantWrite ? weWrite : weRead;
}

} // namespace

// Without a session this is a plain recv. With one, decrypted bytes are served from the channel's
// buffer, and the socket is read only when that buffer is empty, filling at most WorkAreaBlock
// bytes in one go.
std::int64_t TPowersock::Receive(char* Buffer, std::size_t Length, bool Peek, int& Error) {
    if (!tls_) return ReceiveSome(socket_, Buffer, Length, Peek, Error);
    if (tls_->Buffered() == 0) {
        const TTlsChannel::TIo io = tls_->Fill(WorkAreaBlock);
        switch (io) {
        case TTlsChannel::TIo::Done:
            break;
        case TTlsChannel::TIo::WantRead:
        case TTlsChannel::TIo::WantWrite:
            // A TLS read can need the socket writable and a write can need it readable, so the
            // wait follows the session's request, kept in tlsWants_, not the direction of the
            // call.
            tlsWants_ = WaitEventsFor(io);
            Error = WsaEWouldBlock;
            return -1;
        case TTlsChannel::TIo::Closed:
            tlsWants_ = 0;
            // Returning 0 with no error is the same end of stream a plain recv gives for an
            // orderly close.
            return 0;
        case TTlsChannel::TIo::Failed:
            tlsWants_ = 0;
            Error = WsaEConnReset;
            return -1;
        }
    }
    tlsWants_ = 0;
    const std::size_t n = std::min(Length, tls_->Buffered());
    std::memcpy(Buffer, tls_->Data(), n);
    // A peek leaves the bytes buffered, so the next Receive returns them again without touching
    // the socket.
    if (!Peek) tls_->Consume(n);
    return static_cast<std::int64_t>(n);
}

// With a session, written can be less than Length; the caller sends the rest on a later call.
std::int64_t TPowersock::Send(const char* Data, std::size_t Length, int& Error) {
    if (!tls_) return SendSome(socket_, Data, Length, Error);
    std::size_t written = 0;
    const TTlsChannel::TIo io = tls_->Write(Data, Length, written);
    switch (io) {
    case TTlsChannel::TIo::Done:
        tlsWants_ = 0;
        return static_cast<std::int64_t>(written);
    case TTlsChannel::TIo::WantRead:
    case TTlsChannel::TIo::WantWrite:
        tlsWants_ = WaitEventsFor(io);
        Error = WsaEWouldBlock;
        return -1;
    case TTlsChannel::TIo::Closed:
    case TTlsChannel::TIo::Failed:
        break;
    }
    tlsWants_ = 0;
    Error = WsaEConnReset;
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
    // Reads until ReceiveSome returns 0 or -1, the latter once the non-blocking socket has nothing
    // left; errors here are dropped.
    for (int ignored = 0; ReceiveSome(socket_, area, WorkAreaBlock, false, ignored) > 0;) {
    }

    // Builds, rather than throws, the error after undoing the start: timer off, channel dropped,
    // socket closed. Each exit below throws what it returns.
    const auto fail = [this](std::string Reason, bool Permanent) {
        TimerOff();
        tls_.reset();
        tlsWants_ = 0;
        RequestCloseSocket();
        return ETlsError(Reason, Permanent);
    };

    try {
        tls_ = OpenTlsChannel(static_cast<int>(socket_), Options);
    } catch (const ETlsError& e) {
        throw fail(e.Message(), e.Permanent());
    }
    // A cancel left over from before must not end this handshake, so it is cleared before the
    // timer starts.
    Canceled = false;
    TimerOn();
    for (;;) {
        const TTlsChannel::TIo io = tls_->Handshake();
        if (io == TTlsChannel::TIo::Done) break;
        if (io == TTlsChannel::TIo::Failed || io == TTlsChannel::TIo::Closed)
            throw fail(tls_->Failure(), tls_->FailurePermanent());
        // Any TIo other than WantWrite maps to weRead in WaitEventsFor.
        tlsWants_ = WaitEventsFor(io);
        Wait(WaitKind::Handshake, true);
        // After each wait a time-out is checked before a cancel, so when both are set the error
        // reads as timed out.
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
    return Connected ? LocalAddressOf(socket_) : std::string();
}

bool TPowersock::PeerIsLoopback() const {
    return Connected && PeerIsLoopbackOf(socket_);
}

} // namespace quillo
