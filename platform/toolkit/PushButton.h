// A push button with the key and mouse events of the main window's push-to-talk button, and the
// window's focus rule: the button is the only tab stop, and an arrow key pressed on it moves the
// keyboard focus to the next (right, down) or previous (left, up) focusable control, tab stops
// ignored; Tab or a click brings the focus back.
#pragma once

#include <QPushButton>
#include <functional>

class PushButton : public QPushButton {
  public:
    explicit PushButton(const QString& caption, QWidget* parent = nullptr);

    // OnMouseDown / OnMouseUp: any mouse button pressed on the button, and its release.
    void setOnMouseDown(std::function<void()> handler) { onMouseDown_ = std::move(handler); }
    void setOnMouseUp(std::function<void()> handler) { onMouseUp_ = std::move(handler); }
    // OnKeyPress: a character the keyboard produced while the button has the focus.
    void setOnKeyPress(std::function<void(QChar)> handler) { onKeyPress_ = std::move(handler); }
    // OnKeyUp: any key released while the button has the focus.
    void setOnKeyUp(std::function<void()> handler) { onKeyUp_ = std::move(handler); }
    // OnExit: the button has lost the keyboard focus.
    void setOnExit(std::function<void()> handler) { onExit_ = std::move(handler); }

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

  private:
    void moveFocusByArrow(bool forward);

    std::function<void()> onMouseDown_;
    std::function<void()> onMouseUp_;
    std::function<void(QChar)> onKeyPress_;
    std::function<void()> onKeyUp_;
    std::function<void()> onExit_;
};
