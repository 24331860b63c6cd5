// The setup window, the About dialog and the boxes on Qt's offscreen platform.
#include "app/About.h"
#include "app/Main.h"
#include "gui/AboutDialog.h"
#include "gui/Look.h"
#include "gui/QtUi.h"
#include "gui/SetupWindow.h"
#include "platform/CodePage.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quillo;
using namespace quillo::gui;
using quillo::test::TempDir;

namespace {

// A box as the user would have seen it.
struct TBoxSeen {
    // Copied from the QMessageBox at the moment it would have run, so tests can inspect it after
    // the box is gone.
    QString Title;
    QString Text;
    QMessageBox::Icon Icon;
    QMessageBox::StandardButtons Buttons;
    // The box's parent widget, which tests compare with the window or dialog expected to own it.
    QWidget* Owner;
    // True for any modality other than Qt::NonModal.
    bool Modal;
    Qt::TextFormat Format;
};

// The program's main window with its settings in a temporary folder, and the Qt Ui, whose
// boxes are recorded instead of waited for.
struct TFixture {
    // An empty Ini writes no settings file, so the form starts from its defaults. ExecBox is
    // replaced only after Create; from then on each box is recorded into Boxes and returns without
    // being shown.
    explicit TFixture(const std::string& Ini = "") {
        if (!Ini.empty()) home.Write("quillo.ini", Ini);
        form = std::make_unique<TfrmMain>(ui, std::vector<std::string>{}, home.Path());
        form->Create();
        ui.ExecBox = [this](QMessageBox& Box) {
            Boxes.push_back({Box.windowTitle(), Box.text(), Box.icon(), Box.standardButtons(),
                             Box.parentWidget(), Box.windowModality() != Qt::NonModal,
                             Box.textFormat()});
        };
    }
    // Reads back the settings file as the form last saved it.
    std::string Ini() const { return home.Read("quillo.ini"); }

    // Declared first, so the temporary folder outlives the Ui and the form, which are destroyed
    // before it.
    TempDir home;
    TQtUi ui;
    std::unique_ptr<TfrmMain> form;
    std::vector<TBoxSeen> Boxes;
};

// A missing control stops the whole run through qFatal instead of failing one check, since every
// later step would use the pointer.
template <class T = QWidget> T* Find(QWidget& Window, const char* Name) {
    T* w = Window.findChild<T*>(QString::fromLatin1(Name));
    if (!w) qFatal("no control %s", Name);
    return w;
}

// Gives the shown text of labels, line edits, buttons and plain-text memos, and an empty string
// for any other widget.
QString TextOf(QWidget* W) {
    if (auto* l = qobject_cast<QLabel*>(W)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(W)) return e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(W)) return b->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(W)) return m->toPlainText();
    return {};
}

struct TControl {
    const char* Name;
    int Left, Top, Width, Height;
    const char* Text; // null: not checked here
    // Hint is always compared, so an empty string means the control must have no tool tip.
    const char* Hint;
    // CheckControls checks only the sign; TabWalk checks the order itself.
    int TabOrder; // -1: takes no focus
    bool Visible = true;
};

// A label grows to fit its text; everything else has exactly its place.
void CheckControls(QWidget& Window, const std::vector<TControl>& Table) {
    for (const TControl& c : Table) {
        QWidget* w = Find(Window, c.Name);
        const QRect g = w->geometry();
        const QString where = QString::fromLatin1(c.Name);
        QVERIFY2(g.left() == c.Left && g.top() == c.Top, qPrintable(where));
        // Labels other than TImage may be wider or taller than the table says, as long as they are
        // not narrower than their size hint. Every other control must match its width and height
        // exactly.
        if (qobject_cast<QLabel*>(w) && !dynamic_cast<TImage*>(w)) {
            QVERIFY2(g.width() >= c.Width && g.height() >= c.Height, qPrintable(where));
            QVERIFY2(g.width() >= w->sizeHint().width(), qPrintable(where + " cuts its text"));
        } else {
            QVERIFY2(g.width() == c.Width && g.height() == c.Height, qPrintable(where));
        }
        if (c.Text) QCOMPARE(TextOf(w), QString::fromUtf8(c.Text));
        QCOMPARE(w->toolTip(), QString::fromUtf8(c.Hint));
        QCOMPARE(w->isVisible(), c.Visible);
        // For a visible control, taking focus must agree with a non-negative TabOrder. For a
        // hidden one both sides are false, so only its visibility is checked.
        QCOMPARE(w->focusPolicy() != Qt::NoFocus && c.Visible, c.TabOrder >= 0 && c.Visible);
    }
}

