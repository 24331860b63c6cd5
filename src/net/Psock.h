// The TCP client transport: name resolution, one connection, time-outs and cancellation,
// line-oriented reading and writing, reply-number transactions, status reports and the
// socket error texts.
//
// Everything runs on the caller's thread. Each wait blocks in the system's wait (Socket.h) on
// the socket, the name lookup's answer and the time-out deadline; the notifications (connect
// completion, peer close, lookup answer) and the timer's tick are dispatched inside the waits, and
// a wait also runs the message pump hook (platform/Pump.h) so a window stays alive.
//
// Failures are exceptions: ESockError with a fixed text or "number:text" from the socket
// error table, EAbortError for a cancelled or timed-out transfer, ELookupAborted for a
// cancelled or timed-out name lookup, ENotConnected from CertifyConnect, and ERangeError where a
// length or a number is out of range.
#pragma once

#include "net/Socket.h"
#include "net/SocketErrors.h"
#include "net/ThreadTimer.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillo {

class THostLookup;
class TTrace;
class TTlsChannel;
struct TTlsOptions;

// A state field anyone may read and only Owner may change.
template <class T, class Owner> class TReadOnly {
public:
    TReadOnly() = default;
    operator const T&() const noexcept { return value_; }
    const T& operator()() const noexcept { return value_; }
    const T* operator->() const noexcept { return &value_; }
    // Texts compare with what converts to them; numbers and flags use the built-in operators.
    friend bool operator==(const TReadOnly& A, const T& B) requires(!std::is_arithmetic_v<T>) {
        return A.value_ == B;
    }

private:
    friend Owner;
    explicit TReadOnly(T Value) : value_(std::move(Value)) {}
    TReadOnly& operator=(T Value) {
        value_ = std::move(Value);
        return *this;
    }
    T value_{};
};

// Levels of the status reports: a report reaches OnStatus when its level is at most
// ReportLevel.
constexpr std::uint8_t StatusReply = 1;    // each reply of a transaction
constexpr std::uint8_t StatusTransfer = 4; // sending a buffer, closing the socket
constexpr std::uint8_t StatusTrace = 8;    // every step of the transport

using TOnHostResolved = std::function<void(TComponent* Sender)>;
using TOnStatus = std::function<void(TComponent* Sender, const std::string& Status)>;
using TOnErrorEvent =
    std::function<void(TComponent* Sender, std::uint16_t Errno, const std::string& Errmsg)>;

// Reply number of a line: the value of its leading digits (at most 10), 0 when there are none
// or when they exceed the signed 32-bit range; a value outside -32768..32767 raises
// ERangeError. "250 ok\r\n" gives 250, "221\r\n" 221, "" and "hello" 0.
std::int16_t ReplyNumberOf(std::string_view Line);

// Field N (from 1) of Text split at Delimiter; empty when N is beyond the last field.
// NthWord("a<b>c", '<', 2) == "b>c".
std::string NthWord(const std::string& Text, char Delimiter, int N);

class TPowersock : public TComponent {
public:
    // Size of WorkArea: one block of a stream, one peek, one written text.
    static constexpr int WorkAreaBlock = 65536;
    static constexpr int WorkAreaSize = 65540;

    // Raises ESockError "Initializaton of windows sockets failed" when no socket can be made.
    explicit TPowersock(TComponent* AOwner = nullptr);
    ~TPowersock() override;

    // Properties.
    std::string Host;    // server name or dotted IPv4 address
    int Port = 0;        // its low 16 bits are used
    int TimeOut = 0;     // milliseconds per wait; 0: no time-out
    int ReportLevel = 0; // highest status level passed to OnStatus

    // Events; an unassigned one is skipped. Sender is this transport.
    TNotifyEvent OnConnect;             // connect notification without error
    TNotifyEvent OnDisconnect;          // after RequestCloseSocket closed (not in destruction)
    THandlerEvent OnInvalidHost;        // no address; set Handled to retry once
    TOnHostResolved OnHostResolved;     // after a name lookup (not for a dotted address)
    TNotifyEvent OnConnectionFailed;    // the connect wait ended without a connection
    THandlerEvent OnConnectionRequired; // CertifyConnect found none; set Handled to retest
    TNotifyEvent OnPacketSent;          // after each send of SendStream that sent bytes
    TOnStatus OnStatus;                 // each status that passes ReportLevel
    TOnErrorEvent OnError;              // before an ESockError for a socket error

