// What a screen reader reads of the panel, through the real AT-SPI bus as Orca reads it. Each
// test starts its own Xvfb, a session bus and the accessibility bus beside it, and the program on
// the virtual radio speaking on them; desktop/atspi_tree.py (pyatspi) lists the accessible tree,
// or the events the program sends, one JSON object a line. The keyboard is xdotool's.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempConfig.h"
#include "XSession.h"

using namespace xsession;

namespace {

// One object as the screen reader has it.
struct Accessible {
    int depth = 0;
    std::string window, role, name, description, anyData, type;
    std::set<std::string> states;
    std::optional<std::array<double, 3>> value;  // current, minimum, maximum
    std::optional<std::string> text;
    int detail1 = 0;
};

Accessible fromJson(const QJsonObject& o) {
    Accessible a;
    a.depth = o.value("depth").toInt();
    a.window = o.value("window").toString().toStdString();
    a.role = o.value("role").toString().toStdString();
    a.name = o.value("name").toString().toStdString();
    a.description = o.value("description").toString().toStdString();
    a.type = o.value("type").toString().toStdString();
    a.anyData = o.value("any_data").toVariant().toString().toStdString();
    a.detail1 = o.value("detail1").toInt();
    for (const QJsonValue& s : o.value("states").toArray())
        a.states.insert(s.toString().toStdString());
    if (o.contains("value")) {
        const QJsonArray v = o.value("value").toArray();
        a.value = {v.at(0).toDouble(), v.at(1).toDouble(), v.at(2).toDouble()};
    }
    if (o.contains("text"))
        a.text = o.value("text").toString().toStdString();
    return a;
}

std::vector<Accessible> parseLines(const std::string& output) {
    std::vector<Accessible> objects;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (doc.isObject() && !doc.object().contains("ready"))
            objects.push_back(fromJson(doc.object()));
    }
    return objects;
}

// A row of the tables below: what Orca says of an object. `shows` is a slider's value with its
// range, or a text field's text; `marks` the states of the two that change under the operator's
// hand, "checked" and "focused".
struct Row {
    std::string role, name, shows, description, marks;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << "\n    {\"" << r.role << "\", \"" << r.name << "\", \"" << r.shows << "\", \""
        << r.description << "\", \"" << r.marks << "\"}";
}

std::string number(double v) {
    std::ostringstream s;
    s << static_cast<long long>(v);
    return s.str();
}

// The role as a screen reader says it today. Debian 13's AT-SPI (2.56) names a push button
// "button", where Debian 12's said "push button"; Qt 6.8 gives a dialog's content pane the role
// panel, where Qt 6.4 called it a frame inside the dialog. Either version's name reads as today's.
std::string roleOf(const Accessible& a) {
    if (a.role == "push button")
        return "button";
    if (a.role == "frame" && a.depth > 1)
        return "panel";
    return a.role;
}

Row rowOf(const Accessible& a) {
    std::string shows;
    if (a.value)
        shows =
            number((*a.value)[0]) + " in " + number((*a.value)[1]) + ".." + number((*a.value)[2]);
    if (a.text)
        shows = *a.text;
    const std::string role = roleOf(a);
    std::string marks;
    for (const char* state : {"checked", "focused"}) {
        // Qt 6.4 marks a message box's button row focused along with its button; a panel takes
        // no keys, and Qt 6.8 no longer says so.
        if (a.states.contains(state) && !(role == "panel" && std::string(state) == "focused"))
            marks += (marks.empty() ? "" : " ") + std::string(state);
    }
    return {role, a.name, shows, a.description, marks};
}

// The rows of one top-level window, in the order the tree gives them (a screen reader's review
// order), the window itself first.
std::vector<Row> windowRows(const std::vector<Accessible>& tree, const std::string& window) {
    std::vector<Row> rows;
    for (const Accessible& a : tree) {
        if (a.depth >= 1 && a.window == window)
            rows.push_back(rowOf(a));
    }
    return rows;
}

const std::string MainWindow = "DRAVOK ";

