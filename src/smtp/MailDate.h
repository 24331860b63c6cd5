// The text of a message's Date line.
#pragma once

#include <ctime>
#include <string>

namespace quillo {

// The local time in the form of an Internet mail Date line: "Thu, 11 Dec 2026 09:05:03 +0900".
std::string Rfc5322Date(std::time_t When);

} // namespace quillo
