#include "gui/SetupWindow.h"

#include "app/Main.h"
#include "gui/Look.h"
#include "gui/QtUi.h"
#include "platform/CodePage.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quillo::gui {

QLineEdit* TSetupWindow::AddField(const char* Name, const char* Label, const char* Caption, int Top,
                                  int LabelWidth, std::string& Value, const char* Hint) {
    auto* edit = new QLineEdit(FromCodePage(Value), this);
    edit->setObjectName(QString::fromLatin1(Name));
    edit->setGeometry(88, Top, 180, 20);
    edit->setToolTip(QString::fromUtf8(Hint));
    // Only a field the user has typed into is taken back, so the bytes of a value that the
    // toolkit cannot show exactly are kept as they were read.
    QObject::connect(edit, &QLineEdit::textEdited,
                     [&Value](const QString& Text) { Value = ToCodePage(Text); });
    // Made after its field, but placed before it: labels take no focus, so the tab order holds.
    AddLabel(this, Label, Caption, QRect(8, Top + 4, LabelWidth, 12), Qt::AlignLeft, edit);
    return edit;
}

TSetupWindow::TSetupWindow(TfrmMain& Form, TQtUi& Ui) : form_(Form), ui_(Ui) {
    // What was typed stays on the screen when it cannot be saved.
    Form.KeepOpenOnFailedSave = true;
    setObjectName(QStringLiteral("frmMain"));
    // A title bar with the system menu and the minimise button; no maximise button, and the
    // fixed size means no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    SetUpWindow(*this, QStringLiteral("Quillo"), ClientWidth, ClientHeight);
    // Boxes shown while it lives belong to it.
    Ui.SetMainWindow(this);

    // Created in tab order, so the focus chain is the tab order.
    QLineEdit* edtHost =
        AddField("edtHost", "Label1", "SMTPホスト(&S)", 8, 75, Form.edtHost.Text, "ﾒｰﾙｻｰﾊﾞのｱﾄﾞﾚｽ");
    QLineEdit* edtUser =
        AddField("edtUser", "Label2", "ﾕｰｻﾞ名(&U)", 32, 55, Form.edtUser.Text, "ﾒｰﾙｻｰﾊﾞのｱｶｳﾝﾄ名");
    QLineEdit* edtAddress = AddField("edtAddress", "Label4", "ﾒｰﾙｱﾄﾞﾚｽ(&M)", 56, 70,
                                     Form.edtAddress.Text, "自分のﾒｰﾙｱﾄﾞﾚｽ");
    QLineEdit* edtName =
        AddField("edtName", "Label3", "氏名(&N)", 80, 40, Form.edtName.Text, "自分の名前");
    QLineEdit* edtBcc =
        AddField("edtBcc", "Label5", "BCC宛(&B)", 104, 52, Form.edtBcc.Text, "送信ﾛｸﾞ保管先");

    auto* chkErrWarn = new QCheckBox(QString::fromUtf8("ｴﾗｰﾀﾞｲｱﾛｸﾞを表示しない"), this);
    chkErrWarn->setObjectName(QStringLiteral("chkErrWarn"));
    chkErrWarn->setGeometry(8, 132, 189, 17);
    chkErrWarn->setChecked(Form.chkErrWarn.Checked);
    QObject::connect(chkErrWarn, &QCheckBox::toggled,
                     [&Form](bool Checked) { Form.chkErrWarn.Checked = Checked; });

    btnClose_ = new QPushButton(QString::fromUtf8("閉じる"), this);
    btnClose_->setObjectName(QStringLiteral("btnClose"));
    btnClose_->setGeometry(275, 8, 65, 25);
    btnClose_->setDefault(true);
    QObject::connect(btnClose_, &QPushButton::clicked, [this] {
        ui_.Handle([this] { form_.btnCloseClick(&form_); });
        if (form_.Closed())
            close();
        else
            ReportFailedSave();
    });

    auto* bevel = new TBevel(TBevel::bsBox, this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setGeometry(282, 58, 50, 57);

    auto* image = new TImage(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(290, 64, 32, 32);
    image->setToolTip(QStringLiteral("about/help"));
    image->OnClick = [this] { ui_.Handle([this] { form_.Image1Click(&form_); }); };

    AddLabel(this, "Label6", "help", QRect(297, 98, 21, 12));

    // The hidden line buffer of the send run: never shown, never reached by Tab.
    auto* memo = new QPlainTextEdit(this);
    memo->setObjectName(QStringLiteral("Memo1"));
    memo->setGeometry(12, 172, 297, 213);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setFocusPolicy(Qt::NoFocus);
    memo->hide();

    QWidget* order[] = {edtHost, edtUser, edtAddress, edtName, edtBcc, chkErrWarn, btnClose_};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    edtHost->setFocus();
}

TSetupWindow::~TSetupWindow() {
    ui_.SetMainWindow(nullptr);
}

void TSetupWindow::closeEvent(QCloseEvent* Event) {
    // The close box and Alt+F4 close the window as the button does.
    if (!form_.Closed()) ui_.Handle([this] { form_.Close(); });
    if (!form_.Closed()) {
        Event->ignore();
        ReportFailedSave();
        return;
    }
    Event->accept();
    if (OnClosed) OnClosed();
}

void TSetupWindow::ReportFailedSave() {
    if (form_.SettingsSaved != TSettingsSave::Failed) return;
    ui_.ErrorBox(FromUtf8("設定を保存できません: ") + form_.IniPath() + " (" +
                 form_.SettingsSaveError +
                 ")\n\nThe window stays open, so nothing typed is lost. Close it again to "
                 "leave without saving.");
}

void TSetupWindow::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The default button: Enter in any field presses it.
        btnClose_->click();
        return;
    default:
        QWidget::keyPressEvent(Event);
    }
}

} // namespace quillo::gui