class Accessibility : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = desktopMissing(true); !missing.empty())
            GTEST_SKIP() << missing;
        try {
            panel.start(config.root().string(), options(), true, tunesAtStart());
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        if (tunesAtStart()) {
            ASSERT_TRUE(panel.tuned()) << ::testing::PrintToString(panel.sinceTuned());
        }
    }
    void TearDown() override { panel.stop(); }

    virtual std::vector<std::string> options() const { return {}; }
    virtual bool tunesAtStart() const { return true; }

    // The accessible tree as the program gives it now; empty when the script could not read it.
    std::vector<Accessible> tree() {
        const CommandResult r = run({SystemPython, ATSPI_TREE, "tree",
                                     std::to_string(panel.program().pid()), "--limit", "10"},
                                    panel.env());
        return r.exited ? parseLines(r.output) : std::vector<Accessible>{};
    }
    // The tree once `done` holds for it and two readings in a row agree (the program may change
    // while the script walks it), or the last one read, after 10 s.
    std::vector<Accessible> treeWhen(
        const std::function<bool(const std::vector<Accessible>&)>& done) {
        std::vector<Accessible> t;
        std::vector<Row> before;
        waitFor(
            [&] {
                t = tree();
                std::vector<Row> now;
                for (const Accessible& a : t) now.push_back(rowOf(a));
                return done(t) && now == std::exchange(before, now);
            },
            10000ms);
        return t;
    }
    static std::function<bool(const std::vector<Accessible>&)> showing(const std::string& role,
                                                                       const std::string& name) {
        return [=](const std::vector<Accessible>& t) {
            for (const Accessible& a : t) {
                if (a.role == role && a.name == name && a.states.contains("showing"))
                    return true;
            }
            return false;
        };
    }

    // Starts listening for the program's events (atspi_tree.py events), for `seconds` at most;
    // true once the listener is ready.
    bool listen(int seconds) {
        events_ = config.scratch("events");
        listener_.start({SystemPython, ATSPI_TREE, "events", std::to_string(panel.program().pid()),
                         "--limit", std::to_string(seconds)},
                        panel.env(), events_, config.scratch("events.err"));
        return waitFor([&] { return heard().find("\"ready\"") != std::string::npos; }, 20000ms);
    }
    // What the listener has printed so far.
    std::string heard() const {
        std::ifstream in(events_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempConfig config;
    Panel panel;
    Process listener_;
    std::string events_;
};

// With default settings, after the first tick, in VFO mode; PUSH TO TALK has the keyboard.
TEST_F(Accessibility, MainWindowInVfoMode) {
    const std::vector<Accessible> t = treeWhen(showing("label", "Receiving 145500 kHz"));
    const std::vector<Row> expected = {
        {"frame", "DRAVOK ", "", "", ""},
        {"check box", "M1: ch 1, 145000 kHz", "", "", ""},
        {"check box", "M2: ch 2, 145000 kHz", "", "", ""},
        {"check box", "M3: ch 3, 145000 kHz", "", "", ""},
        {"check box", "M4: ch 4, 145000 kHz", "", "", ""},
        {"check box", "M5: ch 5, 145000 kHz", "", "", ""},
        {"check box", "M6: ch 6, 145000 kHz", "", "", ""},
        {"check box", "M7: ch 7, 145000 kHz", "", "", ""},
        {"check box", "M8: ch 8, 145000 kHz", "", "", ""},
        {"check box", "VFO", "", "Tune the VFO with the slider (Alt+V)", "checked"},
        {"check box", "SCAN", "",
         "Step through the band or the channels, holding while busy (Alt+S)", ""},
        {"button", "OFF", "", "Save the settings and quit (Ctrl+Q)", ""},
        {"button", "HELP", "", "Open the help (F1)", ""},
        // The RX/TX and BUSY indicators are not listed: the display says their state.
        {"label", "Receiving 145500 kHz", "", "Opens the band limits or the channel editor (F2)",
         ""},
        {"slider", "VFO frequency, kHz", "145500 in 144000..146000", "", ""},
        // The panel's one tab stop says the keys of the controls Tab never reaches.
        {"button", "PUSH TO TALK", "",
         "Transmit while a key or a mouse button is held on it. Keys: Alt+1 to Alt+8 the memory "
         "channels, Alt+V the VFO, Alt+S scan, F1 help, F2 band limits or channel editor, Ctrl+Q "
         "off",
         "focused"},
        // What the display last said, as the notification that announced it.
        {"notification", "Receiving 145500 kHz", "", "", ""},
    };
    EXPECT_EQ(windowRows(t, MainWindow), expected);
}

// Alt+3 selects channel 3: its button is down, the slider steps through the channels, and the
// display says the channel's number and name.
TEST_F(Accessibility, MainWindowInMemoryMode) {
    ASSERT_TRUE(panel.key("alt+3"));
    const std::vector<Accessible> t = treeWhen(showing("slider", "Memory channel"));
    const std::vector<Row> rows = windowRows(t, MainWindow);
    const std::vector<Row> changed = {
        {"check box", "M3: ch 3, 145000 kHz", "", "", "checked"},
        {"check box", "VFO", "", "Tune the VFO with the slider (Alt+V)", ""},
        {"label", "Receiving channel 3, ch 3, 145000 kHz", "",
         "Opens the band limits or the channel editor (F2)", ""},
        {"slider", "Memory channel", "3 in 1..8", "", ""},
    };
    for (const Row& row : changed)
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end())
            << ::testing::PrintToString(row) << "\nnot among" << ::testing::PrintToString(rows);
}

