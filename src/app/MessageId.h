// The Message-ID of a mail.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quillo {

// "<" the time (UTC, yyyymmddhhmmss) "." the process id "." 64 random bits in hex "@" the
// domain of the sender's address ">". The bits come from the system's random source. A sender
// address without a usable domain gives the host's name, or "localhost".
std::string NewMessageId(std::string_view FromAddress, std::time_t Now);

} // namespace quillo
