// The About dialog's behaviour: it shows the main window's SMTP port and stores a new one.
// A window toolkit binds its port field to edtPort and calls the handlers; each opening makes
// a fresh dialog.
#pragma once

#include "app/Main.h"

namespace quillo {

class TfrmAbout : public TComponent {
public:
    // FormCreate runs here: edtPort gets the decimal text of Main's client port.
    explicit TfrmAbout(TfrmMain& Main);

    TEdit edtPort;

    void FormCreate(TObject* Sender);
    // Converts edtPort with the platform's integer rules, stores the value in Main's client
    // port and closes the dialog. A text that is not an integer raises EConvertError before
    // anything changes, and the dialog stays open.
    void btnOKClick(TObject* Sender);

    void Close() { closed_ = true; }
    bool Closed() const { return closed_; }

    TfrmMain& Main;

private:
    bool closed_ = false;
};

} // namespace quillo
