// The system's clock and time zone. The system's own files (posix/, win/) implement it.
#pragma once

#include <ctime>

namespace quillo {

// When (seconds since 1970 UTC) as the local time of the process's time zone (TZ honoured),
// with the zone's offset east of UTC at that moment, in seconds, in OffsetSeconds when given.
// A time the system cannot convert gives the fields of 1970-01-01 00:00:00 and offset 0.
std::tm LocalTime(std::time_t When, long* OffsetSeconds = nullptr);

// When as UTC, the same way.
std::tm UtcTime(std::time_t When);

} // namespace quillo
