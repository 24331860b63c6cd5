/*
 * Holds the designed layout of the setup window and the About dialog as constant tables, and
 * answers lookups in them. Each table is a constexpr array of TControlDesign kept private to this
 * file. It is reached only through a TFormDesign, which holds a span over the array. Both lookups
 * scan that span from the start, so each returns the first entry that matches.
 */
#include "gui/Design.h"

#include <stdexcept>
#include <string>

namespace quillo::gui {

namespace {

using enum TControlKind;

// In creation order: each label just before its field, and the focusable controls in their
// Tab order, which is also the order of a dialog's access keys and Tab key.
constexpr TControlDesign MainControls[] = {
    {"Label1", Label, 8, 12, 75, 12, "SMTPホスト(&S)", nullptr, -1, "edtHost"},
    {"edtHost", Edit, 88, 8, 180, 20, nullptr, "ﾒｰﾙｻｰﾊﾞのｱﾄﾞﾚｽ", 0},
    {"Label2", Label, 8, 36, 55, 12, "ﾕｰｻﾞ名(&U)", nullptr, -1, "edtUser"},
    {"edtUser", Edit, 88, 32, 180, 20, nullptr, "ﾒｰﾙｻｰﾊﾞのｱｶｳﾝﾄ名", 1},
    {"Label4", Label, 8, 60, 70, 12, "ﾒｰﾙｱﾄﾞﾚｽ(&M)", nullptr, -1, "edtAddress"},
    {"edtAddress", Edit, 88, 56, 180, 20, nullptr, "自分のﾒｰﾙｱﾄﾞﾚｽ", 2},
    {"Label3", Label, 8, 84, 40, 12, "氏名(&N)", nullptr, -1, "edtName"},
    {"edtName", Edit, 88, 80, 180, 20, nullptr, "自分の名前", 3},
    {"Label5", Label, 8, 108, 52, 12, "BCC宛(&B)", nullptr, -1, "edtBcc"},
    {"edtBcc", Edit, 88, 104, 180, 20, nullptr, "送信ﾛｸﾞ保管先", 4},
    {"chkErrWarn", CheckBox, 8, 132, 189, 17, "ｴﾗｰﾀﾞｲｱﾛｸﾞを表示しない", nullptr, 5},
    {"btnClose", Button, 275, 8, 65, 25, "閉じる", nullptr, 6, nullptr, false, true},
    {"Bevel1", Bevel, 282, 58, 50, 57, nullptr, nullptr, -1},
    {"Image1", Image, 290, 64, 32, 32, nullptr, "about/help", -1},
    {"Label6", Label, 297, 98, 21, 12, "help", nullptr, -1},
    {"Memo1", Memo, 12, 172, 297, 213, nullptr, nullptr, 7, nullptr, false, false, true},
};

// Label4 and edtPort both use this one text, so the label and its field show the same tooltip.
constexpr const char* PortHint = "通常変更する必要はありません";

// Five lines; the blanks and double quotes are part of them.
constexpr const char* Usage = "quillo.exe 送信先 \"表題\" \"本文\"  [添付ﾌｧｲﾙ名]\n"
                              "quillo.exe 送信先 \"表題\" \"-f=ﾌｧｲﾙ名\" [添付ﾌｧｲﾙ名]\n"
                              "\n"
                              "空白を含む表題、本文、ﾌｧｲﾙ名は \"\"で 囲んで下さい。\n"
                              "[添付ﾌｧｲﾙ名]は省略できます。";

// Label1 to Label3 are centred, so their text sits in the middle of the given width. Memo1 is
// read-only, holds the usage text and takes the first tab stop (0). btnOK is the default button,
// the one Enter presses.
constexpr TControlDesign AboutControls[] = {
    {"Label1", Label, 16, 6, 285, 13, "Quillo  V1.05", nullptr, -1, nullptr, true},
    {"Bevel1", Rule, 3, 20, 306, 9, nullptr, nullptr, -1},
    {"Image1", Image, 78, 34, 32, 32, nullptr, "about/help", -1},
    {"Label2", Label, 114, 33, 140, 12, "Quillo 開発チーム", nullptr, -1, nullptr, true},
    {"Label3", Label, 114, 51, 140, 12, "連絡先は README へ", nullptr, -1, nullptr, true},
    {"Memo1", Memo, 5, 74, 300, 75, Usage, nullptr, 0, nullptr, false, false, false, true},
    {"Label4", Label, 8, 164, 33, 12, "Port", PortHint, -1},
    {"edtPort", Edit, 44, 160, 45, 20, nullptr, PortHint, 1},
    {"btnOK", Button, 247, 157, 57, 25, "OK", nullptr, 2, nullptr, false, true},
};

} // namespace

// Points at the same constant that fills the About memo, so the memo and UsageText always hold the
// same text.
const char* const UsageText = Usage;
// The span takes its length from the array, so adding a row to MainControls needs no change here.
const TFormDesign MainFormDesign{"frmMain", "Quillo", 345, 154, MainControls};
const TFormDesign AboutFormDesign{"frmAbout", "Quillo について", 312, 186, AboutControls};

// A linear scan that compares the name by its content, not by its pointer. For example,
// MainFormDesign["edtHost"] returns the second row. AboutFormDesign["edtHost"] throws logic_error
// with the message "frmAbout has no control edtHost".
const TControlDesign& TFormDesign::operator[](std::string_view Control) const {
    for (const TControlDesign& c : Controls)
        if (Control == c.Name) return c;
    throw std::logic_error(std::string(Name) + " has no control " + std::string(Control));
}

// Rows with a null FocusControl are skipped. LabelOf("edtBcc") returns Label5, and
// LabelOf("chkErrWarn") returns null. No row of AboutControls names a field, so on that form the
// result is always null.
const TControlDesign* TFormDesign::LabelOf(std::string_view Control) const {
    for (const TControlDesign& c : Controls)
        if (c.FocusControl && Control == c.FocusControl) return &c;
    return nullptr;
}

} // namespace quillo::gui
