// A masked input field as the channel editor uses it: a row of fixed places, each either filled
// with one character or unfilled, edited in overwrite mode. Built on QLineEdit without Qt's input
// mask, which drops blanks and refuses the program's own text.
//  - Masks: "aaaaaaa;1;_" (names: seven optional places, a letter of any script or a digit) and
//    "000000;0" (frequencies: six required places, '0' to '9'); 'A' (required letter or digit),
//    'l'/'L' (optional/required letter) and '9' (optional digit) also work. After the first ';'
//    the save-literals flag, after the second the blank character (default '_').
//  - Save-literals 1 (names): the text is the whole field. The program's text is cut to the
//    places and padded; a space or the blank character in it is an unfilled place; text() gives
//    every place, unfilled ones as spaces.
//  - Save-literals 0 (frequencies): the text is what was entered. The program's text fills the
//    places from the left and stays whole when longer; a blank character in it is an unfilled
//    place; text() drops the trailing unfilled places and gives the others as spaces.
//  - The program's text is never checked: characters typing would refuse stay.
//  - The operator's typing, paste, drop and input-method text go into the places one character
//    at a time: a character the place takes overwrites it and the caret moves on; any other
//    beeps and changes nothing. A selection is blanked by the first character taken, which goes
//    into its first place. Delete and Backspace blank places without moving the rest.
//  - Entering by Tab selects the whole field. Escape in a changed field puts back the text it
//    had at its last entry or program fill, whichever came last.
//  - A changed field whose required places are not all filled (a space does not fill one) is
//    refused when Enter is pressed in it or when Tab, Backtab or a mouse press on another
//    control of its window would take the focus away: the focus stays, the caret goes to the
//    first failing place, and the error box says so. Focus moved by the program or to another
//    window is not checked.
#pragma once

#include <QLineEdit>
#include <optional>
#include <vector>

class MaskEdit : public QLineEdit {
  public:
    explicit MaskEdit(const QString& editMask, QWidget* parent = nullptr);

    // The program's fill: replaces every place and marks the field unchanged. Hides
    // QLineEdit::setText, whose text would bypass the places.
    void setText(const QString& text);
    // The field's text as the program reads it (see above). QLineEdit::text() and displayText()
    // give what the operator sees, unfilled places as the blank character.
    QString text() const;

    // Set by every edit of the operator; cleared by a program fill and by Escape.
    bool isModified() const { return modified_; }
    void setModified(bool modified);

    // Raises the field's error when a required place is unfilled or holds a space, changed or
    // not.
    void validateEdit() const;

  protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    class FocusGuard;

    enum class Takes { LetterOrDigit, Letter, Digit };
    struct Place {
        Takes takes;
        bool required;
    };
    using Cell = std::optional<char32_t>;  // empty: an unfilled place
    struct Span {
        std::size_t from, to;
    };

    // QLineEdit's own editing calls would change the text behind the places' back.
    using QLineEdit::backspace;
    using QLineEdit::clear;
    using QLineEdit::cut;
    using QLineEdit::del;
    using QLineEdit::insert;
    using QLineEdit::paste;
    using QLineEdit::redo;
    using QLineEdit::setInputMask;
    using QLineEdit::setMaxLength;
    using QLineEdit::setValidator;
    using QLineEdit::undo;

    static bool takes(const Place& place, char32_t c);
    QString shownText() const;
    void redraw(std::size_t caretCell);
    int offsetOf(std::size_t cell) const;
    std::size_t cellAt(int offset) const;
    std::size_t caretCell() const;
    std::optional<Span> selectedCells() const;
    void blank(Span span);

    bool typeCharacter(char32_t c);
    void typeText(const QString& text);
    void deleteForward();
    void deleteBackward();
    void cutSelection();
    void revert();

    std::optional<std::size_t> firstFailingPlace() const;
    bool checkBeforeLeaving();
    bool refusesPressOn(QWidget* pressed);
    void takeBackFocus();

    std::vector<Place> places_;
    bool wholeFieldText_ = true;
    QChar blankChar_ = u'_';
    std::vector<Cell> cells_;
    std::vector<Cell> atEntry_;  // what Escape puts back
    bool modified_ = false;
    bool takingBackFocus_ = false;
};
