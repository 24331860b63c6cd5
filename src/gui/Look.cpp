/*
 * Builds the Qt pieces both windows share. It produces the font, icon and button-face palette,
 * places widgets from TControlDesign rows, and converts text between the system code page and
 * QString by way of UTF-8. TBevel draws a lowered frame. TImage shows the program picture and
 * reports a left click that is both pressed and released over it. The XPM data is included inside
 * an anonymous namespace, so its array stays private to this file.
 */
#include "gui/Look.h"

#include "platform/CodePage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace quillo::gui {

namespace {
#include "gui/quillo.xpm"
} // namespace

// Qt tries the families in this list order, so FontFaces decides which face is used first.
QStringList QuilloFontFamilies() {
    QStringList families;
    for (const char* face : FontFaces)
        families << QString::fromUtf8(face);
    return families;
}

QFont QuilloFont() {
    QFont font;
    font.setFamilies(QuilloFontFamilies());
    // 12 device-independent pixels: 9 points at 96 dots per inch, scaled on a high-DPI screen.
    font.setPixelSize(FontPixels);
    return font;
}

// Each call builds a new pixmap from the XPM array.
QPixmap QuilloPixmap() {
    return QPixmap(quillo_xpm);
}

QIcon QuilloIcon() {
    return QIcon(QuilloPixmap());
}

// The window's background role takes the button colour. autoFillBackground makes Qt paint that
// colour, so the client area matches the button face. setFixedSize uses the client size from the
// design.
void SetUpWindow(QWidget& Window, const TFormDesign& Design) {
    Window.setObjectName(QString::fromLatin1(Design.Name));
    Window.setWindowTitle(QString::fromUtf8(Design.Caption));
    Window.setWindowIcon(QuilloIcon());
    Window.setFont(QuilloFont());
    Window.setFixedSize(Design.ClientWidth, Design.ClientHeight);
    QPalette palette = Window.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    Window.setPalette(palette);
    Window.setAutoFillBackground(true);
}

QRect Geometry(const TControlDesign& Control) {
    return QRect(Control.Left, Control.Top, Control.Width, Control.Height);
}

// The designed size is a minimum. It grows to the text's sizeHint but never shrinks: a width of 55
// with a text needing 60 becomes 60. Buddy may be null.
QLabel* AddLabel(QWidget* Parent, const TControlDesign& Label, QWidget* Buddy) {
    auto* label = new QLabel(QString::fromUtf8(Label.Caption), Parent);
    label->setBuddy(Buddy);
    label->setObjectName(QString::fromLatin1(Label.Name));
    label->setAlignment((Label.Centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    if (Label.Hint) label->setToolTip(QString::fromUtf8(Label.Hint));
    QRect place = Geometry(Label);
    const QSize need = label->sizeHint();
    place.setWidth(std::max(place.width(), need.width()));
    place.setHeight(std::max(place.height(), need.height()));
    label->setGeometry(place);
    return label;
}

// The explicit length keeps any embedded NUL byte instead of stopping at it.
QString FromCodePage(const std::string& Text) {
    const std::string utf8 = CodePageToUtf8(Text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToCodePage(const QString& Text) {
    const QByteArray utf8 = Text.toUtf8();
    return FromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

TBevel::TBevel(TShape Shape, QWidget* Parent) : QWidget(Parent), shape_(Shape) {}

// The last pixel column and row are w-1 and h-1, so the lines stay inside the widget. The top-line
// shape draws dark at y 0 and light at y 1, which gives an etched rule.
void TBevel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const int w = width();
    const int h = height();
    if (shape_ == bsTopLine) {
        p.setPen(dark);
        p.drawLine(0, 0, w - 1, 0);
        p.setPen(light);
        p.drawLine(0, 1, w - 1, 1);
        return;
    }
    // Lowered box: shadow on the top and left edges, highlight on the bottom and right.
    p.setPen(dark);
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.setPen(light);
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
}

TImage::TImage(QWidget* Parent) : QLabel(Parent) {
    setPixmap(QuilloPixmap());
}

// Only a left press arms the click. A release with another button, or outside the widget, does not
// fire it and clears the flag.
void TImage::mousePressEvent(QMouseEvent* Event) {
    pressed_ = Event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(Event);
}

void TImage::mouseReleaseEvent(QMouseEvent* Event) {
    const bool click = pressed_ && Event->button() == Qt::LeftButton &&
                       rect().contains(Event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(Event);
    // The base handler runs before OnClick, and OnClick may be empty.
    if (click && OnClick) OnClick();
}

} // namespace quillo::gui
