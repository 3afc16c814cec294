// The help window as a screen reader reads it, through Qt's accessibility interfaces (the ones
// its AT-SPI bridge serves Orca from): a focused document named by its title, whose text is the
// page as read, with a caret the keyboard moves, and its headings, paragraphs, lists and tables
// below it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ActiveWindow.h"
#include "ErrorBoxes.h"
#include "Help.h"
#include "TempConfig.h"

namespace {

const QString HelpPath = QStringLiteral("C:\\WINDOWS\\Рабочий стол\\DRAVOK\\DRAVOK.HLP");

std::string roleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Document:
            return "document";
        case QAccessible::Heading:
            return "heading";
        case QAccessible::Paragraph:
            return "paragraph";
        case QAccessible::List:
            return "list";
        case QAccessible::ListItem:
            return "list item";
        case QAccessible::Table:
            return "table";
        case QAccessible::ColumnHeader:
            return "column header";
        case QAccessible::Cell:
            return "cell";
        case QAccessible::StaticText:
            return "label";
        case QAccessible::Link:
            return "link";
        default:
            return "role " + std::to_string(role);
    }
}

QString textOf(QAccessibleInterface* a) {
    QAccessibleTextInterface* t = a->textInterface();
    return t ? t->text(0, t->characterCount()) : QString();
}

// One object as a screen reader reads it: indented by depth, its role, its name, and its text.
void outline(QAccessibleInterface* a, int depth, std::vector<std::string>& lines) {
    std::string line = std::string(2 * depth, ' ') + roleName(a->role());
    if (const QString name = a->text(QAccessible::Name); !name.isEmpty())
        line += " \"" + name.toStdString() + "\"";
    if (depth > 0 && a->textInterface() != nullptr)
        line += ": " + textOf(a).toStdString();
    lines.push_back(line);
    for (int i = 0; i < a->childCount(); ++i) outline(a->child(i), depth + 1, lines);
}

bool hasFrameMarks(const QString& text) {
    return text.contains(QChar(0xFDD0)) || text.contains(QChar(0xFDD1));
}

class HelpReading : public ::testing::Test {
  protected:
    void place(const std::string& content) {
        const auto dir = config.dir() / "Рабочий стол" / "DRAVOK";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "DRAVOK.HLP", std::ios::binary) << content;
    }
    // Opens the help as F1 does; the view it shows, or null.
    QTextBrowser* open() {
        if (!Help::winHelp(nullptr, HelpPath, Help::HELP_CONTENTS, 0))
            return nullptr;
        QWidget* w = Help::helpWindow();
        if (w == nullptr)
            return nullptr;
        activate(w);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w->findChild<QTextBrowser*>();
    }
    // The line a screen reader says at the caret.
    static QString lineAtCaret(QAccessibleInterface* doc) {
        QAccessibleTextInterface* t = doc->textInterface();
        int start = 0, end = 0;
        return t->textAtOffset(t->cursorPosition(), QAccessible::LineBoundary, &start, &end);
    }
    void TearDown() override { Help::winHelp(nullptr, HelpPath, Help::HELP_QUIT, 0); }

    TempConfig config;
    ErrorBoxes boxes;
};

