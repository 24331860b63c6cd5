// Exit statuses of the program, the mail system's conventional codes (sysexits), so that a
// script can tell "try again" from "give up" from "already sent".
#pragma once

#include <exception>

namespace quillo {

enum TExitStatus : int {
    exOk = 0,           // accepted and closed, or a setup session started without arguments
    exUsage = 64,       // arguments, but not 3 or 4 of them
    exDataErr = 65,     // a value refused before it reached the server; a source over max_size
    exNoInput = 66,     // attachment or body file missing or unreadable
    exNoUser = 67,      // a recipient refused for good (5xx to RCPT): nobody got the mail
    exUnavailable = 69, // the server refused for good (5xx), or does not speak SMTP
    exSoftware = 70,    // an unexpected failure reached the program's entry
    exIoErr = 74,       // a file shrank or failed while read; the dry run's output failed
    exTempFail = 75,    // try again later: no connection, lost, timed out, 4xx
    exProtocol = 76,    // accepted, but QUIT failed: do not send again
    exNoPerm = 77,      // the server refused the login
    exConfig = 78,      // no host or sender address, a port outside 1-65535; settings unusable;
                        // contradictory keys, no password
};

// Where a run can fail with a failure of the mail dialogue.
enum class TRunStep { Connect, SendMail, Disconnect };

// The exit status for a run that failed at Step with Error: the one place where failures are
// mapped onto exit statuses.
int ExitStatusFor(TRunStep Step, const std::exception& Error);
// The status of a start that ended in the setup window without a run.
int SetupExitStatus(int ParamCount, bool HostConfigured);

} // namespace quillo
