// The main window: layout, modes, tuning and the OFF/close paths, driven through its widgets.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <filesystem>
#include <vector>

#include "Help.h"
#include "MainWindowFixture.h"


namespace {

// Exercises the main window on its own: its state at creation, tuning by buttons and slider, the
// error display, focus, help and the two ways out. Mode buttons work through TrackBar1, whose
// handler sets the range of the mode, tunes the radio and updates the display. A position is a
// channel from 1 to 8 in memory mode and a 25 kHz step in VFO mode, so 5820 means 145500. After
// start() the slider is at 0 and nothing is tuned, since the monitor timer has not been fired.
// tuneVfo() drops its own frames, leaving the log to the action under test.
TEST_F(MainWindow, EveryControlAtItsPlaceWithItsCaption) {
    start();
    EXPECT_EQ(form->size(), QSize(393, 105));
    EXPECT_EQ(form->windowTitle(), "DRAVOK ");
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
    // A null caption marks the slider, which has none, while the two small labels really start
    // empty. The button numbers do not follow the channels: M5 to M8 are SpeedButton8, 12, 11 and
    // 10.
    const struct {
        QWidget* control;
        QRect geometry;
        const char* caption;
    } rows[] = {
        {form->SpeedButton1, {0, 0, 23, 22}, "M1"},
        {form->SpeedButton2, {24, 0, 23, 22}, "M2"},
        {form->SpeedButton3, {48, 0, 23, 22}, "M3"},
        {form->SpeedButton4, {72, 0, 23, 22}, "M4"},
        {form->SpeedButton8, {0, 24, 23, 22}, "M5"},
        {form->SpeedButton12, {24, 24, 23, 22}, "M6"},
        {form->SpeedButton11, {48, 24, 23, 22}, "M7"},
        {form->SpeedButton10, {72, 24, 23, 22}, "M8"},
        {form->SpeedButton5, {104, 0, 33, 22}, "VFO"},
        {form->SpeedButton9, {104, 24, 33, 22}, "SCAN"},
        {form->Label2, {144, 0, 41, 25}, ""},
        {form->Label3, {144, 24, 41, 17}, ""},
        // The saved VFO frequency shows from the start, before its first frame.
        {form->Label1, {184, 0, 169, 41}, "145500"},
        {form->SpeedButton6, {360, 0, 33, 22}, "OFF"},
        {form->SpeedButton7, {360, 24, 33, 22}, "HELP"},
        {form->TrackBar1, {0, 48, 393, 17}, nullptr},
        {form->Button1, {0, 72, 393, 33}, "PUSH TO TALK"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption ? row.caption : "TrackBar1");
        EXPECT_EQ(row.control->geometry(), row.geometry);
        // The widget's type picks the check. The slider is neither button nor label, so its
        // geometry alone is compared and its null caption is left out.
        if (auto* button = qobject_cast<QAbstractButton*>(row.control)) {
            EXPECT_EQ(button->text(), row.caption);
        } else if (auto* label = qobject_cast<QLabel*>(row.control)) {
            EXPECT_EQ(label->text(), row.caption);
            EXPECT_EQ(static_cast<Label*>(label)->color(), QColor(0, 255, 255));  // aqua
        }
    }
    EXPECT_EQ(form->Label1->font().family(), "Tahoma");
    EXPECT_EQ(form->Label1->font().pixelSize(), 32);
    EXPECT_TRUE(form->Label1->font().bold());
    EXPECT_EQ(form->Label1->alignment(), Qt::AlignCenter);
    EXPECT_EQ(form->Label2->font().pixelSize(), 19);
    EXPECT_EQ(form->Label3->font().pixelSize(), 13);
    EXPECT_TRUE(form->Label3->font().bold());

    // At start: VFO down, SCAN up, slider 0..6960 at 0, nothing tuned, monitor running.
    EXPECT_TRUE(form->SpeedButton5->down());
    EXPECT_FALSE(form->SpeedButton9->down());
    EXPECT_EQ(form->TrackBar1->min(), 0);
    EXPECT_EQ(form->TrackBar1->max(), 6960);
    EXPECT_EQ(form->TrackBar1->position(), 0);
    // In VFO mode 20 steps are 500 kHz.
    EXPECT_EQ(form->TrackBar1->tickInterval(), 20);
    EXPECT_EQ(form->TrackBar1->tickPosition(), QSlider::TicksBelow);
    EXPECT_TRUE(form->Timer1->enabled());
    EXPECT_EQ(form->Timer1->interval(), 200);
    EXPECT_TRUE(port.log.written.empty());
    EXPECT_EQ(radio.vfoStep(), 0);
}

TEST_F(MainWindow, MemoryButtonFromTheVfoTunesTheClampedChannelFirst) {
    start();
    // Written straight into the state, so that channels 3 and 8 differ in frequency and their two
    // frames can be told apart.
    station.memoName[3] = "Rpt 3";
    station.memoRx[3] = 145600;
    station.memoRx[8] = 146000;
    tuneVfo(145500);
    click(form->SpeedButton3);
    // Narrowing to 1..8 clamps the position to 8 (channel 8 tuned), then position 3.
    EXPECT_EQ(port.dividers(), (std::vector<int>{rxDivider(146000), rxDivider(145600)}));
    EXPECT_TRUE(form->SpeedButton3->down());
    // Channel 8 was tuned on the way, but its button must not stay down.
    EXPECT_FALSE(form->SpeedButton10->down());
    EXPECT_FALSE(form->SpeedButton5->down());
    EXPECT_EQ(form->Label1->text(), "Rpt 3");
    EXPECT_EQ(radio.rxFreq(), 145600);
    // Positions 8 and 3 are channels here and must not replace the step to which the VFO returns.
    EXPECT_EQ(radio.vfoStep(), 5820);  // the VFO keeps its step
}

TEST_F(MainWindow, ButtonsSendOneFrameOrNoneAsTheSliderMoves) {
    const struct {
        const char* what;
        bool startInMemory;            // M2 selected before the click
        // A pointer to member, because the table is built before any window exists and start()
        // makes a new window for each row.
        SpeedButton* TForm1::*button;  // what is clicked
        std::vector<int> dividers;
        const char* display;
    } rows[] = {
        {"VFO from memory mode", true, &TForm1::SpeedButton5, {rxDivider(145500)}, "145500"},
        {"M8 from the VFO", false, &TForm1::SpeedButton10, {rxDivider(145000)}, "ch 8"},
        {"M2 again", true, &TForm1::SpeedButton2, {}, "ch 2"},
        {"VFO again", false, &TForm1::SpeedButton5, {}, "145500"},
    };
    // Leaving the VFO at 5820 for the range 1..8 clamps the slider to 8. That is already the place
    // M8 asks for, so one frame is enough. A button whose position is already set moves nothing
    // and sends nothing.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start();
        tuneVfo(145500);
        if (row.startInMemory)
            click(form->SpeedButton2);
        // Drops what selecting M2 sent, leaving the frames of the click under test.
        port.clear();
        click(form.get()->*row.button);
        EXPECT_EQ(port.dividers(), row.dividers);
        EXPECT_TRUE((form.get()->*row.button)->down());
        EXPECT_EQ(form->Label1->text(), row.display);
    }
}

