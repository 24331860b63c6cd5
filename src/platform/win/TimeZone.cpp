// Local time through the C run-time, which honours TZ (as "JST-9") and otherwise asks the
// system for its zone.
#include "platform/TimeZone.h"

#include <time.h>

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
    const __time64_t t = When;
    if (::_localtime64_s(&tm, &t) != 0) {
        if (OffsetSeconds) *OffsetSeconds = 0;
        return Epoch();
    }
    if (OffsetSeconds) {
        // The local fields read as UTC, less the moment itself: the offset east of UTC.
        std::tm copy = tm;
        const __time64_t asUtc = ::_mkgmtime64(&copy);
        *OffsetSeconds = asUtc == -1 ? 0 : static_cast<long>(asUtc - t);
    }
    return tm;
}

std::tm UtcTime(std::time_t When) {
    std::tm tm{};
    const __time64_t t = When;
    if (::_gmtime64_s(&tm, &t) != 0) return Epoch();
    return tm;
}

} // namespace quillo
