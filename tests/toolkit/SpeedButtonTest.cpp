// Exclusive tool-button groups: what a click, a press by the program and other mouse gestures do.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>

#include "SpeedButton.h"

namespace {

// Three buttons in a group, "A" down; each handler logs its name and who was down when it ran.
struct Panel {
    Panel() {
        window.resize(120, 30);
        for (int i = 0; i < 3; ++i) {
            const QString name(QChar('A' + i));
            buttons[i] = new SpeedButton(name, &window);
            buttons[i]->setGeometry(i * 40, 0, 38, 22);
            group.add(buttons[i]);
            buttons[i]->setOnClick([this, name] { log += name.toStdString() + downNames() + " "; });
        }
        buttons[0]->setDown(true);
        window.show();
    }
    std::string downNames() const {
        std::string s = "(";
        for (SpeedButton* b : buttons) {
            if (b->down())
                s += b->text().toStdString();
        }
        return s + ")";
    }
    QWidget window;
    SpeedButtonGroup group{&window};
    SpeedButton* buttons[3]{};
    std::string log;
};

TEST(SpeedButton, ClickPressesReleasesOthersThenRunsTheHandler) {
    Panel p;
    QTest::mouseClick(p.buttons[1], Qt::LeftButton);
    EXPECT_EQ(p.log, "B(B) ");
    QTest::mouseClick(p.buttons[1], Qt::LeftButton);  // already down: stays down, runs again
    EXPECT_EQ(p.log, "B(B) B(B) ");
    EXPECT_EQ(p.downNames(), "(B)");
}

TEST(SpeedButton, PressByTheProgramRunsNoHandler) {
    Panel p;
    p.buttons[2]->setDown(true);
    EXPECT_EQ(p.downNames(), "(C)");
    EXPECT_EQ(p.log, "");
}

TEST(SpeedButton, OtherMouseButtonsAndCancelledClicksDoNothing) {
    Panel p;
    QTest::mouseClick(p.buttons[1], Qt::RightButton);
    QTest::mouseClick(p.buttons[1], Qt::MiddleButton);
    // Left press on B, released over C: no click anywhere.
    QTest::mousePress(p.buttons[1], Qt::LeftButton);
    QTest::mouseRelease(p.buttons[1], Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(p.log, "");
    EXPECT_EQ(p.downNames(), "(A)");
}

TEST(SpeedButton, SecondClickOfADoubleClickIsAClickOfItsOwn) {
    Panel p;
    // What a widget receives for a double click: press, release, double click, release.
    QTest::mouseClick(p.buttons[2], Qt::LeftButton);
    QTest::mouseDClick(p.buttons[2], Qt::LeftButton);
    QTest::mouseRelease(p.buttons[2], Qt::LeftButton);
    EXPECT_EQ(p.log, "C(C) C(C) ");
}

TEST(SpeedButton, ToggleOutsideAGroupFlipsAndCanBeReleased) {
    QWidget window;
    auto* scan = new SpeedButton("SCAN", &window);
    scan->setCheckable(true);
    window.show();
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_TRUE(scan->down());
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_FALSE(scan->down());
    QTest::mouseClick(scan, Qt::LeftButton);
    scan->setDown(false);
    EXPECT_FALSE(scan->down());
}

}  // namespace
