// Push button key and mouse events, with the arrow-key focus rule.
#include "PushButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <optional>

#include "Application.h"

namespace {

// The character a key press produces for the button, as a Windows keyboard makes it: printable
// characters, space, Escape, Backspace and Ctrl+letter do; Enter (the button's own activation),
// Tab (focus), arrows, modifiers alone and anything with Alt held do not.
std::optional<QChar> producedCharacter(const QKeyEvent& e) {
    const Qt::KeyboardModifiers mods = e.modifiers();
    if (mods & Qt::AltModifier)
        return std::nullopt;
    const int key = e.key();
    switch (key) {
        case Qt::Key_Escape:
            return QChar(0x1B);
        case Qt::Key_Backspace:
            return QChar(0x08);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods & Qt::ControlModifier)
                return QChar(0x0A);  // Ctrl+Enter is a line feed
            return std::nullopt;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return std::nullopt;
        default:
            break;
    }
    if (mods & Qt::ControlModifier) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QChar(key - Qt::Key_A + 1);
        return std::nullopt;
    }
    const QString text = e.text();
    if (text.isEmpty() || text.front().unicode() < 0x20 || text.front() == QChar(0x7F)) {
        return std::nullopt;
    }
    return text.front();
}

bool isArrow(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

}  // namespace

PushButton::PushButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoDefault(false);
}

void PushButton::moveFocusByArrow(bool forward) {
    // The next control in the window's focus order that can take the focus at all, tab stop or
    // not.
    for (QWidget* w = forward ? nextInFocusChain() : previousInFocusChain();
         w != this && w != nullptr;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (w->window() == window() && w->focusPolicy() != Qt::NoFocus && w->isVisible() &&
            w->isEnabled()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void PushButton::keyPressEvent(QKeyEvent* e) {
    if (isArrow(e->key())) {
        moveFocusByArrow(e->key() == Qt::Key_Right || e->key() == Qt::Key_Down);
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        QPushButton::keyPressEvent(e);
        return;
    }
    e->accept();
    // Every press of a character key, each automatic repeat included, is a key press of its own.
    if (const auto c = producedCharacter(*e); c && onKeyPress_) {
        Application::guarded([this, ch = *c] { onKeyPress_(ch); });
    }
}

void PushButton::keyReleaseEvent(QKeyEvent* e) {
    e->accept();
    // X11 auto-repeat sends a release before each repeated press: not the operator's release.
    if (e->isAutoRepeat())
        return;
    if (onKeyUp_)
        Application::guarded(onKeyUp_);
}

void PushButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        QPushButton::mousePressEvent(e);  // the pressed look
    e->accept();
    if (onMouseDown_)
        Application::guarded(onMouseDown_);
}

void PushButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click is a press like any other.
    mousePressEvent(e);
}

void PushButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        QPushButton::mouseReleaseEvent(e);
    e->accept();
    // The button holds the mouse from the press, so the release arrives wherever the pointer is.
    if (onMouseUp_)
        Application::guarded(onMouseUp_);
}

void PushButton::focusOutEvent(QFocusEvent* e) {
    QPushButton::focusOutEvent(e);
    if (onExit_)
        Application::guarded(onExit_);
}
