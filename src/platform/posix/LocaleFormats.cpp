// Regional formats from the C library's locale data (nl_langinfo) and strftime.
#include "platform/LocaleFormats.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <vector>

namespace quillo {

namespace {

// A null name or one of the C/POSIX names counts as neutral.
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
            // %k and %l become %-H and %-I, e.g. "%l:%M %p" turns into "%-I:%M %p"; skipping the
            // second character keeps "%%k" literal.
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

} // namespace

bool LocaleTimeFormats(TRegionalFormats& Formats) {
    // A neutral locale returns false and leaves Formats untouched.
    if (IsNeutralLocale(std::setlocale(LC_TIME, nullptr))) return false;
    Formats.ShortDate = Unpadded(nl_langinfo(D_FMT));
    Formats.Time = Unpadded(nl_langinfo(T_FMT));
    // Some locales give an empty T_FMT and only a 12-hour form.
    if (Formats.Time.empty()) Formats.Time = Unpadded(nl_langinfo(T_FMT_AMPM));
    return true;
}

std::string FormatTime(const std::string& Format, const std::tm& When) {
    if (Format.empty()) return {};
    std::vector<char> buf(256);
    // strftime returns 0 when the buffer is too small, so the buffer doubles from 256 to 65536
    // bytes; output that is empty or still longer gives an empty string.
    while (buf.size() <= 65536) {
        const std::size_t n = std::strftime(buf.data(), buf.size(), Format.c_str(), &When);
        if (n > 0) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
    return {};
}

} // namespace quillo
