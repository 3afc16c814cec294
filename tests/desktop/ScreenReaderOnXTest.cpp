// The panel as an Orca user meets it, on a real X server with a private AT-SPI bus: the keyboard
// heard by a screen reader before the panel acts on it, what the panel announces while it scans,
// transmits and tunes, and how a channel field reads. desktop/atspi_tree.py stands in for Orca:
// `keys` listens to the keyboard as Orca registers to, `events` hears what the panel sends,
// `caret` reads a field as Orca's say line does. The keyboard is xdotool's.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempConfig.h"
#include "XSession.h"

using namespace xsession;

namespace {

// X keysyms, as the AT-SPI registry tells a screen reader of the keys.
constexpr int Two = 0x32, Left = 0xff51, Return = 0xff0d, Escape = 0xff1b, KeypadEnter = 0xff8d;

// The JSON objects a listener printed, one a line, less its {"ready": true}.
std::vector<QJsonObject> objects(const std::string& output) {
    std::vector<QJsonObject> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (doc.isObject() && !doc.object().contains("ready"))
            found.push_back(doc.object());
    }
    return found;
}

std::string text(const QJsonObject& o, const char* key) {
    return o.value(key).toString().toStdString();
}

// The divider of the last frame the program wrote, as kHz received.
int lastReceiveKhz(const std::vector<int>& wire) {
    for (auto it = wire.rbegin(); it != wire.rend(); ++it) {
        if (*it > 255)
            return *it * 25 + 10700;
    }
    return 0;
}

// The frames among what reached the port: the retunes.
std::size_t frames(const std::vector<int>& wire) {
    return static_cast<std::size_t>(
        std::count_if(wire.begin(), wire.end(), [](int item) { return item > 255; }));
}

class ScreenReader : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = desktopMissing(true); !missing.empty())
            GTEST_SKIP() << missing;
        // The memory channels on frequencies of their own, so that each scan step is a frame.
        config.write(
            "[FREQ]\nR1=145000\nR2=145025\nR3=145050\nR4=145075\nR5=145100\n"
            "R6=145125\nR7=145150\nR8=145175\n");
        std::ofstream(status()) << "0\n";
        try {
            panel.start(config.root().string(), {"--port", "sim:" + status()}, true);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        ASSERT_TRUE(panel.tuned()) << ::testing::PrintToString(panel.sinceTuned());
    }
    void TearDown() override {
        listener_.stop();
        panel.stop();
        if (HasFailure())
            std::cerr << "the screen reader heard:\n" << heard();
    }

    // The virtual radio's status byte: 128 is a busy channel.
    std::string status() const { return config.scratch("status"); }
    void setBusy(bool busy) { std::ofstream(status()) << (busy ? "128\n" : "0\n"); }

    // Starts atspi_tree.py `command` as the screen reader; true once it is ready.
    bool listen(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {SystemPython, ATSPI_TREE};
        argv.insert(argv.end(), command.begin(), command.end());
        argv.insert(argv.end(), {"--limit", "100"});
        heard_ = config.scratch("heard");
        listener_.start(argv, panel.env(), heard_, config.scratch("heard.err"));
        return waitFor([&] { return heard().find("\"ready\"") != std::string::npos; }, 20000ms);
    }
    bool listenToEvents() { return listen({"events", std::to_string(panel.program().pid())}); }
    std::string heard() const {
        std::ifstream in(heard_);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // What the panel announced, in order: the notifications that appeared.
    std::vector<std::string> announced() const {
        std::vector<std::string> said;
        for (const QJsonObject& e : objects(heard())) {
            if (text(e, "type") == "object:state-changed:showing" &&
                text(e, "role") == "notification" && e.value("detail1").toInt() == 1)
                said.push_back(text(e, "name"));
        }
        return said;
    }
    bool announcedSoFar(const std::function<bool(const std::string&)>& match) const {
        const std::vector<std::string> said = announced();
        return std::any_of(said.begin(), said.end(), match);
    }
    bool waitForAnnouncement(const std::function<bool(const std::string&)>& match) {
        return waitFor([&] { return announcedSoFar(match); }, 10000ms);
    }
    static std::function<bool(const std::string&)> is(const std::string& said) {
        return [=](const std::string& s) { return s == said; };
    }

    // Waits until `count` more frames than `since` reached the port.
    bool framesPast(std::size_t since, std::size_t count) {
        return waitFor([&] { return frames(panel.sinceTuned()) >= since + count; }, 10000ms);
    }

    TempConfig config;
    Panel panel;
    Process listener_;
    std::string heard_;
};

