// The masked field as a widget: keys, clipboard, drop and input method reaching the places, entry
// by Tab, the caret, Escape and the check on leaving, driven by real key and mouse events in a
// small window. The places' own rules are tested on the model alone (MaskModelTest.cpp).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <map>
#include <string>

#include "ActiveWindow.h"
#include "Error.h"
#include "ErrorBoxes.h"
#include "MaskEdit.h"

namespace {

// Seven places. The rows expect text() to give an unfilled place of this mask as a space up to the
// last place, so a field showing "Z______" reads as Z and six spaces.
constexpr const char* kName = "aaaaaaa;1;_";
// Six places that take digits. Here the rows expect text() to leave out unfilled places at the end
// but keep those before a digit as spaces: "3_____" reads as "3", "__5000" as two spaces and 5000.
constexpr const char* kFrequency = "000000;0";
const QString kRefusal = "Invalid input value.  Use escape key to abandon changes.";

// Another window first, then ours in front: a button, the field under test, OK, another field,
// in that tab order.
struct Form {
    explicit Form(const char* mask) {
        second.resize(120, 40);
        elsewhere = new QPushButton("elsewhere", &second);
        elsewhere->setGeometry(0, 0, 120, 40);
        second.show();

        window.resize(270, 40);
        // Qt's tab order follows the order in which the children are made, so these four must stay
        // in this sequence for {Tab} and {BTab} in the rows to land where expected.
        before = new QPushButton("before", &window);
        before->setGeometry(0, 8, 60, 25);
        edit = new MaskEdit(QString::fromUtf8(mask), &window);
        edit->setGeometry(68, 10, 65, 21);
        ok = new QPushButton("OK", &window);
        ok->setGeometry(140, 8, 55, 25);
        other = new MaskEdit(kFrequency, &window);
        other->setGeometry(200, 10, 65, 21);
        window.show();
        // Without an active window there is no application focus widget, and operate() would stop
        // at its first key.
        activate(&window);
        // Starting on the button just ahead of the field makes a single {Tab} a keyboard entry
        // into it; a row that wants the caret on a place instead begins with {Click}.
        before->setFocus();
    }
    // The two windows are held by value and own their children as Qt parents, so the pointers
    // below are never deleted here.
    QWidget second;
    QPushButton* elsewhere;
    QWidget window;
    QPushButton* before;
    MaskEdit* edit;
    QPushButton* ok;
    MaskEdit* other;
};

// A click as a person makes it: through the window, which hands out the focus.
void clickThroughWindow(QWidget* w, QPoint at) {
    QWidget* top = w->window();
    // The position is given in the widget's own coordinates and has to become the window's: (1,
    // 10) in the form's field at (68, 10) is sent as (69, 20). windowHandle() is there only once
    // the window has been shown.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, at));
}

// Keys as the operator presses them, each to the control that has the focus: a character is
// typed as it stands; a name in braces is a key or an action. {Click} clicks the field at its
// left edge (caret on the first place); {Paste} {Drop} {Commit} paste, drop at the left edge or
// commit by an input method the offered text.
void operate(Form& f, const QString& keys, const QString& offered) {
    // Names sent as plain key presses. Click, Drop and Commit are handled apart further down, and
    // a name found in neither place fails the run.
    static const std::map<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> named = {
        {"Tab", {Qt::Key_Tab, {}}},
        {"BTab", {Qt::Key_Backtab, Qt::ShiftModifier}},
        {"Del", {Qt::Key_Delete, {}}},
        {"BS", {Qt::Key_Backspace, {}}},
        {"Home", {Qt::Key_Home, {}}},
        {"End", {Qt::Key_End, {}}},
        {"Left", {Qt::Key_Left, {}}},
        {"Right", {Qt::Key_Right, {}}},
        {"S-Right", {Qt::Key_Right, Qt::ShiftModifier}},
        {"Esc", {Qt::Key_Escape, {}}},
        {"Paste", {Qt::Key_V, Qt::ControlModifier}},
        {"Cut", {Qt::Key_X, Qt::ControlModifier}},
        {"Undo", {Qt::Key_Z, Qt::ControlModifier}},
    };
    // Set on each call, used or not, so text from an earlier call cannot be pasted by mistake. The
    // context menu test counts on this to offer its text with no {Paste} among the keys.
    QGuiApplication::clipboard()->setText(offered);
    const QPoint leftEdge(1, f.edit->height() / 2);
    for (qsizetype i = 0; i < keys.size();) {
        // Asked again for each key, because the one before may have moved the focus: in
        // "{Click}9{Tab}{BTab}" the {BTab} goes to OK, not to the field.
        QWidget* focus = QApplication::focusWidget();
        // A failed ASSERT leaves only this function; the calling test goes on to its own checks.
        ASSERT_NE(focus, nullptr);
        if (keys[i] != u'{') {
            // A letter beyond 16 bits is two QChars and has to be sent as one text, or the field
            // would get two halves of a letter.
            const qsizetype n = keys[i].isHighSurrogate() ? 2 : 1;
            const QString typed = keys.mid(i, n);
            i += n;
            // Qt numbers the ASCII letter and digit keys by their upper-case character: 'x'
            // becomes 'X', 0x58, which is Qt::Key_X, and '7' stays 0x37, Qt::Key_7.
            const char16_t c = typed[0].toUpper().unicode();
            // ASCII keys are named by their upper-case character; others only by their text.
            const auto key = n == 1 && c < 0x80 ? static_cast<Qt::Key>(c) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, focus, key, typed, Qt::NoModifier);
            continue;
        }
        // Every opening brace needs its closing one. In "{Tab}Z" the brace closes at 4, the name
        // is the three characters from 1, and reading goes on at 5 with Z.
        const qsizetype close = keys.indexOf(u'}', i);
        const QString name = keys.mid(i + 1, close - i - 1);
        i = close + 1;
        if (name == "Click") {
            clickThroughWindow(f.edit, leftEdge);
        } else if (name == "Drop") {
            // Sent to the field whatever has the focus, so the drop row needs no click first. Qt
            // passes a drop to the widget that took the drag enter, hence the two events in this
            // order; both are handled before sendEvent returns, so the local mime data lives long
            // enough.
            QMimeData mime;
            mime.setText(offered);
            const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
            QDragEnterEvent enter(leftEdge, actions, &mime, Qt::LeftButton, {});
            QApplication::sendEvent(f.edit, &enter);
            QDropEvent drop(leftEdge, actions, &mime, Qt::LeftButton, {});
            QApplication::sendEvent(f.edit, &drop);
        } else if (name == "Commit") {
            // The whole text arrives in one event with no key presses, so the field must share it
            // out over the places itself: of "ёж!" the two letters are taken and the mark is not.
            QInputMethodEvent commit;
            commit.setCommitString(offered);
            QApplication::sendEvent(focus, &commit);
        } else {
            ASSERT_TRUE(named.count(name)) << name.toStdString();
            const auto [key, mods] = named.at(name);
            QTest::keyClick(focus, key, mods);
        }
    }
}

