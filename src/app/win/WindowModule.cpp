// The Windows program's window is linked in (gui/win/): its factory is found in the program's
// own export table, as a module's would be in the module's.
#include "app/WindowModule.h"

#include "platform/win/Win32.h"

namespace quillo {

TGuiFactory LoadGuiFactory(const std::string&, std::string& Why) {
    // Through a plain function pointer type: the one cast GCC takes from FARPROC silently.
    const auto factory = reinterpret_cast<TGuiFactory>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(nullptr), GuiFactorySymbol)));
    if (!factory) Why = "no window in this build";
    return factory;
}

bool WindowLinkedIn() {
    return true;
}

bool DisplayAvailable() {
    // A service or a scheduled task without a desktop runs on a window station nobody sees:
    // a window there would wait for a click that never comes.
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace quillo
