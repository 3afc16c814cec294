// The monitor tick: start-up tune, busy indicator and scanning. Ticks are driven directly.
#include <gtest/gtest.h>

#include <functional>

#include "MainWindowFixture.h"


namespace {

const QColor Aqua(0, 255, 255), Yellow(255, 255, 0);

TEST_F(MainWindow, FirstTickTunesTheSavedVfoFrequency) {
    start();
    form->Timer1->fire();
    EXPECT_EQ(port.dividers(), std::vector<int>{rxDivider(145500)});
    EXPECT_EQ(form->Label1->text(), "145500");
    EXPECT_EQ(form->Label2->text(), "RX-");
    EXPECT_EQ(form->Label3->text(), "   ");
    EXPECT_EQ(form->Label3->color(), Aqua);
    EXPECT_EQ(radio.vfoStep(), 5820);
    EXPECT_EQ(form->TrackBar1->min(), 5760);
    EXPECT_EQ(form->TrackBar1->max(), 5840);
    EXPECT_TRUE(form->Timer1->enabled());
    form->Timer1->fire();  // later ticks tune nothing while nothing scans
    EXPECT_EQ(port.frames().size(), 1u);
}

TEST_F(MainWindow, StoredFrequencyOutsideTheLimitsOnTheFirstTick) {
    const struct {
        const char* freqTime;
        std::vector<int> dividers;
        const char* display;
        int vfoStep;
    } rows[] = {
        // Above the upper limit: the inner and the outer run of the handler both tune 146000.
        {"150000", {rxDivider(146000), rxDivider(146000)}, "146000", 5840},
        {"140000", {rxDivider(144000), rxDivider(144000)}, "144000", 5760},
        // Step 0: the slider already stands there, nothing moves. The display has shown the
        // saved frequency from the start, and 0 kHz is none the synthesizer takes.
        {"24", {}, "-ERROR- ", 0},
        {"-24", {}, "-ERROR- ", 0},
        {"-25", {}, "-ERROR- ", -1},  // clamped to 0 where it stands; not 0, so never retried
        {"174025", {rxDivider(146000), rxDivider(146000)}, "146000", 5840},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.freqTime);
        start(std::string("[START]\nFREQTIME=") + row.freqTime + "\n");
        form->Timer1->fire();
        form->Timer1->fire();
        EXPECT_EQ(port.dividers(), row.dividers);
        EXPECT_EQ(form->Label1->text(), row.display);
        EXPECT_EQ(form->Label2->text(), "RX-");
        EXPECT_EQ(radio.vfoStep(), row.vfoStep);
    }
}

TEST_F(MainWindow, StepZeroInMemoryModeSelectsChannelOneOnEveryTick) {
    start("[START]\nFREQTIME=0\n[FREQ]\nR1=145200\nR2=145300\n");
    click(form->SpeedButton2);
    port.clear();
    form->Timer1->fire();
    EXPECT_EQ(port.dividers(), std::vector<int>{rxDivider(145200)});
    EXPECT_TRUE(form->SpeedButton1->down());
    EXPECT_EQ(radio.vfoStep(), 0);
    form->Timer1->fire();  // channel 1 already selected: nothing moves
    EXPECT_EQ(port.frames().size(), 1u);
    // From another channel, VFO moves the slider to 0, clamped to 1, then the VFO range clamps
    // it to the lower band limit: that is tuned, and the step is set at last.
    click(form->SpeedButton3);
    click(form->SpeedButton5);
    EXPECT_EQ(radio.vfoStep(), 5760);
    EXPECT_EQ(form->Label1->text(), "144000");
}

