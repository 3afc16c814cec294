// Push button key and mouse events, with the arrow-key focus rule, and a held key kept one long
// press under the X server's automatic repeat.
#include "PushButton.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cstdlib>
#include <memory>
#include <optional>

#include "Application.h"

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
// The XKB header names a struct member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#endif

namespace {

// For every automatic repeat of a held key the X server sends a release and a press with the
// same timestamp. Qt's xcb plugin marks that release as a repeat only when the press is already
// in its queue as the release is handled, which on a busy machine it often is not, and an
// unmarked release would unkey the transmitter between repeats. XKB's detectable auto-repeat
// makes the server leave those releases out altogether; it is a flag of the client's connection,
// so it is asked for once, on the connection Qt's own windows use. Where there is no X server,
// no XKB, or a refusal, nothing is said: the held-back release in keyReleaseEvent covers it.
void requestDetectableAutoRepeat() {
#if QT_CONFIG(xcb)
    static xcb_connection_t* asked = nullptr;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || connection == asked)
        return;
    asked = connection;
    // A request to an extension the server does not have would close the whole connection.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (xkb == nullptr || !xkb->present)
        return;
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_xkb_use_extension_reply_t, decltype(&std::free)> use(
        xcb_xkb_use_extension_reply(
            connection,
            xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
            &error),
        &std::free);
    std::free(error);
    if (!use || !use->supported)
        return;
    // The reply says whether the server granted it; either way the held-back release stays.
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    error = nullptr;
    std::free(xcb_xkb_per_client_flags_reply(
        connection,
        xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
        &error));
    std::free(error);
#endif
}

// The posted event that runs a held-back release on the event loop's next turn. A posted event
// dies with its receiver, so a button destroyed meanwhile runs nothing.
QEvent::Type heldReleaseEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class HeldReleaseEvent : public QEvent {
  public:
    explicit HeldReleaseEvent(std::uint64_t releaseId)
        : QEvent(heldReleaseEventType()), id(releaseId) {}
    const std::uint64_t id;
};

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
    requestDetectableAutoRepeat();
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
    if (heldRelease_ && heldRelease_->timestamp == e->timestamp() &&
        heldRelease_->scanCode == e->nativeScanCode() && heldRelease_->key == e->key()) {
        heldRelease_.reset();  // the release was a repeat's: the key is still down
    } else {
        releaseHeldKey();
    }
    if (passesOn_ && passesOn_(*e)) {
        e->ignore();
        return;
    }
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
    releaseHeldKey();
    // A release that Qt saw followed by its repeat's press: not the operator's release.
    if (e->isAutoRepeat())
        return;
    // One Qt did not see followed may still be a repeat's, its press not yet read from the
    // server: it waits for the event loop's next turn, and the press, if it comes first,
    // cancels it.
    heldRelease_ = HeldRelease{e->timestamp(), e->nativeScanCode(), e->key(), ++nextReleaseId_};
    QCoreApplication::postEvent(this, new HeldReleaseEvent(heldRelease_->id));
}

void PushButton::customEvent(QEvent* e) {
    if (e->type() != heldReleaseEventType()) {
        QPushButton::customEvent(e);
        return;
    }
    // Only the event posted for the release still held: an earlier one's release has run.
    if (heldRelease_ && heldRelease_->id == static_cast<HeldReleaseEvent*>(e)->id)
        releaseHeldKey();
}

void PushButton::releaseHeldKey() {
    if (!heldRelease_)
        return;
    heldRelease_.reset();
    if (onKeyUp_)
        Application::guarded(onKeyUp_);
}

void PushButton::mousePressEvent(QMouseEvent* e) {
    releaseHeldKey();  // the events keep their order: a key let go, then the mouse pressed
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
    releaseHeldKey();
    if (e->button() == Qt::LeftButton)
        QPushButton::mouseReleaseEvent(e);
    e->accept();
    // The button holds the mouse from the press, so the release arrives wherever the pointer is.
    if (onMouseUp_)
        Application::guarded(onMouseUp_);
}

void PushButton::focusOutEvent(QFocusEvent* e) {
    // A release still held back is dropped, not run: the focus may be leaving because the window
    // is being torn down, its OnKeyUp's owner already gone. OnExit is the handler for a focus
    // that leaves with a key down, and it releases whatever the key started.
    heldRelease_.reset();
    QPushButton::focusOutEvent(e);
    if (onExit_)
        Application::guarded(onExit_);
}
