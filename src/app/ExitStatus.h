// How a failed run ends: its exit status, the mail system's conventional codes (sysexits) so
// that a script can tell "try again" from "give up" from "already sent", and the one line on
// stderr that says why. One table gives both for every kind of failure, so they cannot drift.
#pragma once

#include "platform/Exceptions.h"

#include <exception>
#include <string>

namespace quillo {

class TNMSMTP;
struct TSubmission;

enum TExitStatus : int {
    exOk = 0,           // accepted and closed, or a setup session started without arguments
    exUsage = 64,       // arguments, but not 3 or 4 of them
    exDataErr = 65,     // a value refused before it reached the server; a source over max_size
    exNoInput = 66,     // attachment or body file missing or unreadable
    exNoUser = 67,      // a recipient refused for good (5xx to RCPT): nobody got the mail
    exNoHost = 68,      // the host name cannot be resolved
    exUnavailable = 69, // the server refused for good (5xx), or does not speak SMTP
    exSoftware = 70,    // an unexpected failure reached the program's entry
    exCantCreat = 73,   // a setup session's settings file could not be written
    exIoErr = 74,       // a file shrank or failed while read; the dry run's output failed
    exTempFail = 75,    // try again later: no connection, lost, timed out, 4xx
    exProtocol = 76,    // accepted, but QUIT failed: do not send again
    exNoPerm = 77,      // the server refused the login
    exConfig = 78,      // no host or sender address, a port outside 1-65535; settings unusable;
                        // contradictory keys, no password
};

// Where a run failed: before any connection (the arguments, the settings, the files), while
// connecting, composing the message, in the mail transaction (or the dry run's assembly), at
// QUIT.
enum class TRunStep { PreFlight, Connect, Compose, SendMail, Disconnect };

// Failures found before any connection. Each message is the reason as the user reads it.

// Arguments were given, but not 3 or 4 of them: the setup window opens after the count and
// the usage.
class EUsageError : public Exception {
public:
    explicit EUsageError(int Count);
};

// "-f" stands apart from its file name ("-f body.txt"): it would send the text "-f".
class EFileOptionApart : public Exception {
public:
    explicit EFileOptionApart(const std::string& FileName)
        : Exception("\"-f\" and the file name are one argument: -f=" + FileName) {}
};

// A send was asked for but no host is set in the settings file IniPath: the run ends, since
// a send start never waits for a person.
class ENoHost : public Exception {
public:
    explicit ENoHost(const std::string& IniPath)
        : Exception("host is not set in " + IniPath + "; nothing was sent") {}
};

// The body file cannot be opened: the designed message, and the line that says why.
class EBodyFileError : public EFOpenError {
public:
    EBodyFileError(const EFOpenError& Error, const std::string& FileName)
        : EFOpenError(Error.Message(), Error.Reason),
          Line("the body file " + FileName + " cannot be read" +
               (Error.Reason.empty() ? std::string() : ": " + Error.Reason)) {}
    std::string Line;
};

// The body is text in no encoding quillo reads (or not in the one the settings name).
class EBodyUndecodable : public Exception {
public:
    using Exception::Exception;
};

// The optional charset key has an unknown value.
class ECharsetSetting : public Exception {
public:
    using Exception::Exception;
};

// The port key is outside 1-65535.
class EPortSetting : public Exception {
public:
    using Exception::Exception;
};

// The attachment named on the command line does not exist.
class EAttachmentMissing : public EFOpenError {
public:
    using EFOpenError::EFOpenError;
};

// The dry run's mail could not be written to standard output.
class EOutputFailed : public Exception {
public:
    using Exception::Exception;
};

// The designed report of a failure: the log line or the box it shows. Unconfirmed is a send
// failure after the whole message went out: the server may have the mail.
enum class TFailureReport { None, Attachment, Connect, SendMail, Disconnect, Unconfirmed };

// Everything the run does about one failure.
struct TFailureVerdict {
    int Status = exSoftware;
    // The line on stderr; empty when the error box alone tells it.
    std::string Reason;
    TFailureReport Report = TFailureReport::None;
    // Shown in the application's error box, as the window's creation shows an exception.
    bool ErrorBox = false;
    // The run is over: no setup window follows.
    bool EndsRun = true;
};

// The verdict for a run that failed at Step with Error; Client tells the host, port, time-out
// and HELO name for the reason. Anything the table does not know ends with 75 when it is a
// socket failure and 70 otherwise.
TFailureVerdict JudgeFailure(TRunStep Step, const std::exception& Error, const TNMSMTP& Client);
// Its exit status alone.
int ExitStatusFor(TRunStep Step, const std::exception& Error);

// Lines for stderr after a connect failure: a hint when the port and the settings look
// mismatched. Empty when there is nothing to say.
std::string ConnectFailureHints(const std::exception& Error, const std::string& Host, int Port,
                                const TSubmission& Submission);

} // namespace quillo
