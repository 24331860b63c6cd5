// The one line a failed run writes to stderr: why it failed, in words a mail administrator
// reading cron's mail can act on.
#pragma once

#include "app/ExitStatus.h"

#include <exception>
#include <string>

namespace quillo {

class TNMSMTP;

// Why the run failed at Step with Error; Client tells the host, port and time-out.
std::string FailureReason(TRunStep Step, const std::exception& Error, const TNMSMTP& Client);

} // namespace quillo