    // State. Anyone reads it; only the transport changes it (a client built on it, through
    // the protected calls below).
    template <class T> using State = TReadOnly<T, TPowersock>;
    State<bool> Connected;
    State<bool> Canceled;
    State<bool> TimedOut;
    State<bool> LookupDone;
    State<bool> LastEventOk;
    State<bool> ShuttingDown;
    State<std::int16_t> ReplyNumber; // of the last Transaction
    State<std::string> LastReply;    // of the last Transaction, line end included
    State<std::int64_t> BytesSent;   // of the current SendStream (messages may pass 2 GiB)
    State<std::int64_t> BytesTotal;  // size of the stream of the current SendStream
    State<int> LastErrorNo;          // last error number fetched by the error check
    State<std::string> LastStatus;   // last status that passed ReportLevel

    // Number of live transports, so that one leaked, destroyed twice or left behind by a
    // failed construction shows.
    static int InstanceCount;

    // Resolves Host (dotted address without lookup), connects and waits for the connection.
    virtual void Connect();
    // Closes the socket, calls OnDisconnect and leaves a fresh socket for the next Connect.
    virtual void Disconnect();
    // Writeln(Command), then ReadLn; sets LastReply and ReplyNumber and returns the reply.
    virtual std::string Transaction(const std::string& Command);
    // Cancel; a client overrides it to cancel its own work too.
    virtual void Abort();

    // Raises ENotConnected unless connected (OnConnectionRequired may repair).
    void CertifyConnect();
    // Asks every wait and transfer to stop at its next test.
    void Cancel();

    // Sends Text up to its first zero byte (at most 65535 bytes, else ERangeError).
    void Write(const std::string& Text);
    // Write(Text + CR LF).
    void Writeln(const std::string& Text);
    // Sends Length bytes of Data; Length 0: up to the first zero byte (at most 65535 bytes,
    // else ERangeError). Raises EAbortError "Socket send aborted" when cancelled.
    void SendBuffer(const char* Data, std::size_t Length);
    // Sends the whole stream from position 0 in blocks of up to 65536 bytes.
    // The time-out bounds each wait for the peer to take more: it is armed again whenever
    // bytes went out.
    void SendStream(TStream& Stream);
    // Sends Length bytes as one piece of a longer transfer (the message after DATA), adding
    // them to BytesSent. The time-out bounds each wait for the peer to take more, armed again
    // whenever bytes went out. Raises EAbortError "Socket send aborted" when cancelled.
    void SendData(const char* Data, std::size_t Length);
    // Reads one line with its line end (LF, or CR LF); empty when the peer has closed.
    // Takes exactly the line's bytes from the socket. Raises EAbortError "Socket readln
    // aborted" when cancelled or timed out, ERangeError for a line with no LF in 65536 bytes.
    std::string ReadLn();
    // True when at least one byte is waiting.
    bool DataAvailable();
    // The dotted IPv4 address of this end of the connection; empty without one.
    std::string GetLocalIP();
    // Discards up to 65536 waiting bytes.
    void ClearInput();

    // Turns the connection into a TLS session (TlsChannel.h): handshake within the time-out,
    // then every read and write goes through it until the socket closes. Plain bytes the
    // server sent before the handshake are dropped. Raises ETlsError; the socket is closed
    // then.
    void StartTls(const TTlsOptions& Options);
    // The session while one is up, else null.
    const TTlsChannel* Tls() const { return tls_.get(); }
    // The local end's address as text ("192.0.2.7"); empty when not connected.
    std::string LocalAddress() const;
    // True when the peer's address is a loopback one.
    bool PeerIsLoopback() const;

    // Reports Text through OnStatus when Level <= ReportLevel; never raises.
    void StatusMessage(std::uint8_t Level, const std::string& Text);
    // Checks the pending socket error (see SocketErrors.h): Ignore and numbers up to 10000
    // return an empty text; anything else calls OnError and raises ESockError with its text.
    std::string ErrorManager(std::uint16_t Ignore);
    // "10061:Connection refused"; "Unknown Error No. N" outside the table; "" for 0.
    std::string SocketErrorStr(std::uint16_t Number);
    // Accessors of LastErrorNo that report their use.
    int GetLastErrorNo();
    void SetLastErrorNo(int Value);