// F2 in VFO mode opens the band limits; the upper slider has the keyboard. Each slider's range is
// the one it can move in: the limits stay 250 kHz apart.
TEST_F(Accessibility, BandLimitsDialog) {
    ASSERT_TRUE(panel.key("F2"));
    const std::vector<Accessible> t = treeWhen([](const std::vector<Accessible>& tree) {
        return showing("dialog", "Band limits")(tree) &&
               showing("label", "Lower band limit 144000 kHz")(tree);
    });
    const std::vector<Row> expected = {
        {"dialog", "Band limits", "", "", ""},
        {"panel", "", "", "", ""},
        {"label", "frequensy", "", "", ""},
        {"slider", "Upper band limit, kHz", "146000 in 144250..174000", "", "focused"},
        {"label", "Upper band limit 146000 kHz", "", "", ""},
        {"slider", "Lower band limit, kHz", "144000 in 136000..145750", "", ""},
        {"label", "Lower band limit 144000 kHz", "", "", ""},
        {"button", "CANCEL", "", "", ""},
        {"button", "OK", "", "", ""},
    };
    EXPECT_EQ(windowRows(t, "Band limits"), expected);
}

// F2 in memory mode opens the channel editor, OK having the keyboard. Each field says whose it is
// and reads as the channel's value, never with the mask's blanks.
TEST_F(Accessibility, ChannelEditor) {
    ASSERT_TRUE(panel.key("alt+3"));
    ASSERT_FALSE(treeWhen(showing("slider", "Memory channel")).empty());
    ASSERT_TRUE(panel.key("F2"));
    const std::vector<Accessible> t = treeWhen([](const std::vector<Accessible>& tree) {
        for (const Accessible& a : tree) {
            if (a.name == "Channel 2 receive frequency, kHz" && a.text == "145000" &&
                a.states.contains("showing"))
                return true;
        }
        return false;
    });
    const std::vector<Row> expected = {
        {"dialog", "Memory channels", "", "", ""},
        {"button", "OK", "", "", "focused"},
        {"button", "CANCEL", "", "", ""},
        {"panel", "", "", "", ""},
        {"label", "CH 1", "", "", ""},
        {"label", "CH2", "", "", ""},
        {"label", "CH3", "", "", ""},
        {"label", "CH4", "", "", ""},
        {"label", "CH5", "", "", ""},
        {"label", "CH6", "", "", ""},
        {"label", "CH7", "", "", ""},
        {"label", "CH8", "", "", ""},
        {"label", "NAME", "", "", ""},
        {"label", "RX", "", "", ""},
        {"label", "TX", "", "", ""},
        {"text", "Channel 1 name", "ch 1", "", ""},
        {"text", "Channel 1 receive frequency, kHz", "145000", "", ""},
        {"text", "Channel 1 transmit frequency, kHz", "145000", "", ""},
        {"text", "Channel 2 name", "ch 2", "", ""},
        {"text", "Channel 2 transmit frequency, kHz", "145000", "", ""},
        {"text", "Channel 3 name", "ch 3", "", ""},
        {"text", "Channel 3 receive frequency, kHz", "145000", "", ""},
        {"text", "Channel 3 transmit frequency, kHz", "145000", "", ""},
        {"text", "Channel 4 name", "ch 4", "", ""},
        {"text", "Channel 4 receive frequency, kHz", "145000", "", ""},
        {"text", "Channel 4 transmit frequency, kHz", "145000", "", ""},
        {"text", "Channel 5 name", "ch 5", "", ""},
        {"text", "Channel 5 receive frequency, kHz", "145000", "", ""},
        {"text", "Channel 5 transmit frequency, kHz", "145000", "", ""},
        {"text", "Channel 6 name", "ch 6", "", ""},
        {"text", "Channel 6 receive frequency, kHz", "145000", "", ""},
        {"text", "Channel 6 transmit frequency, kHz", "145000", "", ""},
        {"text", "Channel 7 name", "ch 7", "", ""},
        {"text", "Channel 7 receive frequency, kHz", "145000", "", ""},
        {"text", "Channel 7 transmit frequency, kHz", "145000", "", ""},
        {"text", "Channel 8 name", "ch 8", "", ""},
        {"text", "Channel 8 receive frequency, kHz", "145000", "", ""},
        {"text", "Channel 8 transmit frequency, kHz", "145000", "", ""},
        // Channel 2's receive field sits on the dialog itself, not on the panel.
        {"text", "Channel 2 receive frequency, kHz", "145000", "", ""},
    };
    EXPECT_EQ(windowRows(t, "Memory channels"), expected);
}

