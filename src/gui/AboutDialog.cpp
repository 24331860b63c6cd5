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

namespace {

// Five lines; the blanks and double quotes are part of them.
constexpr const char* Usage = "quillo.exe 送信先 \"表題\" \"本文\"  [添付ﾌｧｲﾙ名]\n"
                              "quillo.exe 送信先 \"表題\" \"-f=ﾌｧｲﾙ名\" [添付ﾌｧｲﾙ名]\n"
                              "\n"
                              "空白を含む表題、本文、ﾌｧｲﾙ名は \"\"で 囲んで下さい。\n"
                              "[添付ﾌｧｲﾙ名]は省略できます。";

constexpr const char* PortHint = "通常変更する必要はありません";

} // namespace

TAboutDialog::TAboutDialog(TfrmAbout& Form, TQtUi& Ui, QWidget* Owner)
    : QDialog(Owner), form_(Form), ui_(Ui) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetUpWindow(*this, QString::fromUtf8("Quillo について"), ClientWidth, ClientHeight);

    AddLabel(this, "Label1", "Quillo  V1.05", QRect(16, 6, 285, 13), Qt::AlignHCenter);
    auto* bevel = new TBevel(TBevel::bsTopLine, this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setGeometry(3, 20, 306, 9);
    // The picture does nothing when clicked here.
    auto* image = new TImage(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(78, 34, 32, 32);
    image->setToolTip(QStringLiteral("about/help"));
    AddLabel(this, "Label2", "Quillo 開発チーム", QRect(114, 33, 140, 12), Qt::AlignHCenter);
    AddLabel(this, "Label3", "連絡先は README へ", QRect(114, 51, 140, 12), Qt::AlignHCenter);

    auto* memo = new QPlainTextEdit(QString::fromUtf8(Usage), this);
    memo->setObjectName(QStringLiteral("Memo1"));
    memo->setGeometry(5, 74, 300, 75);
    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setFocusPolicy(Qt::StrongFocus);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QLabel* label4 = AddLabel(this, "Label4", "Port", QRect(8, 164, 33, 12), Qt::AlignLeft);
    label4->setToolTip(QString::fromUtf8(PortHint));

    auto* edtPort = new QLineEdit(FromCodePage(Form.edtPort.Text), this);
    edtPort->setObjectName(QStringLiteral("edtPort"));
    edtPort->setGeometry(44, 160, 45, 20);
    edtPort->setToolTip(QString::fromUtf8(PortHint));
    QObject::connect(edtPort, &QLineEdit::textEdited,
                     [&Form](const QString& Text) { Form.edtPort.Text = ToCodePage(Text); });

    auto* btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(247, 157, 57, 25);
    btnOK->setDefault(true);
    QObject::connect(btnOK, &QPushButton::clicked, [this] {
        // A text that is not a number shows the error box; the dialog stays open.
        ui_.Handle([this] { form_.btnOKClick(&form_); });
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
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    QDialog::showEvent(Event);
}

} // namespace quillo::gui
