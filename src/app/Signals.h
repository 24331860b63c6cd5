// The signals the program must not die of. The system's own files (posix/, win/) implement it.
#pragma once

namespace quillo {

// A closed stderr or pipe, or a file-size limit, must end in a failure the run reports, not in
// death by signal: writes then fail (with EPIPE or EFBIG) instead. Nothing to do on a system
// without such signals.
void IgnoreFailedWriteSignals();

} // namespace quillo
