// Which Qt platform the windows can use. Qt aborts the process when its platform cannot
// start (no X server behind DISPLAY, a missing plugin), so the choice is checked before the
// application object exists.
#pragma once

#include <string>

namespace quillo::gui {

struct TDisplayChoice {
    std::string Platform; // as for -platform, options included; empty when none is usable
    std::string Problem;  // why none is usable, for a one-line notice
};

// QT_QPA_PLATFORM's list when it is set; otherwise Wayland and X11 as WAYLAND_DISPLAY and
// DISPLAY offer them (Wayland first in a Wayland session). The first whose plugin loads and
// whose display server answers is taken.
TDisplayChoice ChooseDisplay();

} // namespace quillo::gui
