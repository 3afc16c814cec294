// The help as a screen reader reads it through the real AT-SPI bus: F1 on the panel, then
// desktop/atspi_tree.py (pyatspi) reads the focused document as Orca does: its name, the line at
// the caret, the whole text sentence by sentence from the caret (Say All), and the headings and
// tables below it. Each test starts its own Xvfb and buses, as in AccessibilityOnXTest.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "TempConfig.h"
#include "XSession.h"

using namespace xsession;

namespace {

// What atspi_tree.py document read of the focused document.
struct Reading {
    QJsonObject document;  // role, name, states, text, caret, line
    QString said;          // Say All, sentence after sentence
    QList<QJsonObject> parts, tables;
    std::string raw;  // the script's output as it came
};

Reading parse(const std::string& output) {
    Reading r;
    r.raw = output;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.contains("say"))
            r.said += o.value("say").toString();
        else if (o.contains("table"))
            r.tables << o;
        else if (o.contains("part"))
            r.parts << o;
        else if (o.contains("role"))
            r.document = o;
    }
    return r;
}

QStringList strings(const QJsonValue& v) {
    QStringList l;
    for (const QJsonValue& s : v.toArray()) l << s.toString();
    return l;
}

class HelpOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = desktopMissing(true); !missing.empty())
            GTEST_SKIP() << missing;
        try {
            panel.start(config.root().string(), {}, true);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        ASSERT_TRUE(panel.tuned()) << ::testing::PrintToString(panel.sinceTuned());
    }
    // The focused document once its caret is at `line`, or what was read last, after 20 s.
    Reading readAt(const QString& line) {
        Reading r;
        waitFor(
            [&] {
                const CommandResult c =
                    run({SystemPython, ATSPI_TREE, "document",
                         std::to_string(panel.program().pid()), "--limit", "10"},
                        panel.env(), 60000ms);
                r = parse(c.output);
                return c.exited && r.document.value("line").toString() == line;
            },
            20000ms);
        return r;
    }

    // Starts atspi_tree.py events as the screen reader; true once it is ready.
    bool listen() {
        heard_ = config.scratch("events");
        listener_.start({SystemPython, ATSPI_TREE, "events", std::to_string(panel.program().pid()),
                         "--limit", "100"},
                        panel.env(), heard_, config.scratch("events.err"));
        return waitFor([&] { return heard().find("\"ready\"") != std::string::npos; }, 20000ms);
    }
    std::string heard() const {
        std::ifstream in(heard_);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The events heard so far, one JSON object each.
    std::vector<QJsonObject> events() const {
        std::vector<QJsonObject> found;
        std::istringstream lines(heard());
        std::string line;
        while (std::getline(lines, line)) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (o.contains("type"))
                found.push_back(o);
        }
        return found;
    }
    // Waits for an event of `type` from the object of `role` and `name`, after the first `from`
    // events; its index, or -1.
    long waitForEvent(std::size_t from, const QString& type, const QString& role,
                      const QString& name) {
        long at = -1;
        waitFor(
            [&] {
                const std::vector<QJsonObject> all = events();
                for (std::size_t i = from; i < all.size(); ++i) {
                    const QJsonObject& e = all[i];
                    if (e.value("type").toString() == type && e.value("role").toString() == role &&
                        e.value("name").toString() == name &&
                        (type != "object:state-changed:focused" ||
                         e.value("detail1").toInt() == 1)) {
                        at = static_cast<long>(i);
                        return true;
                    }
                }
                return false;
            },
            10000ms);
        return at;
    }
    void TearDown() override {
        listener_.stop();
        panel.stop();
        if (HasFailure() && !heard_.empty())
            std::cerr << "the screen reader heard:\n" << heard();
    }

    TempConfig config;
    Panel panel;
    Process listener_;
    std::string heard_;
};