// An operator's own page: every element a sighted reader sees is there, in reading order, each
// with its text, and the document reads as the page shows.
TEST_F(HelpReading, AnOperatorsPageReadsAsItsHeadingsParagraphsListsAndTables) {
    place(
        "<html><head><title>Net notes</title></head><body>"
        "<h1>Net on Tuesday</h1>"
        "<p>Check in on 145.500 before eight.</p>"
        "<ul><li>Call sign</li><li>Signal report</li></ul>"
        "<h2>Times</h2>"
        "<table><tr><th>Day</th><th>Time</th></tr><tr><td>Tuesday</td><td>20:00</td></tr></table>"
        "<pre>73\nde R3A</pre>"
        "</body></html>");
    QTextBrowser* view = open();
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* doc = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(doc, nullptr);

    std::vector<std::string> lines;
    outline(doc, 0, lines);
    const std::vector<std::string> expected = {
        "document \"Net notes\"",
        "  heading \"Net on Tuesday\": Net on Tuesday",
        "  paragraph: Check in on 145.500 before eight.",
        "  list",
        "    list item: Call sign",
        "    list item: Signal report",
        "  heading \"Times\": Times",
        "  table",
        "    column header: Day",
        "    column header: Time",
        "    cell: Tuesday",
        "    cell: 20:00",
        "  paragraph: 73\nde R3A",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(textOf(doc).toStdString(),
              "Net on Tuesday\nCheck in on 145.500 before eight.\nCall sign\nSignal report\n"
              "Times\nDay\nTime\nTuesday\n20:00\n\n73\nde R3A");

    // The table as a table: its size, a cell by its place, and the header of a cell's column.
    QAccessibleInterface* table = doc->child(4);
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->tableInterface()->rowCount(), 2);
    EXPECT_EQ(table->tableInterface()->columnCount(), 2);
    QAccessibleInterface* cell = table->tableInterface()->cellAt(1, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(textOf(cell), "20:00");
    const QList<QAccessibleInterface*> headers = cell->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(textOf(headers[0]), "Time");
}

// The shipped help: the focused document is named, its text is the page without the document's
// frame marks, and every heading and table of the page is there for a reader to move to.
TEST_F(HelpReading, TheShippedHelpIsAFocusedDocumentWithTheHeadingsAndTablesOfItsPage) {
    QTextBrowser* view = open();
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* doc = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(roleName(doc->role()), "document");
    EXPECT_EQ(doc->text(QAccessible::Name), "dravok help");
    EXPECT_TRUE(doc->state().focused);
    EXPECT_TRUE(doc->state().readOnly);
    const QString text = textOf(doc);
    EXPECT_TRUE(text.contains("PUSH TO TALK"));
    EXPECT_FALSE(hasFrameMarks(text));

    // The page's headings and tables, read from its source.
    QFile source(Help::shippedHelp());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(source.readAll());
    QStringList pageHeadings;
    const QRegularExpression heading(QStringLiteral("<h[1-6][^>]*>(.*?)</h[1-6]>"),
                                     QRegularExpression::DotMatchesEverythingOption);
    for (const QRegularExpressionMatch& m : heading.globalMatch(html))
        pageHeadings << QTextDocumentFragment::fromHtml(m.captured(1)).toPlainText().simplified();
    ASSERT_GT(pageHeadings.size(), 10);

    QStringList headings;
    int tables = 0;
    for (int i = 0; i < doc->childCount(); ++i) {
        QAccessibleInterface* part = doc->child(i);
        EXPECT_FALSE(hasFrameMarks(textOf(part)));
        if (part->role() == QAccessible::Heading)
            headings << part->text(QAccessible::Name).simplified();
        if (part->role() == QAccessible::Table) {
            ++tables;
            QAccessibleTableInterface* t = part->tableInterface();
            EXPECT_GT(t->rowCount(), 1);
            EXPECT_FALSE(t->columnDescription(0).isEmpty()) << "table " << tables;
            for (int c = 0; c < part->childCount(); ++c)
                EXPECT_FALSE(textOf(part->child(c)).trimmed().isEmpty());
        }
    }
    EXPECT_EQ(headings, pageHeadings);
    EXPECT_EQ(tables, html.count(QStringLiteral("<table")));
}

// What the keyboard does, and what a screen reader says for it: the caret starts at the top,
// Down goes to the next line, Tab to the next link, Enter follows it to its section; reading
// sentence by sentence from the caret (Orca's Say All) goes through the whole page.
TEST_F(HelpReading, TheKeyboardMovesACaretThatTheReaderFollows) {
    QTextBrowser* view = open();
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* doc = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(doc, nullptr);

    struct Step {
        Qt::Key key;
        QString said;
    };
    const Step steps[] = {
        {Qt::Key_unknown, "dravok — front panel of the LM7001 VHF transceiver \n"},
        {Qt::Key_Down, "Contents\n"},
        {Qt::Key_Tab, "What the panel is \n"},
        {Qt::Key_Return, "1. What the panel is \n"},
        {Qt::Key_Up, "Channel lists from CHIRP and repeater directories \n"},
    };
    for (const Step& step : steps) {
        if (step.key != Qt::Key_unknown)
            QTest::keyClick(view, step.key);
        EXPECT_EQ(lineAtCaret(doc).toStdString(), step.said.toStdString())
            << "after key " << step.key;
    }

    QAccessibleTextInterface* t = doc->textInterface();
    QString read;
    int offset = 0;
    while (offset < t->characterCount()) {
        int start = 0, end = 0;
        read += t->textAtOffset(offset, QAccessible::SentenceBoundary, &start, &end);
        ASSERT_EQ(start, offset);
        ASSERT_GT(end, offset);
        offset = end;
    }
    EXPECT_EQ(read, t->text(0, t->characterCount()));
}

// The part of the document that has the focus within it, or null: the innermost focused one.
QAccessibleInterface* focusedPart(QAccessibleInterface* a) {
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface* c = a->child(i);
        if (QAccessibleInterface* inner = focusedPart(c))
            return inner;
        if (c->state().focused)
            return c;
    }
    return nullptr;
}

