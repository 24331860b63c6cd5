/*
 * Breaks a time into local or UTC calendar fields; a time the C library cannot convert gives 1
 * January 1970, a Thursday.
 */
#include "platform/TimeZone.h"

namespace quillo {

namespace {

std::tm Epoch() {
    std::tm tm{};
    tm.tm_year = 70;
    tm.tm_mday = 1;
    tm.tm_wday = 4;
    return tm;
}

} // namespace

std::tm LocalTime(std::time_t When, long* OffsetSeconds) {
    std::tm tm{};
    if (!localtime_r(&When, &tm)) tm = Epoch();
    if (OffsetSeconds) *OffsetSeconds = tm.tm_gmtoff;
    return tm;
}

std::tm UtcTime(std::time_t When) {
    std::tm tm{};
    if (!gmtime_r(&When, &tm)) tm = Epoch();
    return tm;
}

} // namespace quillo
