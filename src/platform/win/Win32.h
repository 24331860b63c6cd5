// The one way win/ files include the system's headers: lean, and without min/max macros.
// Only win/ files include this.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <string>
#include <string_view>
#include <windows.h>

namespace quillo::win {

// Text in code page Cp (by default UTF-8, the program's own texts) as UTF-16, and back. Bytes
// the code page does not define become U+FFFD; characters it lacks become "?".
std::wstring Widen(std::string_view Text, unsigned Cp = CP_UTF8);
std::string Narrow(std::wstring_view Text, unsigned Cp = CP_UTF8);

// The <cerrno> value that stands for a system error code (GetLastError()).
int ErrnoOf(unsigned long Error);
// Sets errno from GetLastError() and returns false, for "return Fail();".
bool Fail();

} // namespace quillo::win
