// Failures of the SMTP client. Each keeps its message byte for byte as the user sees it, and
// carries what a caller needs to act on it (the reply number), so that nobody has to read a
// message text to decide. New kinds derive from these, so a handler for the base still
// catches them.
#pragma once

#include "net/Psock.h"
#include "platform/Exceptions.h"

#include <string>
#include <utility>

namespace quillo {

// A value that would put a CR, LF or NUL into a command line; raised before that command
// (and, in SendMail, before any command of the mail transaction) is sent.
class EValueRefused : public Exception {
public:
    using Exception::Exception;
};

// A reply that failed a command, or a greeting that refused the session. The message is the
// reply line as the server sent it; Code is its reply number.
class ERefusal : public Exception {
public:
    ERefusal(int ACode, std::string Message) : Exception(std::move(Message)), Code(ACode) {}
    int Code;
};

// HELO was refused. It keeps the refusing reply's number, which the QUIT that follows the
// refusal cannot overwrite.
class EHeloRefused : public ERefusal {
public:
    explicit EHeloRefused(int ACode, std::string AReply = {})
        : ERefusal(ACode, "Authentication failed"), Reply(std::move(AReply)) {}
    std::string Reply; // the refusing reply's last line
};

// A recipient was refused: the mail was not sent to anyone (no DATA follows a refused RCPT).
// Address is the address RCPT TO carried.
class ERecipientRefused : public ERefusal {
public:
    ERecipientRefused(int ACode, std::string Message, std::string AAddress)
        : ERefusal(ACode, std::move(Message)), Address(std::move(AAddress)) {}
    std::string Address;
};

// The peer's answer is not an SMTP reply (not three digits, too long, a mixed code): whatever
// it is, it is not going to take the mail.
class EProtocolError : public Exception {
public:
    using Exception::Exception;
};

// The server closed the connection where a reply was due.
class EConnectionClosed : public ESockError {
public:
    EConnectionClosed() : ESockError("Connection closed by the server") {}
};

// The whole message and its final "." went out, but no reply to them came (the connection
// closed or the time-out passed): the server may hold the mail already. Still a socket
// failure, worth another try: a mail lost is worse than one sent twice.
class EDataReplyLost : public ESockError {
public:
    using ESockError::ESockError;
};

// The message has no sender or no recipient; nothing was sent.
class EIncompleteHeader : public Exception {
public:
    EIncompleteHeader() : Exception("Incomplete Header") {}
};

} // namespace quillo
