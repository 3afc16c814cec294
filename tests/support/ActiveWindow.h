// A window made the active one as the window system makes it when the operator clicks it: shown,
// asked to activate through the platform, and the activation delivered before the test goes on.
#pragma once

#include <QTest>
#include <QWidget>

inline void activate(QWidget* window) {
    if (!window->isVisible())
        window->show();
    window->activateWindow();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(window);
}
