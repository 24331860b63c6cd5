/*
 * Parses SMTP reply lines and gathers one whole reply from the transport. Read pulls lines through
 * a single armed read, hands each line to ReplyLineCode to get its code and whether a continuation
 * follows, and stops at the first line without a hyphen. Printable renders an offending line for
 * the error messages.
 */
#include "smtp/ReplyReader.h"

#include "net/Psock.h"

namespace quillo {

// Example: "250-SIZE 1000\r\n" gives 250 with More true, "250\r\n" gives 250 with More false, and
// both "250x" and "199 ok" give -1.
int ReplyLineCode(std::string_view Line, bool& More) {
    More = false;
    if (Line.size() < 3) return -1;
    for (std::size_t i = 0; i < 3; ++i)
        if (Line[i] < '0' || Line[i] > '9') return -1;
    if (Line[0] < '2' || Line[0] > '5') return -1;
    const std::string_view rest = Line.substr(3);
    // A bare code with nothing or only a line end after it counts as the last line of the reply.
    const bool lineEnd = rest.empty() || rest == "\n" || rest == "\r\n";
    if (!lineEnd && rest[0] != ' ' && rest[0] != '-') return -1;
    More = !lineEnd && rest[0] == '-';
    return (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
}

std::string Printable(std::string_view Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.remove_suffix(1);
    constexpr std::size_t Cut = 200;
    std::string out(Line.substr(0, Cut));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (Line.size() > Cut) out += "...";
    return out;
}

TReply TReplyReader::Read(const std::string& What) {
    TReply reply;
    std::size_t bytes = 0;
    // One time-out for the whole reply: a server that trickles continuation lines must not
    // hold the client longer than one that says nothing.
    TPowersock::TArmedReads armed(transport_);
    for (bool more = true; more;) {
        // The bounds are checked before each read, so a reply whose last line reaches
        // MaxReplyBytes still passes; only a further line fails.
        if (reply.Lines.size() == MaxReplyLines || bytes >= MaxReplyBytes)
            throw EProtocolError("The reply to " + What + " goes on beyond " +
                                 std::to_string(MaxReplyLines) + " lines or " +
                                 std::to_string(MaxReplyBytes) + " bytes");
        std::string line;
        try {
            line = armed.ReadLn();
        } catch (const ERangeError&) {
            throw EProtocolError("The reply to " + What + " has a line of more than " +
                                 std::to_string(MaxReplyBytes) + " bytes");
        }
        // The peer closed the connection.
        if (line.empty()) throw EConnectionClosed();
        const int code = ReplyLineCode(line, more);
        if (code < 0)
            throw EProtocolError("The reply to " + What + " is not an SMTP reply: \"" +
                                 Printable(line) + "\"");
        // Every line must repeat the first line's code, so "250-" followed by "550 " fails.
        if (!reply.Lines.empty() && code != reply.Code)
            throw EProtocolError("The reply to " + What + " changes its code: \"" +
                                 Printable(line) + "\"");
        reply.Code = code;
        bytes += line.size();
        reply.Lines.push_back(std::move(line));
    }
    return reply;
}

} // namespace quillo
