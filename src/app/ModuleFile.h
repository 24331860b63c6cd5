// A loadable module's file checked before it is loaded. The system's own files (posix/, win/)
// implement it.
#pragma once

#include <string>

namespace quillo {

// Whether the module file at Path is whole: one cut short (a copy or an update that did not
// finish) would be mapped past its end, and the first touch of the missing part would kill
// the program with a signal instead of a message. False, with Why set, when it is not.
bool ModuleFileWhole(const std::string& Path, std::string& Why);

} // namespace quillo
