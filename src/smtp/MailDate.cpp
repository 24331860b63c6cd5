/*
 * Formats a moment as a local-time Date line, with the zone offset from LocalTime written as
 * signed hours and minutes.
 */
#include "smtp/MailDate.h"

#include "platform/TimeZone.h"

#include <cstdio>

namespace quillo {

std::string Rfc5322Date(std::time_t When) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long offset = 0;
    const std::tm tm = LocalTime(When, &offset);
    // The offset arrives in seconds; for example, -34200 becomes -570 minutes, then sign '-',
    // 570/60 = 9 and 570%60 = 30, giving "-0930".
    long off = offset / 60;
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[64];
    // The % 7 and % 12 keep both name lookups inside their tables.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[tm.tm_wday % 7], tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
    return buf;
}

} // namespace quillo
