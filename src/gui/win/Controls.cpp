// The controls of a window built from its design table.
#include "gui/win/WinUi.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <commctrl.h>

namespace quillo::gui::win {

// The windows compare each WM_COMMAND id with DefaultButtonId, so it has to be IDOK, the id the
// dialog manager sends when Enter is pressed.
static_assert(DefaultButtonId == IDOK);

namespace {

// A design may leave a caption or hint null; that reads as an empty text.
std::wstring WideUtf8(const char* Text) {
    return Text ? Widen(Text, CP_UTF8) : std::wstring();
}

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM Found) {
    *reinterpret_cast<bool*>(Found) = true;
    // Returning 0 stops the enumeration at the first font found, since one match is enough to set
    // the flag.
    return 0;
}

bool FaceInstalled(const std::wstring& Face) {
    LOGFONTW lf{};
    // DEFAULT_CHARSET enumerates the face in every character set it has, so a face without the
    // Japanese set still counts as installed.
    lf.lfCharSet = DEFAULT_CHARSET;
    // At most LF_FACESIZE - 1 characters are copied, and the zeroed LOGFONTW supplies the
    // terminator, so a longer name is cut short rather than overflowing.
    Face.copy(lf.lfFaceName, LF_FACESIZE - 1);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

// A label's caption as the control draws it ("&" marks the access key), measured in Font.
SIZE CaptionSize(HWND Parent, HFONT Font, const std::wstring& Caption) {
    HDC dc = GetDC(Parent);
    HGDIOBJ old = SelectObject(dc, Font);
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT only measures into r, which starts empty. Without DT_NOPREFIX an "&" is not
    // counted. The size is in device pixels at the font's scale.
    DrawTextW(dc, Caption.c_str(), static_cast<int>(Caption.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
    SelectObject(dc, old);
    ReleaseDC(Parent, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

} // namespace

int DpiOf(HWND Window) {
    // Windows 10 and later know each monitor's; older ones have one for the screen.
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    // The function is looked up at run time and only once, so the program still loads where user32
    // lacks it.
    static const auto getDpi = reinterpret_cast<TGetDpiForWindow>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (Window && getDpi) {
        const UINT dpi = getDpi(Window);
        // A result of 0 falls through to the screen's dots per inch, and a failed query falls back
        // to 96.
        if (dpi) return static_cast<int>(dpi);
    }
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

int Scale(int Pixels, int Dpi) {
    // MulDiv rounds to the nearest value: 100 design pixels at 144 dpi become 150, and at 120 dpi
    // they become 125.
    return MulDiv(Pixels, Dpi, 96);
}

HFONT CreateDesignFont(int Dpi) {
    std::wstring face;
    for (const char* f : FontFaces) {
        if (FaceInstalled(WideUtf8(f))) {
            face = WideUtf8(f);
            break;
        }
    }
    // None of them: the designed name still goes in, and the font mapper picks a face for
    // the Japanese character set.
    if (face.empty()) face = WideUtf8(FontFaces[0]);
    // A negative height asks for the character height rather than the cell height: 12 design
    // pixels at 120 dpi give -15.
    return CreateFontW(-Scale(FontPixels, Dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       VARIABLE_PITCH | FF_SWISS, face.c_str());
}

HICON ProgramIcon(int Size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                         Size, Size, LR_SHARED));
}

HWND CreateControls(HWND Parent, const TFormDesign& Design, HFONT Font, int Dpi,
                    const std::function<std::wstring(const TControlDesign&)>& Text) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND tips = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Parent,
                                nullptr, instance, nullptr);
    // If the tooltip window could not be made, the controls are still built, only without hints.
    if (tips) SendMessageW(tips, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);

    for (const TControlDesign& c : Design.Controls) {
        const wchar_t* cls = L"STATIC";
        // A hidden control is still created, without WS_VISIBLE, so its id can be found by
        // GetDlgItem.
        DWORD style = WS_CHILD | (c.Hidden ? 0 : WS_VISIBLE);
        DWORD exStyle = 0;
        std::wstring caption = WideUtf8(c.Caption);
        int w = c.Width;
        int h = c.Height;
        switch (c.Kind) {
        case TControlKind::Label:
            style |= c.Centred ? SS_CENTER : SS_LEFT;
            // A label with a hint must see the mouse to show it.
            if (c.Hint) style |= SS_NOTIFY;
            if (!c.Centred) {
                // Grows to fit its caption, as an auto-sized label does: a look-alike face
                // runs a few pixels wider than the designed one.
                const SIZE need = CaptionSize(Parent, Font, caption);
                // The measured size is turned back into 96-dpi design units so that Scale below
                // restores it. For example, 60 pixels at 120 dpi become 48 units, which scale back
                // to 60.
                w = std::max(w, MulDiv(need.cx, 96, Dpi));
                h = std::max(h, MulDiv(need.cy, 96, Dpi));
            }
            break;
        case TControlKind::Edit:
            cls = L"EDIT";
            style |= WS_TABSTOP | ES_AUTOHSCROLL;
            exStyle = WS_EX_CLIENTEDGE;
            caption = Text(c);
            break;
        case TControlKind::CheckBox:
            cls = L"BUTTON";
            style |= WS_TABSTOP | BS_AUTOCHECKBOX;
            break;
        case TControlKind::Button:
            cls = L"BUTTON";
            style |= WS_TABSTOP | (c.Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            break;
        case TControlKind::Memo:
            cls = L"EDIT";
            style |= ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL;
            if (c.ReadOnly) style |= ES_READONLY;
            // A hidden memo is kept out of the Tab order.
            if (!c.Hidden) style |= WS_TABSTOP;
            exStyle = WS_EX_CLIENTEDGE;
            caption = Text(c);
            break;
        case TControlKind::Image:
            // Clicks reach the window as STN_CLICKED.
            style |= SS_ICON | SS_NOTIFY | SS_REALSIZEIMAGE;
            break;
        case TControlKind::Bevel:
        case TControlKind::Rule:
            // Drawn by the window itself (PaintFrames), under the picture it frames.
            continue;
        }
        HWND control = CreateWindowExW(
            exStyle, cls, caption.c_str(), style, Scale(c.Left, Dpi), Scale(c.Top, Dpi),
            Scale(w, Dpi), Scale(h, Dpi), Parent,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(Design, c))), instance, nullptr);
        // A control that cannot be created is skipped and the rest of the table is still built.
        if (!control) continue;
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
        if (c.Kind == TControlKind::Image)
            SendMessageW(control, STM_SETICON,
                         reinterpret_cast<WPARAM>(ProgramIcon(Scale(c.Width, Dpi))), 0);
        if (tips && c.Hint) {
            TTTOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            // TTF_IDISHWND makes uId the control's handle, and TTF_SUBCLASS lets the tooltip watch
            // that control's mouse messages itself.
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = Parent;
            tool.uId = reinterpret_cast<UINT_PTR>(control);
            std::wstring hint = WideUtf8(c.Hint);
            tool.lpszText = hint.data();
            SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    return tips;
}

void DestroyControls(HWND Parent, HWND Tips) {
    if (Tips) DestroyWindow(Tips);
    // GW_CHILD is asked again on each pass, because destroying a child removes it from the list.
    // The tooltip window is a popup rather than a child, so it is destroyed separately above.
    while (HWND child = GetWindow(Parent, GW_CHILD))
        DestroyWindow(child);
}

void MoveForDpi(HWND Window, const TFormDesign& Design, int Dpi, const RECT& Suggested) {
    // Only the top left corner of Suggested is used; the size comes from the design so that the
    // client area stays exact.
    SetWindowPos(Window, nullptr, Suggested.left, Suggested.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SizeToClient(Window, Design, Dpi);
    InvalidateRect(Window, nullptr, TRUE);
}

void PaintFrames(HWND, HDC Dc, const TFormDesign& Design, int Dpi) {
    for (const TControlDesign& c : Design.Controls) {
        RECT r{Scale(c.Left, Dpi), Scale(c.Top, Dpi), Scale(c.Left + c.Width, Dpi),
               Scale(c.Top + c.Height, Dpi)};
        // Lowered: the shadow on the top and left edges, the highlight on the bottom and right.
        if (c.Kind == TControlKind::Bevel) DrawEdge(Dc, &r, BDR_SUNKENOUTER, BF_RECT);
        if (c.Kind == TControlKind::Rule) {
            RECT line = r;
            // A rule is a 2-pixel etched line along the top of its rectangle; its height in the
            // design is not used.
            line.bottom = line.top + 2;
            DrawEdge(Dc, &line, EDGE_ETCHED, BF_TOP);
        }
    }
}

void SizeToClient(HWND Window, const TFormDesign& Design, int Dpi) {
    RECT r{0, 0, Scale(Design.ClientWidth, Dpi), Scale(Design.ClientHeight, Dpi)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_EXSTYLE));
    // Grows the client rectangle by the caption and borders that this style gives (FALSE: no
    // menu), so the window's outer size holds exactly the design's client area.
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    SetWindowPos(Window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string ControlText(HWND Control) {
    const int length = GetWindowTextLengthW(Control);
    // One extra character leaves room for the terminator that GetWindowTextW writes.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(Control, text.data(), length + 1);
    // The buffer is cut to what was actually copied, which may be shorter than the length asked
    // for earlier; a failure gives 0 and so an empty text.
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return Narrow(text);
}

} // namespace quillo::gui::win
