#include "platform/Regional.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <optional>
#include <vector>

namespace quillo {

namespace {

std::optional<TRegionalFormats>& Current() {
    static std::optional<TRegionalFormats> formats;
    return formats;
}

bool IsNeutralLocale(const char* name) {
    if (!name) return true;
    for (const char* n : {"C", "POSIX", "C.UTF-8", "C.utf8"})
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

// A space-padded hour is shown without its padding.
std::string Unpadded(std::string Fmt) {
    std::string out;
    for (std::size_t i = 0; i < Fmt.size(); ++i) {
        if (Fmt[i] == '%' && i + 1 < Fmt.size()) {
            const char c = Fmt[i + 1];
            if (c == 'k')
                out += "%-H";
            else if (c == 'l')
                out += "%-I";
            else {
                out += '%';
                out += c;
            }
            ++i;
        } else {
            out += Fmt[i];
        }
    }
    return out;
}

std::string Format(const std::string& Fmt, const std::tm& When) {
    if (Fmt.empty()) return {};
    std::vector<char> buf(256);
    while (buf.size() <= 65536) {
        const std::size_t n = std::strftime(buf.data(), buf.size(), Fmt.c_str(), &When);
        if (n > 0) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
    return {};
}

} // namespace

TRegionalFormats DefaultRegionalFormats() {
    return {"%Y/%m/%d", "%-H:%M:%S"};
}

TRegionalFormats RegionalFormatsFromLocale() {
    if (IsNeutralLocale(std::setlocale(LC_TIME, nullptr))) return DefaultRegionalFormats();
    TRegionalFormats f;
    f.ShortDate = Unpadded(nl_langinfo(D_FMT));
    f.Time = Unpadded(nl_langinfo(T_FMT));
    if (f.Time.empty()) f.Time = Unpadded(nl_langinfo(T_FMT_AMPM));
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
    std::string text = Format(Formats.ShortDate, When);
    if (When.tm_hour != 0 || When.tm_min != 0 || When.tm_sec != 0) {
        text += ' ';
        text += Format(Formats.Time, When);
    }
    return text;
}

} // namespace quillo
