// The About dialog: name and version, credits, the usage, and the SMTP port, bound to a
// TfrmAbout. OK goes through TfrmAbout::btnOKClick; the close box leaves the port alone.
#pragma once

#include <QDialog>

namespace quillo {
class TfrmAbout;
}

namespace quillo::gui {

class TQtUi;

class TAboutDialog : public QDialog {
public:
    TAboutDialog(TfrmAbout& Form, TQtUi& Ui, QWidget* Owner);

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    TfrmAbout& form_;
    TQtUi& ui_;
};

} // namespace quillo::gui