// What the program tells the screen reader when the operator retunes: the events it sends, with
// what their source says once they arrive. Orca speaks a name or value change of the object that
// has the focus, and a notification as it appears, which is how the display's change is said
// while PUSH TO TALK has the focus. The slider's value changes are not sent: the display says
// them (ScreenReaderOnXTest.cpp).
TEST_F(Accessibility, RetuningSaysWhatChanged) {
    ASSERT_TRUE(listen(60)) << heard();
    const auto sent = [&](const std::string& type, const std::string& role, const std::string& name,
                          const std::function<bool(const Accessible&)>& also) {
        return [=, this] {
            for (const Accessible& e : parseLines(heard())) {
                if (e.type == type && e.role == role && e.name == name && also(e))
                    return true;
            }
            return false;
        };
    };
    const auto any = [](const Accessible&) { return true; };

    ASSERT_TRUE(panel.key("alt+3"));
    EXPECT_TRUE(waitFor(sent("object:state-changed:checked", "check box", "M3: ch 3, 145000 kHz",
                             [](const Accessible& e) { return e.detail1 == 1; }),
                        10000ms));
    EXPECT_TRUE(waitFor(sent("object:property-change:accessible-name", "label",
                             "Receiving channel 3, ch 3, 145000 kHz", any),
                        10000ms));
    // Said wherever the focus is: a notification appears with it, which Orca speaks.
    EXPECT_TRUE(waitFor(sent("object:state-changed:showing", "notification",
                             "Receiving channel 3, ch 3, 145000 kHz",
                             [](const Accessible& e) { return e.detail1 == 1; }),
                        10000ms));
    EXPECT_TRUE(waitFor(
        sent("object:property-change:accessible-name", "slider", "Memory channel", any), 10000ms));

    ASSERT_TRUE(panel.key("alt+v"));
    EXPECT_TRUE(waitFor(
        sent("object:property-change:accessible-name", "label", "Receiving 145500 kHz", any),
        10000ms));
    listener_.stop();
    if (HasFailure())
        std::cerr << "events heard:\n" << heard();
}

// Typing into a masked field: what the screen reader is told changed is the text the program
// reads, never the unfilled places the field shows ("r______").
TEST_F(Accessibility, TypingInAChannelFieldSaysItsTextNotItsPlaces) {
    ASSERT_TRUE(listen(400)) << heard();
    // The editor fills its fields a second after start; opened before, they would be empty.
    std::this_thread::sleep_until(panel.tunedAt() + 1500ms);
    ASSERT_TRUE(panel.key("alt+3"));
    ASSERT_TRUE(panel.key("F2"));
    // The editor takes the keyboard once the X server has mapped it.
    ASSERT_TRUE(waitFor(
        [&] {
            return run({"xdotool", "getwindowfocus", "getwindowname"}, panel.env()).output ==
                   "memoSetup\n";
        },
        10000ms));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(panel.key("Tab"));  // channel 3's name
    ASSERT_TRUE(panel.type("rp"));
    const auto fieldSaid = [&](const std::string& text) {
        for (const Accessible& e : parseLines(heard())) {
            if (e.type.starts_with("object:text-changed:insert") &&
                e.name == "Channel 3 name" && e.anyData == text)
                return true;
        }
        return false;
    };
    // Entered by Tab, the field was selected whole: the typing replaced it.
    EXPECT_TRUE(waitFor([&] { return fieldSaid("rp"); }, 10000ms)) << heard();
    for (const Accessible& e : parseLines(heard())) {
        if (e.type.starts_with("object:text-changed")) {
            EXPECT_EQ(e.anyData.find('_'), std::string::npos) << e.type << " " << e.anyData;
        }
    }
    listener_.stop();
}

