// The keys a window acts on (Alt+1..8, F1, Enter as OK, ...), handled as key presses that reach
// the window, never as Qt shortcuts. Qt matches a shortcut before it delivers the key press at
// all, and the accessibility bridge offers each key press to a screen reader only as it is
// delivered: a key that was a shortcut never reached the screen reader, and one of its own keys
// (Orca's "where am I" on keypad Enter) acted on the panel instead. Delivered keys go first to the
// bridge, which holds each one until the screen reader has said whether it keeps it, and then to
// the focused control; what that control does not take goes on to its window, whose
// keyPressEvent looks it up here. A control that takes every key (PUSH TO TALK) lets these
// through.
#pragma once

#include <QKeyCombination>
#include <functional>
#include <vector>

class QKeyEvent;

class WindowKeys {
  public:
    // `key` with exactly its modifiers (Shift, Ctrl, Alt, Meta); a key of the keypad counts as
    // the same key elsewhere, so keypad Enter is Enter.
    void add(QKeyCombination key, std::function<void()> action);

    bool has(const QKeyEvent& e) const;
    // Runs the action of `e`'s key, guarded, and accepts the event; false, the event untouched,
    // when the key has none.
    bool handle(QKeyEvent* e) const;

  private:
    struct Key {
        QKeyCombination key;
        std::function<void()> action;
    };
    const Key* find(const QKeyEvent& e) const;

    std::vector<Key> keys_;
};
