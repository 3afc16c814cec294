// The masked field's places without a widget: a fresh model per row, filled as the program fills
// it, then the operator's keys at a caret the test keeps the way the field keeps it.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "MaskModel.h"

namespace {

// Plays scripts of keys into the model of a masked field, with no widget or event loop, and
// compares what it holds, shows and reports. The model keeps the places but not the caret:
// Operator keeps the caret, the selection and its anchor, passes the caret with each edit and
// takes over the one that comes back. The tables cover filling and typing, then the first place
// that fails the mask; the last tests cover the mapping between places and string positions, and a
// mask that is refused.
constexpr const char* kName = "aaaaaaa;1;_";
// A text longer than this mask is kept whole, "1450000" with its seventh digit, whereas the name
// mask cuts "Repeater9" to "Repeate".
constexpr const char* kFrequency = "000000;0";

// The operator at the places. A character is typed as it stands; a name in braces is a key:
// {Home} {End} {Left} {Right} move the caret and drop the selection, {S-Right} extends the
// selection by one place, {All} selects every place (as entering by Tab does), {Del} {BS}
// delete, and {Text:...} types the text in one go (as a paste, a drop or an input method does).
struct Operator {
    // Holds a reference, so the edits land in the test's own model, which must outlive this
    // object.
    explicit Operator(MaskModel& m) : model(m) {}

    MaskModel& model;
    MaskModel::Caret caret{0, std::nullopt};  // the field is clicked at its left edge first
    std::size_t anchor = 0;                   // where the selection started
    bool changed = false;                     // an edit was taken: the field marks itself changed

    // Takes the caret as the model returns it. The changed mark stays once set, so a refused key
    // after a taken one does not clear it. The anchor moves only when no selection is left: after
    // a refused character over places 1 and 2 it stays at 1, and {S-Right} would go on extending
    // from there.
    void edit(const MaskModel::Edit& e) {
        changed = changed || e.taken;
        caret = e.caret;
        if (!caret.selection)
            anchor = caret.at;
    }
    void moveTo(std::size_t at) {
        caret = {at, std::nullopt};
        anchor = at;
    }
    // From anchor 1, two steps to the right give the span 1 to 3, which covers places 1 and 2. The
    // selection is cleared first, so that coming back to the anchor leaves none instead of an
    // empty span.
    void extendTo(std::size_t at) {
        caret.at = at;
        caret.selection = std::nullopt;
        if (at != anchor)
            caret.selection = MaskModel::Span{std::min(anchor, at), std::max(anchor, at)};
    }

