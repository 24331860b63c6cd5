#include "app/WindowModule.h"

namespace quillo {

// The Windows program has no loadable window module: its window is linked in, or it works
// from the console.
TGuiFactory LoadGuiFactory(const std::string&, std::string& Why) {
    Why = "no window module in this build";
    return nullptr;
}

} // namespace quillo
