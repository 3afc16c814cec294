// The memory channel editor, driven through its fields and buttons; what OK stores is read back
// from the settings file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionFrame>
#include <filesystem>

#include "ActiveWindow.h"
#include "DialogsFixture.h"


namespace {

class ChannelEditor : public Dialogs {
  protected:
    // Opens the editor from the main window in memory mode, active, as the operator would.
    void open() {
        click(form1->SpeedButton1);
        click(form1->Label1);
        activate(form3.get());
        port.clear();
    }
    // Puts the caret on the first place of `field` and types `keys` over what is there.
    void typeInto(MaskEdit* field, const QString& keys) {
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(2, 10));
        QTest::keyClick(field, Qt::Key_Home);
        QTest::keyClicks(field, keys);
    }
    std::string savedLine(const std::string& key) {
        const std::string text = config.read();
        const auto at = text.find("\n" + key + "=");
        if (at == std::string::npos)
            return "<missing>";
        return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
};

TEST_F(ChannelEditor, WindowAsCreated) {
    start();
    EXPECT_EQ(form3->size(), QSize(401, 275));
    EXPECT_EQ(form3->windowTitle(), "memoSetup");
    EXPECT_TRUE(form3->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form3->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form3->isVisible());
    EXPECT_EQ(form3->Button1->geometry(), QRect(312, 24, 75, 25));
    EXPECT_EQ(form3->Button2->geometry(), QRect(312, 72, 75, 25));
    EXPECT_EQ(form3->Panel1->geometry(), QRect(8, 8, 289, 257));
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // Rows are 24 apart: channel 1 is at 40, channel 8 at 208.
        const int top = 40 + 24 * (n - 1);
        EXPECT_EQ(form3->nameField(n)->geometry(), QRect(72, top, 57, 21));
        EXPECT_EQ(form3->txField(n)->geometry(), QRect(200, top, 65, 21));
        EXPECT_EQ(form3->nameField(n)->parentWidget(), form3->Panel1);
        // Panel1 starts at (8, 8), so (144, 72) on the window is (136, 64) inside the panel. The
        // field therefore appears in line with the other receive fields, although its parent
        // differs.
        if (n == 2) {
            EXPECT_EQ(form3->rxField(n)->parentWidget(), form3.get());  // on the window itself
            EXPECT_EQ(form3->rxField(n)->geometry(), QRect(144, 72, 65, 21));
        } else {
            EXPECT_EQ(form3->rxField(n)->geometry(), QRect(136, top, 65, 21));
        }
        EXPECT_EQ(form3->StaticTexts[n - 1]->geometry().topLeft(), QPoint(16, top));
        // Until the first fill every place is unfilled.
        EXPECT_EQ(form3->nameField(n)->displayText(), "_______");
        EXPECT_EQ(form3->rxField(n)->displayText(), "______");
    }
    EXPECT_EQ(form3->StaticTexts[0]->text(), "CH 1");
    EXPECT_EQ(form3->StaticTexts[7]->text(), "CH8");
    EXPECT_EQ(form3->StaticTexts[8]->text(), "NAME");

    // Tab order: OK, CANCEL, names, receive fields but channel 2's, transmit fields, then it.
    std::vector<QWidget*> expected = {form3->Button1, form3->Button2};
    for (int n = 1; n <= 8; ++n) expected.push_back(form3->nameField(n));
    for (int n = 1; n <= 8; ++n) {
        if (n != 2)
            expected.push_back(form3->rxField(n));
    }
    for (int n = 1; n <= 8; ++n) expected.push_back(form3->txField(n));
    expected.push_back(form3->rxField(2));
    std::vector<QWidget*> chain = {form3->Button1};
    // The focus chain is a ring, so the walk ends on return to Button1. The bound of 40, well
    // above the 26 stops expected, also ends a walk that keeps finding tab stops without coming
    // back.
    for (QWidget* w = form3->Button1->nextInFocusChain(); w != form3->Button1 && chain.size() < 40;
         w = w->nextInFocusChain()) {
        // The chain also holds widgets that Tab skips; they are no part of the order.
        if (w->focusPolicy() & Qt::TabFocus)
            chain.push_back(w);
    }
    EXPECT_EQ(chain, expected);
}

