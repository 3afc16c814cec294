// Masked field: the places, the operator's editing keys, Escape, and the check on leaving.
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
#include <QPointer>
#include <QWindow>
#include <stdexcept>
#include <utility>

#include "Application.h"
#include "Error.h"

namespace {

constexpr char kInvalidInput[] = "Invalid input value.  Use escape key to abandon changes";

// The characters of a text; a lone surrogate is kept as it is, so the program's text comes back
// unchanged.
std::vector<char32_t> characters(const QString& s) {
    std::vector<char32_t> out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, s.at(i + 1)));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

void append(QString& s, char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        s += QChar(QChar::highSurrogate(c));
        s += QChar(QChar::lowSurrogate(c));
    } else {
        s += QChar(static_cast<char16_t>(c));
    }
}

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

// Watches every mouse press of the application: a press that would take the focus away from a
// changed field must meet the field's check first, and a refused press never reaches its target.
class MaskEdit::FocusGuard : public QObject {
  public:
    using QObject::QObject;

    static FocusGuard* instance() {
        static QPointer<FocusGuard> guard;
        if (guard == nullptr) {
            guard = new FocusGuard(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(guard);
        }
        return guard;
    }

    // The field lost the focus to a mouse press while it would refuse to be left.
    void lostByMouse(MaskEdit* field) {
        lostField_ = field;
        lostTo_ = QApplication::focusWidget();
    }

  protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonDblClick) {
            return false;
        }
        const QPointer<MaskEdit> lost = std::exchange(lostField_, nullptr);
        const QPointer<QWidget> lostTo = std::exchange(lostTo_, nullptr);
        if (target->isWindowType()) {
            return pressOnWindow(static_cast<QWindow*>(target), static_cast<QMouseEvent*>(e));
        }
        if (!target->isWidgetType())
            return false;
        auto* pressed = static_cast<QWidget*>(target);
        if (lost != nullptr && lostTo != nullptr && QApplication::focusWidget() == lostTo &&
            pressed->window() == lost->window()) {
            // A press handed straight to a widget (not through its window, as test drivers do it)
            // has already moved the focus before any filter sees it: take the focus back before
            // the press lands.
            lost->takeBackFocus();
            return !lost->checkBeforeLeaving();
        }
        auto* field = dynamic_cast<MaskEdit*>(QApplication::focusWidget());
        if (field == nullptr || pressed->window() != field->window())
            return false;
        return field->refusesPressOn(pressed);
    }

  private:
    // The operator's press, as the window system delivers it: it reaches the window before Qt
    // hands out the focus, so a refused press changes nothing at all.
    static bool pressOnWindow(QWindow* window, const QMouseEvent* e) {
        auto* field = dynamic_cast<MaskEdit*>(QApplication::focusWidget());
        if (field == nullptr || !field->modified_ || QApplication::activePopupWidget() != nullptr) {
            return false;
        }
        QWidget* top = field->window();
        if (top->windowHandle() != window)
            return false;
        QWidget* pressed = QWidget::mouseGrabber();
        if (pressed == nullptr)
            pressed = top->childAt(e->position().toPoint());
        if (pressed == nullptr)
            pressed = top;
        if (pressed->window() != top)
            return false;
        return field->refusesPressOn(pressed);
    }

    QPointer<MaskEdit> lostField_;
    QPointer<QWidget> lostTo_;
};

MaskEdit::MaskEdit(const QString& editMask, QWidget* parent) : QLineEdit(parent) {
    const QStringList parts = editMask.split(u';');
    for (const QChar c : parts.value(0)) {
        switch (c.unicode()) {
            case u'a':
                places_.push_back({Takes::LetterOrDigit, false});
                break;
            case u'A':
                places_.push_back({Takes::LetterOrDigit, true});
                break;
            case u'l':
                places_.push_back({Takes::Letter, false});
                break;
            case u'L':
                places_.push_back({Takes::Letter, true});
                break;
            case u'9':
                places_.push_back({Takes::Digit, false});
                break;
            case u'0':
                places_.push_back({Takes::Digit, true});
                break;
            default:
                throw std::invalid_argument("MaskEdit: unsupported edit mask " +
                                            editMask.toStdString());
        }
    }
    wholeFieldText_ = parts.size() < 2 || parts.at(1) != u"0";
    if (parts.size() > 2 && !parts.at(2).isEmpty())
        blankChar_ = parts.at(2).front();

    cells_.assign(places_.size(), Cell{});
    atEntry_ = cells_;
    FocusGuard::instance();
    redraw(0);
}

void MaskEdit::setText(const QString& text) {
    std::vector<Cell> cells;
    for (const char32_t c : characters(text)) {
        if (wholeFieldText_ && cells.size() == places_.size())
            break;
        const bool unfilled = c == blankChar_.unicode() || (wholeFieldText_ && c == U' ');
        cells.push_back(unfilled ? Cell{} : Cell{c});
    }
    if (cells.size() < places_.size())
        cells.resize(places_.size());
    cells_ = std::move(cells);
    blank({cells_.size(), cells_.size()});  // drops unfilled places beyond the mask
    atEntry_ = cells_;
    modified_ = false;
    redraw(0);
}

QString MaskEdit::text() const {
    std::size_t end = cells_.size();
    if (!wholeFieldText_) {
        while (end > 0 && !cells_[end - 1]) --end;
    }
    QString out;
    for (std::size_t i = 0; i < end; ++i) append(out, cells_[i].value_or(U' '));
    return out;
}

