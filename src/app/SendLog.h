// The send log: one line per failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// "<date time>,<arg 1>,...,<arg n>,<message>" and a line end, every LF (the closing one and
// any inside an argument) written as CR LF. No quoting: a comma in an argument stays as is.
std::string LogLine(std::string_view DateTime, const std::vector<std::string>& Args,
                    std::string_view Message);

// Appends Line to the file with one write in append mode, creating the file when it is
// missing, so that lines of processes failing at the same moment neither interleave nor get
// lost; a log that is not a regular file is refused, and a short write (disk full) leaves no
// half line behind (see AppendToFile). Returns false, with the reason in Why, when it cannot.
// Line is in the program's code page and goes out in the log's: a log that starts with a UTF-8
// byte-order mark stays UTF-8; otherwise the system's file code page (CP932 on a Japanese
// Windows), except that a new log whose first line does not fit it is begun in UTF-8 with a
// mark, so nothing in it becomes "?".
bool AppendLine(const std::string& Path, std::string_view Line, std::string* Why = nullptr);

} // namespace quillo
