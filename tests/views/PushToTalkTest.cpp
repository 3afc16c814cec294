// Push-to-talk by mouse and keyboard, and the cases where the transmitter must be released.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWheelEvent>

#include "ActiveWindow.h"
#include "MainWindowFixture.h"

namespace {

const QColor Aqua(0, 255, 255), Red(255, 0, 0);

class PushToTalk : public MainWindow {
  protected:
    void SetUp() override {
        start("[START]\nFREQTIME=145000\n");
        form->Timer1->fire();
        port.clear();
    }
    void key(QEvent::Type type, Qt::Key k, const QString& text, bool autoRepeat = false,
             Qt::KeyboardModifiers mods = {}) {
        QKeyEvent e(type, k, mods, text, autoRepeat);
        QApplication::sendEvent(form->Button1, &e);
    }
    // The space bar as the xcb plugin delivers it: X keycode 65 and the X server's timestamp.
    void space(QEvent::Type type, quint64 time) {
        QKeyEvent e(type, Qt::Key_Space, {}, 65, 0, 0, QStringLiteral(" "));
        e.setTimestamp(time);
        QApplication::sendEvent(form->Button1, &e);
    }
};

TEST_F(PushToTalk, MouseHoldTransmitsAndReleaseReceives) {
    QTest::mousePress(form->Button1, Qt::LeftButton);
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16}));
    EXPECT_EQ(port.log.written.back(), 16);
    EXPECT_TRUE(station.txActive);
    EXPECT_EQ(form->Label2->text(), "TX-");
    EXPECT_EQ(form->Label2->color(), Red);
    EXPECT_FALSE(form->Timer1->enabled());  // no busy indicator or scan while transmitting
    port.clear();
    QTest::mouseRelease(form->Button1, Qt::LeftButton);
    EXPECT_EQ(port.wire(), (std::vector<int>{5372, 0}));
    EXPECT_EQ(port.log.written.back(), 0);
    EXPECT_FALSE(station.txActive);
    EXPECT_EQ(form->Label2->text(), "RX-");
    EXPECT_EQ(form->Label2->color(), Aqua);
    EXPECT_TRUE(form->Timer1->enabled());
}

TEST_F(PushToTalk, SplitChannelTransmitsAndReceivesOnItsOwnDividers) {
    station.memoRx[2] = 145000;
    station.memoTx[2] = 145500;
    click(form->SpeedButton2);
    port.clear();
    QTest::mousePress(form->Button1, Qt::RightButton);
    QTest::mouseRelease(form->Button1, Qt::RightButton);
    EXPECT_EQ(port.wire(), (std::vector<int>{5820, 16, 5372, 0}));
}

TEST_F(PushToTalk, PressingStopsTheScanForGood) {
    click(form->SpeedButton9);
    QTest::mousePress(form->Button1, Qt::LeftButton);
    EXPECT_FALSE(form->SpeedButton9->down());
    QTest::mouseRelease(form->Button1, Qt::LeftButton);
    EXPECT_FALSE(form->SpeedButton9->down());
}

TEST_F(PushToTalk, KeysThatStartNothingStillReleaseOnKeyUp) {
    const struct {
        const char* what;
        Qt::Key key;
        QString text;
    } rows[] = {
        {"Shift", Qt::Key_Shift, ""}, {"Enter", Qt::Key_Return, "\r"}, {"Tab", Qt::Key_Tab, "\t"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        port.clear();
        key(QEvent::KeyPress, row.key, row.text);
        EXPECT_TRUE(port.log.written.empty());
        EXPECT_FALSE(station.txActive);
        key(QEvent::KeyRelease, row.key, row.text);  // a release without a press: transmit-off
        QCoreApplication::processEvents();
        EXPECT_EQ(port.wire(), (std::vector<int>{5372, 0}));
    }
}

// The synthesizer holds the transmit divider while keyed: a repeat sends nothing, so the key line
// stays up (a frame would carry it low while it goes out).
TEST_F(PushToTalk, SpaceBarAutoRepeatWhileKeyedSendsNothing) {
    key(QEvent::KeyPress, Qt::Key_Space, " ");
    key(QEvent::KeyRelease, Qt::Key_Space, " ", true);  // X11's release before a repeat
    key(QEvent::KeyPress, Qt::Key_Space, " ", true);
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16}));
    EXPECT_TRUE(station.txActive);
    key(QEvent::KeyRelease, Qt::Key_Space, " ");
    QCoreApplication::processEvents();
    EXPECT_EQ(port.log.written.back(), 0);
    EXPECT_FALSE(station.txActive);
}

