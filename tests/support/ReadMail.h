// The independent reader of sent mail: support/read_mail.py (Python's email package) run on
// a stored message. See that script for what it prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillo::test {

// What read_mail.py prints for these arguments ([--headers] MESSAGE [FILE...]); when it
// fails, its exit status and error output follow, so a comparison shows them.
std::string ReadMail(const std::vector<std::string>& Args);

// Text as read_mail.py prints it: backslash, CR, LF and tab as \\, \r, \n and \t.
std::string ReaderText(std::string_view Text);

} // namespace quillo::test