TEST_F(ChannelEditor, DefaultFillAndOkRewritesTheNamesWithTrailingSpaces) {
    start();
    form3->Timer1->fire();
    // The space inside the stored name shows as an underscore, just like the three unfilled places
    // after it.
    EXPECT_EQ(form3->nameField(1)->displayText(), "ch_1___");
    EXPECT_EQ(form3->rxField(5)->displayText(), "145000");
    EXPECT_EQ(form3->txField(8)->displayText(), "145000");
    EXPECT_FALSE(form3->Timer1->enabled());
    open();
    click(form3->Button1);
    EXPECT_FALSE(form3->isVisible());
    // The field has seven places: four characters of the name, then a space for each unfilled
    // place.
    EXPECT_EQ(savedLine("M1"), "M1=ch 1   ");
    EXPECT_EQ(savedLine("M8"), "M8=ch 8   ");
    EXPECT_EQ(savedLine("R16"), "R16=145000");
    EXPECT_EQ(savedLine("FREQTIME"), "FREQTIME=145500");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(port.log.written.empty());
}

TEST_F(ChannelEditor, StoredValuesShownAndStoredBackAsTheFieldsHoldThem) {
    // The values probe the limits of the fields: names longer than seven characters, one of
    // exactly seven letters, a literal underscore, and a frequency of four digits.
    start(
        "[MEMO]\nM1=Longname1\nM2=Радиолюбитель\nM3=Радиоль\nM4=a_b\n[FREQ]\nR3=1450\n"
        "[START]\nFREQTIME=145100\n");
    form3->Timer1->fire();
    EXPECT_EQ(form3->nameField(1)->displayText(), "Longnam");
    // The cut counts characters, not bytes; each of these letters takes two bytes in UTF-8.
    EXPECT_EQ(form3->nameField(2)->displayText(), "Радиолю");
    EXPECT_EQ(form3->nameField(3)->displayText(), "Радиоль");
    EXPECT_EQ(form3->rxField(3)->displayText(), "1450__");
    open();
    click(form1->SpeedButton5);  // the VFO moves; OK still writes FREQTIME as loaded
    click(form3->Button1);
    EXPECT_EQ(savedLine("M1"), "M1=Longnam");
    EXPECT_EQ(savedLine("M2"), "M2=Радиолю");
    EXPECT_EQ(savedLine("M3"), "M3=Радиоль");
    EXPECT_EQ(savedLine("M4"), "M4=a b    ");  // a '_' in a stored name is an unfilled place
    // Unlike names, frequencies get no padding. The short number is stored as it stands, and its
    // range shows up on tuning.
    EXPECT_EQ(savedLine("R3"), "R3=1450");
    EXPECT_EQ(savedLine("FREQTIME"), "FREQTIME=145100");
    port.clear();
    click(form1->SpeedButton3);
    EXPECT_EQ(form1->Label1->text(), "-ERROR- ");
}

TEST_F(ChannelEditor, OkBeforeTheFirstFillStopsAtTheFirstReceiveField) {
    start("[FREQ]\nR1=145600\n");
    const std::string before = config.read();
    open();
    click(form3->Button1);
    // Before the fill a frequency field reads as an empty text, which cannot be converted to a
    // number.
    EXPECT_EQ(boxes.shown, std::vector<QString>{"'' is not a valid integer value."});
    EXPECT_TRUE(form3->isVisible());
    // Names are taken over before the frequencies are converted, so they are already seven spaces
    // when the first receive field fails.
    EXPECT_EQ(station.memoName[1], "       ");
    EXPECT_EQ(station.memoName[8], "       ");
    // The failed conversion leaves the loaded frequency in place, and OK stops before it writes
    // the file.
    EXPECT_EQ(station.memoRx[1], 145600);
    EXPECT_EQ(config.read(), before);
}

