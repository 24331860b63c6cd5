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

QLineEdit* TSetupWindow::AddField(const char* Name, std::string& Value) {
    const TControlDesign& field = MainFormDesign[Name];
    auto* edit = new QLineEdit(FromCodePage(Value), this);
    edit->setObjectName(QString::fromLatin1(Name));
    edit->setGeometry(Geometry(field));
    edit->setToolTip(QString::fromUtf8(field.Hint));
    // Only a field the user has typed into is taken back, so the bytes of a value that the
    // toolkit cannot show exactly are kept as they were read.
    QObject::connect(edit, &QLineEdit::textEdited,
                     [&Value](const QString& Text) { Value = ToCodePage(Text); });
    // Made after its field, but placed before it: labels take no focus, so the tab order holds.
    AddLabel(this, *MainFormDesign.LabelOf(Name), edit);
    return edit;
}

TSetupWindow::TSetupWindow(TfrmMain& Form, TQtUi& Ui) : form_(Form), ui_(Ui) {
    // What was typed stays on the screen when it cannot be saved.
    Form.KeepOpenOnFailedSave = true;
    // A title bar with the system menu and the minimise button; no maximise button, and the
    // fixed size means no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    SetUpWindow(*this, MainFormDesign);
    // Boxes shown while it lives belong to it.
    Ui.SetMainWindow(this);

    // Created in tab order, so the focus chain is the tab order.
    QLineEdit* edtHost = AddField("edtHost", Form.edtHost.Text);
    QLineEdit* edtUser = AddField("edtUser", Form.edtUser.Text);
    QLineEdit* edtAddress = AddField("edtAddress", Form.edtAddress.Text);
    QLineEdit* edtName = AddField("edtName", Form.edtName.Text);
    QLineEdit* edtBcc = AddField("edtBcc", Form.edtBcc.Text);

    const TControlDesign& check = MainFormDesign["chkErrWarn"];
    auto* chkErrWarn = new QCheckBox(QString::fromUtf8(check.Caption), this);
    chkErrWarn->setObjectName(QStringLiteral("chkErrWarn"));
    chkErrWarn->setGeometry(Geometry(check));
    chkErrWarn->setChecked(Form.chkErrWarn.Checked);
    QObject::connect(chkErrWarn, &QCheckBox::toggled,
                     [&Form](bool Checked) { Form.chkErrWarn.Checked = Checked; });

    const TControlDesign& closeButton = MainFormDesign["btnClose"];
    btnClose_ = new QPushButton(QString::fromUtf8(closeButton.Caption), this);
    btnClose_->setObjectName(QStringLiteral("btnClose"));
    btnClose_->setGeometry(Geometry(closeButton));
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
    bevel->setGeometry(Geometry(MainFormDesign["Bevel1"]));

    auto* image = new TImage(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(Geometry(MainFormDesign["Image1"]));
    image->setToolTip(QString::fromUtf8(MainFormDesign["Image1"].Hint));
    image->OnClick = [this] { ui_.Handle([this] { form_.Image1Click(&form_); }); };

    AddLabel(this, MainFormDesign["Label6"]);

    // The hidden line buffer of the send run: never shown, never reached by Tab.
    auto* memo = new QPlainTextEdit(this);
    memo->setObjectName(QStringLiteral("Memo1"));
    memo->setGeometry(Geometry(MainFormDesign["Memo1"]));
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
