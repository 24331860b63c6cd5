// The native Windows Ui: the setup window, the About dialog, the message and error boxes and
// the beep with the Win32 API, linked into quillo.exe. The windows are built from the tables
// of gui/Design.h; texts cross between the window (UTF-16) and the program (the system code
// page) here.
#pragma once

#include "app/Ui.h"
#include "gui/Design.h"
#include "gui/win/ControlIds.h"
#include "platform/win/Win32.h"

#include <functional>
#include <string>
#include <vector>

// The system's macro would rename Ui::MessageBox here; MessageBoxW is called by name.
#undef MessageBox

namespace quillo::gui::win {

using ::quillo::win::Narrow;
using ::quillo::win::Widen;

class TWinUi : public Ui {
public:
    TWinUi();
    ~TWinUi() override;
    TWinUi(const TWinUi&) = delete;
    TWinUi& operator=(const TWinUi&) = delete;

    void MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon Icon) override;
    void ErrorBox(const std::string& Text) override;
    void Beep() override;
    void RunSetup(TfrmMain& Form) override;
    void ShowAbout(TfrmAbout& Form) override;

    // Runs a handler of the program: an exception that leaves it goes to the error box, as
    // the toolkit's event handling would.
    void Handle(const std::function<void()>& Handler);

    // What owns a box now: the open About dialog, else the setup window, else nothing.
    HWND Owner() const { return about_ ? about_ : setup_; }
    void SetSetupWindow(HWND Window) { setup_ = Window; }
    void SetAboutDialog(HWND Dialog) { about_ = Dialog; }

private:
    HWND setup_ = nullptr;
    HWND about_ = nullptr;
};

// The windows' face at the height the screen's dots per inch give; the first of FontFaces that
// is installed, else the system's choice for Japanese text. The caller deletes it.
HFONT CreateDesignFont(int Dpi);
// The program's icon at Size pixels. Shared; never destroyed.
HICON ProgramIcon(int Size);
// Dots per inch of the screen the window is on (96 before the window exists).
int DpiOf(HWND Window);
int Scale(int Pixels, int Dpi);

// Makes the controls of Design in Parent, in table order (the Tab key's and the access keys'
// order), at their scaled places, in Font, with their tooltips; returns the tooltip window.
// Text gives each field's and memo's text; a label is widened to fit its caption, as an
// auto-sized label grows.
HWND CreateControls(HWND Parent, const TFormDesign& Design, HFONT Font, int Dpi,
                    const std::function<std::wstring(const TControlDesign&)>& Text);
// Removes what CreateControls made, before the window is built again for another screen.
void DestroyControls(HWND Parent, HWND Tips);
// Places Window at the top left corner of Suggested (the system's rectangle for the new dots
// per inch), with the design's client area at Dpi.
void MoveForDpi(HWND Window, const TFormDesign& Design, int Dpi, const RECT& Suggested);
// Paints the bevels and rules of Design, which are drawn by the window itself.
void PaintFrames(HWND Window, HDC Dc, const TFormDesign& Design, int Dpi);
// Sizes Window so that its client area is the design's at Dpi.
void SizeToClient(HWND Window, const TFormDesign& Design, int Dpi);

// The text of a control, from the window to the code page.
std::string ControlText(HWND Control);

} // namespace quillo::gui::win
