// The setup window: the main window when no mail is sent. Its fields are bound to the main
// window's edtHost ... chkErrWarn; closing it in any way goes through TfrmMain::Close, which
// saves the settings.
#include "app/Main.h"
#include "gui/win/WinUi.h"
#include "platform/CodePage.h"

namespace quillo::gui::win {

namespace {

constexpr const wchar_t* ClassName = SetupWindowClass;

struct TSetupState {
    TfrmMain& Form;
    TWinUi& Ui;
    HFONT Font = nullptr;
    int Dpi = 96;
    bool Filling = true; // the fields get their first texts: not an edit
    bool Gone = false;
    HWND LastFocus = nullptr;
    HWND Tips = nullptr;
};

TEdit* FieldOf(TfrmMain& Form, std::string_view Name) {
    if (Name == "edtHost") return &Form.edtHost;
    if (Name == "edtUser") return &Form.edtUser;
    if (Name == "edtAddress") return &Form.edtAddress;
    if (Name == "edtName") return &Form.edtName;
    if (Name == "edtBcc") return &Form.edtBcc;
    return nullptr;
}

const TControlDesign* ControlOf(int Id) {
    for (const TControlDesign& c : MainFormDesign.Controls)
        if (ControlId(MainFormDesign, c) == Id) return &c;
    return nullptr;
}

void Build(HWND Window, TSetupState& S, int Dpi) {
    S.Filling = true;
    S.Dpi = Dpi;
    S.Font = CreateDesignFont(S.Dpi);
    S.Tips = CreateControls(Window, MainFormDesign, S.Font, S.Dpi, [&S](const TControlDesign& c) {
        const TEdit* field = FieldOf(S.Form, c.Name);
        return field ? Widen(field->Text) : std::wstring();
    });
    CheckDlgButton(Window, ControlId(MainFormDesign, "chkErrWarn"),
                   S.Form.chkErrWarn.Checked ? BST_CHECKED : BST_UNCHECKED);
    S.Filling = false;
}

// After the button, the close box or Alt+F4 asked the form to close.
void AfterClose(HWND Window, TSetupState& S) {
    if (!S.Form.Closed()) {
        // The first failed save keeps the window open, so nothing typed is lost.
        if (S.Form.SettingsSaved == TSettingsSave::Failed)
            S.Ui.ErrorBox(FromUtf8("設定を保存できません: ") + S.Form.IniPath() + " (" +
                          S.Form.SettingsSaveError +
                          ")\n\nThe window stays open, so nothing typed is lost. Close it "
                          "again to leave without saving.");
        return;
    }
    DestroyWindow(Window);
}

void Command(HWND Window, TSetupState& S, int Id, int Code, HWND Control) {
    if (Id == DefaultButtonId) {
        // The default button, or Enter in any field.
        S.Ui.Handle([&S] { S.Form.btnCloseClick(&S.Form); });
        AfterClose(Window, S);
        return;
    }
    const TControlDesign* c = ControlOf(Id);
    if (!c) return;
    if (c->Kind == TControlKind::Edit && Code == EN_CHANGE && !S.Filling) {
        // Only a field the user has typed into is taken back, so the bytes of a value that
        // the code page round trip would change are kept as they were read.
        if (TEdit* field = FieldOf(S.Form, c->Name)) field->Text = ControlText(Control);
    } else if (c->Kind == TControlKind::CheckBox && Code == BN_CLICKED) {
        S.Form.chkErrWarn.Checked = IsDlgButtonChecked(Window, Id) == BST_CHECKED;
    } else if (c->Kind == TControlKind::Image && Code == STN_CLICKED) {
        S.Ui.Handle([&S] { S.Form.Image1Click(&S.Form); });
    }
}

LRESULT CALLBACK SetupProc(HWND Window, UINT Msg, WPARAM W, LPARAM L) {
    auto* s = reinterpret_cast<TSetupState*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (Msg == WM_NCCREATE) {
        s = static_cast<TSetupState*>(reinterpret_cast<CREATESTRUCTW*>(L)->lpCreateParams);
        SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    }
    // WM_GETMINMAXINFO comes before WM_NCCREATE.
    if (!s) return DefWindowProcW(Window, Msg, W, L);
    switch (Msg) {
    case WM_CREATE:
        Build(Window, *s, DpiOf(Window));
        SizeToClient(Window, MainFormDesign, s->Dpi);
        return 0;
    case WM_COMMAND:
        Command(Window, *s, LOWORD(W), HIWORD(W), reinterpret_cast<HWND>(L));
        return 0;
    case WM_CLOSE:
        // The close box and Alt+F4 close the window as the button does.
        s->Ui.Handle([s] { s->Form.Close(); });
        AfterClose(Window, *s);
        return 0;
    case WM_NEXTDLGCTL: {
        // The dialog keys (Tab, and a label's access key) move the focus through here, as
        // in a dialog box.
        HWND target =
            LOWORD(L) ? reinterpret_cast<HWND>(W) : GetNextDlgTabItem(Window, GetFocus(), W != 0);
        if (target) {
            SetFocus(target);
            if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
                SendMessageW(target, EM_SETSEL, 0, -1);
        }
        return 0;
    }
    case WM_DPICHANGED: {
        // Moved to a screen of other dots per inch: built again at its scale, with the texts
        // as they stand (a typed one is in the form already).
        HWND focus = GetFocus();
        const int focusId = focus && IsChild(Window, focus) ? GetDlgCtrlID(focus) : 0;
        DestroyControls(Window, s->Tips);
        DeleteObject(s->Font);
        Build(Window, *s, HIWORD(W));
        MoveForDpi(Window, MainFormDesign, s->Dpi, *reinterpret_cast<const RECT*>(L));
        s->LastFocus = nullptr;
        if (focusId) SetFocus(GetDlgItem(Window, focusId));
        return 0;
    }
    case WM_ACTIVATE:
        // The focus comes back to the control that had it (after the About dialog, say).
        if (LOWORD(W) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(Window, focus)) s->LastFocus = focus;
        } else if (s->LastFocus && IsWindow(s->LastFocus)) {
            SetFocus(s->LastFocus);
            return 0;
        }
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(Window, &ps);
        PaintFrames(Window, dc, MainFormDesign, s->Dpi);
        EndPaint(Window, &ps);
        return 0;
    }
    case WM_DESTROY:
        s->Gone = true;
        s->Ui.SetSetupWindow(nullptr);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(Window, Msg, W, L);
}

void RegisterClassOnce() {
    static const bool done = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = SetupProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
        wc.hIconSm = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = ClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)done;
}

} // namespace

void TWinUi::RunSetup(TfrmMain& Form) {
    RegisterClassOnce();
    TSetupState state{Form, *this};
    // What was typed stays on the screen when it cannot be saved.
    Form.KeepOpenOnFailedSave = true;
    // A single fixed border, the system menu and the minimise button; the system picks the
    // place. WS_EX_CONTROLPARENT lets the dialog keys (Tab, Alt+letter, Enter) work.
    HWND window = CreateWindowExW(
        WS_EX_CONTROLPARENT, ClassName, Widen(MainFormDesign.Caption, CP_UTF8).c_str(),
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr),
        &state);
    if (!window) {
        // No window can be had (no desktop): behave as the console does.
        TConsoleUi().RunSetup(Form);
        return;
    }
    SetSetupWindow(window);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    SetFocus(GetDlgItem(window, ControlId(MainFormDesign, "edtHost")));

    MSG msg;
    while (!state.Gone) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT: passed on to any outer loop, and the window closes as by its close box.
            PostQuitMessage(static_cast<int>(msg.wParam));
            if (!state.Gone) {
                Form.Close();
                DestroyWindow(window);
            }
            break;
        }
        if (got < 0) break;
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (state.Font) DeleteObject(state.Font);
}

} // namespace quillo::gui::win
