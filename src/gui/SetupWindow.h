// The setup window: the main window when no mail is sent. Its fields are bound both ways to
// the main window's edtHost ... chkErrWarn; closing it in any way goes through TfrmMain::Close,
// which saves the settings.
#pragma once

#include <QWidget>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quillo {
class TfrmMain;
}

namespace quillo::gui {

class TQtUi;

class TSetupWindow : public QWidget {
public:
    TSetupWindow(TfrmMain& Form, TQtUi& Ui);
    ~TSetupWindow() override;

    // Runs once the window has closed.
    std::function<void()> OnClosed;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    QLineEdit* AddField(const char* Name, std::string& Value);

    // A close that could not save the settings: the box says why, and the window stays.
    void ReportFailedSave();

    TfrmMain& form_;
    TQtUi& ui_;
    QPushButton* btnClose_ = nullptr;
};

} // namespace quillo::gui
