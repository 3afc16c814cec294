// A masked input field as the channel editor uses it: the widget over a MaskModel's row of fixed
// places (MaskModel.h has the masks and the place rules), edited in overwrite mode. Built on
// QLineEdit without Qt's input mask, which drops blanks and refuses the program's own text.
//  - The operator's typing, paste, drop and input-method text go into the places through the
//    model; a character no place takes beeps and changes nothing.
//  - Entering by Tab selects the whole field. Escape in a changed field puts back the text it
//    had at its last entry or program fill, whichever came last.
//  - A changed field whose required places are not all filled (a space does not fill one) is
//    refused when Enter is pressed in it or when Tab, Backtab or a mouse press on another
//    control of its window would take the focus away: the focus stays, the caret goes to the
//    first failing place, and the error box says so. Focus moved by the program or to another
//    window is not checked (FocusGuard.h watches the presses).
//  - The field takes its parent's font; a text too wide for the field (seven W's in a name field)
//    is drawn in that font made smaller until it fits, the field keeping its size, so that none
//    of it scrolls out of sight.
#pragma once

#include <QLineEdit>
#include <cstddef>

#include "FocusGuard.h"
#include "MaskModel.h"

class MaskEdit : public QLineEdit, public GuardedField {
  public:
    explicit MaskEdit(const QString& editMask, QWidget* parent = nullptr);

    // The program's fill: replaces every place and marks the field unchanged. Hides
    // QLineEdit::setText, whose text would bypass the places.
    void setText(const QString& text);
    // The field's text as the program reads it (see MaskModel.h). QLineEdit::text() and
    // displayText() give what the operator sees, unfilled places as the blank character.
    QString text() const;
    // Where the character at `offset` in displayText() (and in text(): a place is one position
    // in both) is drawn, in the field's coordinates: for a screen reader's review of the screen,
    // which leaves out text it cannot place.
    QRect characterRect(int offset) const;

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
    void resizeEvent(QResizeEvent* e) override;

  private:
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

    void redraw(std::size_t caretPlace);
    // Gives the field the font `shown` fits in: its parent's, or that made smaller.
    void fitText(const QString& shown);
    MaskModel::Caret caret() const;
    void apply(const MaskModel::Edit& edit);

    void typeText(const QString& text);
    void deleteForward();
    void deleteBackward();
    void cutSelection();
    void revert();

    // GuardedField: what the application-wide focus guard asks of the field.
    bool changed() const override { return modified_; }
    bool checkBeforeLeaving() override;
    bool refusesPressOn(QWidget* pressed) override;
    void takeBackFocus() override;

    MaskModel model_;
    MaskModel atEntry_;  // what Escape puts back
    bool modified_ = false;
    bool takingBackFocus_ = false;
};
