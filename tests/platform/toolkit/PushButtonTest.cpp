// The push-to-talk button's key and mouse events.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <optional>
#include <string>

#include "PushButton.h"
#include "TrackBar.h"

namespace {

// A window with the button and a slider that can take the focus only by click or arrow key.
struct Window {
    Window() {
        window.resize(393, 105);
        bar = new TrackBar(&window);
        bar->setGeometry(0, 48, 393, 17);
        // Leaves the slider out of the Tab order, so Tab pressed on it goes on to the button.
        bar->setFocusPolicy(Qt::ClickFocus);
        button = new PushButton("PUSH TO TALK", &window);
        button->setGeometry(0, 72, 393, 33);
        // Logs the character as its number, which keeps control characters readable: Escape gives
        // "press(27) ".
        button->setOnKeyPress(
            [this](QChar c) { log += "press(" + std::to_string(c.unicode()) + ") "; });
        button->setOnKeyUp([this] { log += "up "; });
        button->setOnMouseDown([this] { log += "down "; });
        button->setOnMouseUp([this] { log += "mup "; });
        window.show();
        window.activateWindow();
        button->setFocus();
    }
    QWidget window;
    // Both children belong to the window, which deletes them.
    TrackBar* bar;
    PushButton* button;
    std::string log;
};

TEST(PushButton, WhichKeysProduceACharacter) {
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString text;
        // Wide enough for the Cyrillic letter, 0x436 or 1078, and for the -1 mark.
        int produced;  // -1: none
    } rows[] = {
        {"letter", Qt::Key_A, {}, "a", 'a'},
        {"shifted letter", Qt::Key_A, Qt::ShiftModifier, "A", 'A'},
        {"digit", Qt::Key_5, {}, "5", '5'},
        {"space", Qt::Key_Space, {}, " ", ' '},
        {"Escape", Qt::Key_Escape, {}, "\x1b", 27},
        {"Backspace", Qt::Key_Backspace, {}, "\b", 8},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, "\x03", 3},
        {"Cyrillic letter", Qt::Key_unknown, {}, "ж", 0x436},
        {"Enter", Qt::Key_Return, {}, "\r", -1},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", -1},
        {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, "", -1},
        {"Alt+a", Qt::Key_A, Qt::AltModifier, "a", -1},
        {"F1", Qt::Key_F1, {}, "", -1},
        {"Delete", Qt::Key_Delete, {}, "\x7f", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh window for each row, so the log starts empty and the button has the focus.
        Window w;
        QKeyEvent press(QEvent::KeyPress, row.key, row.mods, row.text);
        QKeyEvent release(QEvent::KeyRelease, row.key, row.mods, row.text);
        QApplication::sendEvent(w.button, &press);
        QApplication::sendEvent(w.button, &release);
        // The release is reported even for keys that give no character: F1 expects "up ", 'ж'
        // expects "press(1078) up ". Enter, Delete and Alt+a carry text and still give none, so
        // the text alone does not decide.
        const std::string expected =
            row.produced < 0 ? "up " : "press(" + std::to_string(row.produced) + ") up ";
        EXPECT_EQ(w.log, expected);
    }
}

TEST(PushButton, AutoRepeatPressesEachCountButTheirReleasesDoNot) {
    Window w;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, {}, " ");
    // The final true marks the event as auto-repeat, which is all that sets it apart from the real
    // release below.
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, {}, " ", true);
    QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Space, {}, " ", true);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, {}, " ");
    // A held key arrives as release and press pairs. The three presses each log 32, the two repeat
    // releases log nothing, and only the last release logs "up ".
    for (QKeyEvent* e :
         {&press, &repeatRelease, &repeatPress, &repeatRelease, &repeatPress, &release}) {
        QApplication::sendEvent(w.button, e);
    }
    EXPECT_EQ(w.log, "press(32) press(32) press(32) up ");
}

TEST(PushButton, EveryMouseButtonPressesAndReleases) {
    Window w;
    QTest::mousePress(w.button, Qt::RightButton);
    QTest::mouseRelease(w.button, Qt::RightButton);
    // A double click as a widget receives it: press, release, double click, release.
    QTest::mouseClick(w.button, Qt::LeftButton);
    // Sends the double-click event that takes the place of a second press. It must log "down " as
    // well, or the release after it would have no matching press.
    QTest::mouseDClick(w.button, Qt::LeftButton);
    QTest::mouseRelease(w.button, Qt::LeftButton);
    EXPECT_EQ(w.log, "down mup down mup down mup ");
}

TEST(PushButton, ArrowMovesTheFocusToTheSliderAndTabBringsItBack) {
    Window w;
    // The window's own focusWidget() names the child chosen for the focus even if the desktop has
    // not activated the window.
    ASSERT_EQ(w.window.focusWidget(), w.button);
    // Press only: the focus moves during the press, so the release has to be sent separately to
    // whichever widget holds it by then, as a real keyboard would.
    QTest::keyPress(w.button, Qt::Key_Down);
    EXPECT_EQ(w.window.focusWidget(), w.bar);
    QTest::keyRelease(w.window.focusWidget(), Qt::Key_Down);
    EXPECT_EQ(w.log, "");  // the arrow started nothing, its release went to the slider
    // Press and release both go to the slider, so the button gains the focus without seeing a Tab
    // release, and the log stays empty.
    QTest::keyClick(w.bar, Qt::Key_Tab);
    EXPECT_EQ(w.window.focusWidget(), w.button);
    EXPECT_EQ(w.log, "");
}

}  // namespace