// The panel as it starts, before its window is activated.
class AccessibilityAtStart : public Accessibility {
  protected:
    void SetUp() override {
        if (const std::string missing = desktopMissing(true); !missing.empty())
            GTEST_SKIP() << missing;
        try {
            panel.start(config.root().string(), {}, true);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
};

// As the window is first activated the panel says, once, that F1 opens the help: a notification
// of its own, after what the activation says (the window, and PUSH TO TALK with the keys in its
// description), which leaves the display's notification as it was. Activated again, the window
// says it no more.
TEST_F(AccessibilityAtStart, TheFirstActivationSaysOnceThatF1OpensTheHelp) {
    ASSERT_TRUE(listen(120)) << heard();
    ASSERT_TRUE(panel.tuned()) << ::testing::PrintToString(panel.sinceTuned());
    const auto hints = [this] {
        int n = 0;
        for (const Accessible& e : parseLines(heard())) {
            if (e.type == "object:state-changed:showing" && e.detail1 == 1 &&
                e.role == "notification" && e.name == "F1 opens the help")
                ++n;
        }
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return hints() == 1; }, 10000ms)) << heard();
    // In the order a screen reader speaks them: the window, its focus, then the hint.
    const std::vector<Accessible> events = parseLines(heard());
    const auto first = [&](const std::function<bool(const Accessible&)>& match) {
        const auto it = std::find_if(events.begin(), events.end(), match);
        return it - events.begin();
    };
    const auto activated = first(
        [](const Accessible& e) { return e.type == "window:activate" && e.name == MainWindow; });
    const auto focused = first([](const Accessible& e) {
        return e.type == "object:state-changed:focused" && e.detail1 == 1 &&
               e.name == "PUSH TO TALK";
    });
    const auto hint = first([](const Accessible& e) {
        return e.type == "object:state-changed:showing" && e.name == "F1 opens the help";
    });
    EXPECT_LT(activated, hint);
    EXPECT_LT(focused, hint);
    // Hidden once said: the window lists its controls and the display's notification only.
    const std::vector<Accessible> t = treeWhen(showing("label", "Receiving 145500 kHz"));
    for (const Row& row : windowRows(t, MainWindow)) EXPECT_NE(row.name, "F1 opens the help");
    EXPECT_EQ(windowRows(t, MainWindow).back(),
              (Row{"notification", "Receiving 145500 kHz", "", "", ""}));

    // The help and back: activated again, nothing said of F1.
    ASSERT_TRUE(panel.key("F1"));
    ASSERT_TRUE(panel.focused("dravok help"));
    ASSERT_TRUE(panel.key("Escape"));
    ASSERT_TRUE(panel.gone("dravok help"));
    ASSERT_TRUE(panel.focusMainWindow());
    const auto activations = [this] {
        int n = 0;
        for (const Accessible& e : parseLines(heard()))
            n += e.type == "window:activate" && e.name == MainWindow;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return activations() >= 2; }, 10000ms)) << heard();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(hints(), 1);
    listener_.stop();
}

// A port that cannot be opened: the error box is an alert that says why, Enter dismisses it, and
// the main window's name then says the port is not connected.
class AccessibilityWithoutPort : public Accessibility {
  protected:
    std::vector<std::string> options() const override { return {"--port", "ppdev:/nonexistent"}; }
    bool tunesAtStart() const override { return false; }
};

TEST_F(AccessibilityWithoutPort, ErrorBoxIsAnAlertAndTheTitleSaysSo) {
    // The box comes before the main window shows.
    const std::vector<Accessible> before = treeWhen(showing("alert", "dravok"));
    const std::vector<Row> alert = {
        {"alert", "dravok", "", "", ""},
        {"image", "", "", "", ""},
        {"label",
         "Cannot open /nonexistent: No such file or directory (is there a parallel port? 'sudo "
         "modprobe ppdev' loads its driver, which makes /dev/parport0; without a port, --port "
         "sim runs the virtual radio)",
         "", "", ""},
        {"panel", "", "", "", ""},
        {"button", "OK", "", "", "focused"},
    };
    EXPECT_EQ(windowRows(before, "dravok"), alert);
    ASSERT_TRUE(panel.xdotool(
        {"search", "--sync", "--onlyvisible", "--name", "^dravok$", "windowfocus", "--sync"}));
    ASSERT_TRUE(panel.key("Return"));
    const std::vector<Accessible> after =
        treeWhen(showing("frame", "DRAVOK  — port not connected"));
    EXPECT_TRUE(showing("frame", "DRAVOK  — port not connected")(after))
        << ::testing::PrintToString(windowRows(after, MainWindow));
}

}  // namespace
