// The program on a real X server: push-to-talk held by the keyboard through the server's
// automatic repeat, held by the mouse, and the focus rule between the button and the slider.
// Each test starts its own Xvfb and the program on the virtual radio with --trace, drives it
// with xdotool, and reads what reached the port from the trace.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameBytes.h"
#include "TempConfig.h"
#include "XSession.h"

using namespace xsession;

namespace {

// The dividers of the default VFO, 145500 kHz.
constexpr int Transmit = frame::txDivider(145500), Receive = frame::rxDivider(145500);

class OnX : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xset"}) {
            if (!onPath(tool)) {
                GTEST_SKIP() << tool
                             << " is not installed (Debian: xvfb, xdotool, x11-xserver-utils)";
            }
        }
        const std::string scratch = config.dir().parent_path().string();
        trace_ = scratch + "/trace";
        stderr_ = scratch + "/stderr";
        x_.start(scratch + "/xvfb.log");
        env_ = environment(
            {"DISPLAY=" + x_.display(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + scratch});
        // The X server's own defaults, said out loud: the first repeat after 660 ms, then 25 a
        // second.
        ASSERT_TRUE(run({"xset", "r", "on"}, env_).exited);
        ASSERT_TRUE(run({"xset", "r", "rate", "660", "25"}, env_).exited);

        {
            // The program on one CPU, as on a busy machine: Qt's thread that reads the X
            // connection and the GUI thread then take turns, and the GUI thread often handles
            // a repeat's release before the reader has read the repeat's press.
            const OneCpu oneCpu;
            std::vector<std::string> argv = {DRAVOK_BINARY, "--port", "sim", "--trace", trace_};
            for (const std::string& option : options()) argv.push_back(option);
            program_.start(argv, env_, scratch + "/stdout", stderr_);
        }
        const CommandResult found =
            run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^DRAVOK"}, env_);
        ASSERT_TRUE(found.exited) << "no window; the program said: " << file(stderr_);
        window_ = found.output.substr(0, found.output.find('\n'));
        // The first monitor tick tunes the saved VFO: from then on the program writes only
        // for what the test does.
        ASSERT_TRUE(
            waitFor([this] { return wire(writtenBytes(trace_)) == std::vector{Receive}; }, 10000ms))
            << "trace: " << ::testing::PrintToString(wire(writtenBytes(trace_)));
        ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", window_}, env_).exited);
        start_ = writtenBytes(trace_).size();
    }
    void TearDown() override {
        program_.stop();
        x_.stop();
    }
    // Options of the program beyond the virtual radio and the trace.
    virtual std::vector<std::string> options() const { return {}; }

    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run(args, env_).exited;
    }
    // What reached the port since SetUp, as frames' dividers and key-line bytes.
    std::vector<int> sinceStart() {
        const std::vector<std::uint8_t> bytes = writtenBytes(trace_);
        return wire(
            {bytes.begin() + static_cast<long>(std::min(start_, bytes.size())), bytes.end()});
    }
    // Waits until at least `count` items reached the port, and a little longer, so that
    // anything written after them is seen too.
    std::vector<int> settled(std::size_t count) {
        waitFor([&] { return sinceStart().size() >= count; }, 10000ms);
        std::this_thread::sleep_for(300ms);
        return sinceStart();
    }
    static std::string file(const std::string& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempConfig config;
    XServer x_;
    Process program_;
    std::vector<std::string> env_;
    std::string trace_, stderr_, window_;
    std::size_t start_ = 0;
};

// The space bar held for 2 s under X's automatic repeat (25 a second): one transmit frame and
// one rise of the key line, which stays up through every repeat until the release.
TEST_F(OnX, SpaceHeldOnTheButtonKeysOnceAndHoldsTheKeyThroughItsRepeats) {
    ASSERT_TRUE(xdotool({"keydown", "space"}));
    std::this_thread::sleep_for(2000ms);  // long enough for many repeats
    ASSERT_TRUE(xdotool({"keyup", "space"}));
    ASSERT_TRUE(waitFor(
        [this] {
            const std::vector<int> w = sinceStart();
            return w.size() >= 4 && w.end()[-2] == Receive && w.back() == 0;
        },
        10000ms))
        << ::testing::PrintToString(sinceStart());
    EXPECT_EQ(settled(0), (std::vector<int>{Transmit, 16, Receive, 0}));
    // Every byte written, frames included: the key line (bit 4) rose once and fell once.
    const std::vector<std::uint8_t> bytes = writtenBytes(trace_);
    int rises = 0, falls = 0;
    for (std::size_t i = std::max<std::size_t>(start_, 1); i < bytes.size(); ++i) {
        const bool was = (bytes[i - 1] & 16) != 0, is = (bytes[i] & 16) != 0;
        rises += !was && is;
        falls += was && !is;
    }
    EXPECT_EQ(rises, 1);
    EXPECT_EQ(falls, 1);
}