// A channel chosen as the window maps, before the first tick, by Alt+3 or a click on M3: the
// start-up tune goes first (145500 kHz), then the choice (channel 8 as the slider narrows, then
// channel 3), and the ticks leave it there, tuning nothing more. The tick's start-up tune once came
// after it and moved the slider to the saved VFO step, clamped to 8 in memory mode: the radio ended
// on M8.
TEST_F(MainWindow, AChannelChosenBeforeTheFirstTickIsKept) {
    const struct {
        const char* what;
        std::function<void(TForm1&)> choose;
        std::vector<int> dividers;
    } rows[] = {
        // The key's release on PUSH TO TALK is a key-up there, which tunes receive again.
        {"Alt+3",
         [](TForm1& f) { QTest::keyClick(f.Button1, Qt::Key_3, Qt::AltModifier); },
         {rxDivider(145500), rxDivider(145000), rxDivider(145300), rxDivider(145300)}},
        {"a click on M3",
         [](TForm1& f) { QTest::mouseClick(f.SpeedButton3, Qt::LeftButton); },
         {rxDivider(145500), rxDivider(145000), rxDivider(145300)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start("[MEMO]\nM3=Rpt 3\n[FREQ]\nR3=145300\n");
        row.choose(*form);
        form->Timer1->fire();
        form->Timer1->fire();
        EXPECT_EQ(port.dividers(), row.dividers);
        EXPECT_TRUE(form->SpeedButton3->down());
        EXPECT_FALSE(form->SpeedButton10->down());
        EXPECT_EQ(form->TrackBar1->position(), 3);
        EXPECT_EQ(form->Label1->text(), "Rpt 3");
        EXPECT_EQ(form->Label2->text(), "RX-");
        EXPECT_EQ(radio.channel(), 3);
    }
}

TEST_F(MainWindow, BusyHoldsTheScanAndItResumesOnTheTickAfterItClears) {
    start();
    form->Timer1->fire();
    click(form->SpeedButton9);  // SCAN
    port.clear();
    port.log.status = 0x80;
    form->Timer1->fire();
    form->Timer1->fire();
    EXPECT_EQ(form->Label3->text(), "BUSY");
    EXPECT_EQ(form->Label3->color(), Yellow);
    EXPECT_EQ(form->TrackBar1->position(), 5820);
    EXPECT_TRUE(port.log.written.empty());
    port.log.status = 0x7F;
    form->Timer1->fire();
    EXPECT_EQ(form->Label3->text(), "   ");
    EXPECT_EQ(form->Label3->color(), Aqua);
    EXPECT_EQ(port.dividers(), std::vector<int>{rxDivider(145525)});
    EXPECT_EQ(form->Label1->text(), "145525");
}

TEST_F(MainWindow, ScanStepsAndWraps) {
    const struct {
        const char* what;
        SpeedButton* TForm1::*select;  // VFO or a memory button
        int startKhzOrChannel;
        std::vector<int> dividers;  // of two scan ticks
        SpeedButton* TForm1::*downAfter;
    } rows[] = {
        {"VFO wraps at the upper limit",
         &TForm1::SpeedButton5,
         146000,
         {rxDivider(144000), rxDivider(144025)},
         &TForm1::SpeedButton5},
        {"channel 8 wraps to channel 1",
         &TForm1::SpeedButton10,
         8,
         {rxDivider(145100), rxDivider(145200)},
         &TForm1::SpeedButton2},
        {"an out-of-range channel is passed over",
         &TForm1::SpeedButton4,
         4,
         {/* channel 5: -ERROR- */ rxDivider(145000)},
         &TForm1::SpeedButton12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start("[FREQ]\nR1=145100\nR2=145200\nR5=1450\n");
        form->Timer1->fire();
        click(form.get()->*row.select);
        if (row.select == &TForm1::SpeedButton5)
            tuneVfo(row.startKhzOrChannel);
        click(form->SpeedButton9);
        port.clear();
        form->Timer1->fire();
        form->Timer1->fire();
        EXPECT_EQ(port.dividers(), row.dividers);
        EXPECT_TRUE((form.get()->*row.downAfter)->down());
    }
}

}  // namespace