// A contents link and the heading it leads to, as a screen reader has them (the events it is
// sent are tests/desktop's): Tab gives the link the focus within the document, a link named by
// its words, with the caret at its start and no text selected; Enter takes the caret to the
// section, whose heading has the focus in turn; the next arrow leaves the focus to the document,
// which reads on from there.
TEST_F(HelpReading, ALinkAndTheHeadingItLeadsToTakeTheFocusInTurn) {
    QTextBrowser* view = open();
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* doc = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(focusedPart(doc), nullptr);

    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Tab);
    QAccessibleInterface* link = focusedPart(doc);
    ASSERT_NE(link, nullptr) << "no part of the document has the focus";
    EXPECT_EQ(roleName(link->role()), "link");
    EXPECT_EQ(link->text(QAccessible::Name), "What the panel is");
    EXPECT_EQ(textOf(link), "What the panel is");
    EXPECT_TRUE(link->state().focusable);
    EXPECT_EQ(link->textInterface()->cursorPosition(), 0);
    EXPECT_EQ(link->textInterface()->selectionCount(), 0);
    EXPECT_EQ(doc->textInterface()->selectionCount(), 0);
    EXPECT_EQ(lineAtCaret(doc).toStdString(), "What the panel is \n");

    QTest::keyClick(view, Qt::Key_Return);
    QAccessibleInterface* heading = focusedPart(doc);
    ASSERT_NE(heading, nullptr) << "the section reached has no focus";
    EXPECT_EQ(roleName(heading->role()), "heading");
    EXPECT_EQ(heading->text(QAccessible::Name), "1. What the panel is");
    EXPECT_EQ(heading->textInterface()->cursorPosition(), 0);
    EXPECT_FALSE(link->state().focused);
    EXPECT_EQ(lineAtCaret(doc).toStdString(), "1. What the panel is \n");

    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(focusedPart(doc), nullptr);
    EXPECT_TRUE(doc->state().focused);
}

// Escape from the text closes the help: a key press the view passes on to its window, not a
// shortcut a screen reader would never hear.
TEST_F(HelpReading, EscapeInTheTextClosesTheHelp) {
    QTextBrowser* view = open();
    ASSERT_NE(view, nullptr);
    QWidget* w = Help::helpWindow();
    ASSERT_TRUE(w->isVisible());
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

}  // namespace
