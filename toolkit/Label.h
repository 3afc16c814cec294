// A label with a click handler (a left press and release over it) and a fixed size, or one that
// sizes itself to its text keeping its left and top edges.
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

    void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    QColor color_;
    bool autoSize_ = false;
    bool pressed_ = false;
    std::function<void()> onClick_;
};