// Every key goes to the screen reader before the panel acts on it, the dialogs' Enter and Escape
// and the main window's Alt+digit included, and a key the screen reader keeps (keypad Enter,
// Orca's "where am I") never reaches the panel. Had keypad Enter been OK, each dialog would have
// gone with the half-done edit, and the keys after it would have been lost.
TEST_F(ScreenReader, HearsEveryKeyFirstAndKeepsItsOwn) {
    ASSERT_TRUE(listen(
        {"keys", std::to_string(panel.program().pid()), "--consume", std::to_string(KeypadEnter)}));
    // The channel editor fills its fields a second after start; opened before, they are empty.
    std::this_thread::sleep_until(panel.tunedAt() + 1500ms);

    // Band limits: Left moves the upper limit a step down, Return is OK.
    ASSERT_TRUE(panel.key("F2"));
    ASSERT_TRUE(panel.focused("frequensy_setup"));
    ASSERT_TRUE(panel.key("KP_Enter"));
    ASSERT_TRUE(panel.key("Left"));
    ASSERT_TRUE(panel.key("Return"));
    ASSERT_TRUE(panel.gone("frequensy_setup"));

    // Alt+2 selects channel 2; in the channel editor a name is typed over channel 1's, Return
    // is OK, which writes the settings file.
    ASSERT_TRUE(panel.focusMainWindow());
    ASSERT_TRUE(panel.key("alt+2"));
    ASSERT_TRUE(waitFor([&] { return lastReceiveKhz(panel.sinceTuned()) == 145025; }, 10000ms));
    ASSERT_TRUE(panel.key("F2"));
    ASSERT_TRUE(panel.focused("memoSetup"));
    ASSERT_TRUE(panel.key("Tab") && panel.key("Tab"));  // CANCEL, then channel 1's name
    ASSERT_TRUE(panel.type("net"));
    ASSERT_TRUE(panel.key("KP_Enter"));
    ASSERT_TRUE(panel.type("x"));
    ASSERT_TRUE(panel.key("Return"));
    ASSERT_TRUE(panel.gone("memoSetup"));
    const std::string saved = config.read();
    EXPECT_NE(saved.find("\nFREQMAX=145975\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nM1=netx   \n"), std::string::npos) << saved;

    // Escape is CANCEL.
    ASSERT_TRUE(panel.focusMainWindow());
    ASSERT_TRUE(panel.key("alt+v"));
    ASSERT_TRUE(panel.key("F2"));
    ASSERT_TRUE(panel.focused("frequensy_setup"));
    ASSERT_TRUE(panel.key("Escape"));
    ASSERT_TRUE(panel.gone("frequensy_setup"));

    const auto presses = [&](int keysym) {
        std::vector<bool> kept;
        for (const QJsonObject& k : objects(heard())) {
            if (text(k, "type") == "press" && k.value("keysym").toInt() == keysym)
                kept.push_back(k.value("consumed").toBool());
        }
        return kept;
    };
    EXPECT_EQ(presses(KeypadEnter), (std::vector{true, true}));
    EXPECT_EQ(presses(Return), (std::vector{false, false}));
    EXPECT_EQ(presses(Escape), (std::vector{false}));
    EXPECT_EQ(presses(Two), (std::vector{false}));
    EXPECT_EQ(presses(Left), (std::vector{false}));
}

// In the main window: a step of the slider is said once, in kHz, by the display (Orca says a
// focused slider's value changes as a bare number, so the slider sends none); a key tapped on
// PUSH TO TALK is heard as the transmission it was.
TEST_F(ScreenReader, HearsASliderStepOnceAndATappedTransmission) {
    ASSERT_TRUE(listenToEvents());
    ASSERT_TRUE(panel.key("Up"));  // from PUSH TO TALK to the slider
    ASSERT_TRUE(panel.key("Right"));
    EXPECT_TRUE(waitForAnnouncement(is("Receiving 145525 kHz")));
    for (const QJsonObject& e : objects(heard())) {
        EXPECT_FALSE(text(e, "role") == "slider" &&
                     text(e, "type").find("value") != std::string::npos)
            << text(e, "type");
    }

    ASSERT_TRUE(panel.key("Tab"));  // back to PUSH TO TALK
    ASSERT_TRUE(panel.key("a"));
    EXPECT_TRUE(waitForAnnouncement(
        [](const std::string& s) { return s.starts_with("Transmitted ") && s.ends_with(" s"); }));
}

