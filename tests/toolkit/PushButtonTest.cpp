// The push-to-talk button's key and mouse events.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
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
        bar->setFocusPolicy(Qt::ClickFocus);
        button = new PushButton("PUSH TO TALK", &window);
        button->setGeometry(0, 72, 393, 33);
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
        Window w;
        QKeyEvent press(QEvent::KeyPress, row.key, row.mods, row.text);
        QKeyEvent release(QEvent::KeyRelease, row.key, row.mods, row.text);
        QApplication::sendEvent(w.button, &press);
        QApplication::sendEvent(w.button, &release);
        QCoreApplication::processEvents();
        const std::string expected =
            row.produced < 0 ? "up " : "press(" + std::to_string(row.produced) + ") up ";
        EXPECT_EQ(w.log, expected);
    }
}

TEST(PushButton, AutoRepeatPressesEachCountButTheirReleasesDoNot) {
    Window w;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, {}, " ");
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, {}, " ", true);
    QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Space, {}, " ", true);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, {}, " ");
    for (QKeyEvent* e :
         {&press, &repeatRelease, &repeatPress, &repeatRelease, &repeatPress, &release}) {
        QApplication::sendEvent(w.button, e);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(w.log, "press(32) press(32) press(32) up ");
}

// A key event as the xcb plugin makes it: the X keycode as the native scan code and the X
// server's timestamp, which a repeat's release shares with the press that follows it.
constexpr quint32 SpaceKeycode = 65, AKeycode = 38;

void sendKey(QWidget* to, QEvent::Type type, Qt::Key key, quint32 keycode, quint64 time,
             bool autoRepeat = false) {
    const QString text = QString(QChar(key)).toLower();  // the Latin keys used here
    QKeyEvent e(type, key, {}, keycode, 0, 0, text, autoRepeat);
    e.setTimestamp(time);
    QApplication::sendEvent(to, &e);
}

TEST(PushButton, RepeatReleasesQtLeftUnmarkedDoNotReleaseAHeldKey) {
    // Qt marks a repeat's release only when it has already read the repeat's press; on a busy
    // machine it often has not. The event loop turns between repeats, as it does at 25 a second.
    Window w;
    sendKey(w.button, QEvent::KeyPress, Qt::Key_Space, SpaceKeycode, 1000);
    QCoreApplication::processEvents();
    for (quint64 t = 1660; t < 1860; t += 40) {
        sendKey(w.button, QEvent::KeyRelease, Qt::Key_Space, SpaceKeycode, t);
        sendKey(w.button, QEvent::KeyPress, Qt::Key_Space, SpaceKeycode, t);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(w.log, "press(32) press(32) press(32) press(32) press(32) press(32) ");
    sendKey(w.button, QEvent::KeyRelease, Qt::Key_Space, SpaceKeycode, 2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.log, "press(32) press(32) press(32) press(32) press(32) press(32) up ");
}

TEST(PushButton, AReleaseNotFollowedByItsRepeatsPressRunsInItsPlace) {
    // An unmarked release of the space bar at 500 ms, then something else: the release runs,
    // and before what came after it. Only the same key's press at the same time cancels it.
    const struct {
        const char* what;
        std::function<void(Window&)> next;
        std::string log;
    } rows[] = {
        {"the repeat's press",
         [](Window& w) { sendKey(w.button, QEvent::KeyPress, Qt::Key_Space, SpaceKeycode, 500); },
         "press(32) "},
        {"nothing", [](Window&) {}, "up "},
        {"the same key pressed later",
         [](Window& w) { sendKey(w.button, QEvent::KeyPress, Qt::Key_Space, SpaceKeycode, 501); },
         "up press(32) "},
        {"another key at the same time",
         [](Window& w) { sendKey(w.button, QEvent::KeyPress, Qt::Key_A, AKeycode, 500); },
         "up press(97) "},
        {"a space from another keycode at the same time",
         [](Window& w) {
             sendKey(w.button, QEvent::KeyPress, Qt::Key_Space, SpaceKeycode + 1, 500);
         },
         "up press(32) "},
        {"a marked repeat release of another key",
         [](Window& w) { sendKey(w.button, QEvent::KeyRelease, Qt::Key_A, AKeycode, 500, true); },
         "up "},
        {"the mouse pressed and released",
         [](Window& w) {
             QTest::mousePress(w.button, Qt::LeftButton);
             QTest::mouseRelease(w.button, Qt::LeftButton);
         },
         "up down mup "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Window w;
        sendKey(w.button, QEvent::KeyRelease, Qt::Key_Space, SpaceKeycode, 500);
        row.next(w);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.log, row.log);
    }
}

TEST(PushButton, AHeldBackReleaseGoesWithTheFocusOrTheButton) {
    // The focus leaves: OnExit releases what the key held, and OnKeyUp, whose owner may be
    // going away with the window, does not run afterwards.
    {
        Window w;
        w.button->setOnExit([&w] { w.log += "exit "; });
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
        ASSERT_EQ(w.window.focusWidget(), w.button);
        sendKey(w.button, QEvent::KeyPress, Qt::Key_Space, SpaceKeycode, 400);
        sendKey(w.button, QEvent::KeyRelease, Qt::Key_Space, SpaceKeycode, 500);
        w.bar->setFocus();
        ASSERT_EQ(w.window.focusWidget(), w.bar);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.log, "press(32) exit ");
    }
    // The button is destroyed: nothing runs on it afterwards.
    {
        auto ran = std::make_shared<bool>(false);
        auto button = std::make_unique<PushButton>("PUSH TO TALK");
        button->setOnKeyUp([ran] { *ran = true; });
        sendKey(button.get(), QEvent::KeyRelease, Qt::Key_Space, SpaceKeycode, 500);
        button.reset();
        QCoreApplication::processEvents();
        EXPECT_FALSE(*ran);
    }
}

TEST(PushButton, EveryMouseButtonPressesAndReleases) {
    Window w;
    QTest::mousePress(w.button, Qt::RightButton);
    QTest::mouseRelease(w.button, Qt::RightButton);
    // A double click as a widget receives it: press, release, double click, release.
    QTest::mouseClick(w.button, Qt::LeftButton);
    QTest::mouseDClick(w.button, Qt::LeftButton);
    QTest::mouseRelease(w.button, Qt::LeftButton);
    EXPECT_EQ(w.log, "down mup down mup down mup ");
}

TEST(PushButton, ArrowMovesTheFocusToTheSliderAndTabBringsItBack) {
    Window w;
    ASSERT_EQ(w.window.focusWidget(), w.button);
    QTest::keyPress(w.button, Qt::Key_Down);
    EXPECT_EQ(w.window.focusWidget(), w.bar);
    QTest::keyRelease(w.window.focusWidget(), Qt::Key_Down);
    EXPECT_EQ(w.log, "");  // the arrow started nothing, its release went to the slider
    QTest::keyClick(w.bar, Qt::Key_Tab);
    EXPECT_EQ(w.window.focusWidget(), w.button);
    EXPECT_EQ(w.log, "");
}

}  // namespace
