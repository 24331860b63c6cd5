/*
 * Writes the trace of a connection: each piece of dialogue becomes one tagged line handed whole to
 * a sink, either stderr or a file named by QUILLO_TRACE. Server and Client feed it lines, and
 * Client holds a client line until its LF arrives. After BeginData, Client and ClientStream count
 * bytes instead of tracing them, until a Client call with nothing pending opens with the line "."
 * that ends the block.
 */
#include "net/Trace.h"

#include "platform/FileIo.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace quillo {

namespace {

// Strips at most one LF and then one CR: "OK\r\n" gives "OK", and "OK\n\n" gives "OK\n".
std::string_view WithoutLineEnd(std::string_view Line) {
    if (!Line.empty() && Line.back() == '\n') Line.remove_suffix(1);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    return Line;
}

} // namespace

TTrace::TTrace(TSink Sink) : sink_(std::move(Sink)) {}

std::unique_ptr<TTrace> TTrace::FromEnvironment() {
    const char* value = std::getenv("QUILLO_TRACE");
    if (value == nullptr || *value == '\0') return nullptr;
    const std::string where(value);
    if (where == "1")
        return std::make_unique<TTrace>(
            [](std::string_view Lines) { WriteAll(StderrFile(), Lines); });
    // The handle is shared, so every copy of the sink keeps the file open.
    auto file = std::make_shared<TFileHandle>(OpenFile(where, ofWrite | ofAppend | ofCreate));
    if (!*file) {
        WriteAll(StderrFile(),
                 "quillo: QUILLO_TRACE: cannot open " + where + ": " + ErrorText(errno) + "\n");
        return nullptr;
    }
    // One write per call: lines of a trace shared by several runs never interleave.
    return std::make_unique<TTrace>(
        [file](std::string_view Lines) { WriteAll(file->Get(), Lines); });
}

void TTrace::Line(std::string_view Tag, std::string_view Text) {
    std::string line;
    line.reserve(Tag.size() + Text.size() + 1);
    line += Tag;
    line += Text;
    line += '\n';
    sink_(line);
}

void TTrace::Server(std::string_view Line) {
    if (Line.empty())
        this->Line("X", "");
    else
        this->Line("S: ", WithoutLineEnd(Line));
}

void TTrace::Client(std::string_view Text) {
    if (inData_) {
        // The end of data may go in one write with the commands after it (PIPELINING).
        const std::size_t end = Text.starts_with(".\r\n") ? 3 : Text.starts_with(".\n") ? 2 : 0;
        if (pending_.empty() && end > 0) {
            inData_ = false;
            Line("D: * ", std::to_string(dataBytes_) + " bytes");
            Line("D: .", "");
            Text.remove_prefix(end);
            if (Text.empty()) return;
        } else {
            dataBytes_ += static_cast<std::int64_t>(Text.size());
            return;
        }
    }
    pending_ += Text;
    std::size_t start = 0;
    // Every complete line leaves pending_, and the tail after the last LF stays: "RSET\r\nNO"
    // traces "C: RSET" and keeps "NO".
    for (std::size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1)
        Line("C: ", WithoutLineEnd(std::string_view(pending_).substr(start, lf + 1 - start)));
    pending_.erase(0, start);
}

void TTrace::ClientStream(std::int64_t Bytes) {
    if (inData_)
        dataBytes_ += Bytes;
    else
        Note(std::to_string(Bytes) + " bytes sent from a stream");
}

void TTrace::BeginData() {
    inData_ = true;
    dataBytes_ = 0;
}

void TTrace::Note(std::string_view Text) {
    Line("# ", Text);
}

} // namespace quillo
