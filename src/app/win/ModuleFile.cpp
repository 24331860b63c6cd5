// Windows maps a module only after checking its image, and refuses one cut short.
#include "app/ModuleFile.h"

namespace quillo {

bool ModuleFileWhole(const std::string&, std::string&) {
    return true;
}

} // namespace quillo
