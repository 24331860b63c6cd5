// The program's arguments as the system hands them over. The system's own files (posix/,
// win/) implement it.
#pragma once

#include <string>
#include <vector>

namespace quillo {

// The command line as texts in the code page, the program's own name first. POSIX gives argv
// as it stands. Windows reads the command line as UTF-16 and gives it as UTF-8, the program's
// code page there, so every character survives and none becomes a look-alike ("＂" is no
// quote).
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);

} // namespace quillo
