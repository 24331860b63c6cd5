// Loading the window module from its file. The system's own files (posix/, win/) implement it.
#pragma once

#include "app/Ui.h"

#include <string>

namespace quillo {

// Loads the module file at Path and finds its factory (GuiFactorySymbol). Null, with Why set
// to a one-line reason naming the system's, when the file cannot be loaded or has no factory.
// A loaded module stays loaded until the process ends: its toolkit keeps state until then.
TGuiFactory LoadGuiFactory(const std::string& Path, std::string& Why);

// True when the window is part of the program itself (Windows), so taking it costs nothing:
// then even a beep goes through it (MessageBeep, as designed) rather than the console's BEL.
bool WindowLinkedIn();

} // namespace quillo
