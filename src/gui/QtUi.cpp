#include "gui/QtUi.h"

#include "app/About.h"
#include "app/Main.h"
#include "gui/AboutDialog.h"
#include "gui/Look.h"
#include "gui/SetupWindow.h"
#include "platform/Exceptions.h"
#include "platform/Pump.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>

namespace quillo::gui {

TQtUi::TQtUi() {
    // The setup session ends when its window closes, not when the last window does.
    QApplication::setQuitOnLastWindowClosed(false);
    // Network waits keep the windows alive.
    SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
}

TQtUi::~TQtUi() {
    SetProcessMessagesHook(nullptr);
}

QWidget& TQtUi::BoxOwner() {
    if (dialog_) return *dialog_;
    if (setup_) return *setup_;
    if (!hiddenMain_) {
        // Where the main window would sit, so that a box centres on the screen.
        hiddenMain_ = std::make_unique<QWidget>();
        SetUpWindow(*hiddenMain_, MainFormDesign);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r = hiddenMain_->geometry();
            r.moveCenter(screen->availableGeometry().center());
            hiddenMain_->move(r.topLeft());
        }
    }
    return *hiddenMain_;
}

// Only Exception and std::exception are caught and shown; any other exception passes on to the
// caller.
void TQtUi::Handle(const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const Exception& e) {
        ShowException(e.Message());
    } catch (const std::exception& e) {
        ShowException(e.what());
    }
}

void TQtUi::MessageBox(const std::string& Text, const std::string& Caption, TMsgIcon Icon) {
    // Critical also covers any value the switch does not name.
    QMessageBox::Icon icon = QMessageBox::Critical;
    switch (Icon) {
    case TMsgIcon::Error:
        icon = QMessageBox::Critical;
        break;
    case TMsgIcon::Warning:
        icon = QMessageBox::Warning;
        break;
    case TMsgIcon::Information:
        icon = QMessageBox::Information;
        break;
    }
    QMessageBox box(icon, FromCodePage(Caption), FromCodePage(Text), QMessageBox::Ok, &BoxOwner());
    // ApplicationModal blocks input to every window of the program, not only the owner.
    box.setWindowModality(Qt::ApplicationModal);
    // A server's reply such as "550 <to@example.com>..." is text, not markup.
    box.setTextFormat(Qt::PlainText);
    ExecBox(box);
}

void TQtUi::ErrorBox(const std::string& Text) {
    MessageBox(Text, "quillo", TMsgIcon::Error);
}

void TQtUi::Beep() {
    QApplication::beep();
}

// The flag skips the loop when the window already closed while it was being shown or during
// OnSetupShown, because loop.quit() ran before the loop started.
void TQtUi::RunSetup(TfrmMain& Form) {
    TSetupWindow window(Form, *this);
    QEventLoop loop;
    bool closed = false;
    window.OnClosed = [&] {
        closed = true;
        loop.quit();
    };
    window.show();
    if (OnSetupShown) OnSetupShown(window);
    if (!closed) loop.exec();
}

// The previous dialog_ is saved and restored, so an About dialog opened from within another leaves
// ownership as it found it. The dialog's parent is the setup window when one exists; otherwise it
// has none.
void TQtUi::ShowAbout(TfrmAbout& Form) {
    QWidget* owner = setup_ ? setup_.data() : nullptr;
    TAboutDialog dialog(Form, *this, owner);
    const QPointer<QWidget> outer = dialog_;
    dialog_ = &dialog;
    ExecDialog(dialog);
    dialog_ = outer;
}

} // namespace quillo::gui