TEST_F(MainWindow, VfoSliderRunsBetweenTheBandLimitsInSteps) {
    start("[START]\nFREQMIN=144000\nFREQMAX=146000\n");
    // The range is checked after this call because tuning runs the handler that replaces the
    // creation range 0..6960 with the band limits: 144000 / 25 is 5760, and 146000 / 25 is 5840.
    tuneVfo(145500);
    EXPECT_EQ(form->TrackBar1->min(), 5760);
    EXPECT_EQ(form->TrackBar1->max(), 5840);
    form->TrackBar1->setFocus();
    // An arrow key moves one step: 5821 × 25 is 145525.
    QTest::keyClick(form->TrackBar1, Qt::Key_Right);
    EXPECT_EQ(port.dividers(), std::vector<int>{rxDivider(145525)});
    EXPECT_EQ(form->Label1->text(), "145525");
    EXPECT_EQ(radio.rxFreq(), 145525);
    // The VFO uses the same frequency for receiving and transmitting, and `station` follows it.
    EXPECT_EQ(radio.txFreq(), 145525);
    EXPECT_EQ(station.tuneFreq, 145525);

    // At the upper limit a key still notifies: the same frame goes out again.
    tuneVfo(146000);
    QTest::keyClick(form->TrackBar1, Qt::Key_Right);
    QTest::keyClick(form->TrackBar1, Qt::Key_PageUp);
    EXPECT_EQ(port.dividers(), (std::vector<int>{rxDivider(146000), rxDivider(146000)}));
    EXPECT_EQ(radio.vfoStep(), 5840);
}