void MaskEdit::setModified(bool modified) {
    modified_ = modified;
    QLineEdit::setModified(modified);
}

void MaskEdit::validateEdit() const {
    if (firstFailingPlace())
        throw PlatformError(kInvalidInput);
}

bool MaskEdit::takes(const Place& place, char32_t c) {
    switch (place.takes) {
        case Takes::LetterOrDigit:
            return QChar::isLetter(c) || QChar::isDigit(c);
        case Takes::Letter:
            return QChar::isLetter(c);
        case Takes::Digit:
            return c >= U'0' && c <= U'9';
    }
    return false;
}

QString MaskEdit::shownText() const {
    QString out;
    for (const Cell& cell : cells_) {
        if (cell) {
            append(out, *cell);
        } else {
            out += blankChar_;
        }
    }
    return out;
}

// Puts the places on screen. QLineEdit's setText also empties its undo history, so Ctrl+Z never
// finds a text of its own to go back to.
void MaskEdit::redraw(std::size_t caretCell) {
    QLineEdit::setText(shownText());
    QLineEdit::setModified(modified_);
    setCursorPosition(offsetOf(caretCell));
}

int MaskEdit::offsetOf(std::size_t cell) const {
    int offset = 0;
    for (std::size_t i = 0; i < cell && i < cells_.size(); ++i) {
        offset += cells_[i] && QChar::requiresSurrogates(*cells_[i]) ? 2 : 1;
    }
    return offset;
}

std::size_t MaskEdit::cellAt(int offset) const {
    std::size_t cell = 0;
    for (int at = 0; cell < cells_.size(); ++cell) {
        at += cells_[cell] && QChar::requiresSurrogates(*cells_[cell]) ? 2 : 1;
        if (at > offset)
            break;
    }
    return cell;
}

std::size_t MaskEdit::caretCell() const {
    return cellAt(cursorPosition());
}

std::optional<MaskEdit::Span> MaskEdit::selectedCells() const {
    if (!hasSelectedText())
        return std::nullopt;
    const int start = selectionStart();
    return Span{cellAt(start), cellAt(start + selectionLength())};
}

void MaskEdit::blank(Span span) {
    for (std::size_t i = span.from; i < span.to && i < cells_.size(); ++i) cells_[i].reset();
    // Characters beyond the mask exist only while filled.
    while (cells_.size() > places_.size() && !cells_.back()) cells_.pop_back();
}

bool MaskEdit::typeCharacter(char32_t c) {
    const auto selection = selectedCells();
    const std::size_t at = selection ? selection->from : caretCell();
    if (at >= places_.size() || !takes(places_[at], c))
        return false;
    if (selection)
        blank(*selection);
    cells_[at] = c;
    modified_ = true;
    redraw(at + 1);
    return true;
}

void MaskEdit::typeText(const QString& text) {
    bool refused = false;
    for (const char32_t c : characters(text)) {
        if (!typeCharacter(c))
            refused = true;
    }
    if (refused)
        QApplication::beep();
}

void MaskEdit::deleteForward() {
    if (const auto selection = selectedCells()) {
        blank(*selection);
        modified_ = true;
        redraw(selection->from);
        return;
    }
    const std::size_t at = caretCell();
    if (at >= cells_.size())
        return;
    blank({at, at + 1});
    modified_ = true;
    redraw(at);
}

void MaskEdit::deleteBackward() {
    if (hasSelectedText()) {
        deleteForward();
        return;
    }
    const std::size_t at = caretCell();
    if (at == 0)
        return;
    blank({at - 1, at});
    modified_ = true;
    redraw(at - 1);
}

void MaskEdit::cutSelection() {
    if (!hasSelectedText())
        return;
    copy();
    deleteForward();
}

void MaskEdit::revert() {
    const std::size_t caret = caretCell();
    cells_ = atEntry_;
    modified_ = false;
    redraw(caret);
}

std::optional<std::size_t> MaskEdit::firstFailingPlace() const {
    for (std::size_t i = 0; i < places_.size(); ++i) {
        if (places_[i].required && (!cells_[i] || *cells_[i] == U' '))
            return i;
    }
    return std::nullopt;
}

// The check the operator meets on leaving a changed field or pressing Enter in it; false when
// the field refuses, after it has told the operator.
bool MaskEdit::checkBeforeLeaving() {
    if (!modified_)
        return true;
    const auto failing = firstFailingPlace();
    if (!failing)
        return true;
    QApplication::beep();
    deselect();
    setCursorPosition(offsetOf(*failing));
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
    if (e->type() == QEvent::ShortcutOverride) {
        // A changed field's Escape, and an Enter its check would refuse, stay with the field even
        // where the window has shortcuts on those keys.
        const int key = static_cast<QKeyEvent*>(e)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (modified_ && (key == Qt::Key_Escape || (enter && firstFailingPlace()))) {
            e->accept();
            return true;
        }
    } else if (e->type() == QEvent::KeyPress) {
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
            QLineEdit::keyPressEvent(e);  // returnPressed, and on to the window's default button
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
    atEntry_ = cells_;
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        selectAll();
}

void MaskEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (e->reason() == Qt::MouseFocusReason && modified_ && firstFailingPlace()) {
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
