/*
 * Keeps the lines in a vector. Text and SetText convert between that vector and one string with CR
 * LF after each line.
 */
#include "platform/StringList.h"

#include "platform/Exceptions.h"

#include <stdexcept>

namespace quillo {

int TStringList::Add(std::string Line) {
    lines_.push_back(std::move(Line));
    // Returns the index of the line just added.
    return Count() - 1;
}

void TStringList::Insert(int Index, std::string Line) {
    // Index may equal Count, which appends; Delete accepts only existing indexes.
    if (Index < 0 || Index > Count())
        throw ERangeError("List index out of bounds (" + std::to_string(Index) + ")");
    lines_.insert(lines_.begin() + Index, std::move(Line));
}

void TStringList::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        throw ERangeError("List index out of bounds (" + std::to_string(Index) + ")");
    lines_.erase(lines_.begin() + Index);
}

std::string TStringList::Text() const {
    // Two bytes per line for CR LF, so the string is sized once.
    std::size_t total = 0;
    for (const auto& l : lines_)
        total += l.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& l : lines_) {
        out += l;
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(std::string_view Text) {
    lines_.clear();
    std::size_t start = 0;
    // Example: x, CR LF, CR LF, y gives the lines "x", "" and "y"; empty text gives no lines.
    while (start < Text.size()) {
        const std::size_t crlf = Text.find("\r\n", start);
        if (crlf == std::string_view::npos) {
            lines_.emplace_back(Text.substr(start));
            break;
        }
        lines_.emplace_back(Text.substr(start, crlf - start));
        start = crlf + 2;
    }
}

} // namespace quillo
