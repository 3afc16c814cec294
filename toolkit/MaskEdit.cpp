// Masked field: the widget over the places, the operator's editing keys, Escape, and the check on
// leaving.
#include "MaskEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

#include "Accessible.h"
#include "Application.h"
#include "Error.h"
#include "FocusGuard.h"
#include "TextFit.h"

namespace {

constexpr char InvalidInput[] = "Invalid input value.  Use escape key to abandon changes";

// QLineEdit draws its text a couple of pixels in from its contents, and scrolls a text that
// leaves no room beside it for the caret.
constexpr int InnerMargin = 2;

bool isNavigation(const QKeyEvent* e) {
    using K = QKeySequence;
    for (const K::StandardKey k : {K::MoveToNextChar,
                                   K::MoveToPreviousChar,
                                   K::MoveToNextWord,
                                   K::MoveToPreviousWord,
                                   K::MoveToStartOfLine,
                                   K::MoveToEndOfLine,
                                   K::MoveToStartOfBlock,
                                   K::MoveToEndOfBlock,
                                   K::MoveToStartOfDocument,
                                   K::MoveToEndOfDocument,
                                   K::SelectNextChar,
                                   K::SelectPreviousChar,
                                   K::SelectNextWord,
                                   K::SelectPreviousWord,
                                   K::SelectStartOfLine,
                                   K::SelectEndOfLine,
                                   K::SelectStartOfBlock,
                                   K::SelectEndOfBlock,
                                   K::SelectStartOfDocument,
                                   K::SelectEndOfDocument,
                                   K::SelectAll,
                                   K::Copy}) {
        if (e->matches(k))
            return true;
    }
    return false;
}

QWidget* focusTarget(QWidget* w) {
    while (w->focusProxy() != nullptr) w = w->focusProxy();
    return w;
}

// The control a mouse press on `pressed` gives the focus to, found as Qt finds it: the first
// enabled widget up from the pressed one, within its window, that takes the focus by click.
QWidget* clickFocusTaker(QWidget* pressed) {
    for (QWidget* w = pressed; w != nullptr; w = w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) != 0 &&
            (focusTarget(w)->focusPolicy() & Qt::ClickFocus) != 0) {
            return w;
        }
        if (w->isWindow())
            break;
    }
    return nullptr;
}

}  // namespace

MaskEdit::MaskEdit(const QString& editMask, QWidget* parent)
    : QLineEdit(parent), model_(editMask), atEntry_(model_) {
    FocusGuard::instance();
    redraw(0);
}

void MaskEdit::setText(const QString& text) {
    model_.setText(text);
    atEntry_ = model_;
    modified_ = false;
    redraw(0);
}

QString MaskEdit::text() const {
    return model_.text();
}

QRect MaskEdit::characterRect(int offset) const {
    const QString shown = displayText();
    if (offset < 0 || offset >= shown.size())
        return {};
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .marginsRemoved(textMargins());
    // The text is drawn InnerMargin in from the contents, centred in height; it fits the field
    // (fitText), so it never scrolls.
    const QFontMetrics metrics(font());
    const int x = contents.x() + InnerMargin + metrics.horizontalAdvance(shown.left(offset));
    const int width = std::max(1, metrics.horizontalAdvance(shown.mid(offset, 1)));
    const int y = contents.y() + (contents.height() - metrics.height() + 1) / 2;
    return {x, y, width, metrics.height()};
}

void MaskEdit::setModified(bool modified) {
    modified_ = modified;
    QLineEdit::setModified(modified);
}

void MaskEdit::validateEdit() const {
    if (!model_.isComplete())
        throw PlatformError(InvalidInput);
}

// Puts the places on screen. QLineEdit's setText also empties its undo history, so Ctrl+Z never
// finds a text of its own to go back to.
void MaskEdit::redraw(std::size_t caretPlace) {
    fitText(model_.displayText());
    QLineEdit::setText(model_.displayText());
    QLineEdit::setModified(modified_);
    setCursorPosition(model_.offsetOf(caretPlace));
}

void MaskEdit::fitText(const QString& shown) {
    const QFont natural =
        parentWidget() != nullptr ? parentWidget()->font() : QApplication::font(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .marginsRemoved(textMargins());
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, &option, this);
    const QFont fitted = TextFit::shrunkToFit(natural, shown, this,
                                              contents.width() - 2 * InnerMargin - 1 - caretWidth);
    if (fitted == natural) {
        if (testAttribute(Qt::WA_SetFont))
            setFont(QFont());  // the parent's again
    } else if (fitted != font() || !testAttribute(Qt::WA_SetFont)) {
        setFont(fitted);
    }
}

void MaskEdit::resizeEvent(QResizeEvent* e) {
    QLineEdit::resizeEvent(e);
    fitText(model_.displayText());
}

// Where QLineEdit's caret and selection stand, in places.
MaskModel::Caret MaskEdit::caret() const {
    MaskModel::Caret where{model_.placeAt(cursorPosition()), std::nullopt};
    if (hasSelectedText()) {
        const int start = selectionStart();
        where.selection =
            MaskModel::Span{model_.placeAt(start), model_.placeAt(start + selectionLength())};
    }
    return where;
}

void MaskEdit::apply(const MaskModel::Edit& edit) {
    if (edit.taken) {
        modified_ = true;
        redraw(edit.caret.at);
    }
    if (edit.refused)
        QApplication::beep();
}

