// The band limits dialog, driven through its own sliders and buttons and the main window.
#include <gtest/gtest.h>

#include <filesystem>

#include "DialogsFixture.h"


namespace {

// Checks the band limits dialog as created, after its delayed fill, and by what OK hands to the
// station state and the main window. The sliders count steps of 25 kHz, so position 5820 means
// 145500. The dialog has two stages: it starts with creation texts and positions, then Timer1
// loads the stored limits, and the slider handlers set the labels and tie the two ranges together.
// Tests fire that timer by hand instead of waiting. OK stores the slider positions and passes the
// main slider a new range, whose two ends are accepted or refused separately.
TEST_F(Dialogs, BandLimitsWindowAsCreated) {
    start();
    EXPECT_EQ(form2->size(), QSize(393, 136));
    EXPECT_EQ(form2->windowTitle(), "frequensy_setup");
    EXPECT_FALSE(form2->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form2->isVisible());
    EXPECT_EQ(form2->Panel1->geometry(), QRect(8, 8, 377, 89));
    EXPECT_EQ(form2->TrackBar1->geometry(), QRect(16, 40, 241, 9));
    EXPECT_EQ(form2->TrackBar2->geometry(), QRect(16, 64, 241, 9));
    EXPECT_EQ(form2->Button1->geometry(), QRect(200, 104, 75, 25));
    EXPECT_EQ(form2->Button2->geometry(), QRect(304, 104, 75, 25));
    EXPECT_EQ(form2->Button1->text(), "CANCEL");
    EXPECT_EQ(form2->Button2->text(), "OK");
    EXPECT_EQ(form2->Label3->text(), "frequensy");
    // Creating the window runs no handler.
    EXPECT_EQ(form2->Label1->text(), "Label1");
    EXPECT_EQ(form2->Label2->text(), "Label2");
    // The labels size themselves to their creation texts too, keeping their left and top edges.
    const struct {
        Label* label;
        QPoint topLeft;
    } labels[] = {{form2->Label3, {8, 8}}, {form2->Label1, {296, 32}}, {form2->Label2, {296, 56}}};
    for (const auto& l : labels) {
        SCOPED_TRACE(l.label->text().toStdString());
        EXPECT_EQ(l.label->pos(), l.topLeft);
        // A lower bound, because the exact width varies with the font in use.
        EXPECT_GE(l.label->width(), l.label->fontMetrics().horizontalAdvance(l.label->text()));
    }
    // In kHz these are 136000, 174000 and 145500. The creation positions matter in later tests: a
    // fill that puts a slider where it already stands runs no handler.
    EXPECT_EQ((std::array{form2->TrackBar1->min(), form2->TrackBar1->max(),
                          form2->TrackBar1->position()}),
              (std::array{5440, 6960, 5820}));
    EXPECT_EQ((std::array{form2->TrackBar2->min(), form2->TrackBar2->max(),
                          form2->TrackBar2->position()}),
              (std::array{5440, 6960, 6960}));
    EXPECT_TRUE(form2->Timer1->enabled());
    EXPECT_EQ(form2->Timer1->interval(), 1000);
}

TEST_F(Dialogs, FillASecondAfterStartCouplesTheSliders) {
    start();
    form2->Timer1->fire();
    EXPECT_EQ(form2->Label2->text(), "144000");
    EXPECT_EQ(form2->Label1->text(), "146000");
    // The lower slider stands at 5760 (144000), and the upper one must stay ten steps above it.
    EXPECT_EQ(form2->TrackBar1->min(), 5770);
    // The same gap from the other side: 5840 (146000) less ten steps.
    EXPECT_EQ(form2->TrackBar2->max(), 5830);
    EXPECT_FALSE(form2->Timer1->enabled());

    // The upper slider stops ten steps above the lower one.
    for (int i = 0; i < 40; ++i) QTest::keyClick(form2->TrackBar1, Qt::Key_PageDown);
    // Page Down moves two steps, so 40 presses from 5840 would reach 5760. The minimum of 5770
    // stops the slider earlier, and 5770 × 25 is 144250.
    EXPECT_EQ(form2->TrackBar1->position(), 5770);
    EXPECT_EQ(form2->Label1->text(), "144250");
    EXPECT_TRUE(port.log.written.empty());  // the dialog tunes nothing itself
}

TEST_F(Dialogs, StoredLimitsThatChangeWhatOkStores) {
    // The labels show which handlers ran: one that still has its creation text belongs to a slider
    // that has not moved. lowerMax tells the same of the upper handler: 6960 is the creation
    // value, 5830 is what the handler sets at 5840.
    const struct {
        const char* what;
        std::string settings;
        bool fill;
        const char* label1;
        const char* label2;
        int lowerMax;
        std::int32_t storedMax, storedMin;
    } rows[] = {
        {"defaults", "", true, "146000", "144000", 5830, 146000, 144000},
        // The upper slider already stands at 5820: its handler does not run.
        {"upper limit 145500", "[START]\nFREQMAX=145500\n", true, "Label1", "144000", 6960, 145500,
         144000},
        // The lower slider already stands at 6960; the upper slider's handler clamps it down.
        {"lower limit 174000", "[START]\nFREQMIN=174000\n", true, "146000", "145750", 5830, 146000,
         145750},
        // Before the fill: the creation positions.
        {"OK before the fill", "", false, "Label1", "Label2", 6960, 145500, 174000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Keeps a row from reading settings left by an earlier one.
        std::filesystem::remove_all(config.dir());
        start(row.settings);
        if (row.fill)
            form2->Timer1->fire();
        EXPECT_EQ(form2->Label1->text(), row.label1);
        EXPECT_EQ(form2->Label2->text(), row.label2);
        EXPECT_EQ(form2->TrackBar2->max(), row.lowerMax);
        form2->show();
        const std::string before = config.read();
        click(form2->Button2);
        // OK reads the slider positions, not the label texts. In the 145500 row Label1 still has
        // its creation text, yet 5820 × 25 is stored.
        EXPECT_EQ(station.freqMax, row.storedMax);
        EXPECT_EQ(station.freqMin, row.storedMin);
        EXPECT_FALSE(form2->isVisible());
        EXPECT_EQ(config.read(), before);  // OK writes no file
    }
}

TEST_F(Dialogs, LowerSliderJumpingIntoTheTopTenBeforeTheUpperHandlerRan) {
    // 145500 is step 5820, the upper slider's creation position. Its handler therefore stays
    // silent, and the lower slider keeps its creation maximum of 6960, which End can then reach.
    start("[START]\nFREQMAX=145500\n");
    form2->Timer1->fire();
    QTest::keyClick(form2->TrackBar2, Qt::Key_End);
    EXPECT_EQ(form2->TrackBar2->position(), 6960);
    EXPECT_EQ(form2->TrackBar1->position(), 5820);  // the new upper minimum 6970 is refused
    click(form2->Button2);
    EXPECT_EQ(station.freqMin, 174000);
    EXPECT_EQ(station.freqMax, 145500);
}

// After the first tick the main slider stands at 5820 (145500). The new maximum of 5810 clamps it,
// and the clamp runs the main handler, which sends the one frame expected here.
TEST_F(Dialogs, OkNarrowingTheRangeRetunesTheMainSlider) {
    start();
    form2->Timer1->fire();
    for (int i = 0; i < 10; ++i) QTest::keyClick(form2->TrackBar1, Qt::Key_PageDown);  // 145500
    for (int i = 0; i < 10; ++i) QTest::keyClick(form2->TrackBar1, Qt::Key_Left);      // 145250
    click(form2->Button2);
    EXPECT_EQ(station.freqMax, 145250);
    EXPECT_EQ(form1->TrackBar1->max(), 5810);
    EXPECT_EQ(port.dividers(), std::vector<int>{rxDivider(145250)});
    EXPECT_EQ(form1->Label1->text(), "145250");
    EXPECT_EQ(radio.vfoStep(), 5810);
}

TEST_F(Dialogs, OkWithARangeWhollyAboveKeepsThePositionUntilTheMainHandlerRuns) {
    start();
    form2->Timer1->fire();
    form2->TrackBar1->setFocus();
    // The upper slider has to go first. Its move from 5840 to 6000 lifts the lower slider's
    // maximum from 5830 to 5990, which makes room for the move from 5760 to 5900.
    for (int i = 0; i < 80; ++i) QTest::keyClick(form2->TrackBar1, Qt::Key_PageUp);  // 150000
    for (int i = 0; i < 70; ++i) QTest::keyClick(form2->TrackBar2, Qt::Key_PageUp);  // 147500
    ASSERT_EQ(form2->Label1->text(), "150000");
    ASSERT_EQ(form2->Label2->text(), "147500");
    click(form2->Button2);
    EXPECT_EQ(form1->TrackBar1->min(), 5760);  // refused: above the old maximum
    EXPECT_EQ(form1->TrackBar1->max(), 6000);
    // 5820 still fits the range 5760..6000, so nothing is clamped, the main handler does not run
    // and no frame goes out.
    EXPECT_EQ(form1->TrackBar1->position(), 5820);
    EXPECT_TRUE(port.log.written.empty());

    // The next scan step runs the main handler, which applies the minimum and clamps up to it.
    click(form1->SpeedButton9);
    form1->Timer1->fire();
    EXPECT_EQ(form1->TrackBar1->min(), 5900);
    // One scan tick is expected to give two equal frames, both for 5900 × 25.
    EXPECT_EQ(port.dividers(), (std::vector<int>{rxDivider(147500), rxDivider(147500)}));
    EXPECT_EQ(form1->Label1->text(), "147500");
}

TEST_F(Dialogs, OkInMemoryModeWidensTheMainSliderUntilTheNextChannelChange) {
    start();
    form2->Timer1->fire();
    form2->show();
    click(form1->SpeedButton3);
    port.clear();
    click(form2->Button2);
    // The main slider had the channel range 1..8. A minimum of 5760 is above 8 and is refused, the
    // maximum of 5840 is accepted, and position 3 still fits, so nothing is tuned.
    EXPECT_EQ(form1->TrackBar1->min(), 1);
    EXPECT_EQ(form1->TrackBar1->max(), 5840);
    EXPECT_EQ(form1->TrackBar1->position(), 3);
    EXPECT_TRUE(port.log.written.empty());
    // Choosing another channel runs the main handler, which restores the channel range.
    click(form1->SpeedButton4);
    EXPECT_EQ(form1->TrackBar1->max(), 8);
}

TEST_F(Dialogs, NewLimitsAreSavedByOffAndLostByTheCloseBox) {
    for (bool off : {true, false}) {
        SCOPED_TRACE(off ? "OFF" : "close box");
        // Needed by the second pass: the file that OFF wrote in the first would otherwise still
        // exist when the close box is checked.
        std::filesystem::remove_all(config.dir());
        start();
        form2->Timer1->fire();
        QTest::keyClick(form2->TrackBar1, Qt::Key_PageDown);  // 145950
        click(form2->Button2);
        if (off) {
            click(form1->SpeedButton6);
            EXPECT_NE(config.read().find("FREQMAX=145950\nFREQMIN=144000\n"), std::string::npos);
        } else {
            form1->close();
            EXPECT_FALSE(std::filesystem::exists(config.file()));
        }
    }
}

// The mode at the moment of the click picks the dialog: form2 for the VFO, form3 for memory.
// Opening the second must leave the first on screen.
TEST_F(Dialogs, DisplayClickOpensTheDialogOfTheModeAndBothMayBeOpen) {
    start();
    click(form1->Label1);
    EXPECT_TRUE(form2->isVisible());
    EXPECT_FALSE(form3->isVisible());
    click(form1->SpeedButton2);  // the main window stays usable
    click(form1->Label1);
    EXPECT_TRUE(form3->isVisible());
    EXPECT_TRUE(form2->isVisible());
    EXPECT_FALSE(form2->isModal());
    EXPECT_FALSE(form3->isModal());
}

}  // namespace
