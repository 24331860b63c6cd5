#include "app/SendLog.h"

#include "platform/FileIo.h"

namespace quillo {

std::string LogLine(std::string_view DateTime, const std::vector<std::string>& Args,
                    std::string_view Message) {
    std::string text(DateTime);
    text += ',';
    for (const std::string& a : Args) {
        text += a;
        text += ',';
    }
    text += Message;
    text += '\n';
    // Written as a text file: every LF goes out as CR LF.
    std::string line;
    line.reserve(text.size() + 4);
    for (const char c : text) {
        if (c == '\n') line += '\r';
        line += c;
    }
    return line;
}

bool AppendLine(const std::string& Path, std::string_view Line, std::string* Why) {
    std::string why;
    const bool ok = AppendToFile(Path, Line, "\r\n", why);
    if (!ok && Why) *Why = why;
    return ok;
}

} // namespace quillo
