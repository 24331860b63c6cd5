// What both windows share: the font, the icon, the face colour, the bevel and the picture.
#pragma once

#include "gui/Design.h"

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <string>

class QString;

namespace quillo::gui {

// "ＭＳ Ｐゴシック" at 12 pixels, or the first look-alike that is installed. The names are
// listed explicitly: fontconfig maps the first two to a face without kana.
QFont QuilloFont();
// The families tried, in order.
QStringList QuilloFontFamilies();

// The program's 32 x 32 picture.
QPixmap QuilloPixmap();
QIcon QuilloIcon();

// A top-level window of the design's caption and client size that cannot be resized, in the
// dialog font on the button-face colour.
void SetUpWindow(QWidget& Window, const TFormDesign& Design);

// A control's place and size as designed.
QRect Geometry(const TControlDesign& Control);

// A label of the given place and least size that grows to fit its text, as an auto-sized
// label does: the look-alike fonts run a few pixels wider than the original. With a Buddy,
// "&" in the caption marks the access key that moves the focus to it.
QLabel* AddLabel(QWidget* Parent, const TControlDesign& Label, QWidget* Buddy = nullptr);

// Texts cross into the toolkit from the system code page and back.
QString FromCodePage(const std::string& Text);
std::string ToCodePage(const QString& Text);

// A lowered frame: a box, or only its top edge (a horizontal rule).
class TBevel : public QWidget {
public:
    enum TShape { bsBox, bsTopLine };
    TBevel(TShape Shape, QWidget* Parent);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TShape shape_;
};

// The picture, sized to itself; OnClick runs when a left click is released over it.
class TImage : public QLabel {
public:
    explicit TImage(QWidget* Parent);
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    bool pressed_ = false;
};

} // namespace quillo::gui