void MaskEdit::typeText(const QString& text) {
    apply(model_.type(text, caret()));
}

void MaskEdit::deleteForward() {
    apply(model_.deleteForward(caret()));
}

void MaskEdit::deleteBackward() {
    apply(model_.deleteBackward(caret()));
}

void MaskEdit::cutSelection() {
    if (!hasSelectedText())
        return;
    copy();
    deleteForward();
}

void MaskEdit::revert() {
    const std::size_t caretPlace = model_.placeAt(cursorPosition());
    model_ = atEntry_;
    modified_ = false;
    redraw(caretPlace);
    Accessible::restored(this);
}

// The check the operator meets on leaving a changed field or pressing Enter in it; false when
// the field refuses, after it has told the operator.
bool MaskEdit::checkBeforeLeaving() {
    if (!modified_)
        return true;
    const auto failing = model_.firstFailingPlace();
    if (!failing)
        return true;
    QApplication::beep();
    deselect();
    setCursorPosition(model_.offsetOf(*failing));
    Application::guarded([this] { validateEdit(); });
    return false;
}

bool MaskEdit::refusesPressOn(QWidget* pressed) {
    if (!modified_)
        return false;
    QWidget* taker = clickFocusTaker(pressed);
    if (taker == nullptr || focusTarget(taker) == this)
        return false;
    return !checkBeforeLeaving();
}

void MaskEdit::takeBackFocus() {
    takingBackFocus_ = true;
    setFocus(Qt::OtherFocusReason);
    takingBackFocus_ = false;
}

bool MaskEdit::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        // Tab and Backtab move the focus before keyPressEvent would see them.
        const auto* k = static_cast<QKeyEvent*>(e);
        const bool focusKey = (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
                              !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (focusKey && !checkBeforeLeaving()) {
            e->accept();
            return true;
        }
    }
    return QLineEdit::event(e);
}

void MaskEdit::keyPressEvent(QKeyEvent* e) {
    const bool plain =
        (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier)) ==
        Qt::NoModifier;
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!checkBeforeLeaving()) {
                e->accept();
                return;
            }
            QLineEdit::keyPressEvent(e);  // returnPressed, and on to the window: Enter is OK there
            return;
        case Qt::Key_Escape:
            if (modified_) {
                revert();
                e->accept();
                return;
            }
            QLineEdit::keyPressEvent(e);  // on to the window, which may close on it
            return;
        default:
            break;
    }
    if (e->matches(QKeySequence::Paste)) {
        typeText(QGuiApplication::clipboard()->text());
    } else if (e->matches(QKeySequence::Cut)) {
        cutSelection();
    } else if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) {
        // Nothing to do: the places keep no history.
    } else if (e->matches(QKeySequence::Delete)) {
        deleteForward();
    } else if (plain && e->key() == Qt::Key_Backspace) {
        deleteBackward();
    } else if (isNavigation(e)) {
        QLineEdit::keyPressEvent(e);
        return;
    } else if (const QString typed = e->text(); plain && !typed.isEmpty() &&
                                                typed.front().unicode() >= 0x20 &&
                                                typed.front().unicode() != 0x7F) {
        typeText(typed);
    } else {
        e->ignore();  // QLineEdit's other editing keys would shift the places
        return;
    }
    e->accept();
}

void MaskEdit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    const Qt::FocusReason reason = e->reason();
    // Coming back from another window, a menu or a refused press is not a new entry.
    if (takingBackFocus_ || reason == Qt::ActiveWindowFocusReason ||
        reason == Qt::PopupFocusReason) {
        return;
    }
    atEntry_ = model_;
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        selectAll();
}

void MaskEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (e->reason() == Qt::MouseFocusReason && modified_ && !model_.isComplete()) {
        FocusGuard::instance()->lostByMouse(this);
    }
}

void MaskEdit::inputMethodEvent(QInputMethodEvent* e) {
    // Only the committed text reaches the places, as typed characters. A composition is not
    // shown in the field: QLineEdit would take the selected places out to make room for it.
    if (!e->commitString().isEmpty())
        typeText(e->commitString());
    e->accept();
}

void MaskEdit::contextMenuEvent(QContextMenuEvent* e) {
    // Our own menu: QLineEdit's standard one cuts, pastes and deletes behind the places' back.
    QMenu menu(this);
    const bool selected = hasSelectedText();
    const auto add = [&](const QString& caption, bool enabled, auto action) {
        QAction* item = menu.addAction(caption);
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, action);
    };
    add(tr("Cu&t"), selected, [this] { cutSelection(); });
    add(tr("&Copy"), selected, [this] { copy(); });
    add(tr("&Paste"), !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { typeText(QGuiApplication::clipboard()->text()); });
    add(tr("Delete"), selected, [this] { deleteForward(); });
    menu.addSeparator();
    add(tr("Select All"), true, [this] { selectAll(); });
    menu.exec(e->globalPos());
}

void MaskEdit::dropEvent(QDropEvent* e) {
    if (!e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    deselect();
    setCursorPosition(cursorPositionAt(e->position().toPoint()));
    // A copy, never a move: the source keeps its text.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    typeText(e->mimeData()->text());
}

void MaskEdit::mouseReleaseEvent(QMouseEvent* e) {
    // The X11 middle-button paste of the selection, through the places like any other.
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        deselect();
        typeText(QGuiApplication::clipboard()->text(QClipboard::Selection));
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}
