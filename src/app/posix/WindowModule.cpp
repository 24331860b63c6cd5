// The window module through dlopen(3).
#include "app/WindowModule.h"

#include "app/ModuleFile.h"
#include "platform/FileIo.h"

#include <cstdlib>
#include <dlfcn.h>

namespace quillo {

// Gives the factory entry from the module at Path, or null with Why set. The handle is not kept,
// so the module stays loaded for the rest of the process and the factory stays callable.
TGuiFactory LoadGuiFactory(const std::string& Path, std::string& Why) {
    // A missing module is for dlopen to report; a damaged one would kill the program.
    TFileInfo found;
    // The whole-file check runs only when the path exists.
    if (std::string damage; PathInfoOf(Path, found) && !ModuleFileWhole(Path, damage)) {
        Why = "the window module " + Path + " is damaged: " + damage;
        return nullptr;
    }
    void* handle = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        Why = "no window module (" + std::string(error ? error : Path) + ")";
        return nullptr;
    }
    auto factory = reinterpret_cast<TGuiFactory>(::dlsym(handle, GuiFactorySymbol));
    if (!factory) Why = "the window module has no " + std::string(GuiFactorySymbol);
    return factory;
}

// Always false here, so callers reach the window code through the module.
bool WindowLinkedIn() {
    return false;
}

// Any one of the three set to a non-empty value counts as a display.
bool DisplayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

} // namespace quillo