// The value the program gets, as UTF-8 to match the rows' literals.
std::string read(const MaskEdit* edit) {
    return edit->text().toStdString();
}
// What the operator sees, with the mask's underscore in each unfilled place.
std::string shown(const MaskEdit* edit) {
    return edit->displayText().toStdString();
}

// After a click a character overwrites the place at the caret; after a Tab entry the first
// accepted one blanks all places. First row, from 145000: {Del} gives _45000 with the caret still
// at 0, 7 gives 745000, {End} and two {BS} blank places 5 and 4, and 9 fills place 4, giving
// 74509_.
TEST(MaskEdit, EditingThroughTheField) {
    const struct {
        const char* what;
        const char* mask;
        const char* fill;  // nullptr: never filled by the program
        const char* keys;
        const char* text;
        const char* display;
        bool modified;
        // Text for the clipboard, the drop or the input method. Characters the mask refuses use up
        // no place: "9a8 7" fills three places as 987. What is left over after the last place is
        // dropped, so "xyz" pasted on the seventh place adds only x.
        const char* offered = "";
    } rows[] = {
        {"Delete leaves the caret, Backspace moves it back", kFrequency, "145000",
         "{Click}{Del}7{End}{BS}{BS}9", "74509", "74509_", true},
        {"the caret steps over a letter beyond 16 bits as one place", kName, "𝔸𝔹cdefgh",
         "{Click}{Right}{Right}X", "𝔸𝔹Xdefg", "𝔸𝔹Xdefg", true},
        {"Tab entry: a character blanks every place", kName, "ch 1", "{Tab}Z", "Z      ", "Z______",
         true},
        {"Tab entry into a frequency", kFrequency, "145000", "{Tab}3", "3", "3_____", true},
        {"Tab entry over a longer text", kFrequency, "1450000", "{Tab}3", "3", "3_____", true},
        {"Tab entry, a refused character", kFrequency, "145000", "{Tab}x", "145000", "145000",
         false},
        {"a refused character leaves the selection on screen", kFrequency, "145000", "{Tab}x3", "3",
         "3_____", true},
        {"paste goes character by character", kFrequency, "", "{Click}{Paste}", "987", "987___",
         true, "9a8 7"},
        {"paste stops at the last place", kName, "abcdefg", "{Click}{End}{Left}{Paste}", "abcdefx",
         "abcdefx", true, "xyz"},
        {"cut blanks the selection", kFrequency, "145000", "{Click}{S-Right}{S-Right}{Cut}",
         "  5000", "__5000", true},
        {"undo does nothing", kFrequency, "145000", "{Click}9{Undo}", "945000", "945000", true},
        {"a drop goes character by character", kName, "ch 1", "{Drop}", "Ab 1   ", "Ab_1___", true,
         "A b"},
        {"an input method's text too", kName, "", "{Click}{Commit}", "ёж     ", "ёж_____", true,
         "ёж!"},
        {"Escape puts back the fill", kFrequency, "145000", "{Click}9{Right}{Del}{Esc}", "145000",
         "145000", false},
        {"Escape puts back the text at the last entry", kFrequency, "145000",
         "{Click}9{Tab}{BTab}{Home}{Del}{Esc}", "945000", "945000", false},
        {"Escape after a Tab entry", kName, "ch 1", "{Tab}Z{Esc}", "ch 1   ", "ch_1___", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared before the form, so it is still there while the form is being destroyed.
        ErrorBoxes boxes;
        Form f(row.mask);
        if (row.fill != nullptr)
            f.edit->setText(QString::fromUtf8(row.fill));
        operate(f, QString::fromUtf8(row.keys), QString::fromUtf8(row.offered));
        EXPECT_EQ(read(f.edit), row.text);
        EXPECT_EQ(shown(f.edit), row.display);
        EXPECT_EQ(f.edit->isModified(), row.modified);
        // QLineEdit's isModified() is not virtual, so the cast asks the base class. Code that
        // holds the field as a plain QLineEdit must get the same answer as code that knows it as a
        // MaskEdit.
        EXPECT_EQ(static_cast<QLineEdit*>(f.edit)->isModified(), row.modified);
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// A fill by the program becomes the new text to go back to, even in the middle of an edit. Typing
// 9 makes 945000, the fill replaces it and clears the modified flag, and Escape after the 7 must
// give 123456, not the 145000 from the entry.
TEST(MaskEdit, EscapePutsBackAFillMadeWhileTheFieldHasTheFocus) {
    Form f(kFrequency);
    f.edit->setText("145000");
    operate(f, "{Click}9", "");
    f.edit->setText("123456");
    EXPECT_FALSE(f.edit->isModified());
    operate(f, "7{Esc}", "");
    EXPECT_EQ(read(f.edit), "123456");
    EXPECT_FALSE(f.edit->isModified());
}

// A changed field uses up Escape to restore its text; an unchanged one lets the key through to the
// dialog, which rejects itself.
TEST(MaskEdit, EscapeInAnUnchangedFieldIsTheWindowsEscape) {
    const struct {
        const char* what;
        bool changed;
        bool windowCloses;
    } rows[] = {
        {"unchanged", false, true},
        {"changed", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QDialog dialog;
        dialog.resize(100, 40);
        auto* edit = new MaskEdit(kFrequency, &dialog);
        edit->setGeometry(10, 10, 65, 21);
        edit->setText("145000");
        dialog.show();
        activate(&dialog);
        int rejected = 0;
        QObject::connect(&dialog, &QDialog::rejected, [&] { ++rejected; });
        clickThroughWindow(edit, QPoint(1, 10));
        if (row.changed)
            QTest::keyClick(edit, Qt::Key_9);
        QTest::keyClick(edit, Qt::Key_Escape);
        EXPECT_EQ(rejected, row.windowCloses ? 1 : 0);
        // Holds for both rows: the changed one went to 945000 and came back, the other never
        // moved.
        EXPECT_EQ(read(edit), "145000");
    }
}

// Only a changed field is checked, and only when the operator leaves by Enter, Tab or a press in
// the same window. A click in another window or a setFocus() by the program passes even with two
// digits of six, and so does a name with unfilled places.
TEST(MaskEdit, LeavingAChangedIncompleteFrequencyIsRefused) {
    enum class Action {
        Enter,
        Tab,
        ClickOk,
        // The press is delivered straight to the button, bypassing the window that would otherwise
        // hand out the focus.
        ClickOkWidget,
        ClickOther,
        ClickField,
        OtherWindow,
        ProgramFocus
    };
    // Any leaves the focus unchecked, for the click that goes to the other window.
    enum class Who { Edit, Ok, Any };
    const struct {
        const char* what;
        const char* mask;
        const char* fill;
        const char* keys;
        Action action;
        bool refused;  // one error box, the focus kept, the press not delivered
        // The first unfilled place, wherever the caret was before: with "14 000" and a 9 typed on
        // the last place the caret stands at the end, and the refusal brings it back to 2.
        int caret;     // after a refusal
        Who focus;
        bool clicked;  // the pressed button's click took effect
    } rows[] = {
        {"a blanked place, Enter", kFrequency, "145000", "{Click}{Right}{Del}", Action::Enter, true,
         1, Who::Edit, false},
        {"a blanked place, Tab", kFrequency, "145000", "{Click}{Right}{Del}", Action::Tab, true, 1,
         Who::Edit, false},
        {"too few digits, click on OK", kFrequency, "", "{Click}12", Action::ClickOk, true, 2,
         Who::Edit, false},
        {"too few digits, click handed to OK itself", kFrequency, "", "{Click}12",
         Action::ClickOkWidget, true, 2, Who::Edit, false},
        {"too few digits, click on another field", kFrequency, "", "{Click}12", Action::ClickOther,
         true, 2, Who::Edit, false},
        {"a space in a place, Enter", kFrequency, "14 000", "{Click}{End}{Left}9", Action::Enter,
         true, 2, Who::Edit, false},
        {"complete, click on OK", kFrequency, "145000", "{Click}9", Action::ClickOk, false, 0,
         Who::Ok, true},
        {"complete, click handed to OK itself", kFrequency, "145000", "{Click}9",
         Action::ClickOkWidget, false, 0, Who::Ok, true},
        {"complete, Enter", kFrequency, "145000", "{Click}9", Action::Enter, false, 0, Who::Edit,
         false},
        {"complete, Tab", kFrequency, "145000", "{Click}9", Action::Tab, false, 0, Who::Ok, false},
        {"unchanged and incomplete, click on OK", kFrequency, "1450", "{Click}", Action::ClickOk,
         false, 0, Who::Ok, true},
        {"unchanged and incomplete, Tab", kFrequency, "1450", "{Click}", Action::Tab, false, 0,
         Who::Ok, false},
        {"abandoned with Escape, click on OK", kFrequency, "145000", "{Click}{Right}{Del}{Esc}",
         Action::ClickOk, false, 0, Who::Ok, true},
        {"a name with unfilled places, click on OK", kName, "ch 1", "{Click}{Del}", Action::ClickOk,
         false, 0, Who::Ok, true},
        {"too few digits, click in the field itself", kFrequency, "", "{Click}12",
         Action::ClickField, false, 0, Who::Edit, false},
        {"too few digits, click in another window", kFrequency, "", "{Click}12",
         Action::OtherWindow, false, 0, Who::Any, true},
        {"too few digits, focus moved by the program", kFrequency, "", "{Click}12",
         Action::ProgramFocus, false, 0, Who::Ok, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ErrorBoxes boxes;
        Form f(row.mask);
        f.edit->setText(QString::fromUtf8(row.fill));
        operate(f, QString::fromUtf8(row.keys), "");
        // Each row starts from a field that still has the focus. If the keys lost it, the results
        // below would mean nothing, so the test ends here.
        ASSERT_EQ(f.window.focusWidget(), f.edit);
        int clicked = 0;
        // One counter serves both buttons, since a row presses at most one of them.
        for (QPushButton* b : {f.ok, f.elsewhere}) {
            QObject::connect(b, &QPushButton::clicked, [&] { ++clicked; });
        }
        // Connected only after the keys have run, so the moves that brought the focus into the
        // field are not counted.
        int focusMoves = 0;
        const auto counting =
            QObject::connect(qApp, &QApplication::focusChanged, [&] { ++focusMoves; });
        switch (row.action) {
            case Action::Enter:
                QTest::keyClick(f.edit, Qt::Key_Return);
                break;
            case Action::Tab:
                QTest::keyClick(f.edit, Qt::Key_Tab);
                break;
            case Action::ClickOk:
                clickThroughWindow(f.ok, f.ok->rect().center());
                break;
            case Action::ClickOkWidget:
                QTest::mouseClick(f.ok, Qt::LeftButton);
                break;
            case Action::ClickOther:
                clickThroughWindow(f.other, f.other->rect().center());
                break;
            case Action::ClickField:
                clickThroughWindow(f.edit, f.edit->rect().center());
                break;
            case Action::OtherWindow:
                clickThroughWindow(f.elsewhere, f.elsewhere->rect().center());
                break;
            case Action::ProgramFocus:
                f.ok->setFocus();
                break;
        }
        // Compares the whole list, so a second box for the same refusal fails as well as a missing
        // one.
        EXPECT_EQ(boxes.shown,
                  row.refused ? std::vector<QString>{kRefusal} : std::vector<QString>{});
        EXPECT_EQ(clicked, row.clicked ? 1 : 0);
        switch (row.focus) {
            case Who::Edit:
                EXPECT_EQ(f.window.focusWidget(), f.edit);
                break;
            case Who::Ok:
                EXPECT_EQ(f.window.focusWidget(), f.ok);
                break;
            case Who::Any:
                break;
        }
        if (row.refused) {
            EXPECT_EQ(f.edit->cursorPosition(), row.caret);
            EXPECT_FALSE(f.edit->hasSelectedText());
            // A refused press through the window never lets the pressed control have the focus;
            // one handed to the button itself finds the focus moved already and takes it back.
            EXPECT_EQ(focusMoves, row.action == Action::ClickOkWidget ? 2 : 0);
        }
        // The lambda writes to a counter local to this row while qApp outlives it, so the
        // connection must go before the row ends. Keep ASSERTs and other early returns out of the
        // steps since connecting, as they would skip this.
        QObject::disconnect(counting);
    }
}

TEST(MaskEdit, TheContextMenusPasteGoesThroughThePlaces) {
    Form f(kFrequency);
    // Puts the caret on the first place and the text on the clipboard; nothing is pasted yet.
    operate(f, "{Click}", "9a8");
    // The menu runs its own event loop: choose Paste from inside it.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* item : menu->actions()) {
            // Matches the menu's label exactly, mnemonic included. With another wording or a
            // translation nothing would be triggered, and the field would stay empty.
            if (item->text() == "&Paste")
                item->trigger();
        }
        // Ends the menu's event loop, which lets the sendEvent() below return. That is also why
        // the timer has to be set before the event is sent.
        menu->close();
    });
    const QPoint at = f.edit->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, f.edit->mapToGlobal(at));
    QApplication::sendEvent(f.edit, &click);
    EXPECT_EQ(read(f.edit), "98");
    EXPECT_TRUE(f.edit->isModified());
    // Coming back to the window after the menu is no new entry: Escape goes back to before the
    // paste.
    activate(&f.window);
    operate(f, "{Esc}", "");
    EXPECT_EQ(read(f.edit), "");
}

// The check called directly, on a field with no parent that is never shown or typed in. Unlike
// leaving the field, it does not ask for a change first: 1450 is refused just as filled. Seven
// digits pass, since all six places are filled, and an empty name passes too.
TEST(MaskEdit, ValidateEditRefusesAnIncompleteFieldChangedOrNot) {
    const struct {
        const char* mask;
        const char* fill;
        bool refused;
    } rows[] = {
        {kFrequency, "1450", true},     {kFrequency, "14 000", true}, {kFrequency, "145000", false},
        {kFrequency, "1450000", false}, {kName, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fill);
        MaskEdit edit{QString::fromUtf8(row.mask)};
        edit.setText(QString::fromUtf8(row.fill));
        if (row.refused) {
            EXPECT_THROW(edit.validateEdit(), PlatformError);
        } else {
            EXPECT_NO_THROW(edit.validateEdit());
        }
    }
}

}  // namespace