// F1: the help has the keyboard, and a screen reader finds a document named "dravok help" with
// its caret on the first line. Say All reads the whole page; the headings and tables are there
// to move to, each table with its column headers. Down moves the caret to the next line. No
// table marks of the document's inner text reach the reader.
TEST_F(HelpOnX, F1OpensADocumentReadByLinesHeadingsAndTables) {
    ASSERT_TRUE(panel.key("F1"));
    const Reading top = readAt("dravok — front panel of the LM7001 VHF transceiver \n");
    ASSERT_FALSE(top.document.isEmpty()) << top.raw;
    EXPECT_EQ(top.document.value("role").toString(), "document frame");
    EXPECT_EQ(top.document.value("name").toString(), "dravok help");
    EXPECT_TRUE(strings(top.document.value("states")).contains("focused"));
    EXPECT_EQ(top.document.value("caret").toInt(), 0);
    const QString text = top.document.value("text").toString();
    EXPECT_TRUE(text.contains("PUSH TO TALK"));
    EXPECT_EQ(top.said, text);
    EXPECT_EQ(top.raw.find("\xEF\xB7\x90"), std::string::npos) << "U+FDD0 reached the reader";
    EXPECT_EQ(top.raw.find("\xEF\xB7\x91"), std::string::npos) << "U+FDD1 reached the reader";

    QStringList headings;
    for (const QJsonObject& part : top.parts) {
        if (part.value("part").toString() == "heading")
            headings << part.value("name").toString();
    }
    for (const char* heading : {"Contents", "1. What the panel is", "6. Push to talk"})
        EXPECT_TRUE(headings.contains(heading))
            << heading << " not among " << headings.join(" | ").toStdString();

    ASSERT_FALSE(top.tables.isEmpty());
    const QJsonObject controls = top.tables.front();
    EXPECT_EQ(strings(controls.value("column_headers")), QStringList({"Control", "What it does"}));
    const QJsonArray rows = controls.value("table").toArray();
    ASSERT_GT(rows.size(), 2);
    EXPECT_EQ(strings(rows.at(0)), QStringList({"Control", "What it does"}));
    for (const QJsonValue& row : rows) {
        for (const QString& cell : strings(row)) EXPECT_FALSE(cell.trimmed().isEmpty());
    }

    ASSERT_TRUE(panel.key("Down"));
    const Reading next = readAt("Contents\n");
    EXPECT_EQ(next.document.value("line").toString(), "Contents\n");
    EXPECT_GT(next.document.value("caret").toInt(), 0);
}

// Tab to a contents link, then Enter on it, as a screen reader hears them: the link gets the
// focus, and the caret is in it; Enter takes the caret to the section, whose heading gets the
// focus, the caret at its start. Orca says the link by its name, then the heading it reached. The
// next arrow gives the focus back to the document, which Orca reads on in.
TEST_F(HelpOnX, TabAndEnterOnALinkSayTheLinkThenTheHeadingReached) {
    ASSERT_TRUE(panel.key("F1"));
    ASSERT_FALSE(
        readAt("dravok — front panel of the LM7001 VHF transceiver \n").document.isEmpty());
    ASSERT_TRUE(listen()) << heard();
    ASSERT_TRUE(panel.key("Down"));

    std::size_t before = events().size();
    ASSERT_TRUE(panel.key("Tab"));
    const long link =
        waitForEvent(before, "object:state-changed:focused", "link", "What the panel is");
    EXPECT_GE(link, 0);
    EXPECT_GT(waitForEvent(static_cast<std::size_t>(std::max(link, 0L)), "object:text-caret-moved",
                           "link", "What the panel is"),
              link);

    before = events().size();
    ASSERT_TRUE(panel.key("Return"));
    const long heading =
        waitForEvent(before, "object:state-changed:focused", "heading", "1. What the panel is");
    EXPECT_GE(heading, 0);
    const long caret = waitForEvent(static_cast<std::size_t>(std::max(heading, 0L)),
                                    "object:text-caret-moved", "heading", "1. What the panel is");
    EXPECT_GT(caret, heading);
    if (caret >= 0) {
        EXPECT_EQ(events()[static_cast<std::size_t>(caret)].value("detail1").toInt(), 0);
    }
    EXPECT_EQ(readAt("1. What the panel is \n").document.value("line").toString(),
              "1. What the panel is \n");

    before = events().size();
    ASSERT_TRUE(panel.key("Down"));
    EXPECT_GE(waitForEvent(before, "object:state-changed:focused", "document frame", "dravok help"),
              0);
}

}  // namespace