TEST_F(MainWindow, OutOfRangeChannelShowsErrorAndKeepsTheWindowState) {
    start("[FREQ]\nR4=1450\n");
    form->Timer1->fire();
    port.clear();
    click(form->SpeedButton4);  // from the VFO: channel 8 first, then channel 4
    EXPECT_EQ(form->Label1->text(), "-ERROR- ");
    EXPECT_EQ(port.dividers(), std::vector<int>{rxDivider(145000)});
    EXPECT_EQ(radio.rxFreq(), 1450);
    EXPECT_EQ(form->TrackBar1->position(), 4);
    EXPECT_TRUE(form->Timer1->enabled());
}

TEST_F(MainWindow, OffStoresTheVfoFrequencyAndCloses) {
    start();
    bool closed = false;
    form->setOnClosed([&] { closed = true; });
    // Before any tune the VFO has no step yet: the saved frequency is written back as loaded,
    // not as 0, from which every later start would run.
    click(form->SpeedButton6);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form->isVisible());
    // Matched as one block, which fixes the section, the order of the keys and their values
    // together.
    EXPECT_NE(config.read().find("[START]\nFREQTIME=145500\nFREQMAX=146000\nFREQMIN=144000\n"),
              std::string::npos);

    start();
    // Once the VFO is tuned, OFF saves its step instead of the loaded frequency: 5801 × 25 is
    // 145025.
    tuneVfo(145025);
    click(form->SpeedButton6);
    EXPECT_NE(config.read().find("FREQTIME=145025\n"), std::string::npos);
}

TEST_F(MainWindow, RefusedSaveShowsTheErrorAndKeepsTheWindowOpen) {
    start();
    std::filesystem::create_directories(config.file());  // a directory where the file should be
    tuneVfo(145100);
    click(form->SpeedButton6);
    EXPECT_EQ(boxes.shown, std::vector<QString>{"Unable to write to Ostrel.ini."});
    // The failed write stops OFF before the window closes, so the operator can try again.
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(station.freqTime, 145100);  // kept for a later save
}

TEST_F(MainWindow, CloseBoxEndsWithoutSaving) {
    start();
    bool closed = false;
    form->setOnClosed([&] { closed = true; });
    tuneVfo(145100);
    form->close();
    EXPECT_TRUE(closed);
    // Looks for the directory and not just the file: neither starting without settings nor closing
    // may create it.
    EXPECT_FALSE(std::filesystem::exists(config.dir()));
}

TEST_F(MainWindow, KeyboardFocusStartsOnPushToTalkAndArrowsMoveItToTheSlider) {
    start();
    form->activateWindow();
    EXPECT_EQ(form->focusWidget(), form->Button1);
    // Press and release are sent separately because the press moves the focus, and the release
    // then belongs to the slider.
    QTest::keyPress(form->Button1, Qt::Key_Right);
    EXPECT_EQ(form->focusWidget(), form->TrackBar1);
    QTest::keyRelease(form->TrackBar1, Qt::Key_Right);
    // The empty log also shows that an arrow pressed on PUSH TO TALK does not key the transmitter.
    EXPECT_TRUE(port.log.written.empty());  // the arrow moved the focus, not the slider
    // Arrows lead to the slider and Tab leads back to the button.
    QTest::keyClick(form->TrackBar1, Qt::Key_Tab);
    EXPECT_EQ(form->focusWidget(), form->Button1);
    // Tab never reaches the slider.
    QTest::keyClick(form->Button1, Qt::Key_Tab);
    EXPECT_EQ(form->focusWidget(), form->Button1);
}

}  // namespace

