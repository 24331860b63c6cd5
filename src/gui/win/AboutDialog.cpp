// The About dialog: the usage, and the SMTP port, stored through TfrmAbout::btnOKClick.
#include "app/About.h"
#include "gui/win/WinUi.h"

#include <vector>

namespace quillo::gui::win {

namespace {

struct TAboutState {
    TfrmAbout& Form;
    TWinUi& Ui;
    HFONT Font = nullptr;
    HWND Tips = nullptr;
    int Dpi = 96;
};

// An empty dialog template: the controls are made from the table once it exists, in pixels.
std::vector<WORD> EmptyTemplate(DWORD Style, const std::wstring& Caption) {
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* head = reinterpret_cast<DLGTEMPLATE*>(t.data());
    head->style = Style;
    head->cx = 100;
    head->cy = 50;
    t.push_back(0); // no menu
    t.push_back(0); // the standard dialog class
    for (wchar_t ch : Caption)
        t.push_back(static_cast<WORD>(ch));
    t.push_back(0);
    return t;
}

void Centre(HWND Dialog) {
    // On the screen, not on the window that opened it.
    RECT r;
    GetWindowRect(Dialog, &r);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(Dialog, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& area = mi.rcWork;
    const int x = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
    const int y = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
    SetWindowPos(Dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int IdOf(const char* Name) {
    return ControlId(AboutFormDesign, Name);
}

void Build(HWND Dialog, TAboutState& S, int Dpi) {
    S.Dpi = Dpi;
    S.Font = CreateDesignFont(Dpi);
    S.Tips = CreateControls(Dialog, AboutFormDesign, S.Font, Dpi, [&S](const TControlDesign& c) {
        if (c.Kind == TControlKind::Memo) {
            // The usage lines, with the line ends an edit control shows.
            std::wstring text;
            for (wchar_t ch : Widen(c.Caption, CP_UTF8)) {
                if (ch == L'\n') text += L'\r';
                text += ch;
            }
            return text;
        }
        return Widen(S.Form.edtPort.Text);
    });
}

INT_PTR CALLBACK AboutProc(HWND Dialog, UINT Msg, WPARAM W, LPARAM L) {
    auto* s = reinterpret_cast<TAboutState*>(GetWindowLongPtrW(Dialog, DWLP_USER));
    // Messages before WM_INITDIALOG are the dialog manager's own.
    if (!s && Msg != WM_INITDIALOG) return FALSE;
    switch (Msg) {
    case WM_INITDIALOG: {
        s = reinterpret_cast<TAboutState*>(L);
        SetWindowLongPtrW(Dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
        s->Ui.SetAboutDialog(Dialog);
        SendMessageW(Dialog, WM_SETICON, ICON_SMALL,
                     reinterpret_cast<LPARAM>(ProgramIcon(GetSystemMetrics(SM_CXSMICON))));
        Build(Dialog, *s, DpiOf(Dialog));
        SizeToClient(Dialog, AboutFormDesign, s->Dpi);
        Centre(Dialog);
        // The first in the Tab order has the focus; its text is not selected.
        SetFocus(GetDlgItem(Dialog, IdOf("Memo1")));
        return FALSE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(W);
        if (id == DefaultButtonId) {
            // The OK button, or Enter. A port that is not a number shows the error box, and
            // the dialog stays open for a correction.
            s->Form.edtPort.Text = ControlText(GetDlgItem(Dialog, IdOf("edtPort")));
            s->Ui.Handle([s] { s->Form.btnOKClick(&s->Form); });
            if (s->Form.Closed()) EndDialog(Dialog, IDOK);
        }
        // IDCANCEL (Escape) does nothing: the dialog has no cancel button. The picture's
        // clicks do nothing either.
        return TRUE;
    }
    case WM_DPICHANGED: {
        // Built again at the new scale; the port text as it stands (only OK stores it).
        s->Form.edtPort.Text = ControlText(GetDlgItem(Dialog, IdOf("edtPort")));
        DestroyControls(Dialog, s->Tips);
        DeleteObject(s->Font);
        Build(Dialog, *s, HIWORD(W));
        MoveForDpi(Dialog, AboutFormDesign, s->Dpi, *reinterpret_cast<const RECT*>(L));
        SetFocus(GetDlgItem(Dialog, IdOf("edtPort")));
        return TRUE;
    }
    case WM_CLOSE:
        // The close box and Alt+F4 leave the port as it was.
        EndDialog(Dialog, IDCANCEL);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(Dialog, &ps);
        PaintFrames(Dialog, dc, AboutFormDesign, s->Dpi);
        EndPaint(Dialog, &ps);
        return TRUE;
    }
    case WM_DESTROY:
        if (s && s->Font) {
            DeleteObject(s->Font);
            s->Font = nullptr;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

void TWinUi::ShowAbout(TfrmAbout& Form) {
    TAboutState state{Form, *this};
    const std::vector<WORD> t = EmptyTemplate(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                              Widen(AboutFormDesign.Caption, CP_UTF8));
    HWND outer = about_;
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(t.data()), Owner(),
        AboutProc, reinterpret_cast<LPARAM>(&state));
    SetAboutDialog(outer);
    if (result == -1) TConsoleUi().ShowAbout(Form);
}

} // namespace quillo::gui::win
