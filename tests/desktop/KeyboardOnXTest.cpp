// The panel worked from the keyboard alone, on a real X server: xdotool presses the keys, never
// the mouse. What reached the radio is read from the --trace, what was saved from the settings
// file. Each test starts its own Xvfb and the program on the virtual radio.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "FrameBytes.h"
#include "TempConfig.h"
#include "XSession.h"

using namespace xsession;

namespace {

constexpr auto receive = frame::rxDivider;
constexpr int Keyed = 16;

// What reached the port, less the transmit-offs: every key released on PUSH TO TALK, a
// shortcut's keys too, is one (a receive frame, then the key line written low), as for Tab. What
// is left are the retunes.
std::vector<int> tunes(const std::vector<int>& wire) {
    std::vector<int> out;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] > 255 && i + 1 < wire.size() && wire[i + 1] == 0)
            ++i;
        else
            out.push_back(wire[i]);
    }
    return out;
}

class Keyboard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = desktopMissing(false); !missing.empty())
            GTEST_SKIP() << missing;
        // Channels 3 and 8 on frequencies of their own, so that the frames tell them apart.
        config.write("[FREQ]\nR3=145100\nR8=145200\n");
        try {
            panel.start(config.root().string(), {}, false);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        ASSERT_TRUE(panel.tuned()) << ::testing::PrintToString(panel.sinceTuned());
    }
    void TearDown() override { panel.stop(); }

    // The retunes since the first tick, once there are at least `count` of them.
    std::vector<int> tuned(std::size_t count) {
        waitFor([&] { return tunes(panel.sinceTuned()).size() >= count; }, 10000ms);
        return tunes(panel.sinceTuned());
    }
    bool keyed() const {
        const std::vector<int> w = panel.sinceTuned();
        return std::find(w.begin(), w.end(), Keyed) != w.end();
    }
    // Waits until nothing more reaches the port for three scan steps' time.
    bool quiet() {
        std::size_t size = panel.sinceTuned().size();
        auto since = Clock::now();
        return waitFor(
            [&] {
                const std::size_t now = panel.sinceTuned().size();
                if (now != size) {
                    size = now;
                    since = Clock::now();
                }
                return Clock::now() - since >= 600ms;
            },
            10000ms);
    }

    TempConfig config;
    Panel panel;
};

// Alt+3, F2, a new name for channel 3 typed over the old one, Enter, Alt+V, Ctrl+Q: the radio
// tuned as the buttons would have tuned it, and the settings saved by OK and by OFF.
TEST_F(Keyboard, ChannelRenamedAndPanelSwitchedOffWithoutTheMouse) {
    // Channel 3 from the VFO: channel 8's frame first, then channel 3's.
    ASSERT_TRUE(panel.key("alt+3"));
    EXPECT_EQ(tuned(2), (std::vector{receive(145200), receive(145100)}));

    // The channel editor fills its fields a second after it is made, at start (its own timer,
    // which runs beside the main window's 200 ms monitor); opened before, it holds empty
    // fields, which OK refuses. No window shows the fill, so the wait is counted from the first
    // tick.
    std::this_thread::sleep_until(panel.tunedAt() + 1500ms);
    // F2 in memory mode opens the channel editor, OK having the focus. Tab: CANCEL, then the
    // names of channels 1, 2 and 3; entering by Tab selects the field, and typing replaces it.
    ASSERT_TRUE(panel.key("F2"));
    ASSERT_TRUE(panel.focused("memoSetup"));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(panel.key("Tab"));
    ASSERT_TRUE(panel.type("rpt3"));
    ASSERT_TRUE(panel.key("Return"));
    ASSERT_TRUE(panel.gone("memoSetup"))
        << "Enter is OK, which hides the editor; the program said " << panel.said();
    // OK writes the settings file, the name padded to its seven places.
    EXPECT_NE(config.read().find("\nM3=rpt3   \n"), std::string::npos) << config.read();

    // Back in the main window: Alt+V tunes the VFO again, Ctrl+Q saves and quits.
    ASSERT_TRUE(panel.focusMainWindow());
    ASSERT_TRUE(panel.key("alt+v"));
    EXPECT_EQ(tuned(3), (std::vector{receive(145200), receive(145100), receive(145500)}));
    ASSERT_TRUE(panel.key("ctrl+q"));
    ASSERT_TRUE(waitFor([&] { return panel.program().finished().has_value(); }, 10000ms))
        << "Ctrl+Q did not end the program";
    const int status = *panel.program().finished();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string saved = config.read();
    EXPECT_NE(saved.find("\nFREQTIME=145500\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nM3=rpt3   \n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nR3=145100\n"), std::string::npos) << saved;
    EXPECT_EQ(tunes(panel.sinceTuned()),
              (std::vector{receive(145200), receive(145100), receive(145500)}))
        << "nothing keyed, nothing tuned on the way out: "
        << ::testing::PrintToString(panel.sinceTuned());
}

// PUSH TO TALK has the keyboard from the start, and any key pressed on it keys the transmitter;
// the panel's shortcuts do their own work there and key nothing. A plain key still keys.
TEST_F(Keyboard, ShortcutsOnPushToTalkKeyNothing) {
    ASSERT_TRUE(panel.key("alt+3"));
    EXPECT_EQ(tuned(2), (std::vector{receive(145200), receive(145100)}));

    // F1 opens the help, Escape closes it.
    ASSERT_TRUE(panel.key("F1"));
    ASSERT_TRUE(panel.focused("dravok help"));
    ASSERT_TRUE(panel.key("Escape"));
    ASSERT_TRUE(panel.gone("dravok help")) << "Escape closes the help";
    ASSERT_TRUE(panel.focusMainWindow());

    // Alt+S scans, stepping through the channels; Alt+S again stops it.
    ASSERT_TRUE(panel.key("alt+s"));
    EXPECT_GE(tuned(4).size(), 4u) << "the scan steps";
    ASSERT_TRUE(panel.key("alt+s"));
    EXPECT_TRUE(quiet()) << "the scan stops";
    EXPECT_FALSE(keyed()) << ::testing::PrintToString(panel.sinceTuned());

    // The space bar on the button keys the transmitter, and its release unkeys it.
    ASSERT_TRUE(panel.key("space"));
    EXPECT_TRUE(waitFor(
        [&] {
            const std::vector<int> w = panel.sinceTuned();
            return keyed() && !w.empty() && w.back() == 0;
        },
        10000ms))
        << ::testing::PrintToString(panel.sinceTuned());
}

}  // namespace
