/*
 * Fills the About dialog's port field from the main window's SMTP client and, on OK, writes the
 * edited port back.
 */
#include "app/About.h"

#include "platform/StrToInt.h"

#include <string>

namespace quillo {

TfrmAbout::TfrmAbout(TfrmMain& AMain) : TComponent(&AMain), Main(AMain) {
    FormCreate(this);
}

void TfrmAbout::FormCreate(TObject*) {
    edtPort.Text = std::to_string(Main.NMSMTP1.Port);
}

void TfrmAbout::btnOKClick(TObject*) {
    Main.NMSMTP1.Port = StrToInt(edtPort.Text);
    Close();
}

} // namespace quillo
