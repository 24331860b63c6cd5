/*
 * Reads the locale's date and time formats lazily, on the first RegionalFormats call, and keeps
 * them until SetRegionalFormats replaces them; the defaults fill any part the locale leaves empty.
 */
#include "platform/Regional.h"

#include "platform/LocaleFormats.h"

#include <optional>

namespace quillo {

namespace {

std::optional<TRegionalFormats>& Current() {
    static std::optional<TRegionalFormats> formats;
    return formats;
}

} // namespace

TRegionalFormats DefaultRegionalFormats() {
    return {"%Y/%m/%d", "%-H:%M:%S"};
}

TRegionalFormats RegionalFormatsFromLocale() {
    TRegionalFormats f;
    // Without a regional preference the defaults are taken whole; otherwise only the empty parts
    // are filled from them.
    if (!LocaleTimeFormats(f)) return DefaultRegionalFormats();
    const TRegionalFormats d = DefaultRegionalFormats();
    if (f.ShortDate.empty()) f.ShortDate = d.ShortDate;
    if (f.Time.empty()) f.Time = d.Time;
    return f;
}

const TRegionalFormats& RegionalFormats() {
    auto& f = Current();
    if (!f) f = RegionalFormatsFromLocale();
    return *f;
}

void SetRegionalFormats(TRegionalFormats Formats) {
    Current() = std::move(Formats);
}

std::string DateTimeText(const std::tm& When, const TRegionalFormats& Formats) {
    std::string text = FormatTime(Formats.ShortDate, When);
    // A time of exactly midnight, 00:00:00, gives the date alone with no blank after it.
    if (When.tm_hour != 0 || When.tm_min != 0 || When.tm_sec != 0) {
        text += ' ';
        text += FormatTime(Formats.Time, When);
    }
    return text;
}

} // namespace quillo