// The names of the controls that Tab visits from the first, in order.
QStringList TabWalk(QWidget& Window, QWidget* First, int Steps) {
    // Records the focus widget and then presses Tab, Steps times. Asking for one step more than
    // there are controls shows the walk wrapping back to the first.
    First->setFocus();
    QStringList names;
    for (int i = 0; i < Steps; ++i) {
        names << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    Q_UNUSED(Window);
    return names;
}

void ShowAndActivate(QWidget& W) {
    W.show();
    W.activateWindow();
    // Waits until the platform reports the window active, so that focus changes and key events
    // reach it.
    QVERIFY(QTest::qWaitForWindowActive(&W));
}

// Left, top, width and height in pixels. Memo1 has a tab order yet must be hidden, so Tab never
// reaches it.
const std::vector<TControl> SetupTable = {
    {"Label1", 8, 12, 75, 12, "SMTPホスト(&S)", "", -1},
    {"edtHost", 88, 8, 180, 20, nullptr, "ﾒｰﾙｻｰﾊﾞのｱﾄﾞﾚｽ", 0},
    {"Label2", 8, 36, 55, 12, "ﾕｰｻﾞ名(&U)", "", -1},
    {"edtUser", 88, 32, 180, 20, nullptr, "ﾒｰﾙｻｰﾊﾞのｱｶｳﾝﾄ名", 1},
    {"Label4", 8, 60, 70, 12, "ﾒｰﾙｱﾄﾞﾚｽ(&M)", "", -1},
    {"edtAddress", 88, 56, 180, 20, nullptr, "自分のﾒｰﾙｱﾄﾞﾚｽ", 2},
    {"Label3", 8, 84, 40, 12, "氏名(&N)", "", -1},
    {"edtName", 88, 80, 180, 20, nullptr, "自分の名前", 3},
    {"Label5", 8, 108, 52, 12, "BCC宛(&B)", "", -1},
    {"edtBcc", 88, 104, 180, 20, nullptr, "送信ﾛｸﾞ保管先", 4},
    {"chkErrWarn", 8, 132, 189, 17, "ｴﾗｰﾀﾞｲｱﾛｸﾞを表示しない", "", 5},
    {"btnClose", 275, 8, 65, 25, "閉じる", "", 6},
    {"Bevel1", 282, 58, 50, 57, nullptr, "", -1},
    {"Image1", 290, 64, 32, 32, nullptr, "about/help", -1},
    {"Label6", 297, 98, 21, 12, "help", "", -1},
    {"Memo1", 12, 172, 297, 213, nullptr, "", 7, false},
};

// Memo1's text is compared in full, line breaks included; Label2 and Label3 have no text check.
const std::vector<TControl> AboutTable = {
    {"Label1", 16, 6, 285, 13, "Quillo  V1.05", "", -1},
    {"Bevel1", 3, 20, 306, 9, nullptr, "", -1},
    {"Image1", 78, 34, 32, 32, nullptr, "about/help", -1},
    {"Label2", 114, 33, 140, 12, nullptr, "", -1},
    {"Label3", 114, 51, 140, 12, nullptr, "", -1},
    {"Memo1", 5, 74, 300, 75,
     "quillo.exe 送信先 \"表題\" \"本文\"  [添付ﾌｧｲﾙ名]\n"
     "quillo.exe 送信先 \"表題\" \"-f=ﾌｧｲﾙ名\" [添付ﾌｧｲﾙ名]\n"
     "\n"
     "空白を含む表題、本文、ﾌｧｲﾙ名は \"\"で 囲んで下さい。\n"
     "[添付ﾌｧｲﾙ名]は省略できます。",
     "", 0},
    {"Label4", 8, 164, 33, 12, "Port", "通常変更する必要はありません", -1},
    {"edtPort", 44, 160, 45, 20, nullptr, "通常変更する必要はありません", 1},
    {"btnOK", 247, 157, 57, 25, "OK", "", 2},
};

// A complete settings file: errdlg=1 makes the check box start checked, and port=25 is the value
// the About dialog shows.
const char* const SampleIni = "[Setup]\n"
                              "host=mail.example.com\n"
                              "user=client.example\n"
                              "address=taro@example.com\n"
                              "name=Taro\n"
                              "bcc=keep@example.com\n"
                              "errdlg=1\n"
                              "port=25\n";

} // namespace

