// This machine and this process as the system names them. The system's own files (posix/,
// win/) implement it.
#pragma once

#include <string>

namespace quillo {

// The machine's host name as the system gives it (not looked up in the DNS); empty when the
// system gives none.
std::string MachineName();

// The number of the running process.
long ProcessId();

} // namespace quillo
