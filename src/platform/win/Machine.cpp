#include "platform/Machine.h"

#include "platform/win/Win32.h"

namespace quillo {

std::string MachineName() {
    // The DNS name with its domain, as gethostname gives it where a domain is set.
    wchar_t name[256] = {};
    DWORD size = 255;
    if (!::GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size)) return {};
    return win::Narrow(std::wstring_view(name, size));
}

long ProcessId() {
    return static_cast<long>(::GetCurrentProcessId());
}

} // namespace quillo
