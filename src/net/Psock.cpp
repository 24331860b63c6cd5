/*
 * Makes a TCP client transport that reads as blocking calls over a socket that is waited on. Each
 * operation arms the time-out timer, then loops: it tries the socket call, and on a would-block it
 * calls Wait. Wait polls the socket and any pending lookup event through WaitForEvents, then turns
 * what is ready into the flags the loops test (LookupDone, Connected, LastEventOk). The timer's
 * firing sets TimedOut and calls Abort, which sets Canceled, so every loop ends on Canceled.
 * Errors go through ErrorManager, which throws unless the error is the one ignored. Write,
 * ReadLine and SendStream all share WorkArea as their buffer.
 */
#include "net/Psock.h"

#include "net/HostLookup.h"
#include "net/SocketErrors.h"
#include "net/TlsChannel.h"
#include "net/Trace.h"
#include "platform/FileIo.h"
#include "platform/Pump.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace quillo {

namespace {

// How often a wait wakes to run an installed message pump.
constexpr int PumpIntervalMs = 10;

// Runs a cleanup when the scope ends, however it ends.
template <class F> class Finally {
public:
    explicit Finally(F f) : f_(std::move(f)) {}
    ~Finally() { f_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    F f_;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Free functions

std::int16_t ReplyNumberOf(std::string_view Line) {
    // Reads at most 10 leading digits into a 64-bit value. "250 OK" gives 250. No leading digit,
    // or "9999999999", which exceeds INT32_MAX, gives 0. "40000" fits 32 bits but not 16, so it
    // throws ERangeError.
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (digits < Line.size() && digits < 10 && Line[digits] >= '0' && Line[digits] <= '9')
        value = value * 10 + (Line[digits++] - '0');
    if (digits == 0 || value > INT32_MAX) return 0;
    if (value > INT16_MAX) throw ERangeError();
    return static_cast<std::int16_t>(value);
}

// Fields are counted from 1 and an empty field still counts, so NthWord("a,,b", ',', 3) is "b". An
// N below 1 or beyond the last field gives an empty string.
std::string NthWord(const std::string& Text, char Delimiter, int N) {
    std::string word;
    int field = 1;
    for (char c : Text) {
        if (c == Delimiter) {
            if (field == N) break;
            ++field;
        } else if (field == N) {
            word += c;
        }
    }
    return word;
}

// ---------------------------------------------------------------------------------------
// TPowersock

int TPowersock::InstanceCount = 0;

// The timer starts disabled and runs TimerFired when it fires. InitWinsock can throw, so a
// constructor that throws leaves no socket and no instance count behind.
TPowersock::TPowersock(TComponent* AOwner) : TComponent(AOwner), WorkArea(new char[WorkAreaSize]) {
    timer_ = std::make_unique<TThreadTimer>(this);
    timer_->SetEnabled(false);
    timer_->SetOnTimer([this](TObject* Sender) { TimerFired(Sender); });
    TimeOut = 0;
    Canceled = false;
    ShuttingDown = false;
    Connected = false;
    trace_ = TTrace::FromEnvironment();
    InitWinsock();
}

TPowersock::~TPowersock() {
    // Keeps StatusMessage and RequestCloseSocket from calling the OnStatus and OnDisconnect
    // handlers while the object is being torn down.
    destroying_ = true;
    StatusMessage(StatusTrace, "Destroy");
    // A descendant is gone by now, so this class's own Abort is what runs.
    try {
        TPowersock::Abort();
        Cancel();
    } catch (...) {
    }
    // The timer and the lookup are released before the socket closes. ShuttingDown is set first so
    // that RequestCloseSocket opens no fresh socket.
    timer_.reset();
    lookup_.reset();
    ShuttingDown = true;
    try {
        RequestCloseSocket();
    } catch (...) {
    }
    --InstanceCount;
}

void TPowersock::InitWinsock() {
    StatusMessage(StatusTrace, "Initializing Winsock");
    // Counted before the socket is made, so that a failure undoes exactly its own count.
    ++InstanceCount;
    // Any failure ends as the same ESockError, even when ErrorManager has already thrown one with
    // the system's text.
    try {
        socket_ = OpenSocket(true);
        if (socket_ == kNoSocket) {
            ErrorManager(WsaEWouldBlock);
            throw ESockError("");
        }
    } catch (...) {
        --InstanceCount;
        throw ESockError("Initializaton of windows sockets failed");
    }
}

// Linger is remembered so that Connect can replace a failed socket with one of the same kind. On
// failure the error is kept as the pending socket error for ErrorManager to read.
TSocketId TPowersock::OpenSocket(bool Linger) {
    linger_ = Linger;
    // The first connection of a transport ends with a reset, discarding unsent data.
    // Commands are small writes each waiting for a reply: the socket does not hold them back.
    int error = 0;
    const TSocketId socket = OpenTcpSocket(Linger, error);
    if (socket == kNoSocket) SetPendingError(error);
    return socket;
}

// Sending is true only for send failures; established_ is set by ConnectNotification.
void TPowersock::SetPendingError(int Error, bool Sending) {
    // A send on a socket that never connected reports a broken connection on some systems.
    if (Sending && Error == WsaEConnReset && !established_)
        SetLastSocketError(WsaENotConn);
    else
        SetLastSocketError(Error);
}

void TPowersock::SetReply(std::int16_t Number, std::string Reply) {
    ReplyNumber = Number;
    LastReply = std::move(Reply);
}

void TPowersock::ClearReplyNumber() {
    ReplyNumber = 0;
}

void TPowersock::ClearCancel() {
    Canceled = false;
}

void TPowersock::RestoreTimedOut(bool Value) {
    TimedOut = Value;
}

// --- Status and errors ---------------------------------------------------------------

void TPowersock::StatusMessage(std::uint8_t Level, const std::string& Text) {
    // LastStatus is updated even while the object is being destroyed. Only the handler call is
    // skipped then, and whatever the handler throws is swallowed.
    if (Level > ReportLevel) return;
    LastStatus = Text;
    if (destroying_ || !OnStatus) return;
    try {
        OnStatus(this, LastStatus);
    } catch (...) {
    }
}

// Returns only with an empty string, when the error equals Ignore or is at most 10000 (0 means no
// error). Otherwise it calls OnError and throws. Callers pass WsaEWouldBlock so that "try again
// later" passes through as no error.
std::string TPowersock::ErrorManager(std::uint16_t Ignore) {
    const int number = LastSocketError();
    LastErrorNo = number;
    if (number == Ignore || number <= 10000) return {};
    std::string text = SocketErrorStr(static_cast<std::uint16_t>(number));
    if (OnError) OnError(this, static_cast<std::uint16_t>(number), text);
    throw ESockError(text);
}

std::string TPowersock::SocketErrorStr(std::uint16_t Number) {
    StatusMessage(StatusTrace, "Looking Up Error Message");
    if (Number == 0) return {};
    // Known numbers read as "Number:message".
    if (const char* message = SocketErrorMessage(Number))
        return std::to_string(Number) + ":" + message;
    return "Unknown Error No. " + std::to_string(Number);
}

int TPowersock::GetLastErrorNo() {
    StatusMessage(StatusTrace, "Getting LastError Number");
    return LastErrorNo;
}

void TPowersock::SetLastErrorNo(int Value) {
    StatusMessage(StatusTrace, "Setting LastError Number");
    LastErrorNo = Value;
}

// --- Time-out and cancellation -------------------------------------------------------

void TPowersock::TimerOn() {
    StatusMessage(StatusTrace, "Timer On");
    TimedOut = false;
    // TimedOut is already cleared when a negative TimeOut throws, and the timer is not armed then.
    if (TimeOut < 0) throw ERangeError();
    timer_->SetInterval(static_cast<std::uint32_t>(TimeOut));
    timer_->SetEnabled(true);
}

void TPowersock::TimerOff() {
    StatusMessage(StatusTrace, "Timer Off");
    timer_->SetEnabled(false);
}

void TPowersock::TimerFired(TObject*) {
    StatusMessage(StatusTrace, "Timer Triggered");
    TimerOff();
    TimedOut = true;
    // LookupDone is set too, so a lookup wait ends on the time-out as well. Abort is virtual, so a
    // descendant's Abort runs here.
    LookupDone = true;
    Abort();
}

void TPowersock::Abort() {
    StatusMessage(StatusTrace, "Abort");
    Cancel();
}

void TPowersock::Cancel() {
    StatusMessage(StatusTrace, "Canceling");
    Canceled = true;
}

// --- Waits and notifications ---------------------------------------------------------

bool TPowersock::WaitDone(WaitKind Kind) const {
    // Tells Wait that a blocking wait would be pointless because the condition its caller loops on
    // already holds; the wait then only polls, with a time-out of 0. Read, stream, buffer and
    // handshake waits end early only on a cancel.
    switch (Kind) {
    case WaitKind::Lookup:
        return LookupDone || TimedOut || Canceled;
    case WaitKind::Connect:
        return Connected || TimedOut || Canceled || !LastEventOk;
    case WaitKind::Read:
    case WaitKind::Stream:
    case WaitKind::Buffer:
    case WaitKind::Handshake:
        return Canceled;
    }
    return Canceled;
}

// Watches at most the socket and the lookup event. Buffer and Handshake waits only poll readiness
// and dispatch no connect, close or lookup notifications, so nothing changes state under a send or
// a TLS handshake.
void TPowersock::Wait(WaitKind Kind, bool Block) {
    TWaitEntry entries[2];
    std::size_t count = 0;
    int socketIndex = -1;
    int lookupIndex = -1;
    const bool notifications = Kind != WaitKind::Buffer && Kind != WaitKind::Handshake;

    unsigned events = 0;
    if (Kind == WaitKind::Buffer || Kind == WaitKind::Stream) events |= weWrite;
    if (Kind == WaitKind::Read) events |= weRead;
    // A TLS session may need the other direction first (a handshake message, a key update).
    if (tls_ && tlsWants_ != 0 && Kind != WaitKind::Lookup && Kind != WaitKind::Connect)
        events = (events & ~(weRead | weWrite)) | tlsWants_;
    // A pending connect is watched for writability, and an established one for a close not yet
    // reported.
    if (notifications) {
        if (connectPending_) events |= weWrite;
        if (established_ && !closeNotified_) events |= weClosed;
    }
    // An idle socket (as during the lookup) reports a hang-up all the time: leave it out
    // unless something is expected of it.
    if (socket_ != kNoSocket && events != 0) {
        socketIndex = static_cast<int>(count);
        entries[count++] = {socket_, events, 0};
    }
    if (notifications && lookup_ && lookup_->Pending()) {
        lookupIndex = static_cast<int>(count);
        entries[count++] = {lookup_->Event(), weRead, 0};
    }

    // The time-out is chosen in order of the rules below. A non-blocking or already-done wait uses
    // 0. With 3.2 ms left on the timer it uses ceil 4 ms. With a message pump it uses at most 10
    // ms (4 stays 4, none becomes 10). With no entries and no limit it uses 50 ms.
    int timeout = -1;
    if (!Block || WaitDone(Kind)) {
        timeout = 0;
    } else {
        if (timer_ && timer_->Armed()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(timer_->NextTick() -
                                                                     TThreadTimer::Clock::now());
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        }
        if (HasProcessMessagesHook())
            timeout = timeout < 0 ? PumpIntervalMs : std::min(timeout, PumpIntervalMs);
        if (count == 0 && timeout < 0) timeout = 50; // nothing to wait for: never block for good
    }

    const int ready = WaitForEvents(entries, count, timeout);
    if (ready > 0 && notifications) {
        // The lookup is dispatched before the socket. The socket is dispatched only if socket_ is
        // still the one that was waited on.
        if (lookupIndex >= 0 && entries[lookupIndex].Ready) DispatchLookup();
        if (socketIndex >= 0 && entries[socketIndex].Ready && entries[socketIndex].Id == socket_)
            DispatchSocket(entries[socketIndex].Ready);
    }
    // Runs after dispatching, on every round, whether or not anything was ready.
    if (timer_) timer_->DeliverDueTick();
    ProcessMessages();
}

void TPowersock::DispatchLookup() {
    // Take returns 0 on success. LastEventOk carries the failure to ResolveRemoteHost, which then
    // asks for the reason.
    LastEventOk = lookup_->Take() == 0;
    LookupDone = true;
}

void TPowersock::DispatchSocket(unsigned Ready) {
    // While a connect is pending, writable, error or closed each end the attempt. The socket's
    // held error tells success from failure.
    if (connectPending_) {
        if (Ready & (weWrite | weError | weClosed)) {
            connectPending_ = false;
            connectError_ = SocketHeldError(socket_);
            ConnectNotification(connectError_);
        }
        // A close right after the connection is seen on the next round.
        return;
    }
    // A close is reported once per connection; closeNotified_ is cleared only by
    // RequestCloseSocket.
    if (established_ && !closeNotified_ && (Ready & (weClosed | weError))) {
        closeNotified_ = true;
        CloseNotification((Ready & weError) ? SocketHeldError(socket_) : 0);
    }
}

// A failure only marks attemptFailed_, so that the next Connect replaces the socket. Success sets
// established_, which Wait uses to watch for a close and SetPendingError uses to read send errors.
void TPowersock::ConnectNotification(int Error) {
    LastEventOk = Error == 0;
    if (!LastEventOk) {
        attemptFailed_ = true;
        return;
    }
    established_ = true;
    Connected = true;
    try {
        if (OnConnect) OnConnect(this);
    } catch (...) {
    }
}

void TPowersock::CloseNotification(int Error) {
    LastEventOk = Error == 0;
    // With input still waiting the socket stays, so that it can be read; its end then shows
    // as an empty ReadLn.
    try {
        if (!DataAvailable()) RequestCloseSocket();
    } catch (...) {
    }
}

// --- Connecting ----------------------------------------------------------------------

void TPowersock::ResolveRemoteHost() {
    // A dotted IPv4 address skips the lookup and the timer. A name is looked up on a worker while
    // this thread waits, bounded by the time-out.
    StatusMessage(StatusTrace, "Resolve Host");
    // The name ends at its first zero byte, as a C text would.
    const std::string name(Host.c_str());
    if (std::uint32_t dotted = 0; ParseIpv4(name, dotted)) {
        remoteAddress_ = dotted;
        return;
    }

    remoteAddress_ = 0;
    TimerOn();
    // TimerOff runs on every exit, including the throws below.
    Finally off([this] { TimerOff(); });
    LookupDone = false;

    auto lookup = THostLookup::Start(name);
    if (!lookup) throw ESockError("Host Lookup Failed");
    // Stored so that Wait watches its event; the local reference keeps the answer readable even if
    // lookup_ is replaced.
    lookup_ = lookup;

    do
        Wait(WaitKind::Lookup, true);
    while (!LookupDone && !TimedOut && !Canceled);

    if (TimedOut) throw ELookupAborted("Host Lookup Timed Out");
    if (Canceled) throw ELookupAborted("Host Lookup Canceled");
    if (!LastEventOk) {
        // The resolver's reason is kept for the EHostNotFound that Connect throws.
        lookupReason_ = lookup->Reason();
        lookupTemporary_ = lookup->Temporary();
        throw ESockError("Host Lookup Failed");
    }
    remoteAddress_ = lookup->Address();
    if (OnHostResolved) OnHostResolved(this);
}

void TPowersock::Connect() {
    StatusMessage(StatusTrace, "Connecting");
    Canceled = false;
    if (Connected) throw ESockError("Already connected");

    for (bool retry = false;; retry = true) {
        lookupReason_.clear();
        lookupTemporary_ = false;
        try {
            ResolveRemoteHost();
        } catch (const ELookupAborted&) {
            throw;
        } catch (const ESockError&) {
            remoteAddress_ = 0;
        }
        if (remoteAddress_ != 0) break;
        if (retry || !OnInvalidHost)
            throw EHostNotFound("Null Remote Address", lookupReason_, lookupTemporary_);
        bool handled = false;
        OnInvalidHost(handled);
        if (!handled) throw EHostNotFound("Null Remote Address", lookupReason_, lookupTemporary_);
    }

    // A socket whose earlier attempt failed or was given up cannot connect again here;
    // it is replaced by one of the same kind.
    if (connectPending_ || attemptFailed_) {
        int ignored = 0;
        CloseSocket(socket_, ignored);
        socket_ = OpenSocket(linger_);
        connectPending_ = false;
        attemptFailed_ = false;
    }

    LookupDone = false;
    LastEventOk = true;
    connectError_ = 0;
    // A start that reports would-block goes on to wait for the connect notification. Any other
    // error throws through ErrorManager.
    if (int error = 0;
        !StartConnect(socket_, remoteAddress_, static_cast<std::uint16_t>(Port & 0xFFFF), error)) {
        SetPendingError(error);
        ErrorManager(WsaEWouldBlock);
    }
    connectPending_ = true;

    // The wait ends on Connected, the time-out, a cancel, or a failed attempt, which clears
    // LastEventOk.
    TimerOn();
    {
        Finally off([this] { TimerOff(); });
        do
            Wait(WaitKind::Connect, true);
        while (!Connected && !TimedOut && !Canceled && LastEventOk);
    }

    if (!TimedOut && !Canceled && LastEventOk) {
        if (trace_) {
            // The address is in network byte order: its bytes stand in the order written.
            unsigned char b[4];
            std::memcpy(b, &remoteAddress_, sizeof b);
            trace_->Note("connected to " + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                         std::to_string(b[2]) + "." + std::to_string(b[3]) + " port " +
                         std::to_string(Port & 0xFFFF));
        }
        return;
    }
    // After a time-out, connectPending_ can stay set, so the next Connect makes a new socket.
    // Canceled is left set until the next Connect clears it.
    if (OnConnectionFailed) OnConnectionFailed(this);
    if (TimedOut) throw EConnectionFailed("Connection Timed out");
    if (Canceled) throw ESockError("Connection Canceled");
    const char* why = connectError_ ? SocketErrorMessage(connectError_) : nullptr;
    throw EConnectionFailed("Connection Failed", why ? why : "");
}

void TPowersock::CertifyConnect() {
    StatusMessage(StatusTrace, "Checking Connection");
    // As in Connect, the handler gets one chance to connect. If it claims success without
    // connecting, ENotConnected is thrown on the second round.
    for (bool retry = false; !Connected; retry = true) {
        if (retry || !OnConnectionRequired) throw ENotConnected();
        bool handled = false;
        OnConnectionRequired(handled);
        if (!handled) throw ENotConnected();
    }
}

// --- Closing ---------------------------------------------------------------------------

void TPowersock::Disconnect() {
    StatusMessage(StatusTrace, "Disconnecting");
    RequestCloseSocket();
}

void TPowersock::RequestCloseSocket() {
    StatusMessage(StatusTransfer, "Request Close Socket");
    // Connected is cleared even when there is no socket, and the TLS session ends before its
    // socket closes.
    Connected = false;
    if (socket_ == kNoSocket) return;
    EndTls();
    int closeError = 0;
    const bool closed = CloseSocket(socket_, closeError);
    // socket_ is cleared before the error check, so a failed close leaves no socket and opens no
    // fresh one. ErrorManager then throws unless the error is a would-block.
    socket_ = kNoSocket;
    connectPending_ = false;
    attemptFailed_ = false;
    established_ = false;
    closeNotified_ = false;
    if (!closed) {
        SetPendingError(closeError);
        ErrorManager(WsaEWouldBlock);
        return;
    }
    // The fresh socket is made even when OnDisconnect raises, so the transport stays usable.
    Finally fresh([this] {
        // OpenSocket(false) also sets linger_ false, so later replacements in Connect are made
        // without linger as well.
        if (!ShuttingDown) socket_ = OpenSocket(false);
    });
    if (!destroying_ && OnDisconnect) OnDisconnect(this);
}

// --- Writing ---------------------------------------------------------------------------

void TPowersock::Write(const std::string& Text) {
    StatusMessage(StatusTrace, "Write");
    // Text is cut at its first NUL, and is refused above WorkAreaBlock bytes. The NUL-ended copy
    // in WorkArea lets SendBuffer measure it with length 0.
    std::size_t length = Text.find('\0');
    if (length == std::string::npos) length = Text.size();
    if (length > static_cast<std::size_t>(WorkAreaBlock)) throw ERangeError();
    std::memcpy(WorkArea.get(), Text.data(), length);
    WorkArea[length] = '\0';
    if (trace_) trace_->Client(std::string_view(Text.data(), length));
    SendBuffer(WorkArea.get(), 0);
}

void TPowersock::Writeln(const std::string& Text) {
    StatusMessage(StatusTrace, "Writeln");
    Write(Text + "\r\n");
}

// A Length of 0 means "measure Data up to WorkAreaBlock bytes", and more than 65535 throws. The
// timer is armed once and never restarted, so the whole buffer must go out within one time-out. A
// send of 0 bytes ends the loop without an error.
void TPowersock::SendBuffer(const char* Data, std::size_t Length) {
    StatusMessage(StatusTransfer, "Sending Buffer");
    TimerOn();
    {
        Finally off([this] { TimerOff(); });
        if (!Canceled) {
            std::size_t length = Length;
            if (length == 0) {
                length = ::strnlen(Data, WorkAreaBlock);
                if (length > 65535) throw ERangeError();
            }
            std::size_t sent = 0;
            do {
                int error = 0;
                const std::int64_t n = Send(Data + sent, length - sent, error);
                if (n == 0) break;
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                } else {
                    SetPendingError(error, true);
                    ErrorManager(WsaEWouldBlock);
                    // The socket is full: wait until it takes more, the time-out or a cancel.
                    Wait(WaitKind::Buffer, true);
                }
            } while (sent < length && !Canceled);
        }
    }
    // A time-out reaches here as Canceled through Abort. The flag is cleared so that the next
    // operation starts clean.
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

void TPowersock::SendStream(TStream& Stream) {
    StatusMessage(StatusTrace, "SendStream");
    // Sends from the start of the stream, whatever its position was.
    Stream.SetPosition(0);
    // A stream held in memory (the message body) is sent straight from its memory instead of
    // being copied block by block into WorkArea first; blocks, counts and events stay alike.
    TMemoryStream* const memory = Stream.AsMemoryStream();
    // A peer that stops reading must not hold the sender for ever.
    TimerOn();
    Finally off([this] { TimerOff(); });
    if (!Canceled) {
        const std::int64_t size = Stream.GetSize();
        BytesSent = 0;
        Finally traced([this] {
            if (trace_) trace_->ClientStream(BytesSent);
        });
        BytesTotal = size;
        do {
            // Each block is the rest of the stream capped at WorkAreaBlock, so with 100 bytes left
            // and a larger block, want is 100.
            const auto want = static_cast<std::int32_t>(
                std::min<std::int64_t>(size - Stream.GetPosition(), WorkAreaBlock));
            std::int64_t from = 0; // where the block starts in the memory or in WorkArea
            std::int32_t rest;
            if (memory != nullptr) {
                from = memory->GetPosition();
                rest = static_cast<std::int32_t>(
                    std::clamp<std::int64_t>(memory->Size() - from, 0, std::max(want, 0)));
                // Advancing the position up front lets the outer loop see the block as taken, just
                // as Read would.
                memory->Seek(rest, soFromCurrent);
            } else {
                rest = Stream.Read(WorkArea.get(), want);
            }
            do {
                if (memory != nullptr) {
                    // A handler run inside the wait may have changed the stream: never send
                    // beyond what it still holds. Nothing to send ends it, as a send of
                    // nothing would.
                    rest = static_cast<std::int32_t>(
                        std::clamp<std::int64_t>(memory->Size() - from, 0, rest));
                    // These returns leave quietly: BytesSent is traced and the timer stopped, but
                    // Canceled is not checked.
                    if (rest == 0) return;
                }
                const char* block =
                    memory != nullptr ? memory->Memory() + from : WorkArea.get() + from;
                int error = 0;
                const std::int64_t n =
                    Send(block, static_cast<std::size_t>(std::max(rest, 0)), error);
                if (n == 0) return;
                bool blocked = false;
                if (n > 0) {
                    from += n;
                    rest -= static_cast<std::int32_t>(n);
                    BytesSent = BytesSent() + n;
                    timer_->Restart(); // progress: the next wait gets a whole time-out
                    if (OnPacketSent) OnPacketSent(this);
                } else {
                    SetPendingError(error, true);
                    ErrorManager(WsaEWouldBlock);
                    blocked = true;
                }
                // After progress this wait only polls, to dispatch notifications and run the pump;
                // after a would-block it blocks until the socket is writable.
                Wait(WaitKind::Stream, blocked);
            } while (rest > 0 && !Canceled);
        } while (Stream.GetPosition() != size && !Canceled);
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

// Like SendStream over a caller's buffer. BytesSent keeps counting from StartTransfer, and a send
// of 0 bytes is treated as blocked rather than as the end.
void TPowersock::SendData(const char* Data, std::size_t Length) {
    TimerOn();
    Finally off([this] { TimerOff(); });
    std::size_t sent = 0;
    {
        Finally traced([&] {
            if (trace_ && sent > 0) trace_->ClientStream(static_cast<std::int64_t>(sent));
        });
        while (sent < Length && !Canceled) {
            int error = 0;
            const std::int64_t n = Send(Data + sent, Length - sent, error);
            bool blocked = n == 0;
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                BytesSent = BytesSent() + n;
                timer_->Restart(); // progress: the next wait gets a whole time-out
                if (OnPacketSent) OnPacketSent(this);
            } else if (n < 0) {
                SetPendingError(error, true);
                ErrorManager(WsaEWouldBlock);
                blocked = true;
            }
            Wait(WaitKind::Stream, blocked);
        }
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

// Call before a series of SendData calls so that BytesSent and BytesTotal describe the whole
// transfer.
void TPowersock::StartTransfer(std::int64_t Total) {
    BytesSent = 0;
    BytesTotal = Total;
}

// --- Reading -------------------------------------------------------------------------

std::string TPowersock::ReadLn() {
    StatusMessage(StatusTrace, "ReadLn");
    // The time-out covers the whole line. ReadLnArmed instead relies on a timer its caller has
    // already armed.
    TimerOn();
    Finally off([this] { TimerOff(); });
    return Traced(ReadLine());
}

std::string TPowersock::ReadLnArmed() {
    StatusMessage(StatusTrace, "ReadLn");
    return Traced(ReadLine());
}

std::string TPowersock::Traced(std::string Line) {
    if (trace_) trace_->Server(Line);
    return Line;
}

void TPowersock::SetTrace(std::unique_ptr<TTrace> Value) {
    trace_ = std::move(Value);
}

// Peeks, without consuming, at what the socket holds. If no LF is there, it consumes what it
// peeked and appends it to the line in WorkArea. Once an LF is seen, only the bytes through it are
// consumed, leaving the next line in the socket. With "HELLO" taken and " WORLD\r\nNEXT" peeked,
// the LF is at index 7, so lineEnd is 5 + 7 + 1 = 13 and the result is "HELLO WORLD\r\n". A closed
// peer or an unconnected socket gives an empty line.
std::string TPowersock::ReadLine() {
    char* area = WorkArea.get();
    std::size_t taken = 0;   // bytes of this line already taken from the socket
    std::size_t lineEnd = 0; // length of the line through its LF, once found
    do {
        // The line so far sits at the start of WorkArea; a line that fills it without an LF
        // is refused before anything beyond it is taken.
        const std::size_t room = WorkAreaBlock - taken;
        if (room == 0) throw ERangeError();
        int error = 0;
        const std::int64_t n = Receive(area + taken, room, true, error);
        bool idle = false;
        if (n == 0) return {};
        if (n > 0) {
            if (const void* lf = std::memchr(area + taken, '\n', static_cast<std::size_t>(n))) {
                lineEnd = static_cast<std::size_t>(static_cast<const char*>(lf) - area) + 1;
                break;
            }
            const std::int64_t got =
                Receive(area + taken, static_cast<std::size_t>(n), false, error);
            if (got > 0) taken += static_cast<std::size_t>(got);
        } else {
            SetPendingError(error);
            LastErrorNo = LastSocketError();
            if (LastErrorNo == WsaENotConn) return {};
            ErrorManager(WsaEWouldBlock);
            idle = true;
        }
        // After data arrives the wait only polls; after a would-block it blocks until the socket
        // is readable.
        Wait(WaitKind::Read, idle);
    } while (!Canceled);

    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket readln aborted");
    }
    // Consumes exactly the peeked bytes through the LF, which can take several receives.
    while (taken < lineEnd) {
        int error = 0;
        const std::int64_t got = Receive(area + taken, lineEnd - taken, false, error);
        if (got > 0) {
            taken += static_cast<std::size_t>(got);
        } else {
            // The peeked bytes cannot vanish; if the socket says otherwise, report it.
            SetPendingError(got == 0 ? WsaEConnReset : error);
            ErrorManager(WsaEWouldBlock);
            return {};
        }
    }
    return std::string(area, lineEnd);
}

std::string TPowersock::Transaction(const std::string& Command) {
    StatusMessage(StatusTrace, "Transaction");
    // Cleared first so that an empty reply leaves ReplyNumber 0. ReplyNumberOf can throw
    // ERangeError for a number above INT16_MAX.
    ReplyNumber = 0;
    Writeln(Command);
    LastReply = ReadLn();
    if (!LastReply->empty()) {
        StatusMessage(StatusReply, LastReply);
        ReplyNumber = ReplyNumberOf(LastReply());
    }
    return LastReply;
}

bool TPowersock::DataAvailable() {
    StatusMessage(StatusTrace, "Data Available");
    char byte;
    int error = 0;
    // A one-byte peek: an error, a would-block or a closed peer each count as no data, and nothing
    // is consumed.
    return Receive(&byte, 1, true, error) == 1;
}

std::string TPowersock::GetLocalIP() {
    return LocalAddressOf(socket_);
}

void TPowersock::ClearInput() {
    StatusMessage(StatusTrace, "Clearing Input");
    int error = 0;
    // Discards in one receive at most WorkAreaBlock bytes of what is already there, without
    // waiting; its result and any error are ignored.
    [[maybe_unused]] auto n = Receive(WorkArea.get(), WorkAreaBlock, false, error);
}

} // namespace quillo
