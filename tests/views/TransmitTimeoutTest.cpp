// The transmit time-out: a transmission from any source ends, and a key or mouse button still
// held keys nothing more until it is released and pressed again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "MainWindowFixture.h"
#include "RigProtocol.h"
#include "StationRig.h"

using namespace std::chrono_literals;

namespace {

const QColor Red(255, 0, 0);

// Keys the transmitter on a VFO at 145000 kHz with a limit short enough to wait out. The start-up
// tune is done and cleared from the log before each test, so the wire holds only what the test
// itself caused.
class TransmitTimeout : public MainWindow {
  protected:
    void SetUp() override {
        start("[START]\nFREQTIME=145000\n");
        radio.setTxTimeout(100ms);
        form->Timer1->fire();
        port.clear();
    }
    // Sent straight to the button, so no test here depends on which widget has the focus.
    // autoRepeat marks the events a held key produces, as opposed to a real press or release.
    void space(QEvent::Type type, bool autoRepeat = false) {
        QKeyEvent e(type, Qt::Key_Space, {}, " ", autoRepeat);
        QApplication::sendEvent(form->Button1, &e);
    }
    // Waits for the time-out: transmit-off, and "TOT" on red.
    void timeOut() {
        // Polls for at most about 3 s (300 times 10 ms). qWait keeps the event loop turning,
        // without which the time-out could not be delivered.
        for (int i = 0; i < 300 && form->Label2->text() != "TOT"; ++i) QTest::qWait(10);
        ASSERT_EQ(form->Label2->text(), "TOT");
        EXPECT_EQ(form->Label2->color(), Red);
        EXPECT_FALSE(station.txActive);
    }
};

TEST_F(TransmitTimeout, MouseHeldPastTheLimitUnkeysUntilANewPress) {
    QTest::mousePress(form->Button1, Qt::LeftButton);
    timeOut();
    // Keying sends 145000 / 25 = 5800, then 16 for the key line. The time-out sends the receive
    // divider, (145000 - 10700) / 25 = 5372, then 0.
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16, 5372, 0}));
    port.clear();
    QTest::mouseRelease(form->Button1, Qt::LeftButton);
    EXPECT_TRUE(port.log.written.empty());  // already off; TOT stays up
    EXPECT_EQ(form->Label2->text(), "TOT");
    QTest::mousePress(form->Button1, Qt::LeftButton);
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16}));
    EXPECT_EQ(form->Label2->text(), "TX-");
    QTest::mouseRelease(form->Button1, Qt::LeftButton);
}

TEST_F(TransmitTimeout, KeyRepeatsAfterTheLimitKeyNothing) {
    space(QEvent::KeyPress);
    space(QEvent::KeyPress, true);  // a repeat while keyed sends nothing
    timeOut();
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16, 5372, 0}));
    port.clear();
    for (int i = 0; i < 5; ++i) {
        space(QEvent::KeyRelease, true);
        space(QEvent::KeyPress, true);
    }
    // Gives anything the key events left to the event loop its turn, so the log is not found empty
    // merely because it was read too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(port.log.written.empty());
    // The real release: it sends nothing, as the transmitter is already off, but it ends the hold,
    // so the next press keys again.
    space(QEvent::KeyRelease);
    QTest::qWait(20);
    EXPECT_TRUE(port.log.written.empty());
    EXPECT_EQ(form->Label2->text(), "TOT");
    space(QEvent::KeyPress);
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16}));
    space(QEvent::KeyRelease);
    QTest::qWait(20);
    EXPECT_EQ(form->Label2->text(), "RX-");
}

TEST_F(TransmitTimeout, ANetworkTransmissionEndsTooAndDoesNotBlockTheButton) {
    StationRig control(radio);
    RigSession rig(control);
    EXPECT_EQ(rig.receive("T 1\n"), "RPRT 0\n");
    timeOut();
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16, 5372, 0}));
    EXPECT_EQ(rig.receive("t\nT 0\n"), "0\nRPRT 0\n");
    port.clear();
    QTest::mousePress(form->Button1, Qt::LeftButton);  // nothing was held: a press keys
    EXPECT_EQ(port.wire(), (std::vector<int>{5800, 16}));
    QTest::mouseRelease(form->Button1, Qt::LeftButton);
}

TEST_F(TransmitTimeout, EachTransmissionHasItsOwnLimitAndZeroMeansNone) {
    // Released in time, the next transmission gets the whole limit again.
    radio.setTxTimeout(1000ms);
    QTest::mousePress(form->Button1, Qt::LeftButton);
    QTest::qWait(600);
    QTest::mouseRelease(form->Button1, Qt::LeftButton);
    QTest::mousePress(form->Button1, Qt::LeftButton);
    QTest::qWait(600);
    // 600 + 600 ms is past the 1000 ms limit, so still being keyed here shows that the second
    // press started a fresh count.
    EXPECT_TRUE(station.txActive);
    timeOut();
    QTest::mouseRelease(form->Button1, Qt::LeftButton);

    radio.setTxTimeout(0ms);
    QTest::mousePress(form->Button1, Qt::LeftButton);
    // A zero taken literally would unkey at once; the wait gives such a timer the chance to fire.
    QTest::qWait(300);
    EXPECT_TRUE(station.txActive);
    QTest::mouseRelease(form->Button1, Qt::LeftButton);
    EXPECT_FALSE(station.txActive);
}

}  // namespace
