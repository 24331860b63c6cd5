#include "app/Signals.h"

namespace quillo {

// A failed write on Windows is an error code, never a signal.
void IgnoreFailedWriteSignals() {}

} // namespace quillo
