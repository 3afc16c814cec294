// Help engine stand-in: the Windows help path mapped into the Windows directory, the choice
// between the operator's own document and the shipped one, and our help window, which a screen
// reader reads as a document.
#include "Help.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "Application.h"
#include "Profile.h"

namespace Help {
namespace {

// Help documents are a few pages; anything bigger is not one we mean to show.
constexpr qint64 MaxDocumentBytes = 16 * 1024 * 1024;

QString& storedHelpFile() {
    static QString path;
    return path;
}

QPointer<QWidget>& window() {
    static QPointer<QWidget> w;
    return w;
}

struct Document {
    QString text;
    bool html = false;
};

// The entry of `dir` called `name`, ignoring case: the exact spelling wins, otherwise the first
// of the case variants in code-point order, so the choice never depends on the directory's order.
std::optional<QString> matchEntry(const QDir& dir, const QString& name, QDir::Filters kind) {
    const QStringList entries =
        dir.entryList(kind | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (entries.contains(name))
        return name;
    std::optional<QString> best;
    for (const QString& entry : entries) {
        if (QString::compare(entry, name, Qt::CaseInsensitive) != 0)
            continue;
        if (!best || entry < *best)
            best = entry;
    }
    return best;
}

QString windowsDirectory() {
    return QFile::decodeName(QByteArray::fromStdString(Profile::windowsDirectory()));
}

// Only regular files: a FIFO or a device would block or never end.
bool isRegularFile(const QString& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(
        std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
}

bool looksLikeHtml(const QString& text) {
    QStringView rest(text);
    while (!rest.isEmpty() && rest.front().isSpace()) rest = rest.mid(1);
    return rest.startsWith(u"<!DOCTYPE", Qt::CaseInsensitive) ||
           rest.startsWith(u"<html", Qt::CaseInsensitive);
}

// The document at `path` if it is one we can show: UTF-8 text, HTML or plain. A real WinHelp file
// is binary and has no viewer here; an empty file would only show a blank window.
std::optional<Document> loadDocument(const QString& path) {
    if (path.isEmpty() || !isRegularFile(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > MaxDocumentBytes)
        return std::nullopt;
    const QByteArray bytes = file.read(MaxDocumentBytes + 1);
    if (bytes.size() > MaxDocumentBytes)
        return std::nullopt;

    static const QByteArray winHelpMagic("\x3F\x5F\x03\x00", 4);
    if (bytes.startsWith(winHelpMagic))
        return std::nullopt;
    if (bytes.contains('\0'))
        return std::nullopt;

    QStringDecoder decoder(QStringDecoder::Utf8);  // drops a leading byte order mark
    Document doc;
    doc.text = decoder.decode(bytes);
    if (decoder.hasError() || doc.text.trimmed().isEmpty())
        return std::nullopt;
    doc.html = looksLikeHtml(doc.text);
    return doc;
}

// First showing only: below the owner if there is room, else inside the owner's screen. After
// that the window stays wherever the operator puts it.
void placeNear(QWidget* helpWindow, QWidget* owner) {
    if (owner == nullptr)
        return;
    const QWidget* top = owner->window();
    QScreen* screen = top->screen();
    if (screen == nullptr)
        return;
    const QRect avail = screen->availableGeometry();
    const QRect ownerFrame = top->frameGeometry();
    QRect r(QPoint(0, 0), helpWindow->size());
    r.moveTop(ownerFrame.bottom() + 8);
    r.moveLeft(ownerFrame.center().x() - r.width() / 2);
    if (r.bottom() > avail.bottom())
        r.moveBottom(avail.bottom());
    if (r.right() > avail.right())
        r.moveRight(avail.right());
    if (r.top() < avail.top())
        r.moveTop(avail.top());
    if (r.left() < avail.left())
        r.moveLeft(avail.left());
    helpWindow->move(r.topLeft());
}

// ---- The help view, and what a screen reader reads of it ----
//
// Qt would say a QTextBrowser is one unnamed label whose text is the document's characters as
// stored, the marks that open table cells and close tables (U+FDD0, U+FDD1) among them, with no
// caret the keyboard moves. The help view has a caret, and says it is a document named by its
// title, whose text is the page as read, line breaks where paragraphs and table cells end; under
// it, in reading order, its headings, paragraphs, lists and tables with their cells, each with
// its own text, for a reader that moves by them.

// The help view: read-only, with a caret that the arrow keys move, so a screen reader follows
// the reading line by line. Tab and Backtab select the next or previous link, Enter follows it;
// a link within the page takes the caret to where it leads. A link that Tab selected, and the
// part of the page a followed link led to, has the focus within the view until the caret moves
// on: a screen reader hears of each, and says the link, then the heading it reached.
class HelpView : public QTextBrowser {
  public:
    explicit HelpView(QWidget* parent) : QTextBrowser(parent) {
        setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
        QObject::connect(this, &QTextBrowser::anchorClicked, this,
                         [this](const QUrl& url) { caretToAnchor(url); });
        // The caret moved on (an arrow key, a click): the focus is the view's own again.
        caretMoved_ = QObject::connect(this, &QTextEdit::cursorPositionChanged, this,
                                       [this] { leavePart(!following_); });
    }
    // The browser below may still move its caret as it goes.
    ~HelpView() override { QObject::disconnect(caretMoved_); }

    // The stretch of the document, [start, end), that has the focus within the view: the link
    // Tab selected, or the part a followed link led to; none while the caret reads on.
    std::optional<std::pair<int, int>> focusedPart() const { return focused_; }
    // The link Tab selected: the browser shows it as a selection, which is no text selected.
    bool linkFocused() const { return focused_.has_value() && link_; }

  protected:
    bool focusNextPrevChild(bool next) override {
        if (!QTextBrowser::focusNextPrevChild(next))
            return false;
        // The browser selects the link without a word to anyone: no caret or selection signal.
        const QTextCursor caret = textCursor();
        if (hasFocus() && caret.hasSelection())
            focusPart(caret.selectionStart(), caret.selectionEnd(), true);
        return true;
    }
    void focusOutEvent(QFocusEvent* e) override {
        leavePart(false);  // the window's focus comes back to the view itself
        QTextBrowser::focusOutEvent(e);
    }

  private:
    // The browser then scrolls the anchor to the top; reading goes on from there.
    void caretToAnchor(const QUrl& url) {
        if (!url.hasFragment() || !url.path().isEmpty())
            return;
        const QString name = url.fragment();
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().anchorNames().contains(name)) {
                    QTextCursor caret(document());
                    caret.setPosition(fragment.position());
                    following_ = true;
                    setTextCursor(caret);
                    following_ = false;
                    focusPart(fragment.position(), fragment.position(), false);
                    return;
                }
            }
        }
    }

    // Gives the focus within the view to the link [start, end), or to the innermost part of the
    // page at `start`, and tells a screen reader: the part is focused, and the caret is in it.
    void focusPart(int start, int end, bool link);
    // The focused link or part has it no more; with `toView`, the view has the focus again, as a
    // screen reader hears: the caret reads on in it.
    void leavePart(bool toView);

    std::optional<std::pair<int, int>> focused_;
    bool link_ = false;
    bool following_ = false;  // a followed link moving the caret
    QMetaObject::Connection caretMoved_;
};

// Where a screen reader has the view's caret: at the start of the link Tab selected, else where
// the view's caret is.
int readingCaret(const QTextBrowser* view) {
    const auto* help = dynamic_cast<const HelpView*>(view);
    if (help != nullptr && help->linkFocused())
        return help->focusedPart()->first;
    return view->textCursor().position();
}

// The text selected in the view, [start, end); none for the link Tab selected, which the
// browser shows as a selection.
std::pair<int, int> selectedText(const QTextBrowser* view) {
    const auto* help = dynamic_cast<const HelpView*>(view);
    if (help != nullptr && help->linkFocused())
        return {0, 0};
    const QTextCursor caret = view->textCursor();
    return {caret.selectionStart(), caret.selectionEnd()};
}

// The marks a QTextDocument ends a paragraph with, or opens a table cell or closes a table with
// (QTextBeginningOfFrame, QTextEndOfFrame): each reads as a line break.
bool endsLine(QChar c) {
    switch (c.unicode()) {
        case 0xFDD0:
        case 0xFDD1:
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            return true;
        default:
            return false;
    }
}

// The view's document as read: one character for each of its positions, so an offset in the text
// is a position in the document.
QString readableText(const QTextDocument* doc) {
    QString text = doc->toRawText();
    text.truncate(std::max(0, doc->characterCount() - 1));  // less the closing paragraph mark
    for (QChar& c : text) {
        if (endsLine(c))
            c = u'\n';
        else if (c == QChar::Nbsp)
            c = u' ';
    }
    return text;
}

// The line at document position `pos` as the view lays it out, [start, end): a wrapped paragraph
// reads line by line as it shows, the last line with the break that ends it. Before the view is
// laid out, the paragraph.
std::pair<int, int> lineAt(const QTextDocument* doc, int pos) {
    const QTextBlock block = doc->findBlock(pos);
    const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    if (layout != nullptr && layout->lineCount() > 0) {
        const int from = block.position();
        QTextLine line = layout->lineForTextPosition(pos - from);
        if (!line.isValid())
            line = layout->lineAt(layout->lineCount() - 1);
        const int start = from + line.textStart();
        const bool last = line.lineNumber() + 1 == layout->lineCount();
        return {start, last ? from + block.length() : start + line.textLength()};
    }
    const QString text = readableText(doc);
    const qsizetype end = text.indexOf(u'\n', pos);
    return {static_cast<int>(text.lastIndexOf(u'\n', std::max(0, pos - 1)) + 1),
            end < 0 ? static_cast<int>(text.size()) : static_cast<int>(end + 1)};
}

// A stretch of the help view's document, [start, end) in its positions, as text a screen reader
// reads: offsets count from its start. Word and sentence boundaries are Qt's, over that text;
// lines are the view's.
class TextStretch : public QAccessibleTextInterface {
  public:
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        const std::pair<int, int> s = selected();
        if (index == 0 && s.first < s.second) {
            *start = s.first;
            *end = s.second;
        }
    }
    int selectionCount() const override {
        const std::pair<int, int> s = selected();
        return s.first < s.second ? 1 : 0;
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index != 0 || view() == nullptr)
            return;
        QTextCursor caret = view()->textCursor();
        caret.clearSelection();
        view()->setTextCursor(caret);
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0 || view() == nullptr)
            return;
        QTextCursor caret = view()->textCursor();
        caret.setPosition(toDocument(start));
        caret.setPosition(toDocument(end), QTextCursor::KeepAnchor);
        view()->setTextCursor(caret);
    }
    int cursorPosition() const override {
        if (view() == nullptr)
            return -1;
        const int at = readingCaret(view());
        const std::pair<int, int> r = range();
        return at >= r.first && at <= r.second ? at - r.first : -1;
    }
    void setCursorPosition(int position) override {
        if (view() == nullptr)
            return;
        QTextCursor caret = view()->textCursor();
        caret.setPosition(toDocument(position));
        view()->setTextCursor(caret);
    }
    QString text(int start, int end) const override {
        if (view() == nullptr)
            return {};
        const std::pair<int, int> r = range();
        start = std::clamp(start, 0, r.second - r.first);
        end = end < 0 ? r.second - r.first : std::clamp(end, start, r.second - r.first);
        return readableText(view()->document()).mid(r.first + start, end - start);
    }
    int characterCount() const override {
        const std::pair<int, int> r = range();
        return r.second - r.first;
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        if (boundary != QAccessible::LineBoundary || view() == nullptr)
            return QAccessibleTextInterface::textAtOffset(offset, boundary, start, end);
        return line(toDocument(offset), start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        if (boundary != QAccessible::LineBoundary || view() == nullptr)
            return QAccessibleTextInterface::textBeforeOffset(offset, boundary, start, end);
        const int lineStart = lineAt(view()->document(), toDocument(offset)).first;
        if (lineStart <= range().first) {
            *start = *end = -1;
            return {};
        }
        return line(lineStart - 1, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        if (boundary != QAccessible::LineBoundary || view() == nullptr)
            return QAccessibleTextInterface::textAfterOffset(offset, boundary, start, end);
        const int lineEnd = lineAt(view()->document(), toDocument(offset)).second;
        if (lineEnd >= range().second) {
            *start = *end = -1;
            return {};
        }
        return line(lineEnd, start, end);
    }
    QRect characterRect(int offset) const override {
        if (view() == nullptr)
            return {};
        QTextCursor at(view()->document());
        at.setPosition(toDocument(offset));
        QRect r = view()->cursorRect(at);
        at.movePosition(QTextCursor::NextCharacter);
        const QRect next = view()->cursorRect(at);
        if (next.top() == r.top() && next.left() > r.left())
            r.setRight(next.left() - 1);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        if (view() == nullptr)
            return -1;
        const QPoint p = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(p))
            return -1;
        const int at = view()->cursorForPosition(p).position();
        const std::pair<int, int> r = range();
        return at >= r.first && at < r.second ? at - r.first : -1;
    }
    void scrollToSubstring(int start, int) override {
        if (view() == nullptr)
            return;
        QTextCursor at(view()->document());
        at.setPosition(toDocument(start));
        QScrollBar* bar = view()->verticalScrollBar();
        bar->setValue(bar->value() + view()->cursorRect(at).top());
    }
    // The run of one character format around `offset`, as IAccessible2 text attributes.
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = -1;
        if (view() == nullptr || characterCount() == 0)
            return {};
        const std::pair<int, int> r = range();
        const int at = toDocument(std::clamp(offset, 0, characterCount() - 1));
        const QTextBlock block = view()->document()->findBlock(at);
        QTextCharFormat format = block.charFormat();
        int from = block.position(), to = block.position() + block.length();
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.contains(at)) {
                format = f.charFormat();
                from = f.position();
                to = f.position() + f.length();
                break;
            }
        }
        *start = std::max(from, r.first) - r.first;
        *end = std::min(to, r.second) - r.first;
        const QFont font = format.font();
        QString a = QStringLiteral("font-family:\"%1\";").arg(font.family());
        if (font.pointSize() > 0)
            a += QStringLiteral("font-size:%1pt;").arg(font.pointSize());
        a += font.weight() > QFont::Normal ? QStringLiteral("font-weight:bold;")
                                           : QStringLiteral("font-weight:normal;");
        a += font.italic() ? QStringLiteral("font-style:italic;")
                           : QStringLiteral("font-style:normal;");
        return a;
    }

  protected:
    virtual QTextBrowser* view() const = 0;
    // In document positions.
    virtual std::pair<int, int> range() const = 0;

  private:
    int toDocument(int offset) const {
        const std::pair<int, int> r = range();
        return r.first + std::clamp(offset, 0, r.second - r.first);
    }
    // The selection within the stretch, in its offsets.
    std::pair<int, int> selected() const {
        if (view() == nullptr)
            return {0, 0};
        const std::pair<int, int> selected = selectedText(view());
        const std::pair<int, int> r = range();
        const int from = std::max(selected.first, r.first);
        const int to = std::min(selected.second, r.second);
        return from < to ? std::pair(from - r.first, to - r.first) : std::pair(0, 0);
    }
    // The view's line at document position `pos`, within the stretch.
    QString line(int pos, int* start, int* end) const {
        const std::pair<int, int> r = range();
        const std::pair<int, int> l = lineAt(view()->document(), pos);
        *start = std::clamp(l.first, r.first, r.second) - r.first;
        *end = std::clamp(l.second, r.first, r.second) - r.first;
        return text(*start, *end);
    }
};