    // Each branch moves i on by itself, past one character or past the closing brace.
    void operate(const QString& keys) {
        for (qsizetype i = 0; i < keys.size();) {
            if (keys[i] != u'{') {
                const qsizetype n = keys[i].isHighSurrogate() ? 2 : 1;
                // Both halves of a letter beyond 16 bits go to the model in one call, since they
                // fill one place.
                edit(model.type(keys.mid(i, n), caret));
                i += n;
                continue;
            }
            const qsizetype close = keys.indexOf(u'}', i);
            const QString name = keys.mid(i + 1, close - i - 1);
            i = close + 1;
            if (name == "Home") {
                moveTo(0);
            } else if (name == "End") {
                // The position after the last place, where typing finds no place left but
                // Backspace still works.
                moveTo(model.length());
            } else if (name == "Left") {
                // The caret is unsigned, so taking 1 from 0 would wrap to a huge position.
                moveTo(caret.at > 0 ? caret.at - 1 : 0);
            } else if (name == "Right") {
                moveTo(std::min(caret.at + 1, model.length()));
            } else if (name == "S-Right") {
                extendTo(std::min(caret.at + 1, model.length()));
            } else if (name == "All") {
                // Moving first sets the anchor to 0; extendTo() alone would select from the old
                // anchor.
                moveTo(0);
                // length() counts the places beyond the mask too, so typing 3 over all of
                // "1450000" leaves "3" and no stray last digit.
                extendTo(model.length());
            } else if (name == "Del") {
                edit(model.deleteForward(caret));
            } else if (name == "BS") {
                edit(model.deleteBackward(caret));
            } else if (name.startsWith("Text:")) {
                // Skips the five characters of "Text:" and hands over the rest in a single call,
                // so the model itself must pass over what it refuses: "9a8 7" gives "987".
                edit(model.type(name.mid(5), caret));
            } else {
                // Ends the script at once, so a misspelt key in a row cannot pass unnoticed.
                FAIL() << "no such key: " << name.toStdString();
            }
        }
    }
};

// A trace of "X{Right}5" over "ch 1": X replaces the c and moves the caret to 1, {Right} moves it
// to 2, and 5 fills the blank there, giving "Xh51". Nothing shifts, because each place is
// overwritten where it stands.
TEST(MaskModel, FillTypeAndReadBack) {
    const struct {
        const char* what;
        const char* mask;
        const char* in;  // the program's text; nullptr: never filled
        const char* keys;
        // A blank place reads back as a space even when the mask names another blank character:
        // under "999;0;*" the text "1*3" comes back as "1 3". In a frequency, blanks inside the
        // text stay and those at its end are dropped.
        const char* out;
        const char* display;
        // Tells whether an edit was taken, not whether the text differs from the fill.
        bool changed;
    } rows[] = {
        {"name with a space", kName, "ch 1", "", "ch 1   ", "ch_1___", false},
        {"name with the blank character", kName, "a_b", "", "a b    ", "a_b____", false},
        {"name cut at seven", kName, "Repeater9", "", "Repeate", "Repeate", false},
        {"Cyrillic name of seven letters", kName, "Колокол", "", "Колокол", "Колокол", false},
        {"Cyrillic name cut at seven letters", kName, "Колокольня", "", "Колокол", "Колокол",
         false},
        {"letters beyond 16 bits are one place each", kName, "𝔸𝔹cdefgh", "", "𝔸𝔹cdefg", "𝔸𝔹cdefg",
         false},
        {"characters typing refuses stay", kName, "a-b.c!", "", "a-b.c! ", "a-b.c!_", false},
        {"name never filled", kName, nullptr, "", "       ", "_______", false},
        {"short frequency", kFrequency, "1450", "", "1450", "1450__", false},
        {"frequency of six digits", kFrequency, "145000", "", "145000", "145000", false},
        {"longer frequency stays whole", kFrequency, "1450000", "", "1450000", "1450000", false},
        {"negative frequency", kFrequency, "-1", "", "-1", "-1____", false},
        {"frequency with a space", kFrequency, "14 000", "", "14 000", "14 000", false},
        {"frequency never filled", kFrequency, nullptr, "", "", "______", false},
        {"a blank character of its own", "999;0;*", "1*3", "", "1 3", "1*3", false},

        {"typing overwrites and moves on", kName, "ch 1", "X{Right}5", "Xh51   ", "Xh51___", true},
        {"letters of any script and digits, case kept", kName, "", "ЖуК9", "ЖуК9   ", "ЖуК9___",
         true},
        {"a letter beyond 16 bits takes one place", kName, "", "𝔸x", "𝔸x     ", "𝔸x_____", true},
        {"a name refuses a space", kName, "ch 1", "{Right}{Right} ", "ch 1   ", "ch_1___", false},
        {"a name refuses punctuation", kName, "ch 1", "-", "ch 1   ", "ch_1___", false},
        {"a frequency takes a digit", kFrequency, "145000", "{Right}{Right}7", "147000", "147000",
         true},
        {"a frequency refuses a letter", kFrequency, "145000", "a", "145000", "145000", false},
        {"a letter place refuses a digit", "ll;1", "", "1", "  ", "__", false},
        {"an optional digit place takes a digit", "99;0", "", "5", "5", "5_", true},
        {"no place left at the end", kFrequency, "145000", "{End}9", "145000", "145000", false},
        {"no place beyond the mask", kFrequency, "1450000", "{End}{Left}9", "1450000", "1450000",
         false},
        {"typing into an empty frequency", kFrequency, "", "12", "12", "12____", true},
        {"Delete blanks without shifting", kFrequency, "145000", "{Right}{Del}", "1 5000", "1_5000",
         true},
        {"Delete leaves the caret, Backspace moves it back", kFrequency, "145000",
         "{Del}7{End}{BS}{BS}9", "74509", "74509_", true},
        {"Backspace at the start", kFrequency, "145000", "{BS}", "145000", "145000", false},
        {"Delete at the end", kFrequency, "145000", "{End}{Del}", "145000", "145000", false},
        {"Backspace over a place beyond the mask", kFrequency, "1450000", "{End}{BS}", "145000",
         "145000", true},
        {"Delete a selection", kName, "abcdefg", "{Right}{S-Right}{S-Right}{Del}", "a  defg",
         "a__defg", true},
        {"Backspace over a selection", kName, "abcdefg", "{Right}{S-Right}{S-Right}{BS}", "a  defg",
         "a__defg", true},
        {"typing over a selection", kName, "abcdefg", "{Right}{S-Right}{S-Right}X", "aX defg",
         "aX_defg", true},
        {"a refused character leaves the selection", kName, "abcdefg", "{Right}{S-Right}{S-Right}.",
         "abcdefg", "abcdefg", false},
        {"the next character blanks the selection left", kName, "abcdefg",
         "{Right}{S-Right}{S-Right}.X", "aX defg", "aX_defg", true},
        {"all selected: a character blanks every place", kName, "ch 1", "{All}Z", "Z      ",
         "Z______", true},
        {"all selected in a frequency", kFrequency, "145000", "{All}3", "3", "3_____", true},
        {"all selected over a longer text", kFrequency, "1450000", "{All}3", "3", "3_____", true},
        {"all selected, a refused character", kFrequency, "145000", "{All}x", "145000", "145000",
         false},
        {"text in one go, character by character", kFrequency, "", "{Text:9a8 7}", "987", "987___",
         true},
        {"text in one go stops at the last place", kName, "abcdefg", "{End}{Left}{Text:xyz}",
         "abcdefx", "abcdefx", true},
        {"text in one go over unfilled places", kName, "ch 1", "{Text:A b}", "Ab 1   ", "Ab_1___",
         true},
        {"text in one go, any script", kName, "", "{Text:ёж!}", "ёж     ", "ёж_____", true},
        {"text in one go over a selection", kFrequency, "145000", "{S-Right}{S-Right}{Text:7}",
         "7 5000", "7_5000", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MaskModel model{QString::fromUtf8(row.mask)};
        if (row.in != nullptr)
            model.setText(QString::fromUtf8(row.in));
        // Kept in a variable, unlike in the next test, because its changed mark is read after the
        // script.
        Operator op{model};
        op.operate(QString::fromUtf8(row.keys));
        EXPECT_EQ(model.text().toStdString(), row.out);
        EXPECT_EQ(model.displayText().toStdString(), row.display);
        EXPECT_EQ(op.changed, row.changed);
    }
}

// Counts from 0 and looks at required places: "1450" fails at 4, the first unfilled one, and "14
// 000" at 2, where the space stands. Optional places do not fail when blank, so an empty name is
// complete.
TEST(MaskModel, TheFirstFailingPlace) {
    const struct {
        const char* what;
        const char* mask;
        const char* in;
        const char* keys;
        int failing;  // -1: complete
    } rows[] = {
        {"too few digits", kFrequency, "1450", "", 4},
        {"a space in a place", kFrequency, "14 000", "", 2},
        {"six digits", kFrequency, "145000", "", -1},
        {"a longer text", kFrequency, "1450000", "", -1},
        {"never filled", kFrequency, "", "", 0},
        {"a blanked place", kFrequency, "145000", "{Right}{Del}", 1},
        {"typed into an empty field", kFrequency, "", "12", 2},
        {"a name's places are optional", kName, "", "", -1},
        {"a required letter", "LL;1", "a", "", 1},
        {"a required letter or digit", "aA;1", "", "", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MaskModel model{QString::fromUtf8(row.mask)};
        model.setText(QString::fromUtf8(row.in));
        // The temporary is gone after this line, but its edits stay in the model it referred to.
        Operator{model}.operate(QString::fromUtf8(row.keys));
        const auto failing = model.firstFailingPlace();
        // The place is optional, so "none" becomes -1 to compare with the row; 0 would mean that
        // the first place fails.
        EXPECT_EQ(failing ? static_cast<int>(*failing) : -1, row.failing);
        // Must agree with the search above: complete means that no place fails.
        EXPECT_EQ(model.isComplete(), row.failing < 0);
    }
}

TEST(MaskModel, PlacesAndPositionsOfTheShownText) {
    // "𝔸" and "𝔹" take two positions each in the shown text but one place each.
    MaskModel model{kName};
    // Eight letters for seven places, so the h is cut. What stays is 2 + 2 + 5 = 9 positions long.
    model.setText(QString::fromUtf8("𝔸𝔹cdefgh"));
    const struct {
        std::size_t place;
        int offset;
    } rows[] = {{0, 0}, {1, 2}, {2, 4}, {3, 5}, {7, 9}};
    // Checks both directions, so that turning a place into a position and back gives the same
    // place. Place 3 is at 2 + 2 + 1 = 5, and 7 is the end of the text.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.place);
        EXPECT_EQ(model.offsetOf(row.place), row.offset);
        EXPECT_EQ(model.placeAt(row.offset), row.place);
    }
    EXPECT_EQ(model.placeAt(1), 0u);  // within a letter: its place
    // Past the end both directions stop at it, position 9 and place 7, instead of failing.
    EXPECT_EQ(model.offsetOf(99), 9);
    EXPECT_EQ(model.placeAt(99), 7u);
}

TEST(MaskModel, AMaskItDoesNotKnowIsRefused) {
    // The digits are known from the frequency mask, so it is the hyphen that is refused. The
    // constructor throws, so no model with such a mask comes into being.
    EXPECT_THROW(MaskModel{"00-00;0"}, std::invalid_argument);
}

}  // namespace
