#include "platform/Messages.h"

#include <vector>

namespace quillo {

std::string Format(std::string_view Pattern, std::initializer_list<std::string_view> Args) {
    const std::vector<std::string_view> args(Args);
    std::string out;
    out.reserve(Pattern.size() + 64);
    size_t next = 0; // the argument a plain "%s" takes
    for (size_t i = 0; i < Pattern.size(); ++i) {
        const char c = Pattern[i];
        if (c != '%' || i + 1 >= Pattern.size()) {
            out += c;
            continue;
        }
        if (Pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t number = 0;
        while (j < Pattern.size() && Pattern[j] >= '0' && Pattern[j] <= '9')
            number = number * 10 + static_cast<size_t>(Pattern[j++] - '0');
        size_t index = next;
        if (number > 0 && j < Pattern.size() && Pattern[j] == '$') {
            index = number - 1;
            ++j;
        } else {
            j = i + 1; // not a numbered place: a plain one
            ++next;
        }
        if (j < Pattern.size() && Pattern[j] == 's') {
            if (index < args.size()) out += args[index];
            i = j;
        } else {
            out += c; // not a place at all: the text as written
        }
    }
    return out;
}

} // namespace quillo
