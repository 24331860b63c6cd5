/*
 * Reports the host name through gethostname and the process id through getpid.
 */
#include "platform/Machine.h"

#include <unistd.h>

namespace quillo {

std::string MachineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

long ProcessId() {
    return static_cast<long>(::getpid());
}

} // namespace quillo