// A memory scan steps five times a second: each step changes which memory button is down and
// what the display says, and renames nothing else; no step is announced. A screen reader sent
// a flood of events for each step drops them all.
TEST_F(ScreenReader, AMemoryScanSendsAFewEventsAStep) {
    // The dialogs fill their sliders and fields a second after start: not during the count.
    std::this_thread::sleep_until(panel.tunedAt() + 1500ms);
    ASSERT_TRUE(panel.key("alt+3"));
    ASSERT_TRUE(waitFor([&] { return lastReceiveKhz(panel.sinceTuned()) == 145050; }, 10000ms));
    ASSERT_TRUE(listenToEvents());
    ASSERT_TRUE(panel.key("alt+s"));
    ASSERT_TRUE(framesPast(frames(panel.sinceTuned()), 2));  // the scan is under way
    const std::size_t eventsBefore = objects(heard()).size();
    const std::size_t framesBefore = frames(panel.sinceTuned());
    ASSERT_TRUE(framesPast(framesBefore, 10));
    const std::vector<QJsonObject> all = objects(heard());
    const std::vector<QJsonObject> during(all.begin() + static_cast<long>(eventsBefore), all.end());
    const std::size_t steps = frames(panel.sinceTuned()) - framesBefore;
    ASSERT_TRUE(panel.key("alt+s"));

    std::multiset<std::string> kinds;
    std::vector<std::string> renamedOrSaid;  // anything renamed but the display, any notification
    for (const QJsonObject& e : during) {
        const std::string kind = text(e, "type") + " " + text(e, "role");
        kinds.insert(kind);
        if (text(e, "role") == "notification" ||
            (text(e, "type").ends_with("accessible-name") && text(e, "role") != "label"))
            renamedOrSaid.push_back(kind + " " + text(e, "name"));
    }
    EXPECT_EQ(renamedOrSaid, std::vector<std::string>{});
    // Two memory buttons' checked states and the display's name a step (one step more for the
    // ends of the count), where every button, the slider and a notification were renamed before.
    EXPECT_LE(during.size(), 3 * (steps + 1))
        << steps << " steps: " << ::testing::PrintToString(kinds);
}

// A VFO scan with a busy channel on its way: the operator hears the scan start, the stop on the
// busy channel with its frequency, and the scan end with where it is; never the steps.
TEST_F(ScreenReader, AScanSaysItsStartItsBusyStopAndItsEnd) {
    ASSERT_TRUE(listenToEvents());
    ASSERT_TRUE(panel.key("alt+s"));
    ASSERT_TRUE(framesPast(0, 3));
    setBusy(true);
    ASSERT_TRUE(waitForAnnouncement([](const std::string& s) { return s.ends_with("busy"); }));
    const int stoppedAt = lastReceiveKhz(panel.sinceTuned());
    setBusy(false);
    ASSERT_TRUE(framesPast(frames(panel.sinceTuned()), 3));
    ASSERT_TRUE(panel.key("alt+s"));
    ASSERT_TRUE(
        waitForAnnouncement([](const std::string& s) { return s.starts_with("Scan off"); }));
    const int endedAt = lastReceiveKhz(panel.sinceTuned());
    EXPECT_EQ(announced(), (std::vector<std::string>{
                               "Scan on",
                               "Receiving " + std::to_string(stoppedAt) + " kHz, channel busy",
                               "Scan off. Receiving " + std::to_string(endedAt) + " kHz",
                           }));
}

// Orca's say line, and its review of the screen, in a channel's name field: the field's text and
// where it stands, never the field's name in its place; at the end of the text too, where the
// caret of a field entered by Tab stands.
TEST_F(ScreenReader, AChannelFieldReadsAsItsText) {
    std::this_thread::sleep_until(panel.tunedAt() + 1500ms);
    ASSERT_TRUE(panel.key("alt+3"));
    ASSERT_TRUE(panel.key("F2"));
    ASSERT_TRUE(panel.focused("memoSetup"));
    ASSERT_TRUE(panel.key("Tab") && panel.key("Tab"));  // CANCEL, then channel 1's name
    const CommandResult read = run(
        {SystemPython, ATSPI_TREE, "caret", std::to_string(panel.program().pid()), "--limit", "10"},
        panel.env());
    ASSERT_TRUE(read.exited) << "the panel did not answer: " << read.output;
    const std::vector<QJsonObject> got = objects(read.output);
    ASSERT_EQ(got.size(), 1u) << read.output;
    const QJsonObject& field = got[0];
    EXPECT_EQ(text(field, "name"), "Channel 1 name");
    EXPECT_EQ(field.value("caret").toInt(), 4);
    EXPECT_EQ(field.value("line").toArray(), (QJsonArray{"ch 1", 0, 4}));
    EXPECT_EQ(field.value("word").toArray(), (QJsonArray{"1", 3, 4}));
    const QJsonArray box = field.value("extents").toArray();
    const QJsonArray line = field.value("line_extents").toArray();
    EXPECT_GT(line.at(2).toInt(), 0) << read.output;
    EXPECT_GE(line.at(0).toInt(), box.at(0).toInt()) << read.output;
    EXPECT_LE(line.at(0).toInt() + line.at(2).toInt(), box.at(0).toInt() + box.at(2).toInt())
        << read.output;
}

}  // namespace
