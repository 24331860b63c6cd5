/*
 * Writes to a closed pipe or past the file size limit then return an error instead of ending the
 * process.
 */
#include "app/Signals.h"

#include <csignal>

namespace quillo {

void IgnoreFailedWriteSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace quillo
