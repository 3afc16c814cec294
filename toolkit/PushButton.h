// A push button with the key and mouse events of the main window's push-to-talk button, and the
// window's focus rule: the button is the only tab stop, and an arrow key pressed on it moves the
// keyboard focus to the next (right, down) or previous (left, up) focusable control, tab stops
// ignored; Tab or a click brings the focus back. The keys its window acts on (PassesOn) go on to
// the window: they key nothing.
//
// A held key is one long press for OnKeyUp, however the X server repeats it: the first button
// asks the server for detectable auto-repeat (no release events while a key is held), and where
// that is not to be had a release is held back for one turn of the event loop and dropped when
// the repeat's press follows it.
#pragma once

#include <QPushButton>
#include <cstdint>
#include <functional>
#include <optional>

class PushButton : public QPushButton {
  public:
    explicit PushButton(const QString& caption, QWidget* parent = nullptr);

    // OnMouseDown / OnMouseUp: any mouse button pressed on the button, and its release.
    void setOnMouseDown(std::function<void()> handler) { onMouseDown_ = std::move(handler); }
    void setOnMouseUp(std::function<void()> handler) { onMouseUp_ = std::move(handler); }
    // OnKeyPress: a character the keyboard produced while the button has the focus.
    void setOnKeyPress(std::function<void(QChar)> handler) { onKeyPress_ = std::move(handler); }
    // OnKeyUp: any key released while the button has the focus; a key's automatic repeat
    // releases nothing. Runs on the event loop's next turn after the release arrives, or at
    // once when another key or mouse event comes first.
    void setOnKeyUp(std::function<void()> handler) { onKeyUp_ = std::move(handler); }
    // OnExit: the button has lost the keyboard focus.
    void setOnExit(std::function<void()> handler) { onExit_ = std::move(handler); }
    // The key presses that are not the button's but its window's (WindowKeys.h): ignored, so that
    // they go on to the window, and no OnKeyPress. Their releases are the button's as any other.
    void setPassesOn(std::function<bool(const QKeyEvent&)> isWindowKey) {
        passesOn_ = std::move(isWindowKey);
    }

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void customEvent(QEvent* e) override;

  private:
    // A key release waiting for the event loop's next turn: an auto-repeat's release carries
    // the timestamp and key of the press that follows it.
    struct HeldRelease {
        std::uint64_t timestamp;
        std::uint32_t scanCode;
        int key;
        std::uint64_t id;  // which posted event runs it
    };

    void moveFocusByArrow(bool forward);
    // Runs the held release's OnKeyUp now, before the event that came after it.
    void releaseHeldKey();

    std::function<void()> onMouseDown_;
    std::function<void()> onMouseUp_;
    std::function<void(QChar)> onKeyPress_;
    std::function<void()> onKeyUp_;
    std::function<void()> onExit_;
    std::function<bool(const QKeyEvent&)> passesOn_;
    std::optional<HeldRelease> heldRelease_;
    std::uint64_t nextReleaseId_ = 0;
};
