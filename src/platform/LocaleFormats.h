// The system's regional formats: what the user's locale says about dates and times, and
// formatting by such a format. The system's own files (posix/, win/) implement it.
#pragma once

#include "platform/Regional.h"

#include <ctime>
#include <string>

namespace quillo {

// The short date and time formats of the current locale (call setlocale first), in strftime
// form; a form without a leading zero is written %-H, %-I, %-d or %-m. A format the locale
// leaves empty stays empty. False when the locale carries no regional preference (C, POSIX,
// C.UTF-8): the caller then uses its defaults.
bool LocaleTimeFormats(TRegionalFormats& Formats);

// When, formatted by Format (strftime conversions, with the forms above); empty when Format
// is empty or gives nothing.
std::string FormatTime(const std::string& Format, const std::tm& When);

} // namespace quillo
