// The identifiers of the native windows' controls, which a program driving the windows (the
// tests) finds them by.
#pragma once

#include "gui/Design.h"

namespace quillo::gui::win {

// The default button is IDOK, so Enter presses it in any field, as in a dialog; the others
// are numbered after their row of the table.
inline constexpr int DefaultButtonId = 1;

inline int ControlId(const TFormDesign& Design, const TControlDesign& Control) {
    if (Control.Default) return DefaultButtonId;
    return 100 + static_cast<int>(&Control - Design.Controls.data());
}

inline int ControlId(const TFormDesign& Design, const char* Name) {
    return ControlId(Design, Design[Name]);
}

// The setup window's window class.
inline constexpr const wchar_t* SetupWindowClass = L"QuilloSetupWindow";

} // namespace quillo::gui::win