TEST_F(ChannelEditor, RefusedSaveKeepsTheEditorOpen) {
    start();
    form3->Timer1->fire();
    // A directory at the path of the settings file makes the write fail.
    std::filesystem::create_directories(config.file());
    open();
    typeInto(form3->nameField(1), "Rpt");
    click(form3->Button1);
    EXPECT_EQ(boxes.shown, std::vector<QString>{"Unable to write to Ostrel.ini."});
    EXPECT_TRUE(form3->isVisible());
    EXPECT_EQ(station.memoName[1], "Rpt1   ");  // the state already holds the new values
}

TEST_F(ChannelEditor, CancelDiscardsTheEditsASecondLater) {
    start();
    form3->Timer1->fire();
    open();
    typeInto(form3->rxField(4), "145125");
    typeInto(form3->nameField(4), "Simplex");
    click(form3->Button2);
    EXPECT_FALSE(form3->isVisible());
    // CANCEL does not restore the fields itself. It arms the fill timer, and the fill reads
    // `station` again.
    EXPECT_TRUE(form3->Timer1->enabled());
    EXPECT_EQ(form3->rxField(4)->displayText(), "145125");  // until the fill comes
    form3->Timer1->fire();
    EXPECT_EQ(form3->rxField(4)->displayText(), "145000");
    EXPECT_EQ(form3->nameField(4)->displayText(), "ch_4___");
    // Typing alone does not touch `station`, so the refill finds the loaded value.
    EXPECT_EQ(station.memoRx[4], 145000);
    EXPECT_FALSE(std::filesystem::exists(config.file()));
}

TEST_F(ChannelEditor, IncompleteChangedFieldStopsCancelUntilEscape) {
    start();
    form3->Timer1->fire();
    open();
    MaskEdit* field = form3->txField(6);
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(2, 10));
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Backspace);  // "14500_"
    // The field is changed and has an unfilled place, so it refuses to give up the focus. The
    // message appears, and CANCEL has no effect.
    click(form3->Button2);
    EXPECT_EQ(boxes.shown,
              std::vector<QString>{"Invalid input value.  Use escape key to abandon changes."});
    EXPECT_TRUE(form3->isVisible());
    EXPECT_EQ(form3->focusWidget(), field);
    // Escape puts back the text from before the edit. The field is complete again, and the next
    // CANCEL goes through.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->displayText(), "145000");
    click(form3->Button2);
    EXPECT_FALSE(form3->isVisible());
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(ChannelEditor, CloseBoxHidesWithoutRefill) {
    start();
    form3->Timer1->fire();
    open();
    typeInto(form3->nameField(2), "Net");
    form3->close();
    EXPECT_FALSE(form3->isVisible());
    // No refill is armed here, so the edit is still in the field on reopening: Net typed over ch 2
    // leaves the 2.
    EXPECT_FALSE(form3->Timer1->enabled());
    click(form1->Label1);
    EXPECT_EQ(form3->nameField(2)->displayText(), "Net2___");
}

// Its button is down already, yet a click tunes what the channel holds now: the radio must not
// stay on what the channel held before the edit.
TEST_F(ChannelEditor, NewFrequencyOfTheSelectedChannelIsTunedWhenItsButtonIsClickedAgain) {
    start();
    form3->Timer1->fire();
    click(form1->SpeedButton3);
    click(form1->Label1);
    activate(form3.get());
    port.clear();
    typeInto(form3->rxField(3), "146500");
    typeInto(form3->nameField(3), "Rpt");
    click(form3->Button1);
    EXPECT_EQ(station.memoRx[3], 146500);
    EXPECT_TRUE(port.log.written.empty());  // the editor itself tunes nothing
    EXPECT_EQ(radio.rxFreq(), 145000);
    click(form1->SpeedButton3);
    EXPECT_EQ(port.dividers(), std::vector<int>{rxDivider(146500)});
    EXPECT_EQ(form1->Label1->text(), "Rpt3   ");
    EXPECT_EQ(radio.rxFreq(), 146500);
    click(form1->SpeedButton3);  // nothing changed since: nothing is sent
    EXPECT_EQ(port.frames().size(), 1u);
}

}  // namespace