// The view's rectangle for document positions [start, end) on the screen.
QRect screenRect(const QTextBrowser* view, int start, int end) {
    const QTextDocument* doc = view->document();
    QRectF r;
    for (QTextBlock block = doc->findBlock(start);
         block.isValid() && block.position() < std::max(end, start + 1); block = block.next()) {
        r |= doc->documentLayout()->blockBoundingRect(block);
    }
    r.translate(-view->horizontalScrollBar()->value(), -view->verticalScrollBar()->value());
    const QRect inView = r.toAlignedRect();
    return QRect(view->viewport()->mapToGlobal(inView.topLeft()), inView.size());
}

// A part of the help document: a heading, a paragraph, a list and its items, a table and its
// cells. Parts are not widgets: the document's interface makes them, registers them with Qt's
// cache of interfaces, and deletes them with it.
class Part : public QAccessibleInterface,
             public TextStretch,
             public QAccessibleTableInterface,
             public QAccessibleTableCellInterface {
  public:
    Part(QTextBrowser* view, Part* parent, QAccessible::Role role, int start, int end)
        : view_(view), parent_(parent), role_(role), start_(start), end_(end) {}

    bool isValid() const override { return !view_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return view_.isNull() ? nullptr : view_->window()->windowHandle();
    }
    QAccessibleInterface* parent() const override {
        if (parent_ != nullptr)
            return parent_;
        return view_.isNull() ? nullptr : QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int index) const override {
        return index >= 0 && index < children_.size() ? children_[index] : nullptr;
    }
    int childCount() const override { return static_cast<int>(children_.size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(children_.indexOf(static_cast<const Part*>(child)));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (Part* p : children_) {
            if (p->rect().contains(x, y))
                return p;
        }
        return nullptr;
    }
    // A heading and a link are named by their words, as in a web page; the rest say theirs as
    // text.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && (role_ == QAccessible::Heading || role_ == QAccessible::Link))
            return TextStretch::text(0, -1).trimmed();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (view_.isNull())
            return {};
        if (children_.isEmpty())
            return screenRect(view_.data(), start_, end_);
        QRect r;
        for (const Part* p : children_) r |= p->rect();
        return r;
    }
    QAccessible::Role role() const override { return role_; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (view_.isNull() || !view_->isVisible()) {
            s.invisible = true;
        } else {
            const QWidget* viewport = view_->viewport();
            const QRect shown(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
            s.offscreen = !shown.intersects(rect());
        }
        if (hasText()) {
            s.readOnly = true;
            s.selectableText = true;
            s.multiLine = true;
        }
        // A link takes the focus within the view (Tab), and so does the part a followed link
        // led to, until the caret moves on.
        const auto* help = dynamic_cast<const HelpView*>(view_.data());
        const bool focusHere = help != nullptr && help->focusedPart() == std::pair(start_, end_) &&
                               (role_ == QAccessible::Link) == help->linkFocused();
        s.focusable = role_ == QAccessible::Link || focusHere;
        s.focused = focusHere && help->hasFocus();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface && hasText())
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::TableInterface && role_ == QAccessible::Table)
            return static_cast<QAccessibleTableInterface*>(this);
        if (t == QAccessible::TableCellInterface && isCell())
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableInterface: the table as it shows, header rows first; nothing in it is
    // selected or selectable.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || row >= rows_ || column < 0 || column >= columns_)
            return nullptr;
        return grid_[row * columns_ + column];
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override {
        QStringList said;
        for (const Part* header : headersOf(column, 1)) said << header->TextStretch::text(0, -1);
        return said.join(u' ');
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return columns_; }
    int rowCount() const override { return rows_; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // QAccessibleTableCellInterface. A header cell is its column's header too: Qt's AT-SPI
    // bridge finds a column's header through the cell in the table's first row.
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        QList<QAccessibleInterface*> headers;
        for (Part* header : parent_->headersOf(column_, columnSpan_)) headers << header;
        return headers;
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return columnSpan_; }
    int rowExtent() const override { return rowSpan_; }
    QAccessibleInterface* table() const override { return parent_; }

  protected:
    QTextBrowser* view() const override { return view_.data(); }
    std::pair<int, int> range() const override { return {start_, end_}; }

  private:
    friend class DocumentAccessible;
    friend class HelpView;

    bool isCell() const { return role_ == QAccessible::Cell || role_ == QAccessible::ColumnHeader; }
    bool hasText() const { return role_ != QAccessible::Table && role_ != QAccessible::List; }
    // A table's header cells over columns [column, column + span).
    QList<Part*> headersOf(int column, int span) const {
        QList<Part*> headers;
        for (Part* cell : children_) {
            if (cell->role_ == QAccessible::ColumnHeader && cell->column_ < column + span &&
                column < cell->column_ + cell->columnSpan_)
                headers << cell;
        }
        return headers;
    }

    QPointer<QTextBrowser> view_;
    Part* parent_;
    QAccessible::Role role_;
    int start_, end_;
    QList<Part*> children_;
    // A cell's place in its table.
    int row_ = 0, column_ = 0, rowSpan_ = 1, columnSpan_ = 1;
    // A table's size, and its cells by row and column (a spanning cell in each place it covers).
    int rows_ = 0, columns_ = 0;
    QList<Part*> grid_;
};

