// Tool buttons as the main window uses them. A SpeedButton in a SpeedButtonGroup is one of an
// exclusive set: exactly one is down; a left click (press and release over the button) presses
// it, releases the others and only then runs its click handler, also when it was already down;
// the second click of a double click is a click of its own; a release away from the button
// cancels the click; a press by the program runs no handler. Without a group a button is either
// a plain button (OFF, HELP) or, made checkable, a two-state toggle (SCAN).
#pragma once

#include <QButtonGroup>
#include <QToolButton>
#include <functional>

class SpeedButton : public QToolButton {
  public:
    explicit SpeedButton(const QString& caption, QWidget* parent = nullptr);

    // OnClick: the operator's click, after the button's state has changed.
    void setOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

    bool down() const { return isChecked(); }
    // Presses or releases the button by the program: no handler runs.
    void setDown(bool down) { setChecked(down); }

  private:
    std::function<void()> onClick_;
};

class SpeedButtonGroup : public QButtonGroup {
  public:
    explicit SpeedButtonGroup(QObject* parent = nullptr);
    void add(SpeedButton* button);
};