TEST_F(PushToTalk, SpaceBarHeldStaysKeyedThroughRepeatsQtLeftUnmarked) {
    // On a busy machine the xcb plugin often hands over a repeat's release before it has read
    // the repeat's press: the release comes unmarked, the press follows with its timestamp.
    // The event loop turns between repeats.
    space(QEvent::KeyPress, 10000);
    QCoreApplication::processEvents();
    for (quint64 t = 10660; t < 10860; t += 40) {
        space(QEvent::KeyRelease, t);
        space(QEvent::KeyPress, t);
        QCoreApplication::processEvents();
    }
    // One transmit frame and the key line up, through every repeat: never a receive frame, never
    // the key line down.
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16}));
    EXPECT_TRUE(station.txActive);
    EXPECT_EQ(form->Label2->text(), "TX-");
    port.clear();
    space(QEvent::KeyRelease, 11000);
    QCoreApplication::processEvents();
    EXPECT_EQ(port.wire(), (std::vector<int>{5372, 0}));
    EXPECT_FALSE(station.txActive);
    EXPECT_EQ(form->Label2->text(), "RX-");
    EXPECT_TRUE(form->Timer1->enabled());
}

TEST_F(PushToTalk, RefusedTransmitFrequencyLeavesTheKeyLineLow) {
    station.memoTx[3] = 1450;
    click(form->SpeedButton3);
    port.clear();
    QTest::mousePress(form->Button1, Qt::LeftButton);
    EXPECT_EQ(form->Label1->text(), "-ERROR- ");
    EXPECT_TRUE(port.log.written.empty());  // no frame, and above all no 16
    EXPECT_EQ(station.portByte, 0);
    QTest::mouseRelease(form->Button1, Qt::LeftButton);
    EXPECT_EQ(port.wire(), (std::vector<int>{5372, 0}));
}

