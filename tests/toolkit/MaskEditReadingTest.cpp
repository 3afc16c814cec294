// A masked field as a screen reader reads it through its text interface: the line, the word and
// the character at, before and after an offset, the end of the text included (where the caret of
// a filled field stands), and where each character is on screen (Orca's review of the screen
// leaves out text it cannot place, and reads the field's name instead).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include "Accessible.h"
#include "MaskEdit.h"

namespace {

struct Reading {
    QWidget window;
    MaskEdit* field = nullptr;
    QAccessibleTextInterface* text = nullptr;

    Reading() {
        Accessible::install();  // before the field: Qt keeps the first interface it makes
        field = new MaskEdit(QStringLiteral("aaaaaaa;1;_"), &window);
        window.resize(100, 40);
        field->setGeometry(10, 10, 57, 21);
        field->setText(QStringLiteral("ch 1"));
        window.show();
        text = QAccessible::queryAccessibleInterface(field)->textInterface();
    }
};

TEST(MaskEditReading, LinesWordsAndCharactersUpToTheEndOfTheText) {
    Reading r;
    enum Where { At, Before, After };
    const struct {
        int offset;
        QAccessible::TextBoundaryType boundary;
        Where where;
        const char* said;
        int start, end;
    } rows[] = {
        // The field is one line, from anywhere in it, its end included.
        {0, QAccessible::LineBoundary, At, "ch 1", 0, 4},
        {4, QAccessible::LineBoundary, At, "ch 1", 0, 4},
        {4, QAccessible::LineBoundary, Before, "", -1, -1},
        {0, QAccessible::LineBoundary, After, "", -1, -1},
        // A word runs from its start to the next one's.
        {1, QAccessible::WordBoundary, At, "ch ", 0, 3},
        {4, QAccessible::WordBoundary, At, "1", 3, 4},
        {3, QAccessible::WordBoundary, Before, "ch ", 0, 3},
        {0, QAccessible::WordBoundary, After, "1", 3, 4},
        // No character stands at the end; the last one is before it.
        {4, QAccessible::CharBoundary, At, "", -1, -1},
        {4, QAccessible::CharBoundary, Before, "1", 3, 4},
        {2, QAccessible::CharBoundary, After, "1", 3, 4},
        {5, QAccessible::LineBoundary, At, "", -1, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.offset << " " << row.boundary << " " << row.where);
        int start = -2, end = -2;
        const QString said =
            row.where == At       ? r.text->textAtOffset(row.offset, row.boundary, &start, &end)
            : row.where == Before ? r.text->textBeforeOffset(row.offset, row.boundary, &start, &end)
                                  : r.text->textAfterOffset(row.offset, row.boundary, &start, &end);
        EXPECT_EQ(said.toStdString(), row.said);
        EXPECT_EQ(start, row.start);
        EXPECT_EQ(end, row.end);
    }
}

TEST(MaskEditReading, EveryCharacterHasItsPlaceInTheField) {
    Reading r;
    const QRect field(r.field->mapToGlobal(QPoint(0, 0)), r.field->size());
    int right = field.left();
    for (int offset = 0; offset < r.text->characterCount(); ++offset) {
        SCOPED_TRACE(offset);
        const QRect c = r.text->characterRect(offset);
        EXPECT_FALSE(c.isEmpty());
        EXPECT_TRUE(field.contains(c))
            << c.x() << "," << c.y() << " " << c.width() << "x" << c.height();
        EXPECT_GE(c.left(), right) << "left to right, one after the other";
        right = c.right();
        EXPECT_EQ(r.text->offsetAtPoint(QPoint(c.left() + 1, c.center().y())), offset);
    }
    EXPECT_TRUE(r.text->characterRect(r.text->characterCount()).isEmpty());
}

}  // namespace