TEST_F(OnX, MouseHeldOnTheButtonKeysUntilItsRelease) {
    // The button's client area is 0, 72, 393 x 33.
    ASSERT_TRUE(xdotool({"mousemove", "--window", window_, "200", "88", "mousedown", "1"}));
    EXPECT_TRUE(waitFor([this] { return sinceStart().size() >= 2; }, 10000ms));
    EXPECT_EQ(sinceStart(), (std::vector<int>{Transmit, 16}));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    EXPECT_EQ(settled(4), (std::vector<int>{Transmit, 16, Receive, 0}));
}

TEST_F(OnX, ArrowLeavesTheSpaceBarToTheSliderAndTabBringsItBack) {
    // The arrow moves the focus to the slider, and the space bar then goes there: nothing.
    ASSERT_TRUE(xdotool({"key", "Right"}));
    ASSERT_TRUE(xdotool({"key", "space"}));
    // Tab returns the focus to the button, whose release of Tab is a transmit-off; the space
    // bar keys again.
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    EXPECT_TRUE(waitFor([this] { return sinceStart().size() >= 2; }, 10000ms));
    ASSERT_TRUE(xdotool({"key", "space"}));
    EXPECT_EQ(settled(6), (std::vector<int>{Receive, 0, Transmit, 16, Receive, 0}));
}

class OnXWithTimeout : public OnX {
  protected:
    std::vector<std::string> options() const override { return {"--tx-timeout", "1"}; }
};

// Held past the transmit time-out, the space bar's automatic repeats key nothing more.
TEST_F(OnXWithTimeout, SpaceHeldPastTheTimeOutStaysUnkeyedThroughItsRepeats) {
    ASSERT_TRUE(xdotool({"keydown", "space"}));
    std::this_thread::sleep_for(2500ms);  // the limit, then more than a second of repeats
    const std::vector<int> held = sinceStart();
    ASSERT_TRUE(xdotool({"keyup", "space"}));
    const std::vector<int> w = settled(held.size());
    // One transmit frame with the key raised, then one receive frame and 0 at the time-out, and
    // nothing after it: neither the repeats nor the release.
    EXPECT_EQ(held, (std::vector<int>{Transmit, 16, Receive, 0}));
    EXPECT_EQ(w, held);
}

// SIGTERM while OFF is saving: the save finishes (or is refused) first, and the exit status is
// the signal's, as for every other SIGTERM.
TEST_F(OnX, SigtermDuringTheOffSaveLetsTheSaveFinishAndExits143) {
    // A settings file with a long log in it, so that the save takes a while.
    const std::filesystem::path settings = config.file();
    {
        std::filesystem::create_directories(settings.parent_path());
        std::ofstream out(settings);
        out << "[LOG]\n";
        const std::string line(200, 'x');
        for (int i = 0; i < 500000; ++i) out << "l" << i << "=" << line << "\n";
    }
    const auto size = std::filesystem::file_size(settings);
    // OFF is at 360, 0, 33 x 22. The save is under way once its temporary file exists.
    ASSERT_TRUE(xdotool({"mousemove", "--window", window_, "376", "11", "click", "1"}));
    const auto saving = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(settings.parent_path())) {
            if (entry.path().filename().string().starts_with(".Ostrel.ini."))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(saving, 10000ms));
    ::kill(program_.pid(), SIGTERM);
    ASSERT_TRUE(waitFor([this] { return program_.finished().has_value(); }, 20000ms));
    const int status = *program_.finished();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << "the program said: " << file(stderr_);
    // The save went through whole: the log kept, the keys added, no temporary left.
    EXPECT_GT(std::filesystem::file_size(settings), size);
    EXPECT_FALSE(saving());
    std::ifstream in(settings);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\n[START]\nFREQTIME=145500\n"), std::string::npos);
}

}  // namespace
