/*
 * Builds the send log's lines and appends them in the encoding the log file already uses. LogLine
 * joins the date-time, each argument and the message with commas; AppendLine recodes the line from
 * the system code page first.
 */
#include "app/SendLog.h"

#include "platform/CodePage.h"
#include "platform/FileIo.h"

#include <cstdint>

namespace quillo {

std::string LogLine(std::string_view DateTime, const std::vector<std::string>& Args,
                    std::string_view Message) {
    // For example, DateTime "d", Args {"a","b"} and Message "m" give "d,a,b,m" followed by CR LF.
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

namespace {

// The line in the encoding of the log at Path.
std::string InLogEncoding(const std::string& Path, std::string_view Line) {
    const TCodePage& text = SystemCodePage();
    const TCodePage& file = FileCodePage();
    if (text.Kind == file.Kind && text.Name == file.Name) return std::string(Line);
    char head[3] = {};
    std::int64_t n = 0;
    if (TFileHandle fd = OpenFile(Path, ofRead)) n = ReadBytes(fd.Get(), head, sizeof head, 0);
    // A log that starts with the UTF-8 mark stays UTF-8. An empty or unreadable log whose line
    // does not fit the file code page is begun with the mark, so later lines take the UTF-8
    // branch.
    if (n == 3 && std::string_view(head, 3) == TextMarkBytes(TTextMark::Utf8))
        return Recode(Line, text, CodePageOf("UTF-8"));
    if (n <= 0 && !FitsCodePage(Line, text, file))
        return std::string(TextMarkBytes(TTextMark::Utf8)) +
               Recode(Line, text, CodePageOf("UTF-8"));
    return Recode(Line, text, file);
}

} // namespace

bool AppendLine(const std::string& Path, std::string_view Line, std::string* Why) {
    std::string why;
    const bool ok = AppendToFile(Path, InLogEncoding(Path, Line), "\r\n", why);
    if (!ok && Why) *Why = why;
    return ok;
}

} // namespace quillo
