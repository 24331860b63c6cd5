/*
 * Builds the about dialog from AboutFormDesign and ties it to a TfrmAbout: the port field writes
 * each user edit back into the form, and the OK button runs the form's own click handler through
 * the UI's Handle wrapper, closing the dialog only once the form reports itself closed. Escape is
 * swallowed, and each show re-centres the dialog.
 */
#include "gui/AboutDialog.h"

#include "app/About.h"
#include "gui/Look.h"
#include "gui/QtUi.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace quillo::gui {

// Form and Ui are kept by reference and used later by the button and edit handlers, so both must
// outlive the dialog.
TAboutDialog::TAboutDialog(TfrmAbout& Form, TQtUi& Ui, QWidget* Owner)
    : QDialog(Owner), form_(Form), ui_(Ui) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const TFormDesign& d = AboutFormDesign;
    SetUpWindow(*this, d);

    AddLabel(this, d["Label1"]);
    auto* bevel = new TBevel(TBevel::bsTopLine, this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setGeometry(Geometry(d["Bevel1"]));
    // The picture does nothing when clicked here.
    auto* image = new TImage(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(Geometry(d["Image1"]));
    image->setToolTip(QString::fromUtf8(d["Image1"].Hint));
    AddLabel(this, d["Label2"]);
    AddLabel(this, d["Label3"]);

    auto* memo = new QPlainTextEdit(QString::fromUtf8(d["Memo1"].Caption), this);
    memo->setObjectName(QStringLiteral("Memo1"));
    memo->setGeometry(Geometry(d["Memo1"]));
    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setFocusPolicy(Qt::StrongFocus);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    AddLabel(this, d["Label4"]);

    auto* edtPort = new QLineEdit(FromCodePage(Form.edtPort.Text), this);
    edtPort->setObjectName(QStringLiteral("edtPort"));
    edtPort->setGeometry(Geometry(d["edtPort"]));
    edtPort->setToolTip(QString::fromUtf8(d["edtPort"].Hint));
    // textEdited fires only for user edits, not for setText, so the form's text always matches
    // what the user typed, converted to its code page, before btnOKClick reads it.
    QObject::connect(edtPort, &QLineEdit::textEdited,
                     [&Form](const QString& Text) { Form.edtPort.Text = ToCodePage(Text); });

    auto* btnOK = new QPushButton(QString::fromUtf8(d["btnOK"].Caption), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(Geometry(d["btnOK"]));
    btnOK->setDefault(true);
    QObject::connect(btnOK, &QPushButton::clicked, [this] {
        // A text that is not a number shows the error box; the dialog stays open.
        ui_.Handle([this] { form_.btnOKClick(&form_); });
        // The dialog is accepted only after the form marks itself closed; if the click handler
        // leaves the form open, the dialog stays open too.
        if (form_.Closed()) accept();
    });

    setTabOrder(memo, edtPort);
    setTabOrder(edtPort, btnOK);
    memo->setFocus();
}

void TAboutDialog::keyPressEvent(QKeyEvent* Event) {
    // No cancel button: Escape does not close the dialog.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TAboutDialog::showEvent(QShowEvent* Event) {
    // Centred on the screen, not on the window that opened it.
    const QScreen* screen =
        parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // frameGeometry includes the window frame, so the whole window is centred. The available
        // geometry leaves out taskbars. With no screen found, the position is left alone.
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    QDialog::showEvent(Event);
}

} // namespace quillo::gui
