// The panel without a mouse and without eyes: the keys that reach every control (none of which
// keys the transmitter), and what a screen reader is told of each control, read through Qt's own
// accessibility interfaces (tests/desktop has the same through the real AT-SPI bus).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include "ActiveWindow.h"
#include "DialogsFixture.h"
#include "Error.h"
#include "Help.h"

namespace {

QAccessibleInterface* accessible(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w);
}
QString name(QWidget* w) {
    return accessible(w)->text(QAccessible::Name);
}
int value(QWidget* w) {
    return accessible(w)->valueInterface()->currentValue().toInt();
}

class Keyboard : public Dialogs {
  protected:
    void SetUp() override {
        start("[MEMO]\nM3=Rpt 3\n[FREQ]\nR3=145600\n");
        activate(form1.get());
        form1->Button1->setFocus();
    }
    void keys(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(w, key, mods);
    }
};

TEST_F(Keyboard, ShortcutsReachEveryControlAndNeverKeyTheTransmitter) {
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::function<bool()> done;
    } rows[] = {
        {"Alt+3 selects channel 3", Qt::Key_3, Qt::AltModifier,
         [this] { return form1->SpeedButton3->down() && radio.channel() == 3; }},
        {"Alt+8 selects channel 8", Qt::Key_8, Qt::AltModifier,
         [this] { return form1->SpeedButton10->down(); }},
        {"Alt+V selects the VFO", Qt::Key_V, Qt::AltModifier,
         [this] { return form1->SpeedButton5->down() && radio.vfoSelected(); }},
        {"Alt+S starts the scan", Qt::Key_S, Qt::AltModifier,
         [this] { return form1->SpeedButton9->down() && radio.scanning(); }},
        {"F2 opens the band limits in VFO mode", Qt::Key_F2, {},
         [this] { return form2->isVisible(); }},
        {"F1 opens the help", Qt::Key_F1, {},
         [] { return Help::helpWindow() && Help::helpWindow()->isVisible(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        keys(form1->Button1, row.key, row.mods);
        EXPECT_TRUE(row.done());
        // The shortcut's press never reached PUSH TO TALK: nothing was keyed.
        EXPECT_EQ(std::count(port.log.written.begin(), port.log.written.end(), 16), 0);
        EXPECT_FALSE(radio.transmitting());
    }
    Help::winHelp(form1.get(), Help::helpFile(), Help::HELP_QUIT, 0);

    // Any other key keys as always, a Ctrl+letter that is no shortcut included.
    SetUp();
    QTest::keyPress(form1->Button1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(port.log.written.back(), 16);
    QTest::keyRelease(form1->Button1, Qt::Key_A, Qt::ControlModifier);
}

TEST_F(Keyboard, CtrlQSavesAndQuitsAsOffDoes) {
    bool closed = false;
    form1->setOnClosed([&] { closed = true; });
    keys(form1->Button1, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(closed);
    EXPECT_NE(config.read().find("FREQTIME=145500\n"), std::string::npos);
    EXPECT_EQ(std::count(port.log.written.begin(), port.log.written.end(), 16), 0);
}

TEST_F(Keyboard, EnterIsOkAndEscapeIsCancelInTheDialogs) {
    // Band limits: Escape hides without applying, Enter applies.
    form2->Timer1->fire();
    keys(form1->Button1, Qt::Key_F2);
    activate(form2.get());
    keys(form2->TrackBar1, Qt::Key_PageDown);  // 145950
    keys(form2->TrackBar1, Qt::Key_Escape);
    EXPECT_FALSE(form2->isVisible());
    EXPECT_EQ(station.freqMax, 146000);
    form2->show();
    activate(form2.get());  // shortcuts act in the active window
    keys(form2->TrackBar1, Qt::Key_Return);
    EXPECT_FALSE(form2->isVisible());
    EXPECT_EQ(station.freqMax, 145950);

    // Channel editor: Escape in a changed field puts it back first, then Escape cancels; Enter
    // stores and writes the file.
    form3->Timer1->fire();
    activate(form1.get());
    keys(form1->Button1, Qt::Key_3, Qt::AltModifier);
    keys(form1->Button1, Qt::Key_F2);
    ASSERT_TRUE(form3->isVisible());
    activate(form3.get());
    MaskEdit* name = form3->nameField(3);
    name->setFocus();
    keys(name, Qt::Key_Home);
    QTest::keyClicks(name, "Net");
    keys(name, Qt::Key_Escape);
    EXPECT_TRUE(form3->isVisible());
    EXPECT_EQ(name->displayText(), "Rpt_3__");
    keys(name, Qt::Key_Home);
    QTest::keyClicks(name, "Net");
    keys(name, Qt::Key_Return);
    EXPECT_FALSE(form3->isVisible());
    EXPECT_NE(config.read().find("M3=Net 3  \n"), std::string::npos) << config.read();
    form3->show();
    activate(form3.get());
    keys(form3->Button1, Qt::Key_Escape);
    EXPECT_FALSE(form3->isVisible());
}

TEST_F(Keyboard, EscapeClosesTheHelp) {
    keys(form1->Button1, Qt::Key_F1);
    ASSERT_TRUE(Help::helpWindow() && Help::helpWindow()->isVisible());
    activate(Help::helpWindow());
    QTest::keyClick(Help::helpWindow()->focusWidget() ? Help::helpWindow()->focusWidget()
                                                      : Help::helpWindow(),
                    Qt::Key_Escape);
    EXPECT_FALSE(Help::helpWindow() && Help::helpWindow()->isVisible());
    Help::winHelp(form1.get(), Help::helpFile(), Help::HELP_QUIT, 0);
}

using ScreenReader = Keyboard;

TEST_F(ScreenReader, TheMainWindowNamesEveryControl) {
    EXPECT_EQ(accessible(form1.get())->role(), QAccessible::Window);  // a frame on AT-SPI
    EXPECT_EQ(name(form1->SpeedButton3), "M3: Rpt 3, 145600 kHz");
    EXPECT_EQ(name(form1->SpeedButton1), "M1: ch 1, 145000 kHz");
    for (SpeedButton* b : {form1->SpeedButton5, form1->SpeedButton9, form1->SpeedButton6,
                           form1->SpeedButton7}) {
        EXPECT_FALSE(accessible(b)->text(QAccessible::Description).isEmpty())
            << b->text().toStdString();
    }
    EXPECT_FALSE(accessible(form1->Button1)->text(QAccessible::Description).isEmpty());

    // The slider speaks kHz in VFO mode, the channel in memory mode.
    EXPECT_EQ(name(form1->TrackBar1), "VFO frequency, kHz");
    EXPECT_EQ(value(form1->TrackBar1), 145500);
    EXPECT_EQ(accessible(form1->TrackBar1)->valueInterface()->minimumValue().toInt(), 144000);
    EXPECT_EQ(name(form1->Label1), "Receiving 145500 kHz");
    keys(form1->Button1, Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(name(form1->TrackBar1), "Memory channel");
    EXPECT_EQ(value(form1->TrackBar1), 3);
    EXPECT_EQ(name(form1->Label1), "Receiving channel 3, Rpt 3, 145600 kHz");

    // Transmitting and busy are said with it.
    QTest::keyPress(form1->Button1, Qt::Key_Space);
    EXPECT_EQ(name(form1->Label1), "Transmitting channel 3, Rpt 3, 145000 kHz");
    QTest::keyRelease(form1->Button1, Qt::Key_Space);
    QCoreApplication::processEvents();
    port.log.status = 0x80;
    form1->Timer1->fire();
    EXPECT_EQ(name(form1->Label1), "Receiving channel 3, Rpt 3, 145600 kHz, channel busy");
}

TEST_F(ScreenReader, TheDialogsNameTheirSlidersAndFields) {
    form2->Timer1->fire();
    form3->Timer1->fire();
    EXPECT_EQ(accessible(form2.get())->role(), QAccessible::Dialog);
    EXPECT_EQ(name(form2->TrackBar1), "Upper band limit, kHz");
    EXPECT_EQ(value(form2->TrackBar1), 146000);
    EXPECT_EQ(name(form2->TrackBar2), "Lower band limit, kHz");
    EXPECT_EQ(value(form2->TrackBar2), 144000);
    EXPECT_EQ(name(form2->Label1), "Upper band limit 146000 kHz");

    EXPECT_EQ(accessible(form3.get())->role(), QAccessible::Dialog);
    EXPECT_EQ(name(form3->rxField(3)), "Channel 3 receive frequency, kHz");
    EXPECT_EQ(name(form3->txField(8)), "Channel 8 transmit frequency, kHz");
    EXPECT_EQ(name(form3->nameField(1)), "Channel 1 name");
    // The text the program reads, not the unfilled places.
    EXPECT_EQ(accessible(form3->nameField(1))->textInterface()->text(0, 100), "ch 1");
    EXPECT_EQ(accessible(form3->rxField(3))->text(QAccessible::Value), "145600");
}

TEST_F(ScreenReader, ADisconnectedPortIsInTheTitleAndTheWindowHasTheIcon) {
    form1->setPortConnected(false);
    EXPECT_EQ(form1->windowTitle(), "DRAVOK  \u2014 port not connected");
    EXPECT_EQ(name(form1.get()), form1->windowTitle());
    form1->setPortConnected(true);
    EXPECT_EQ(form1->windowTitle(), "DRAVOK ");
    // Started from the menu on a machine without a parallel port: the virtual radio, said.
    form1->setVirtualRadioForWantOfAPort(true);
    EXPECT_EQ(form1->windowTitle(), "DRAVOK  \u2014 virtual radio (no parallel port)");
    EXPECT_EQ(name(form1.get()), form1->windowTitle());
    form1->setVirtualRadioForWantOfAPort(false);
    EXPECT_FALSE(form1->windowIcon().isNull());
    EXPECT_TRUE(form1->windowIcon().availableSizes().contains(QSize(32, 32)));
}

// An adapter unplugged under the running panel: the monitor's next ticks meet it. The operator is
// told once, not at every tick, and the title says so until the port is back.
TEST_F(ScreenReader, ALostPortIsSaidOnceAndStaysInTheTitleUntilItIsBack) {
    class Unplugged : public PortIo {
      public:
        void writeData(std::uint8_t) override { throw PortLost("Cannot write to ftdi: gone"); }
        std::uint8_t readStatus() override { throw PortLost("Cannot read ftdi: gone"); }
        std::string name() const override { return "ftdi"; }
    };
    radio.setPort(std::make_unique<Unplugged>());
    for (int tick = 0; tick < 5; ++tick) form1->Timer1->fire();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].toStdString(), "Cannot read ftdi: gone.");
    EXPECT_EQ(form1->windowTitle(), "DRAVOK  \u2014 port lost, reconnecting");
    EXPECT_EQ(name(form1.get()), form1->windowTitle());

    port.clear();
    radio.portRestored(std::make_unique<RecordingPort>(port.log));
    EXPECT_EQ(form1->windowTitle(), "DRAVOK ");
    EXPECT_EQ(port.wire(), (std::vector<int>{0, rxDivider(radio.rxFreq())}));
}

}  // namespace
