// A window's keys, matched on delivered key presses.
#include "WindowKeys.h"

#include <QKeyEvent>

#include "Application.h"

namespace {

// The modifiers that make a key another key; the keypad and the keyboard group do not.
constexpr Qt::KeyboardModifiers Chording =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

void WindowKeys::add(QKeyCombination key, std::function<void()> action) {
    keys_.push_back({key, std::move(action)});
}

const WindowKeys::Key* WindowKeys::find(const QKeyEvent& e) const {
    const QKeyCombination pressed(e.modifiers() & Chording, static_cast<Qt::Key>(e.key()));
    for (const Key& k : keys_) {
        if (k.key == pressed)
            return &k;
    }
    return nullptr;
}

bool WindowKeys::has(const QKeyEvent& e) const {
    return find(e) != nullptr;
}

bool WindowKeys::handle(QKeyEvent* e) const {
    const Key* k = find(*e);
    if (k == nullptr)
        return false;
    e->accept();
    // A copy: the action may close the window that holds this table (Ctrl+Q).
    const std::function<void()> action = k->action;
    Application::guarded(action);
    return true;
}
