// QUILLO_TRACE: the dialogue of a connection written out as a text scenario of the tests'
// fake server, so that a captured session pastes straight into a test:
//
//   S: 220 mail.example ESMTP      a line the server sent
//   C: HELO me                     a line the client sent
//   D: * 1234 bytes                the DATA block, by its size (header and body)
//   D: .                           the end of the DATA block
//   X                              the server closed the connection
//   # connecting to 127.0.0.1 port 25    a note
//
// QUILLO_TRACE=1 writes to stderr, any other non-empty value names a file that is appended
// to; unset or empty, there is no trace and the transport does no work for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillo {

class TTrace {
public:
    // Each call gets one or more whole lines of trace, each ending in LF.
    using TSink = std::function<void(std::string_view Lines)>;

    explicit TTrace(TSink Sink);
    // The trace QUILLO_TRACE asks for; nullptr when it is unset or empty. A file that cannot
    // be opened is reported on stderr once, and there is no trace.
    static std::unique_ptr<TTrace> FromEnvironment();

    // A line the server sent, its line end included or not; an empty one means the server
    // closed the connection.
    void Server(std::string_view Line);
    // Bytes the client sent: one "C:" line for each line, or counted inside the DATA block.
    void Client(std::string_view Text);
    // Bytes sent from a stream (the message body): counted inside the DATA block.
    void ClientStream(std::int64_t Bytes);
    // What the client sends from here is the DATA block, up to the line "." that ends it.
    void BeginData();
    // A note for the reader, not part of the dialogue.
    void Note(std::string_view Text);

private:
    void Line(std::string_view Tag, std::string_view Text);

    TSink sink_;
    bool inData_ = false;
    std::int64_t dataBytes_ = 0;
    std::string pending_; // a client line not yet ended
};

} // namespace quillo
