// Labels: colour, auto size, a text drawn smaller until it fits, click.
#include "Label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "Application.h"
#include "TextFit.h"

// Paints a label's background and turns a left press, then a release inside the label, into one
// call of the click handler. The press records its button in pressed_; the release reads that flag
// and clears it before the handler runs.
Label::Label(QWidget* parent) : QLabel(parent) {
    // Without this the Window colour from setColor would not be painted, as a label leaves its
    // background to the parent.
    setAutoFillBackground(true);
}

void Label::setColor(const QColor& color) {
    color_ = color;
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
}

void Label::setAutoSize(bool on) {
    autoSize_ = on;
    // The text the label already has counts too, its creation text included.
    if (autoSize_)
        adjustSize();
}

void Label::setCaption(const QString& text) {
    setText(text);
    if (autoSize_)
        adjustSize();
}

void Label::setFitText(bool on) {
    fitText_ = on;
    update();
}

QFont Label::drawnFont() const {
    if (!fitText_)
        return font();
    return TextFit::shrunkToFit(font(), text(), this, contentsRect().width() - 2 * margin());
}

void Label::paintEvent(QPaintEvent* e) {
    const QFont drawn = drawnFont();
    if (drawn == font()) {
        QLabel::paintEvent(e);
        return;
    }
    // As QLabel draws a plain text, in the smaller font.
    QPainter painter(this);
    drawFrame(&painter);
    painter.setFont(drawn);
    const QRect within = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, within, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), text(), foregroundRole());
}

void Label::mousePressEvent(QMouseEvent* e) {
    pressed_ = e->button() == Qt::LeftButton;
    QLabel::mousePressEvent(e);
}

void Label::mouseReleaseEvent(QMouseEvent* e) {
    const bool click =
        pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(e);
    if (click && onClick_)
        Application::guarded(onClick_);
}