TEST_F(PushToTalk, LosingTheFocusOrTheWindowReleasesTheTransmitter) {
    // Keyed by the space bar, then the focus goes to the slider: the key's release would go
    // there, so the transmitter is released at once.
    activate(form.get());
    form->Button1->setFocus();
    key(QEvent::KeyPress, Qt::Key_Space, " ");
    port.clear();
    QTest::mouseClick(form->TrackBar1, Qt::LeftButton, {}, QPoint(5, 8));
    // Released first; then the click beside the thumb pages the slider two steps towards it.
    EXPECT_EQ(port.wire(), (std::vector<int>{5372, 0, 5370}));
    EXPECT_FALSE(station.txActive);

    // Keyed by the mouse, then another window takes over.
    form->Button1->setFocus();
    QTest::mousePress(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(station.txActive);
    port.clear();
    QWidget other;
    other.show();
    activate(&other);
    EXPECT_EQ(port.wire(), (std::vector<int>{5370, 0}));
    EXPECT_FALSE(station.txActive);
}

// A control that retunes while the space bar holds the transmitter ends the transmission, as the
// time-out does: the new frame is a receive frame, and the held key keys nothing until pressed
// again.
TEST_F(PushToTalk, MemoryVfoOrScanClickedWhileKeyedEndsTheTransmission) {
    const struct {
        const char* what;
        SpeedButton* TForm1::*before;  // selected before keying
        SpeedButton* TForm1::*clicked;
        std::vector<int> wire;
    } rows[] = {
        {"M2 from the VFO", &TForm1::SpeedButton5, &TForm1::SpeedButton2, {5372, 5372}},
        {"VFO from M2", &TForm1::SpeedButton2, &TForm1::SpeedButton5, {5372}},
        {"SCAN", &TForm1::SpeedButton5, &TForm1::SpeedButton9, {5372}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        click(form.get()->*row.before);
        key(QEvent::KeyPress, Qt::Key_Space, " ");
        ASSERT_TRUE(station.txActive);
        port.clear();
        click(form.get()->*row.clicked);
        EXPECT_EQ(port.wire(), row.wire);
        EXPECT_EQ(station.portByte, 0);
        EXPECT_FALSE(station.txActive);
        EXPECT_EQ(form->Label2->text(), "RX-");
        EXPECT_EQ(form->Label2->color(), Aqua);
        EXPECT_TRUE(form->Timer1->enabled());
        port.clear();
        key(QEvent::KeyPress, Qt::Key_Space, " ", true);  // the held key's repeats key nothing
        key(QEvent::KeyRelease, Qt::Key_Space, " ", true);
        key(QEvent::KeyPress, Qt::Key_Space, " ", true);
        key(QEvent::KeyRelease, Qt::Key_Space, " ");
        QCoreApplication::processEvents();
        EXPECT_TRUE(port.log.written.empty());
        key(QEvent::KeyPress, Qt::Key_Space, " ");  // a new press does
        EXPECT_EQ(port.log.written.back(), 16);
        key(QEvent::KeyRelease, Qt::Key_Space, " ");
        QCoreApplication::processEvents();
        if (row.clicked == &TForm1::SpeedButton9) {
            EXPECT_FALSE(form->SpeedButton9->down());  // the new press released it again
        }
    }
}

// The wheel over the slider while the space bar holds the transmitter: the focus stays on PUSH
// TO TALK, so the key's repeats keep coming there. The move ends the transmission with a receive
// frame of the new frequency, and the repeats key nothing.
TEST_F(PushToTalk, TheWheelOverTheSliderWhileKeyedEndsTheTransmission) {
    activate(form.get());
    form->Button1->setFocus();
    key(QEvent::KeyPress, Qt::Key_Space, " ");
    ASSERT_TRUE(station.txActive);
    port.clear();
    const QPointF at(100, 8);
    QWheelEvent wheel(at, form->TrackBar1->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form->TrackBar1, &wheel);
    const int position = form->TrackBar1->position();
    ASSERT_NE(position, 145000 / 25);
    EXPECT_EQ(port.wire(), std::vector<int>{(position * 25 - 10700) / 25});
    EXPECT_EQ(station.portByte, 0);
    EXPECT_FALSE(station.txActive);
    EXPECT_EQ(form->Label2->text(), "RX-");
    EXPECT_TRUE(form->Button1->hasFocus());
    port.clear();
    key(QEvent::KeyPress, Qt::Key_Space, " ", true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(port.log.written.empty());
    EXPECT_FALSE(station.txActive);
}

TEST_F(PushToTalk, MouseReleaseAwayFromTheButtonStillReleases) {
    QTest::mousePress(form->Button1, Qt::MiddleButton);
    port.clear();
    QTest::mouseRelease(form->Button1, Qt::MiddleButton, {}, QPoint(-100, -100));
    EXPECT_EQ(port.wire(), (std::vector<int>{5372, 0}));
}

TEST_F(PushToTalk, ExitUnkeysOnlyAKeyedTransmitter) {
    QTest::mousePress(form->Button1, Qt::LeftButton);
    port.clear();
    radio.releaseKeyAtExit();
    EXPECT_EQ(port.log.written, std::vector<std::uint8_t>{0});
    port.clear();
    radio.releaseKeyAtExit();  // the last byte was 0: nothing is written
    EXPECT_TRUE(port.log.written.empty());
}

// No port could be opened at the start: PUSH TO TALK keys nothing, by mouse or key, and stays on
// RX-, as on a channel that cannot transmit, while the title says why: not connected, and for a
// USB adapter or a GPIO chip that it is waited for. The one that comes keys again, and the title
// no longer says it.
TEST_F(PushToTalk, WithNoPortItKeysNothingAndTheTitleSaysWhy) {
    const struct {
        bool awaited;
        QString title;
    } rows[] = {
        {true, "DRAVOK  \u2014 port not connected, waiting for it"},
        {false, "DRAVOK  \u2014 port not connected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.awaited ? "a USB adapter" : "a parallel port");
        SetUp();
        radio.portUnavailable("Cannot open ftdi: no FTDI adapter found (is it plugged in?)",
                              row.awaited);
        form->setPortConnected(false);
        EXPECT_EQ(form->windowTitle(), row.title);
        QTest::mousePress(form->Button1, Qt::LeftButton);
        EXPECT_EQ(form->Label2->text(), "RX-");
        EXPECT_FALSE(station.txActive);
        QTest::mouseRelease(form->Button1, Qt::LeftButton);
        key(QEvent::KeyPress, Qt::Key_Space, " ");
        EXPECT_EQ(form->Label2->text(), "RX-");
        key(QEvent::KeyRelease, Qt::Key_Space, " ");
        QCoreApplication::processEvents();
        for (const std::uint8_t b : port.log.written) EXPECT_EQ(b & KorvenUnit::KeyLine, 0);
        if (!row.awaited)
            continue;

        radio.portRestored(std::make_unique<RecordingPort>(port.log));
        EXPECT_EQ(form->windowTitle(), "DRAVOK ");
        port.clear();
        QTest::mousePress(form->Button1, Qt::LeftButton);
        EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16}));
        EXPECT_EQ(form->Label2->text(), "TX-");
        QTest::mouseRelease(form->Button1, Qt::LeftButton);
    }
}

}  // namespace