namespace {

// Where `field` draws its text, as QLineEdit lays it out: its contents less the margin it keeps
// either side.
QRect textArea(MaskEdit* field) {
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QRect contents =
        field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    return contents.adjusted(2, 0, -2, 0);
}

// Whether all of `field`'s text is in sight: with the caret at either end, the other end's
// character is still where the text begins or ends, nothing scrolled away.
void expectWholeTextInSight(MaskEdit* field) {
    const QString shown = field->displayText();
    const QRect area = textArea(field);
    const QFontMetricsF metrics(field->font(), field);
    EXPECT_LE(metrics.horizontalAdvance(shown) + 2, area.width())
        << field->font().pixelSize() << " px";
    EXPECT_LE(metrics.boundingRect(shown).right(), area.width());
    const int middle = field->height() / 2;
    field->setCursorPosition(static_cast<int>(shown.size()));
    (void)field->grab();  // QLineEdit scrolls as it draws
    EXPECT_EQ(field->cursorPositionAt(QPoint(area.left() + 1, middle)), 0);
    field->setCursorPosition(0);
    (void)field->grab();
    EXPECT_EQ(field->cursorPositionAt(QPoint(area.right() - 1, middle)), shown.size());
}

// A name of seven wide letters fills its field, which keeps its size: the name is drawn smaller
// until it fits, filled by the program or typed by the operator, and scrolls nowhere.
TEST_F(ChannelEditor, ANameTooWideForItsFieldIsDrawnSmallerUntilItFits) {
    start("[MEMO]\nM1=WWWWWWW\nM2=MB7IWMW\nM3=ЩЁЛКОВО\n");
    form3->Timer1->fire();
    open();
    const QFont dialogFont = form3->font();
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        MaskEdit* field = form3->nameField(n);
        EXPECT_EQ(field->geometry(), QRect(72, 40 + 24 * (n - 1), 57, 21));
        EXPECT_LT(field->font().pixelSize(), dialogFont.pixelSize());
        expectWholeTextInSight(field);
    }
    EXPECT_EQ(form3->nameField(1)->text(), "WWWWWWW");
    EXPECT_EQ(form3->nameField(3)->text(), "ЩЁЛКОВО");

    // Typed: the name shrinks as it grows; one that fits again takes the dialog's font back.
    MaskEdit* field = form3->nameField(4);
    EXPECT_EQ(field->font(), dialogFont);
    typeInto(field, "WWWWWWW");
    EXPECT_EQ(field->text(), "WWWWWWW");
    expectWholeTextInSight(field);
    // Escape puts the name back, and the font with it.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "ch 4   ");
    EXPECT_EQ(field->font(), dialogFont);
    click(form3->Button1);
    EXPECT_EQ(savedLine("M1"), "M1=WWWWWWW");
    EXPECT_EQ(savedLine("M3"), "M3=ЩЁЛКОВО");
}

// The names that fit and the frequencies keep the dialog's font.
TEST_F(ChannelEditor, TextsThatFitKeepTheDialogsFont) {
    start();
    form3->Timer1->fire();
    for (int n = 1; n <= 8; ++n) {
        for (MaskEdit* field : {form3->nameField(n), form3->rxField(n), form3->txField(n)})
            EXPECT_EQ(field->font(), form3->font()) << field->accessibleName().toStdString();
    }
}

}  // namespace