    // One time-out armed over several reads, so that it bounds a whole reply of several
    // lines: armed when made, disarmed when gone.
    class TArmedReads {
    public:
        explicit TArmedReads(TPowersock& Transport) : transport_(Transport) {
            transport_.TimerOn();
        }
        ~TArmedReads() { transport_.TimerOff(); }
        TArmedReads(const TArmedReads&) = delete;
        TArmedReads& operator=(const TArmedReads&) = delete;
        // ReadLn under this arming.
        std::string ReadLn() { return transport_.ReadLnArmed(); }

    private:
        TPowersock& transport_;
    };

    // The trace of the dialogue (see Trace.h); nullptr when none. QUILLO_TRACE gives each
    // transport its own at creation; SetTrace replaces it (tests).
    TTrace* Trace() const { return trace_.get(); }
    void SetTrace(std::unique_ptr<TTrace> Value);

protected:
    // For a client that reads replies itself: the reply number and the last line of the reply
    // it read (Number 0 and an empty text: none yet).
    void SetReply(std::int16_t Number, std::string Reply);
    // A command went out: its reply number is not in yet.
    void ClearReplyNumber();
    // Withdraws a cancel request, so that a closing command can still go out.
    void ClearCancel();
    // Starts the count of a transfer of Total bytes sent in pieces with SendData.
    void StartTransfer(std::int64_t Total);
    // Puts back the time-out flag as it was before a look ahead that was allowed to time out.
    void RestoreTimedOut(bool Value);
    // ReadLn under a time-out the caller has armed (TimerOn), so that one arming can bound a
    // whole reply of several lines.
    std::string ReadLnArmed();
    void ResolveRemoteHost();
    void RequestCloseSocket();
    void TimerOn();
    void TimerOff();
    void TimerFired(TObject* Sender);
    void InitWinsock();

private:
    enum class WaitKind { Lookup, Connect, Read, Stream, Buffer, Handshake };

    // One round of a wait: block in poll until the socket, the lookup answer, the deadline or
    // the pump interval wakes it (not at all when Block is false), then dispatch what is
    // pending and run the message pump. SendBuffer's wait (Buffer) dispatches no socket
    // notifications, only the timer's tick and the pump.
    void Wait(WaitKind Kind, bool Block);
    // The body of ReadLn, under whatever time-out is armed.
    std::string ReadLine();
    // Line, written to the trace as the server's.
    std::string Traced(std::string Line);
    void DispatchSocket(unsigned Ready);
    void DispatchLookup();
    void ConnectNotification(int Error);
    void CloseNotification(int Error);
    bool WaitDone(WaitKind Kind) const;
    TSocketId OpenSocket(bool Linger);
    // Records the error of a failed socket call as the pending socket error. A send on a
    // socket that never connected counts as "not connected", however the system words it.
    void SetPendingError(int Error, bool Sending = false);
    // Receives and sends on the socket, or through the TLS session when one is up, as the
    // socket calls do (-1 and 10035 while the session waits for the socket).
    std::int64_t Receive(char* Buffer, std::size_t Length, bool Peek, int& Error);
    std::int64_t Send(const char* Data, std::size_t Length, int& Error);
    void EndTls();

    TSocketId socket_ = kNoSocket;
    bool connectPending_ = false; // a connect has been started and not yet notified
    bool attemptFailed_ = false;  // a connect on this socket was refused or failed
    int connectError_ = 0;        // the socket error number of the last failed connect
    std::string lookupReason_;    // the resolver's words for the last failed lookup
    bool lookupTemporary_ = false;
    bool linger_ = false;        // this socket closes with a reset
    bool established_ = false;   // the connection on this socket came up
    bool closeNotified_ = false; // the peer's close has been dispatched
    bool destroying_ = false;
    std::uint32_t remoteAddress_ = 0; // network byte order
    std::unique_ptr<char[]> WorkArea;
    std::shared_ptr<THostLookup> lookup_;
    std::unique_ptr<TThreadTimer> timer_;
    std::unique_ptr<TTrace> trace_;
    std::unique_ptr<TTlsChannel> tls_;
    unsigned tlsWants_ = 0; // TWaitEvents the session waits for; 0: the wait's own
};

} // namespace quillo