class GuiTest : public QObject {
    Q_OBJECT

private slots:
    // Qt runs init before every test function; resetting the code page undoes the SHIFT_JIS that
    // fieldsCrossInTheCodePage sets.
    void init() { SetSystemCodePage("UTF-8"); }

    void setupWindowIsTheTable() {
        TFixture f(SampleIni);
        TSetupWindow w(*f.form, f.ui);
        ShowAndActivate(w);
        QCOMPARE(w.windowTitle(), QStringLiteral("Quillo"));
        QCOMPARE(w.size(), QSize(345, 154));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!w.windowIcon().isNull());
        CheckControls(w, SetupTable);
        QCOMPARE(Find<QLineEdit>(w, "edtHost")->text(), QStringLiteral("mail.example.com"));
        QCOMPARE(Find<QLineEdit>(w, "edtBcc")->text(), QStringLiteral("keep@example.com"));
        QVERIFY(Find<QCheckBox>(w, "chkErrWarn")->isChecked());
        QVERIFY(Find<QPushButton>(w, "btnClose")->isDefault());
        // Focus must start in edtHost without any click.
        QCOMPARE(QApplication::focusWidget(), Find(w, "edtHost"));
        // Tab goes round the seven controls and never reaches the hidden buffer.
        const QStringList order = {"edtHost", "edtUser",    "edtAddress", "edtName",
                                   "edtBcc",  "chkErrWarn", "btnClose",   "edtHost"};
        QCOMPARE(TabWalk(w, Find(w, "edtHost"), 8), order);
    }

    void aboutDialogIsTheTable() {
        TFixture f;
        TfrmAbout about(*f.form);
        TAboutDialog d(about, f.ui, nullptr);
        ShowAndActivate(d);
        QCOMPARE(d.windowTitle(), QString::fromUtf8("Quillo について"));
        QCOMPARE(d.size(), QSize(312, 186));
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(d.windowFlags() & Qt::WindowMinimizeButtonHint));
        CheckControls(d, AboutTable);
        QVERIFY(Find<QPlainTextEdit>(d, "Memo1")->isReadOnly());
        QCOMPARE(Find<QPlainTextEdit>(d, "Memo1")->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(Find<QPushButton>(d, "btnOK")->isDefault());
        QCOMPARE(Find<QLineEdit>(d, "edtPort")->text(), QStringLiteral("25"));
        const QStringList order = {"Memo1", "edtPort", "btnOK", "Memo1"};
        QCOMPARE(TabWalk(d, Find(d, "Memo1"), 4), order);
        // Centred on the screen.
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // The centre of the dialog's frame must lie within 2 pixels, as Manhattan length, of the
        // centre of the primary screen's available area.
        QVERIFY((d.frameGeometry().center() - centre).manhattanLength() <= 2);
    }

    void textsUseAJapaneseFontAt12Pixels() {
        TFixture f;
        TSetupWindow w(*f.form, f.ui);
        TfrmAbout about(*f.form);
        TAboutDialog d(about, f.ui, nullptr);
        for (QWidget* window : {static_cast<QWidget*>(&w), static_cast<QWidget*>(&d)}) {
            // Both windows use a 12-pixel font with the family list that QuilloFontFamilies gives.
            QCOMPARE(window->font().pixelSize(), 12);
            QCOMPARE(window->font().families(), QuilloFontFamilies());
            // Whatever face is taken, it has every character of every caption: no boxes.
            for (QWidget* c : window->findChildren<QWidget*>()) {
                const QFontMetrics fm(c->font());
                const QString text = TextOf(c) + c->toolTip();
                for (char32_t ch : text.toUcs4()) {
                    // Newlines in memo text are not glyphs, so they are skipped.
                    if (ch == '\n') continue;
                    QVERIFY2(fm.inFontUcs4(ch),
                             qPrintable(c->objectName() + " " + QString::fromUcs4(&ch, 1)));
                }
            }
        }
        // On a system with the look-alike installed, that is what is used.
        if (QFontDatabase::families().contains(QStringLiteral("IPAPGothic")))
            QCOMPARE(QFontInfo(w.font()).family(), QStringLiteral("IPAPGothic"));
    }

    void accessKeysFocusTheirFields() {
        TFixture f;
        TSetupWindow w(*f.form, f.ui);
        ShowAndActivate(w);
        const std::pair<Qt::Key, const char*> keys[] = {{Qt::Key_S, "edtHost"},
                                                        {Qt::Key_U, "edtUser"},
                                                        {Qt::Key_M, "edtAddress"},
                                                        {Qt::Key_N, "edtName"},
                                                        {Qt::Key_B, "edtBcc"}};
        // Starting from btnClose, Alt with each label's access letter (S, U, M, N, B) must move
        // focus to the field that label names, and none of these keys may close the form.
        Find(w, "btnClose")->setFocus();
        for (const auto& [key, name] : keys) {
            QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
        }
        QVERIFY(!f.form->Closed());
    }

    void enterInAnyControlClosesAndSaves_data() {
        // key holds the control name for the five line edits, telling the test which setting to
        // expect. It is empty for the check box and the button, where nothing is typed.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        for (const char* name : {"edtHost", "edtUser", "edtAddress", "edtName", "edtBcc"})
            QTest::newRow(name) << name << name;
        QTest::newRow("chkErrWarn") << "chkErrWarn"
                                    << "";
        QTest::newRow("btnClose") << "btnClose"
                                  << "";
    }
    void enterInAnyControlClosesAndSaves() {
        QFETCH(QString, control);
        QFETCH(QString, key);
        TFixture f(SampleIni);
        TSetupWindow w(*f.form, f.ui);
        bool closed = false;
        w.OnClosed = [&] { closed = true; };
        ShowAndActivate(w);
        QWidget* c = Find(w, control.toLatin1().constData());
        c->setFocus();
        // Only line edits get new text: selectAll and then typing replaces it with "new-" followed
        // by the control name.
        if (auto* edit = qobject_cast<QLineEdit*>(c)) {
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("new-") + control);
        }
        QTest::keyClick(c, Qt::Key_Return);
        QVERIFY(f.form->Closed());
        QVERIFY(closed);
        QVERIFY(!w.isVisible());
        const QString ini = QString::fromStdString(f.Ini());
        // Every setting is written, whether edited or not.
        for (const char* k : {"host=", "user=", "address=", "name=", "bcc=", "errdlg=1", "port=25"})
            QVERIFY2(ini.contains(QString::fromLatin1(k)), k);
        if (!key.isEmpty()) {
            // mid(3) drops the edt prefix and the rest is lowercased, so edtHost gives host and
            // the test looks for host=new-edtHost. Both branches give address for edtAddress.
            const QString keyName = key.mid(3).toLower() == QStringLiteral("address")
                                        ? "address"
                                        : key.mid(3).toLower();
            QVERIFY2(ini.contains(keyName + "=new-" + control), qPrintable(ini));
        } else {
            // Nothing was typed, so the host from SampleIni is saved unchanged.
            QVERIFY(ini.contains(QStringLiteral("host=mail.example.com")));
        }
    }

    void closeBoxAndCheckBoxAreBound() {
        TFixture f(SampleIni);
        TSetupWindow w(*f.form, f.ui);
        ShowAndActivate(w);
        // SampleIni has errdlg=1, so the click unchecks the box, and closing by the close box
        // rather than Enter must still save errdlg=0.
        QTest::mouseClick(Find(w, "chkErrWarn"), Qt::LeftButton);
        QVERIFY(!f.form->chkErrWarn.Checked);
        QVERIFY(w.close());
        QVERIFY(f.form->Closed());
        QVERIFY(QString::fromStdString(f.Ini()).contains(QStringLiteral("errdlg=0")));
    }

    void aSettingsFileThatCannotBeWrittenIsReported() {
        TFixture f;
        // The folder goes away while the window is open.
        f.home.Write("gone/quillo.ini", SampleIni);
        // A second form whose settings live in a sub-folder that is removed after Create, so
        // loading succeeds but the save has nowhere to go.
        TfrmMain form(f.ui, {}, f.home / "gone");
        form.Create();
        std::filesystem::remove_all(f.home / "gone");
        QVERIFY(f.Boxes.empty());
        TSetupWindow w(form, f.ui);
        ShowAndActivate(w);
        QTest::keyClicks(Find(w, "edtHost"), QStringLiteral("x"));
        QTest::keyClick(Find(w, "edtHost"), Qt::Key_Return);
        // The first failed save keeps the window and what was typed.
        QVERIFY(!form.Closed());
        QVERIFY(w.isVisible());
        // The typed x was appended to the loaded host, and the form's field already holds it.
        QCOMPARE(form.edtHost.Text, std::string("mail.example.comx"));
        QCOMPARE(f.Boxes.size(), std::size_t{1});
        // Error boxes carry the lower-case title and must be owned by the setup window.
        QCOMPARE(f.Boxes[0].Title, QStringLiteral("quillo"));
        QVERIFY2(f.Boxes[0].Text.startsWith(QString::fromUtf8("設定を保存できません: ")),
                 qPrintable(f.Boxes[0].Text));
        QVERIFY(f.Boxes[0].Text.contains(QStringLiteral("gone/quillo.ini")));
        QCOMPARE(f.Boxes[0].Owner, &w);
        // Closing again gives up without another box.
        w.close();
        QVERIFY(form.Closed());
        QVERIFY(!w.isVisible());
        QCOMPARE(f.Boxes.size(), std::size_t{1});
    }

    void fieldsCrossInTheCodePage() {
        // The code page changes for this function only; init sets UTF-8 again before the next one.
        SetSystemCodePage("SHIFT_JIS");
        // "自分" in Shift_JIS, and a value whose last byte is a lone lead byte.
        const std::string name = "\x8E\xA9\x95\xAA";
        const std::string odd = "ab\x82";
        TFixture f("[Setup]\nname=" + name + "\nbcc=" + odd + "\n");
        TSetupWindow w(*f.form, f.ui);
        ShowAndActivate(w);
        QCOMPARE(Find<QLineEdit>(w, "edtName")->text(), QString::fromUtf8("自分"));
        auto* host = Find<QLineEdit>(w, "edtHost");
        host->setFocus();
        // Each half-width character is sent as key text with Qt::Key_unknown. The form's field
        // then holds their code-page bytes, not UTF-8.
        for (const QChar ch : QString::fromUtf8("ﾎｽﾄ"))
            QTest::sendKeyEvent(QTest::Click, host, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QCOMPARE(f.form->edtHost.Text, std::string("\xCE\xBD\xC4"));
        QTest::keyClick(host, Qt::Key_Return);
        const std::string ini = f.Ini();
        QVERIFY(ini.find("host=\xCE\xBD\xC4") != std::string::npos);
        QVERIFY(ini.find("name=" + name) != std::string::npos);
        // Not edited, so written back byte for byte even though it cannot be shown exactly.
        QVERIFY(ini.find("bcc=" + odd + "\n") != std::string::npos ||
                ini.find("bcc=" + odd + "\r") != std::string::npos);
    }

    void aboutStoresThePortAndShowsItNextTime() {
        TFixture f;
        std::vector<QString> shown;
        // ExecDialog replaces the dialog's modal run. It shows the dialog, records the port it
        // offers, types a new one and presses Return, which must accept and hide the dialog.
        f.ui.ExecDialog = [&](QDialog& d) {
            ShowAndActivate(d);
            auto* port = Find<QLineEdit>(d, "edtPort");
            shown.push_back(port->text());
            port->selectAll();
            QTest::keyClicks(port,
                             shown.size() == 1 ? QStringLiteral(" 587") : QStringLiteral("0x1D1"));
            QTest::keyClick(port, Qt::Key_Return);
            QVERIFY(!d.isVisible());
            QCOMPARE(d.result(), int(QDialog::Accepted));
        };
        TSetupWindow w(*f.form, f.ui);
        TImage* image = Find<TImage>(w, "Image1");
        // Each click on the picture opens the About dialog once; the second dialog shows 587, the
        // value stored by the first.
        QTest::mouseClick(image, Qt::LeftButton);
        QCOMPARE(f.form->NMSMTP1.Port, 587);
        QTest::mouseClick(image, Qt::LeftButton);
        QCOMPARE(f.form->NMSMTP1.Port, 465);
        QCOMPARE(shown, (std::vector<QString>{"25", "587"}));
        QVERIFY(f.Boxes.empty());
    }

    void aboutKeepsThePortOnABadTextAndOnTheCloseBox() {
        TFixture f;
        f.form->NMSMTP1.Port = 2525;
        bool ran = false;
        f.ui.ExecDialog = [&](QDialog& d) {
            ran = true;
            ShowAndActivate(d);
            auto* port = Find<QLineEdit>(d, "edtPort");
            port->selectAll();
            QTest::keyClicks(port, QStringLiteral("abc"));
            // OK with "abc" raises one error box owned by the dialog, and keeps both the dialog
            // open and the port at 2525.
            QTest::mouseClick(Find(d, "btnOK"), Qt::LeftButton);
            QCOMPARE(f.Boxes.size(), std::size_t{1});
            const TBoxSeen& box = f.Boxes[0];
            QCOMPARE(box.Title, QStringLiteral("quillo"));
            QCOMPARE(box.Text, QString::fromUtf8("'abc' は整数ではありません."));
            QCOMPARE(box.Icon, QMessageBox::Critical);
            QCOMPARE(box.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box.Owner, &d);
            QVERIFY(d.isVisible());
            QCOMPARE(f.form->NMSMTP1.Port, 2525);
            // Neither Escape nor a click on the picture closes it; the close box does.
            QTest::keyClick(port, Qt::Key_Escape);
            QTest::mouseClick(Find(d, "Image1"), Qt::LeftButton);
            QVERIFY(d.isVisible());
            // close returns true and leaves the result Rejected, so the port is not stored.
            QVERIFY(d.close());
            QCOMPARE(d.result(), int(QDialog::Rejected));
        };
        // Calls the click handler directly, with the form as sender and no setup window.
        f.form->Image1Click(f.form.get());
        QVERIFY(ran);
        QCOMPARE(f.form->NMSMTP1.Port, 2525);
        QCOMPARE(f.Boxes.size(), std::size_t{1});
    }

    void aboutRunsModallyInItsOwnLoop() {
        TFixture f;
        TSetupWindow w(*f.form, f.ui);
        ShowAndActivate(w);
        // The timer fires only once events are processed, which happens inside the dialog's modal
        // loop started by the click below; that click returns only after the dialog closes.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            QVERIFY(modal);
            auto* port = Find<QLineEdit>(*modal, "edtPort");
            port->setText(QStringLiteral("26"));
            // setText alone does not emit textEdited, so the signal is raised by hand as if the
            // text had been typed; Enter from the keypad must accept just as Return does.
            emit port->textEdited(port->text());
            QTest::keyClick(port, Qt::Key_Enter);
        });
        QTest::mouseClick(Find(w, "Image1"), Qt::LeftButton);
        QCOMPARE(f.form->NMSMTP1.Port, 26);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void runSetupReturnsWhenTheWindowCloses() {
        TFixture f(SampleIni);
        // Show runs the setup window and returns only when it closes, and the queued typing and
        // Return close it from inside that loop.
        f.ui.OnSetupShown = [](QWidget& w) {
            QTimer::singleShot(0, [&w] {
                QTest::keyClicks(Find(w, "edtUser"), QStringLiteral("x"));
                QTest::keyClick(Find(w, "edtUser"), Qt::Key_Return);
            });
        };
        f.form->Show();
        QVERIFY(f.form->Closed());
        QVERIFY(QString::fromStdString(f.Ini()).contains(QStringLiteral("user=")));
    }

    void boxesHaveTheirTitleIconAndOwner() {
        TFixture f;
        f.ui.MessageBox(FromUtf8("接続失敗"), "Quillo", TMsgIcon::Error);
        f.ui.MessageBox("note", "Quillo", TMsgIcon::Information);
        // ErrorBox uses the lower-case title and keeps the markup-like text as it stands.
        f.ui.ErrorBox("550 <to@example.com>: <b>no</b>.");
        QCOMPARE(f.Boxes.size(), std::size_t{3});
        QCOMPARE(f.Boxes[0].Title, QStringLiteral("Quillo"));
        QCOMPARE(f.Boxes[0].Text, QString::fromUtf8("接続失敗"));
        QCOMPARE(f.Boxes[0].Icon, QMessageBox::Critical);
        QCOMPARE(f.Boxes[1].Icon, QMessageBox::Information);
        QCOMPARE(f.Boxes[2].Title, QStringLiteral("quillo"));
        QCOMPARE(f.Boxes[2].Text, QStringLiteral("550 <to@example.com>: <b>no</b>."));
        QCOMPARE(f.Boxes[2].Icon, QMessageBox::Critical);
        for (const TBoxSeen& b : f.Boxes) {
            QCOMPARE(b.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY(b.Modal);
            // Plain-text format, so angle brackets and tags in server replies are shown as
            // characters.
            QCOMPARE(b.Format, Qt::PlainText);
            // Owned by the main window, which is not shown during a send run.
            QVERIFY(b.Owner);
            QVERIFY(!b.Owner->isVisible());
            QCOMPARE(b.Owner->windowTitle(), QStringLiteral("Quillo"));
        }
    }
};

int main(int argc, char** argv) {
    // The offscreen platform unless the caller chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    GuiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_test.moc"
