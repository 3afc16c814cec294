// A masked field's places without a widget: fill, read-back, display, typing over them, check.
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
//  - The display shows every place, unfilled ones as the blank character.
//  - Typed text goes into the places one character at a time: a character the place takes
//    overwrites it and the caret moves on; any other is refused and changes nothing. A selection
//    is blanked by the first character taken, which goes into its first place. Delete and
//    Backspace blank places without moving the rest.
//  - A required place is unfilled while it is blank or holds a space; the first such place is
//    where the field fails its check.
// The caret and the selection belong to whoever shows the places: an edit is told where it lands
// and says where the caret goes. Places count characters, so a letter beyond 16 bits is one place
// but two QString positions; offsetOf() and placeAt() convert.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

class MaskModel {
  public:
    // The places from `from` up to, not including, `to`.
    struct Span {
        std::size_t from, to;
    };
    // Where an edit lands: the caret's place and the selected places, if any.
    struct Caret {
        std::size_t at = 0;
        std::optional<Span> selection;
    };
    // What an edit did.
    struct Edit {
        Caret caret;           // where the caret stands afterwards
        bool taken = false;    // the places took the edit: the field is changed
        bool refused = false;  // a character no place would take
    };

    // Throws std::invalid_argument for a mask character it does not know.
    explicit MaskModel(const QString& editMask);

    // The program's text, put in by the fill rule of the mask.
    void setText(const QString& text);
    // The text as the program reads it back.
    QString text() const;
    // What the operator sees: every place, unfilled ones as the blank character.
    QString displayText() const;
    // Places held: the mask's, and any the program's text put beyond them.
    std::size_t length() const { return cells_.size(); }

    Edit type(const QString& typed, Caret where);
    Edit deleteForward(Caret where);
    Edit deleteBackward(Caret where);

    std::optional<std::size_t> firstFailingPlace() const;
    bool isComplete() const { return !firstFailingPlace(); }

    // Between places and positions in displayText().
    int offsetOf(std::size_t place) const;
    std::size_t placeAt(int offset) const;

  private:
    enum class Takes { LetterOrDigit, Letter, Digit };
    struct Place {
        Takes takes;
        bool required;
    };
    using Cell = std::optional<char32_t>;  // empty: an unfilled place

    static bool takes(const Place& place, char32_t c);
    void blank(Span span);

    std::vector<Place> places_;
    bool wholeFieldText_ = true;
    QChar blankChar_ = u'_';
    std::vector<Cell> cells_;
};
