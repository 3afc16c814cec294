// Tool buttons with click handlers in exclusive groups.
#include "SpeedButton.h"

#include "Application.h"

SpeedButton::SpeedButton(const QString& caption, QWidget* parent) : QToolButton(parent) {
    setText(caption);
    setFocusPolicy(Qt::NoFocus);  // tool buttons never take the keyboard focus
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // clicked() comes after the press has changed the button's state (and the group's), and
    // only for the left button released over the button.
    Application::onClick(this, [this] {
        if (onClick_)
            onClick_();
    });
}

SpeedButtonGroup::SpeedButtonGroup(QObject* parent) : QButtonGroup(parent) {
    setExclusive(true);
}

void SpeedButtonGroup::add(SpeedButton* button) {
    button->setCheckable(true);
    addButton(button);
}
