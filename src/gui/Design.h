// The two windows as designed: each control's kind, place and size (pixels at 96 dots per
// inch, in the client area), caption, hint and tab order. The Qt window and the native Windows
// window are both built from these tables. Texts are UTF-8.
#pragma once

#include <span>
#include <string_view>

namespace quillo::gui {

enum class TControlKind { Label, Edit, CheckBox, Button, Bevel, Rule, Image, Memo };

struct TControlDesign {
    const char* Name;
    TControlKind Kind;
    int Left, Top, Width, Height;
    // The caption or the text; "&" in a label's caption marks its access key. Null: none.
    const char* Caption;
    const char* Hint; // the tooltip, or null
    // Position in the Tab key's order; -1 takes no focus (labels, pictures, frames).
    int TabOrder;
    // A label's field: the label's access key moves the focus there.
    const char* FocusControl = nullptr;
    bool Centred = false;  // a label's text centred in its width
    bool Default = false;  // the button Enter presses
    bool Hidden = false;   // never shown, never reached by Tab
    bool ReadOnly = false; // a memo that shows a text
};

struct TFormDesign {
    const char* Name;
    const char* Caption;
    int ClientWidth, ClientHeight;
    std::span<const TControlDesign> Controls;

    // The control of that name; a name not in the table is a programming error and throws.
    const TControlDesign& operator[](std::string_view Control) const;
    // The label whose access key moves the focus to Control, or null.
    const TControlDesign* LabelOf(std::string_view Control) const;
};

// The setup window (the main window) and the About dialog.
extern const TFormDesign MainFormDesign;
extern const TFormDesign AboutFormDesign;

// The five usage lines of the About dialog's memo, joined by "\n".
extern const char* const UsageText;

// The face of both windows, 12 pixels high, and the faces tried when it is missing, in order:
// the same face under its English name, then look-alikes.
inline constexpr const char* FontFaces[] = {"ＭＳ Ｐゴシック", "MS PGothic", "IPAPGothic",
                                            "Noto Sans CJK JP"};
inline constexpr int FontPixels = 12;

} // namespace quillo::gui
