// Socket failures: the exceptions the transport raises, the socket error numbers and their
// texts.
//
// Socket error numbers are in the WinSock numbering, which the transport's error check and its
// error texts work on (the texts and numbers the user sees in the log stay the same
// everywhere). The system's socket calls (Socket.h) report their failures in it, and the
// transport keeps the number as the thread's pending socket error until the check fetches it.
#pragma once

#include "platform/Exceptions.h"

namespace quillo {

class ESockError : public Exception {
public:
    using Exception::Exception;
};

// A transfer ended by Cancel or by the time-out. A handler for ESockError catches it too.
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

// A name lookup ended by the time-out or by Cancel: Connect gives up instead of asking
// OnInvalidHost for another name.
class ELookupAborted : public ESockError {
public:
    using ESockError::ESockError;
};

// No connection came up: the connect wait timed out ("Connection Timed out") or the peer
// refused or could not be reached ("Connection Failed"). A cancelled connect is a plain
// ESockError. Reason holds the system's words for a refusal ("Connection refused"), empty
// when there are none.
class EConnectionFailed : public ESockError {
public:
    explicit EConnectionFailed(std::string Message, std::string AReason = {})
        : ESockError(std::move(Message)), Reason(std::move(AReason)) {}
    std::string Reason;
};

// The host name could not be resolved ("Null Remote Address"). Reason holds the resolver's
// words; Temporary is set when the resolver said to try again later.
class EHostNotFound : public ESockError {
public:
    EHostNotFound(std::string Message, std::string AReason, bool ATemporary)
        : ESockError(std::move(Message)), Reason(std::move(AReason)), Temporary(ATemporary) {}
    std::string Reason;
    bool Temporary;
};

// CertifyConnect found no connection ("Not Connected").
class ENotConnected : public Exception {
public:
    ENotConnected() : Exception("Not Connected") {}
};

// WinSock numbers the transport treats specially. (Named apart from the system's own
// macros, which a Windows build has in scope.)
constexpr int WsaEIntr = 10004;
constexpr int WsaEWouldBlock = 10035;
constexpr int WsaENotSock = 10038;
constexpr int WsaEConnReset = 10054;
constexpr int WsaENotConn = 10057;
constexpr int WsaEConnRefused = 10061;

// The thread's pending socket error: set where a socket call fails, fetched by the
// transport's error check. It is per thread because the check runs long after the failing
// call. Tests set it to make the error check see a chosen number.
int LastSocketError();
void SetLastSocketError(int Error);

// The text of a socket error number, or nullptr when the table has none.
const char* SocketErrorMessage(int Number);

} // namespace quillo
