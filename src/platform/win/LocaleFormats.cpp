// Regional formats from the user's locale (GetLocaleInfoEx), formatted by our own code: the C
// run-time's strftime knows no hour without a leading zero (%-H).
#include "platform/LocaleFormats.h"

#include "platform/win/Win32.h"

#include <cstdio>

namespace quillo {

namespace {

// Reads one setting of the user's locale. GetLocaleInfoEx counts the terminating NUL, so n - 1
// characters are kept. A failed call (0) or an empty value (1) gives an empty text.
std::wstring LocaleText(LCTYPE Type) {
    wchar_t buf[128] = {};
    const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, Type, buf, 128);
    return n > 1 ? std::wstring(buf, static_cast<std::size_t>(n - 1)) : std::wstring();
}

// A Windows format picture ("yyyy/MM/dd", "H:mm:ss", "h:mm:ss tt") in strftime form.
std::string StrftimeForm(const std::wstring& Picture) {
    // The picture is walked in runs of one repeated character, and the run length picks the
    // conversion. For example, "yyyy/MM/dd" becomes "%Y/%m/%d" and "H:mm:ss" becomes "%-H:%M:%S".
    // The "-" flag asks FormatTime for a number without its leading zero.
    std::wstring out;
    for (std::size_t i = 0; i < Picture.size();) {
        const wchar_t c = Picture[i];
        std::size_t run = 1;
        while (i + run < Picture.size() && Picture[i + run] == c)
            ++run;
        switch (c) {
        case L'\'': {
            // A quoted literal; '' inside it is one quote.
            std::size_t j = i + 1;
            for (; j < Picture.size(); ++j) {
                if (Picture[j] == L'\'') {
                    if (j + 1 < Picture.size() && Picture[j + 1] == L'\'') {
                        out += L'\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                // A "%" inside a quoted literal is doubled so that FormatTime prints it as one
                // percent sign rather than reading it as a conversion.
                out += Picture[j] == L'%' ? std::wstring(L"%%") : std::wstring(1, Picture[j]);
            }
            // Skips the closing quote. With no closing quote, j stops at the end and i passes it,
            // which ends the outer loop.
            i = j + 1;
            continue;
        }
        case L'd':
            // For example, "d" gives 5, "dd" gives 05, "ddd" gives the short weekday name, and
            // four or more give the full weekday name.
            out += run == 1 ? L"%-d" : run == 2 ? L"%d" : run == 3 ? L"%a" : L"%A";
            break;
        case L'M':
            out += run == 1 ? L"%-m" : run == 2 ? L"%m" : run == 3 ? L"%b" : L"%B";
            break;
        case L'y':
            // "y" and "yy" both give the two-digit year, and three or more "y" give all four
            // digits.
            out += run <= 2 ? L"%y" : L"%Y";
            break;
        case L'h':
            out += run == 1 ? L"%-I" : L"%I";
            break;
        case L'H':
            out += run == 1 ? L"%-H" : L"%H";
            break;
        case L'm':
            out += run == 1 ? L"%-M" : L"%M";
            break;
        case L's':
            out += run == 1 ? L"%-S" : L"%S";
            break;
        case L't':
            // Any run of "t", one or more, becomes a single %p, so FormatTime prints the locale's
            // whole designator once.
            out += L"%p";
            break;
        case L'g': // the era: none in the Gregorian calendar
            break;
        case L'%':
            // Each "%" of the run is doubled so that it comes out as a literal sign.
            for (std::size_t k = 0; k < run; ++k)
                out += L"%%";
            break;
        default:
            out.append(run, c);
            break;
        }
        i += run;
    }
    return win::Narrow(out);
}

void Number(std::string& Out, int Value, bool Padded) {
    char buf[16];
    // Padded means at least two digits: 7 gives "07", while 2024 stays "2024".
    std::snprintf(buf, sizeof buf, Padded ? "%02d" : "%d", Value);
    Out += buf;
}

} // namespace

bool LocaleTimeFormats(TRegionalFormats& Formats) {
    const std::wstring date = LocaleText(LOCALE_SSHORTDATE);
    const std::wstring time = LocaleText(LOCALE_STIMEFORMAT);
    // Fails only when neither setting could be read. If just one is missing, its format becomes an
    // empty text.
    if (date.empty() && time.empty()) return false;
    Formats.ShortDate = StrftimeForm(date);
    Formats.Time = StrftimeForm(time);
    return true;
}

std::string FormatTime(const std::string& Format, const std::tm& When) {
    std::string out;
    for (std::size_t i = 0; i < Format.size(); ++i) {
        // A "%" that is the last character is copied as it stands.
        if (Format[i] != '%' || i + 1 >= Format.size()) {
            out += Format[i];
            continue;
        }
        bool padded = true;
        char c = Format[++i];
        // A "-" flag turns padding off: at hour 7, "%-H" gives "7" and "%H" gives "07".
        if (c == '-' && i + 1 < Format.size()) {
            padded = false;
            c = Format[++i];
        }
        switch (c) {
        case 'Y':
            Number(out, When.tm_year + 1900, false);
            break;
        case 'y':
            Number(out, (When.tm_year + 1900) % 100, padded);
            break;
        case 'm':
            Number(out, When.tm_mon + 1, padded);
            break;
        case 'd':
            Number(out, When.tm_mday, padded);
            break;
        case 'e':
            Number(out, When.tm_mday, false);
            break;
        case 'H':
            Number(out, When.tm_hour, padded);
            break;
        case 'I':
            // Converts to the 12-hour clock: hour 0 gives 12, hour 12 gives 12, and hour 13 gives
            // 1.
            Number(out, When.tm_hour % 12 == 0 ? 12 : When.tm_hour % 12, padded);
            break;
        case 'M':
            Number(out, When.tm_min, padded);
            break;
        case 'S':
            Number(out, When.tm_sec, padded);
            break;
        case 'p': {
            // The locale's own designators (午前 and 午後 in Japanese).
            const std::wstring mark = LocaleText(When.tm_hour < 12 ? LOCALE_S1159 : LOCALE_S2359);
            // When the locale has no designator, the English AM or PM is used instead.
            out += mark.empty() ? (When.tm_hour < 12 ? "AM" : "PM") : win::Narrow(mark);
            break;
        }
        case '%':
            out += '%';
            break;
        default: {
            // Anything else the run-time knows, one conversion at a time.
            const char one[] = {'%', c, '\0'};
            char buf[128];
            // strftime returns 0 when the result is empty or does not fit in buf, so nothing is
            // appended in those cases.
            const std::size_t n = std::strftime(buf, sizeof buf, one, &When);
            out.append(buf, n);
            break;
        }
        }
    }
    return out;
}

} // namespace quillo
