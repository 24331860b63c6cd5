// The window toolkit's Ui: the setup window, the About dialog, the message and error boxes
// and the beep, with Qt 6 Widgets. It needs a QApplication; the module makes one.
#pragma once

#include "app/Ui.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace quillo::gui {

class TSetupWindow;

class TQtUi : public Ui {
public:
    TQtUi();
    ~TQtUi() override;

    void MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon Icon) override;
    void ErrorBox(const std::string& Text) override;
    void Beep() override;
    void RunSetup(TfrmMain& Form) override;
    void ShowAbout(TfrmAbout& Form) override;

    // How a box and the About dialog are run: modally, until closed. A test replaces them to
    // look at the box or to drive the dialog without a nested event loop.
    std::function<void(QMessageBox&)> ExecBox = [](QMessageBox& Box) { Box.exec(); };
    std::function<void(QDialog&)> ExecDialog = [](QDialog& Dialog) { Dialog.exec(); };
    // Called with the setup window once it is shown, before RunSetup waits for it to close.
    std::function<void(QWidget&)> OnSetupShown;

    // What owns a box now: the open dialog, else the setup window, else a hidden stand-in
    // for the main window that is never shown.
    QWidget& BoxOwner();
    // The setup window says here that it is the main window (null: no longer).
    void SetMainWindow(QWidget* Window) { setup_ = Window; }

    // Runs a handler of the program: an exception that leaves it is shown in the error box,
    // as the toolkit's event handling would.
    void Handle(const std::function<void()>& Handler);

private:
    std::unique_ptr<QWidget> hiddenMain_;
    QPointer<QWidget> setup_;
    QPointer<QWidget> dialog_;
};

} // namespace quillo::gui