// True when every character of the table cell is bold, as a header cell (<th>) shows.
bool allBold(const QTextTableCell& cell) {
    for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        for (QTextBlock::iterator f = block.begin(); !f.atEnd(); ++f) {
            if (!f.fragment().text().trimmed().isEmpty() &&
                f.fragment().charFormat().fontWeight() < QFont::Bold)
                return false;
        }
    }
    return true;
}

// The help view as a screen reader has it: a document with a caret, named by its title, reading
// as the page shows; its parts below it.
class DocumentAccessible : public QAccessibleWidget, public TextStretch {
  public:
    explicit DocumentAccessible(HelpView* view)
        : QAccessibleWidget(view, QAccessible::Document), view_(view) {
        changed_ = QObject::connect(view->document(), &QTextDocument::contentsChanged,
                                    [this] { stale_ = true; });
    }
    ~DocumentAccessible() override {
        QObject::disconnect(changed_);
        dropParts();
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            const QString title =
                view_->document()->metaInformation(QTextDocument::DocumentTitle).trimmed();
            return title.isEmpty() ? widget()->window()->windowTitle() : title;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.selectableText = true;
        s.multiLine = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    int childCount() const override { return static_cast<int>(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<Part*>& p = parts();
        return index >= 0 && index < p.size() ? p[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(parts().indexOf(static_cast<const Part*>(child)));
    }

    // The link of document positions [start, end), or null.
    Part* linkAt(int start, int end) const { return linkIn(parts(), start, end); }
    // The innermost part at document position `pos` that is not a link (a heading, a
    // paragraph, a list item, a cell), or null.
    Part* partAt(int pos) const { return innermost(parts(), pos); }

  protected:
    QTextBrowser* view() const override { return view_.data(); }
    std::pair<int, int> range() const override {
        return {0, view_.isNull() ? 0 : std::max(0, view_->document()->characterCount() - 1)};
    }

  private:
    static Part* linkIn(const QList<Part*>& parts, int start, int end) {
        for (Part* p : parts) {
            if (p->role_ == QAccessible::Link && p->start_ == start && p->end_ == end)
                return p;
            if (Part* found = linkIn(p->children_, start, end))
                return found;
        }
        return nullptr;
    }
    static Part* innermost(const QList<Part*>& parts, int pos) {
        for (Part* p : parts) {
            if (p->role_ == QAccessible::Link || pos < p->start_ ||
                (pos >= p->end_ && pos != p->start_))
                continue;
            Part* inner = innermost(p->children_, pos);
            return inner != nullptr ? inner : p;
        }
        return nullptr;
    }

    // The document's parts in reading order, made anew after the document changes.
    const QList<Part*>& parts() const {
        if (stale_ && !view_.isNull()) {
            dropParts();
            addFrame(view_->document()->rootFrame(), nullptr);
            stale_ = false;
        }
        return top_;
    }
    // By their ids: when the program ends, Qt's cache may have deleted some parts already, and
    // deleting an id it no longer holds does nothing.
    void dropParts() const {
        top_.clear();
        for (QAccessible::Id id : std::exchange(ids_, {}))
            QAccessible::deleteAccessibleInterface(id);
    }
    Part* add(Part* parent, QAccessible::Role role, int start, int end) const {
        auto* part = new Part(view_.data(), parent, role, start, end);
        ids_ << QAccessible::registerAccessibleInterface(part);
        (parent != nullptr ? parent->children_ : top_) << part;
        return part;
    }
    // The blocks and tables of `frame`: a heading or a paragraph for each block with words in it,
    // the lines of preformatted text together, the items of a list under it.
    void addFrame(QTextFrame* frame, Part* parent) const {
        Part* list = nullptr;
        const QTextList* listItems = nullptr;
        Part* pre = nullptr;
        for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
            if (QTextFrame* inner = it.currentFrame()) {
                list = pre = nullptr;
                if (auto* table = qobject_cast<QTextTable*>(inner))
                    addTable(table, parent);
                else
                    addFrame(inner, parent);
                continue;
            }
            const QTextBlock block = it.currentBlock();
            const int start = block.position(), end = block.position() + block.length() - 1;
            if (QTextList* items = block.textList()) {
                if (list == nullptr || items != listItems) {
                    list = add(parent, QAccessible::List, start, end);
                    listItems = items;
                }
                addLinks(add(list, QAccessible::ListItem, start, end), block);
                list->end_ = end;
                pre = nullptr;
                continue;
            }
            list = nullptr;
            if (block.text().trimmed().isEmpty()) {
                pre = nullptr;
                continue;
            }
            const bool preformatted = block.blockFormat().nonBreakableLines();
            if (preformatted && pre != nullptr) {
                pre->end_ = end;
                addLinks(pre, block);
                continue;
            }
            const int level = block.blockFormat().headingLevel();
            Part* part =
                add(parent, level > 0 ? QAccessible::Heading : QAccessible::Paragraph, start, end);
            addLinks(part, block);
            pre = preformatted ? part : nullptr;
        }
    }
    // The links in `block`, under `owner`: each a run of characters that lead to one place.
    void addLinks(Part* owner, const QTextBlock& block) const {
        Part* link = nullptr;
        QString leadsTo;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString href = format.isAnchor() ? format.anchorHref() : QString();
            const int start = fragment.position(), end = start + fragment.length();
            if (href.isEmpty()) {
                link = nullptr;
            } else if (link != nullptr && href == leadsTo && link->end_ == start) {
                link->end_ = end;
            } else {
                link = add(owner, QAccessible::Link, start, end);
                leadsTo = href;
            }
        }
    }
    // A table: its cells row by row; the rows the table names as header rows, or else a first
    // row all in bold, are its column headers.
    void addTable(QTextTable* table, Part* parent) const {
        Part* t = add(parent, QAccessible::Table, table->firstPosition(), table->lastPosition());
        t->rows_ = table->rows();
        t->columns_ = table->columns();
        t->grid_.fill(nullptr, qsizetype(t->rows_) * t->columns_);
        int headerRows = table->format().headerRowCount();
        if (headerRows == 0 && t->rows_ > 1) {
            bool bold = true;
            for (int c = 0; c < t->columns_ && bold; ++c) bold = allBold(table->cellAt(0, c));
            headerRows = bold ? 1 : 0;
        }
        for (int r = 0; r < t->rows_; ++r) {
            for (int c = 0; c < t->columns_; ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                Part*& place = t->grid_[r * t->columns_ + c];
                if (cell.row() != r || cell.column() != c) {
                    place = t->grid_[cell.row() * t->columns_ + cell.column()];
                    continue;
                }
                place = add(t, r < headerRows ? QAccessible::ColumnHeader : QAccessible::Cell,
                            cell.firstPosition(), cell.lastPosition());
                place->row_ = r;
                place->column_ = c;
                place->rowSpan_ = cell.rowSpan();
                place->columnSpan_ = cell.columnSpan();
                for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it) {
                    if (it.currentBlock().isValid())
                        addLinks(place, it.currentBlock());
                }
            }
        }
    }

