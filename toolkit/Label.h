// A label with a click handler (a left press and release over it) and a fixed size, or one that
// sizes itself to its text keeping its left and top edges. A label of fixed size may draw a text
// too wide for it in a smaller font, until the text fits.
#pragma once

#include <QLabel>
#include <functional>

class Label : public QLabel {
  public:
    explicit Label(QWidget* parent = nullptr);

    // Background colour; text black. Used by the indicators (aqua, red, yellow).
    void setColor(const QColor& color);
    QColor color() const { return color_; }

    // AutoSize: the label takes the size of its text now and whenever setCaption changes the
    // text, keeping its left and top edges.
    void setAutoSize(bool on);
    void setCaption(const QString& text);

    // FitText: a text wider than the label is drawn in the label's font made smaller, pixel by
    // pixel, until it fits between the label's edges; the label keeps its size and its font().
    void setFitText(bool on);
    // The font the text is drawn in: font(), or the smaller one a text too wide for it takes.
    QFont drawnFont() const;

    void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    QColor color_;
    bool autoSize_ = false;
    bool fitText_ = false;
    bool pressed_ = false;
    std::function<void()> onClick_;
};
