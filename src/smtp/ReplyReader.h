// Reading a server reply: every line of it, each checked to be a reply line, within bounds of
// lines, bytes and time, so that neither a wrong peer nor a flood can pass for an answer.
#pragma once

#include "smtp/Failures.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// Bounds of one reply, continuation lines included: far beyond any real server's EHLO list.
inline constexpr std::size_t MaxReplyLines = 1000;
inline constexpr std::size_t MaxReplyBytes = 65536;

// One reply: its code and its lines as received, line ends included.
struct TReply {
    int Code = 0;
    std::vector<std::string> Lines;
    const std::string& First() const { return Lines.front(); }
    const std::string& Last() const { return Lines.back(); }
};

// The code of a reply line: three digits, the first of them 2 to 5, followed by a blank, a
// "-" (More: another line follows) or the line end. -1 for anything else.
int ReplyLineCode(std::string_view Line, bool& More);

// Reads whole replies from the transport under it.
class TReplyReader {
public:
    explicit TReplyReader(TPowersock& Transport) : transport_(Transport) {}
    // Reads one whole reply (What names the command it answers, for messages) under one
    // time-out. Raises EProtocolError for a line that is not a reply line, a change of code or
    // a reply beyond MaxReplyLines or MaxReplyBytes, EConnectionClosed when the peer has
    // closed, and the transport's failures.
    TReply Read(const std::string& What);

private:
    TPowersock& transport_;
};

// A line as it may stand in a message: without its line end, control characters as "?", and
// cut after 200 bytes.
std::string Printable(std::string_view Line);

} // namespace quillo