    QPointer<HelpView> view_;
    QMetaObject::Connection changed_;
    mutable bool stale_ = true;
    mutable QList<Part*> top_;
    mutable QList<QAccessible::Id> ids_;
};

// The help view has no meta-object of its own (the toolkit is built without moc): Qt asks for
// the interface of a QTextBrowser.
QAccessibleInterface* helpViewFactory(const QString& key, QObject* object) {
    if (key != QLatin1String("QTextBrowser"))
        return nullptr;
    auto* view = dynamic_cast<HelpView*>(object);
    return view != nullptr ? new DocumentAccessible(view) : nullptr;
}

void HelpView::focusPart(int start, int end, bool link) {
    leavePart(false);  // the next one's focus takes it away
    auto* doc = dynamic_cast<DocumentAccessible*>(QAccessible::queryAccessibleInterface(this));
    Part* part = doc == nullptr ? nullptr : link ? doc->linkAt(start, end) : doc->partAt(start);
    if (part == nullptr)
        return;
    focused_ = std::pair(part->start_, part->end_);
    link_ = link;
    // As a control of its own gets the focus: a screen reader says the link by its name, or the
    // heading the caret reached; then where the caret is in it.
    QAccessibleEvent focus(part, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
    QAccessibleTextCursorEvent caret(part, readingCaret(this) - part->start_);
    QAccessible::updateAccessibility(&caret);
}

void HelpView::leavePart(bool toView) {
    if (!std::exchange(focused_, std::nullopt) || !toView || !hasFocus())
        return;
    // The part's focus state goes with it: Qt's bridge says the last focused object lost it.
    QAccessibleEvent focus(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

// Escape closes the help, as a key press that reaches the window (the view passes it on), not as
// a shortcut: a shortcut is matched before the accessibility bridge offers the key to a screen
// reader, which would then never hear it.
class HelpWindow : public QWidget {
  public:
    HelpWindow() : QWidget(nullptr, Qt::Window) {}

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QWidget::keyPressEvent(e);
    }
};

QWidget* createWindow(QWidget* owner) {
    // No parent: the help stays open on its own and closes with HELP_QUIT, not with a dialog.
    auto* w = new HelpWindow;
    w->setWindowTitle(QStringLiteral("dravok help"));
    // An open help window must not keep the program alive after the panel is switched off.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    w->resize(640, 520);
    placeNear(w, owner);
    return w;
}

// Each document gets a fresh browser: a reused one remembers the page its last followed link
// led to and would resolve the next document's links against it.
void showDocument(QWidget* w, const Document& doc, const QString& path) {
    if (auto* old = w->findChild<QTextBrowser*>(QString(), Qt::FindDirectChildrenOnly)) {
        delete old;
    }
    // Before the first help view is made, once.
    static const bool readable = [] {
        QAccessible::installFactory(helpViewFactory);
        return true;
    }();
    (void)readable;
    auto* browser = new HelpView(w);
    browser->setOpenExternalLinks(true);
    const QString dir = QFileInfo(path).absolutePath();
    // Pictures and pages the document names relative to itself are found beside it.
    browser->setSearchPaths({dir});
    browser->document()->setBaseUrl(QUrl::fromLocalFile(dir + u'/'));
    if (doc.html) {
        browser->setHtml(doc.text);
    } else {
        browser->setPlainText(doc.text);
    }
    w->layout()->addWidget(browser);
    browser->setFocus();
}

bool showContents(QWidget* owner, const QString& file) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;

    QString path = mapWindowsPath(file);
    std::optional<Document> doc = loadDocument(path);
    if (!doc) {
        path = shippedHelp();
        doc = loadDocument(path);
        if (!doc) {
            // Like the help engine it stands for, say so; the program goes on.
            Application::showError(QStringLiteral("Cannot find the help file ") + file);
            return false;
        }
    }

    QPointer<QWidget>& w = window();
    if (w.isNull())
        w = createWindow(owner);
    showDocument(w, *doc, path);
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

}  // namespace

void setHelpFile(const QString& windowsPath) {
    storedHelpFile() = windowsPath;
}

QString helpFile() {
    return storedHelpFile();
}

QString mapWindowsPath(const QString& windowsPath) {
    static const QString prefix = QStringLiteral("C:\\WINDOWS\\");
    if (!windowsPath.startsWith(prefix, Qt::CaseInsensitive))
        return QString();

    // A path handed in from outside must stay inside the Windows directory: no empty, "." or
    // ".." parts. A part with a '/' in it matches no directory entry, so it cannot climb either.
    const QStringList parts = windowsPath.mid(prefix.size()).split(u'\\', Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return QString();
    }

    QDir dir(windowsDirectory());
    if (!dir.exists())
        return QString();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::optional<QString> entry =
            matchEntry(dir, parts[i], last ? QDir::Files : QDir::Dirs);
        if (!entry)
            return QString();
        if (last)
            return dir.filePath(*entry);
        if (!dir.cd(*entry))
            return QString();
    }
    return QString();
}

QString shippedHelp() {
    if (QCoreApplication::instance() == nullptr)
        return QString();
    const QString binDir = QCoreApplication::applicationDirPath();
    // Installed: <prefix>/bin/dravok and <prefix>/share/dravok/help/; in the build tree the help
    // folder is copied beside the binary.
    const QString candidates[] = {
        binDir + QStringLiteral("/../share/dravok/help/dravok.html"),
        binDir + QStringLiteral("/help/dravok.html"),
    };
    for (const QString& candidate : candidates) {
        const QString path = QDir::cleanPath(candidate);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

bool winHelp(QWidget* owner, const QString& file, unsigned command, unsigned long data) {
    (void)data;  // HELP_CONTENTS and HELP_QUIT take none
    switch (command) {
        case HELP_CONTENTS:
            return showContents(owner, file);
        case HELP_QUIT: {
            QPointer<QWidget>& w = window();
            if (!w.isNull()) {
                w->close();
                delete w.data();
            }
            return true;
        }
        default:
            return false;
    }
}

QWidget* helpWindow() {
    return window().data();
}

}  // namespace Help