namespace {

TEST_F(MainWindow, HelpOpensTheHelpAtItsContents) {
    start();
    // A path with backslashes, a space and Cyrillic letters; the help must open without a message
    // box all the same.
    Help::setHelpFile(QStringLiteral("C:\\WINDOWS\\Рабочий стол\\DRAVOK\\DRAVOK.HLP"));
    click(form->SpeedButton7);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(Help::helpWindow(), nullptr);
    EXPECT_TRUE(Help::helpWindow()->isVisible());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(port.log.written.empty());
    // The help window is reached through Help and not through the form, so the test closes it
    // itself. After HELP_QUIT the pointer must be null again.
    Help::winHelp(form.get(), Help::helpFile(), Help::HELP_QUIT, 0);
    EXPECT_EQ(Help::helpWindow(), nullptr);
}

}  // namespace

namespace {

// The columns of `image` that hold ink: pixels well away from the display's aqua, whose green is
// full (the text is black).
std::vector<int> inkedColumns(const QImage& image) {
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGreen(image.pixel(x, y)) < 200) {
                columns.push_back(x);
                break;
            }
        }
    }
    return columns;
}

// The display drawn as a screen of `scale` times the pixels shows it.
QImage drawn(QWidget* display, int scale) {
    QImage image(display->size() * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    display->render(&image);
    return image;
}

// A channel's name of seven wide letters, all of them places the editor takes, is drawn whole:
// the display keeps its size and its font, and draws the name smaller until it fits, as its font
// metrics say and as the pixels show, at a screen's own scale and at twice it.
TEST_F(MainWindow, ANameTooWideForTheDisplayIsDrawnSmallerUntilItFits) {
    for (const char* name : {"WWWWWWW", "MB7IWMW", "ЩЁЛКОВО"}) {
        SCOPED_TRACE(name);
        start();
        station.memoName[3] = name;
        click(form->SpeedButton3);
        Label* display = form->Label1;
        ASSERT_EQ(display->text(), QString::fromUtf8(name));
        EXPECT_EQ(display->geometry(), QRect(184, 0, 169, 41));
        EXPECT_EQ(display->font().pixelSize(), 32);

        const QFont font = display->drawnFont();
        EXPECT_LT(font.pixelSize(), 32);
        const QFontMetricsF metrics(font, display);
        const qreal width = display->contentsRect().width();
        EXPECT_LE(metrics.horizontalAdvance(display->text()), width);
        const QRectF ink = metrics.boundingRect(display->text());
        EXPECT_LE(ink.width(), width);

        for (int scale : {1, 2}) {
            SCOPED_TRACE(scale);
            const QImage image = drawn(display, scale);
            const std::vector<int> columns = inkedColumns(image);
            ASSERT_FALSE(columns.empty());
            // Neither end cut off: a column of background on either side of the name.
            EXPECT_GT(columns.front(), 0);
            EXPECT_LT(columns.back(), image.width() - 1);
        }
    }
}

// A text that fits is drawn as it always was, in the display's own font.
TEST_F(MainWindow, ATextThatFitsIsDrawnInTheDisplaysFont) {
    for (const char* name : {"ch 3   ", "Rpt 3"}) {
        SCOPED_TRACE(name);
        start();
        station.memoName[3] = name;
        click(form->SpeedButton3);
        EXPECT_EQ(form->Label1->drawnFont(), form->Label1->font());
    }
    start();
    EXPECT_EQ(form->Label1->text(), "145500");
    EXPECT_EQ(form->Label1->drawnFont(), form->Label1->font());
    station.memoRx[3] = 1450;  // one the synthesizer refuses
    click(form->SpeedButton3);
    EXPECT_EQ(form->Label1->text(), "-ERROR- ");
    EXPECT_EQ(form->Label1->drawnFont(), form->Label1->font());
}

}  // namespace
