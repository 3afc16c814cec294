// Masked field places: the mask, the fill and read-back rules, typing and deleting, the check.
#include "MaskModel.h"

#include <QStringList>
#include <stdexcept>
#include <utility>

namespace {

// The characters of a text; a lone surrogate is kept as it is, so the program's text comes back
// unchanged.
std::vector<char32_t> characters(const QString& s) {
    std::vector<char32_t> out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text; it
        // falls to the else branch.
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

// An edit the places did not take; the caret and the selection stay.
MaskModel::Edit untaken(MaskModel::Caret where) {
    return {where, false, false};
}

// An edit that blanked places and leaves the caret at `place`.
MaskModel::Edit blanked(std::size_t place) {
    return {{place, std::nullopt}, true, false};
}

}  // namespace

MaskModel::MaskModel(const QString& editMask) {
    // "000000;0" splits into two parts: six required digit places, text() in its entered form, and
    // the default blank character, as there is no third part.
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
    // Only a flag of exactly "0" turns this off; a mask without a flag counts as whole-field.
    wholeFieldText_ = parts.size() < 2 || parts.at(1) != u"0";
    if (parts.size() > 2 && !parts.at(2).isEmpty())
        blankChar_ = parts.at(2).front();
    cells_.assign(places_.size(), Cell{});
}

void MaskModel::setText(const QString& text) {
    std::vector<Cell> cells;
    for (const char32_t c : characters(text)) {
        if (wholeFieldText_ && cells.size() == places_.size())
            break;
        // With the flag at 0 a space is stored as a filled place, so text() keeps it even at the
        // end, though firstFailingPlace() still fails a required place holding it.
        const bool unfilled = c == blankChar_.unicode() || (wholeFieldText_ && c == U' ');
        cells.push_back(unfilled ? Cell{} : Cell{c});
    }
    if (cells.size() < places_.size())
        cells.resize(places_.size());
    cells_ = std::move(cells);
    // The span is empty, so nothing is blanked; the call is for the trimming. With six places,
    // "1234567_" gives eight cells and leaves seven.
    blank({cells_.size(), cells_.size()});  // drops unfilled places beyond the mask
}

QString MaskModel::text() const {
    // With the flag at 0, cells shown as "12__5_" read back as "12", two spaces and "5": only the
    // trailing gap goes.
    std::size_t end = cells_.size();
    if (!wholeFieldText_) {
        while (end > 0 && !cells_[end - 1]) --end;
    }
    QString out;
    for (std::size_t i = 0; i < end; ++i) append(out, cells_[i].value_or(U' '));
    return out;
}

QString MaskModel::displayText() const {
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

MaskModel::Edit MaskModel::type(const QString& typed, Caret where) {
    Edit edit = untaken(where);
    // Typing "1x2" at place 0 of "000000;0" fills places 0 and 1 and refuses the x in between, so
    // the result has both taken and refused set.
    for (const char32_t c : characters(typed)) {
        const std::optional<Span> selection = edit.caret.selection;
        const std::size_t at = selection ? selection->from : edit.caret.at;
        // The limit is the mask, so program text beyond it cannot be typed over. cells_ is never
        // shorter than places_, which keeps the index below in range.
        if (at >= places_.size() || !takes(places_[at], c)) {
            edit.refused = true;  // the selection stays for the next character
            continue;
        }
        // This has to come before the new character is stored, or it would wipe it out again.
        if (selection)
            blank(*selection);
        cells_[at] = c;
        edit.caret = {at + 1, std::nullopt};
        edit.taken = true;
    }
    return edit;
}

MaskModel::Edit MaskModel::deleteForward(Caret where) {
    if (where.selection) {
        blank(*where.selection);
        return blanked(where.selection->from);
    }
    // Unlike typing, deleting reaches the characters beyond the mask. Blanking a place that is
    // already unfilled still counts as taken.
    if (where.at >= cells_.size())
        return untaken(where);
    blank({where.at, where.at + 1});
    return blanked(where.at);
}

MaskModel::Edit MaskModel::deleteBackward(Caret where) {
    if (where.selection)
        return deleteForward(where);
    if (where.at == 0)
        return untaken(where);
    // Backspace at place 3 blanks place 2 and leaves the caret there; nothing moves left.
    blank({where.at - 1, where.at});
    return blanked(where.at - 1);
}

std::optional<std::size_t> MaskModel::firstFailingPlace() const {
    // Only the mask's places are checked, not characters beyond them.
    for (std::size_t i = 0; i < places_.size(); ++i) {
        if (places_[i].required && (!cells_[i] || *cells_[i] == U' '))
            return i;
    }
    return std::nullopt;
}

int MaskModel::offsetOf(std::size_t place) const {
    int offset = 0;
    // Stopping at the last cell matters after a deletion: trimming can leave the caret's place
    // past the end, and it then maps to the end of the display.
    for (std::size_t i = 0; i < place && i < cells_.size(); ++i) {
        offset += cells_[i] && QChar::requiresSurrogates(*cells_[i]) ? 2 : 1;
    }
    return offset;
}

std::size_t MaskModel::placeAt(int offset) const {
    std::size_t place = 0;
    for (int at = 0; place < cells_.size(); ++place) {
        at += cells_[place] && QChar::requiresSurrogates(*cells_[place]) ? 2 : 1;
        // Here at is the position just after this place. If place 0 holds a surrogate pair,
        // offsets 0 and 1 both give place 0 and offset 2 gives place 1; an offset at or past the
        // end gives the number of cells.
        if (at > offset)
            break;
    }
    return place;
}

bool MaskModel::takes(const Place& place, char32_t c) {
    switch (place.takes) {
        case Takes::LetterOrDigit:
            // This accepts decimal digits of any script, while a Digit place takes only ASCII
            // ones.
            return QChar::isLetter(c) || QChar::isDigit(c);
        case Takes::Letter:
            return QChar::isLetter(c);
        case Takes::Digit:
            return c >= U'0' && c <= U'9';
    }
    return false;
}

void MaskModel::blank(Span span) {
    // Places are emptied, not erased, so later ones keep their index. A gap beyond the mask stays
    // while a filled place follows it.
    for (std::size_t i = span.from; i < span.to && i < cells_.size(); ++i) cells_[i].reset();
    // Characters beyond the mask exist only while filled.
    while (cells_.size() > places_.size() && !cells_.back()) cells_.pop_back();
}
