#include "gui/win/WinUi.h"

#include "platform/Exceptions.h"

#include <commctrl.h>
#include <exception>

namespace quillo::gui::win {

TWinUi::TWinUi() {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
}

TWinUi::~TWinUi() = default;

void TWinUi::Handle(const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const Exception& e) {
        ShowException(e.Message());
    } catch (const std::exception& e) {
        ShowException(e.what());
    }
}

void TWinUi::MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon Icon) {
    UINT type = MB_OK;
    switch (Icon) {
    case TMsgIcon::Error:
        type |= MB_ICONERROR;
        break;
    case TMsgIcon::Warning:
        type |= MB_ICONWARNING;
        break;
    case TMsgIcon::Information:
        type |= MB_ICONINFORMATION;
        break;
    }
    HWND owner = Owner();
    // Without a window of its own the box still blocks the program, and comes to the front.
    if (!owner) type |= MB_TASKMODAL | MB_SETFOREGROUND;
    MessageBoxW(owner, Widen(Text).c_str(), Widen(Caption).c_str(), type);
}

void TWinUi::ErrorBox(const std::string& Text) {
    MessageBox(Text, "quillo", TMsgIcon::Error);
}

void TWinUi::Beep() {
    MessageBeep(0);
}

} // namespace quillo::gui::win

// The program finds its linked-in window as it would a module's factory (Ui.h).
extern "C" __declspec(dllexport) quillo::Ui* quillo_create_ui(const char* /*BuildStamp*/) {
    // Linked into the program itself: always of its build.
    return new quillo::gui::win::TWinUi();
}
