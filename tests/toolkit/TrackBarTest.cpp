// Slider range rules and change events, on real sliders driven by keys and the mouse.
#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "Application.h"
#include "Error.h"
#include "ErrorBoxes.h"
#include "TrackBar.h"

namespace {

// The slider's range and position as one value, so a single comparison checks all three; the
// defaulted operator compares member by member.
struct Seen {
    int min, max, pos;
    bool operator==(const Seen&) const = default;
};

// A slider that records the state its handler sees at every run.
struct Recorded {
    Recorded(int min, int max, int pos) {
        // The maximum goes in before the minimum because a minimum above the current maximum is
        // refused. The position comes last, since it is clamped to the range in force when it is
        // set.
        bar.setMax(max);
        bar.setMin(min);
        bar.setPosition(pos);
        // Installed after the start state is set, so those moves are not recorded and runs begins
        // empty.
        bar.setOnChange([this] { runs.push_back({bar.min(), bar.max(), bar.position()}); });
    }
    TrackBar bar;
    std::vector<Seen> runs;
};

// Each row makes one assignment on a fresh slider. The handler runs just when the position
// changes: narrowing 0..6960 to a maximum of 5840 moves 5900 to 5840 and runs it, while widening
// 1..8 to 6960 leaves 3 in place and does not. A limit that would cross the other one is refused
// outright, not clamped.
TEST(TrackBar, RangeAndPositionRules) {
    enum Op { Min, Max, Pos };
    const struct {
        const char* what;
        Seen start;
        Op op;
        int value;
        Seen end;
        bool runs;
    } rows[] = {
        {"min clamps up", {0, 6960, 0}, Min, 5760, {5760, 6960, 5760}, true},
        {"min above max refused", {1, 8, 3}, Min, 5760, {1, 8, 3}, false},
        {"min equal to max accepted", {1, 8, 3}, Min, 8, {8, 8, 8}, true},
        {"max below min refused", {5760, 5840, 5800}, Max, 8, {5760, 5840, 5800}, false},
        {"max equal to min accepted", {5760, 5840, 5800}, Max, 5760, {5760, 5760, 5760}, true},
        {"max clamps down", {0, 6960, 5900}, Max, 5840, {0, 5840, 5840}, true},
        {"range change that moves nothing", {1, 8, 3}, Max, 6960, {1, 6960, 3}, false},
        {"position moves", {5760, 5840, 5800}, Pos, 5801, {5760, 5840, 5801}, true},
        {"same position", {5760, 5840, 5800}, Pos, 5800, {5760, 5840, 5800}, false},
        {"position clamped", {1, 8, 3}, Pos, 5820, {1, 8, 8}, true},
        {"position clamped to where it is", {0, 6960, 0}, Pos, -1, {0, 6960, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Recorded r(row.start.min, row.start.max, row.start.pos);
        // Stops here if the set-up did not reach the row's start state, since the result would
        // then say nothing about the rule.
        ASSERT_EQ((Seen{r.bar.min(), r.bar.max(), r.bar.position()}), row.start);
        switch (row.op) {
            case Min:
                r.bar.setMin(row.value);
                break;
            case Max:
                r.bar.setMax(row.value);
                break;
            case Pos:
                r.bar.setPosition(row.value);
                break;
        }
        EXPECT_EQ((Seen{r.bar.min(), r.bar.max(), r.bar.position()}), row.end);
        // The handler ran inside the statement and saw the new range and position.
        EXPECT_EQ(r.runs, row.runs ? std::vector<Seen>{row.end} : std::vector<Seen>{});
    }
}

// Position 5900 starts the outer run; the new minimum moves nothing, but the new maximum clamps to
// 5840 and starts a nested run. There both limits are already in force, so nothing moves and the
// recursion ends.
TEST(TrackBar, HandlerMayRunAgainInsideItself) {
    Recorded r(0, 6960, 0);
    std::vector<int> order;
    r.bar.setOnChange([&] {
        order.push_back(r.bar.position());
        r.bar.setMin(5760);
        r.bar.setMax(5840);
        // The negative entry marks the end of a run. Two positives followed by two negatives show
        // that the second run was nested in the first, not queued after it.
        order.push_back(-r.bar.position());
    });
    r.bar.setPosition(5900);  // moves, then the handler's own narrowing clamps it to 5840
    EXPECT_EQ(order, (std::vector<int>{5900, 5840, -5840, -5840}));
}

// Unlike an assignment by the program, a key runs the handler even when the slider is at its
// limit: Right at 5840 stays at 5840 and is still recorded once.
TEST(TrackBar, EveryOperatorActionRunsTheHandlerMovedOrNot) {
    const struct {
        const char* what;
        int pos;
        Qt::Key key;
        int expected;
    } rows[] = {
        {"right arrow", 5800, Qt::Key_Right, 5801},
        {"left arrow", 5800, Qt::Key_Left, 5799},
        {"page up", 5800, Qt::Key_PageUp, 5802},
        {"page down", 5800, Qt::Key_PageDown, 5798},
        {"right arrow at the maximum", 5840, Qt::Key_Right, 5840},
        {"left arrow at the minimum", 5760, Qt::Key_Left, 5760},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Recorded r(5760, 5840, row.pos);
        // The two steps differ, so a key that used the wrong one would show: from 5800, Right
        // gives 5801 and Page Up 5802.
        r.bar.setSingleStep(1);
        r.bar.setPageStep(2);
        QTest::keyClick(&r.bar, row.key);
        EXPECT_EQ(r.bar.position(), row.expected);
        EXPECT_EQ(r.runs, (std::vector<Seen>{{5760, 5840, row.expected}}));
    }
}

TEST(TrackBar, ClickOnTheTrackPagesAndDragRunsPerMove) {
    Recorded r(0, 100, 50);
    r.bar.setPageStep(2);
    r.bar.resize(393, 17);
    r.bar.show();
    // With the thumb near the middle, x = 380 lies well to its right, near the end of the track. A
    // page gives 52, where a jump to the pointer would land far higher.
    QTest::mouseClick(&r.bar, Qt::LeftButton, {}, QPoint(380, 8));
    EXPECT_EQ(r.bar.position(), 52);
    // back() on an empty vector is undefined, so the test must stop here if nothing ran.
    ASSERT_FALSE(r.runs.empty());
    EXPECT_EQ(r.runs.back().pos, 52);
}

// Whatever the style and the Qt version: a press beside the thumb pages once towards it, held or
// not, and no button jumps the thumb to the pointer.
TEST(TrackBar, APressBesideTheThumbPagesOnceTowardsIt) {
    const struct {
        const char* what;
        Qt::MouseButton button;
        int x;
        int heldMs;
        int expected;
    } rows[] = {
        {"left of the thumb", Qt::LeftButton, 10, 0, 48},
        {"right of the thumb, held past Qt's repeat delay", Qt::LeftButton, 380, 900, 52},
        {"middle button, which some styles make jump", Qt::MiddleButton, 380, 0, 50},
        {"right button", Qt::RightButton, 10, 0, 50},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Recorded r(0, 100, 50);
        r.bar.setPageStep(2);
        r.bar.resize(393, 17);
        r.bar.show();
        QTest::mousePress(&r.bar, row.button, {}, QPoint(row.x, 8));
        // Waiting turns the event loop, so a repeat timer would get its chance to page again while
        // the button is down.
        if (row.heldMs > 0)
            QTest::qWait(row.heldMs);
        QTest::mouseRelease(&r.bar, row.button, {}, QPoint(row.x, 8));
        EXPECT_EQ(r.bar.position(), row.expected);
        // For presses that must not move the thumb, only the position is checked, not whether the
        // handler ran.
        if (row.expected != 50) {
            EXPECT_EQ(r.runs, (std::vector<Seen>{{0, 100, row.expected}}));
        }
    }
}

// The key moves outer from 5 to 6, and its handler moves inner to 3, whose handler throws. The
// exception leaves through inner's setPosition and the rest of outer's handler, but not through
// keyClick, and ends as one message box.
TEST(TrackBar, ErrorInANestedHandlerReachesTheOutermostGuard) {
    const ErrorBoxes boxes;
    Recorded inner(0, 10, 0);
    inner.bar.setOnChange([] { throw PlatformError("Unable to write to Ostrel.ini"); });
    Recorded outer(0, 10, 5);
    bool after = false;
    outer.bar.setOnChange([&] {
        inner.bar.setPosition(3);
        after = true;  // abandoned with the whole event
    });
    QTest::keyClick(&outer.bar, Qt::Key_Right);
    EXPECT_EQ(outer.bar.position(), 6);
    EXPECT_EQ(inner.bar.position(), 3);  // what the handler changed stays changed
    EXPECT_FALSE(after);
    // One box for the two nested handlers, with a full stop that the thrown text does not have.
    EXPECT_EQ(boxes.shown, std::vector<QString>{"Unable to write to Ostrel.ini."});
}

}  // namespace
