// Accessible interfaces for the windows, the TrackBar and the MaskEdit.
#include "Accessible.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "MaskEdit.h"
#include "TrackBar.h"

namespace {

QString spokenText(const MaskEdit* field) {
    QString v = field->text();
    while (v.endsWith(u' ')) v.chop(1);
    return v;
}

// The slider's value as the operator reads it: steps times the TrackBar's spoken scale.
class TrackBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit TrackBarAccessible(TrackBar* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(currentValue().toInt());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->position() * scale(); }
    QVariant maximumValue() const override { return slider()->max() * scale(); }
    QVariant minimumValue() const override { return slider()->min() * scale(); }
    QVariant minimumStepSize() const override { return scale(); }
    // The slider moves by the operator's keys and clicks, which run its handler; a value set
    // from outside would move it behind the radio's back.
    void setCurrentValue(const QVariant&) override {}

  private:
    TrackBar* slider() const { return static_cast<TrackBar*>(widget()); }
    int scale() const { return slider()->spokenScale(); }
};

// The spans a boundary of `type` cuts a field's text into, in order. A field holds one line, so a
// line (a sentence, a paragraph) is the whole of it; a word is its letters and the blanks after
// them, as AT-SPI counts words from their starts.
std::vector<std::pair<int, int>> spans(const QString& text, QAccessible::TextBoundaryType type) {
    std::vector<std::pair<int, int>> found;
    const int length = static_cast<int>(text.size());
    int i = 0;
    while (i < length) {
        int next = i + 1;
        if (type == QAccessible::CharBoundary) {
            if (text[i].isHighSurrogate() && next < length && text[next].isLowSurrogate())
                ++next;
        } else if (type == QAccessible::WordBoundary) {
            next = i;
            while (next < length && !text[next].isSpace()) ++next;
            while (next < length && text[next].isSpace()) ++next;
        } else {
            next = length;
        }
        found.emplace_back(i, next);
        i = next;
    }
    return found;
}

// The field's text as the program reads it, trailing blanks dropped.
class MaskEditAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit MaskEditAccessible(MaskEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return value();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        return s;
    }

    // QAccessibleTextInterface, over value().
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override {
        return std::min(field()->cursorPosition(), static_cast<int>(value().size()));
    }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return value().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(value().size()); }
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount())
            return {};
        QRect r = field()->characterRect(offset);
        r.moveTopLeft(field()->mapToGlobal(r.topLeft()));
        return r;
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = field()->mapFromGlobal(point);
        if (!field()->rect().contains(local))
            return -1;
        return std::min(field()->cursorPositionAt(local), characterCount());
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
    // A screen reader reads the line, the word or the character at the caret through these.
    // Qt's own versions loop for ever at the end of the text, where the caret of a filled field
    // stands, and would hang the panel.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        return around(offset, type, 0, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        return around(offset, type, -1, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        return around(offset, type, 1, start, end);
    }

  private:
    MaskEdit* field() const { return static_cast<MaskEdit*>(widget()); }
    QString value() const { return spokenText(field()); }

    // The span `step` spans away from the one at `offset`; past the end of the text is the last
    // line or word, and no character.
    QString around(int offset, QAccessible::TextBoundaryType type, int step, int* start,
                   int* end) const {
        *start = *end = -1;
        const QString v = value();
        if (offset < 0 || offset > v.size())
            return {};
        const std::vector<std::pair<int, int>> all = spans(v, type);
        auto at = static_cast<long>(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (offset < all[i].second) {
                at = static_cast<long>(i);
                break;
            }
        }
        if (at == static_cast<long>(all.size()) && type != QAccessible::CharBoundary)
            --at;
        at += step;
        if (at < 0 || at >= static_cast<long>(all.size()))
            return {};
        const auto [from, to] = all[static_cast<std::size_t>(at)];
        *start = from;
        *end = to;
        return v.mid(from, to - from);
    }
};

constexpr const char* SaidElsewhere = "dravokSaidElsewhere";
constexpr const char* OnFirstActivation = "dravokOnFirstActivation";
constexpr const char* LastSpoken = "dravokLastSpoken";
constexpr const char* ValueSaidElsewhere = "dravokValueSaidElsewhere";

bool saidElsewhere(QObject* o) {
    return o->property(SaidElsewhere).toBool();
}

// A notification said on a window's first activation, hidden before and after it.
bool hiddenHint(QObject* o) {
    return o->property(OnFirstActivation).toBool() && static_cast<QWidget*>(o)->isHidden();
}

// A window whose children a screen reader lists, less those another control speaks for.
class WindowAccessible : public QAccessibleWidget {
  public:
    WindowAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    int childCount() const override { return static_cast<int>(listed().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAccessibleInterface*> l = listed();
        return index >= 0 && index < l.size() ? l[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(listed().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

  private:
    QList<QAccessibleInterface*> listed() const {
        QList<QAccessibleInterface*> l;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
            QAccessibleInterface* c = QAccessibleWidget::child(i);
            if (c != nullptr && !saidElsewhere(c->object()) && !hiddenHint(c->object()))
                l.push_back(c);
        }
        return l;
    }
};

constexpr const char* Announcer = "dravokAnnouncer";

// The notification a window announces with: a label that takes no room on screen. What it is to
// say waits until the event that changed it is done, so a rig client's reply never waits for the
// screen reader, and of several changes within one event only the last is said.
class Note : public QLabel {
  public:
    explicit Note(QWidget* where) : QLabel(where) {
        setObjectName(QString::fromLatin1(Announcer));
        setProperty(Announcer, true);
        setGeometry(0, 0, 0, 0);
    }

    bool waiting() const { return queued_; }

    void say(const QString& text) {
        pending_ = text;
        if (std::exchange(queued_, true))
            return;
        QMetaObject::invokeMethod(
            this, [this] { sayNow(); }, Qt::QueuedConnection);
    }

  private:
    void sayNow() {
        queued_ = false;
        setText(pending_);
        if (isHidden()) {
            show();  // the first time: it appears with its window, or now
            return;
        }
        // Appearing again is what a screen reader takes as the cue to speak. The events say so
        // without hiding the label: a widget that hides and shows has Qt ask the X server where
        // the pointer is, a round trip on every change.
        if (isVisible() && QAccessible::isActive()) {
            QAccessibleEvent hidden(this, QAccessible::ObjectHide);
            QAccessible::updateAccessibility(&hidden);
            QAccessibleEvent shown(this, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        }
    }

    QString pending_;
    bool queued_ = false;
};

// What a window says once, on its first activation: a notification that shows for the moment of
// its announcement. It is said once the activation is handled, after the focus has gone to the
// window's control, so that a screen reader says it after the window and the control.
class FirstActivationNote : public QLabel {
  public:
    FirstActivationNote(QWidget* window, const QString& text) : QLabel(window) {
        setObjectName(QString::fromLatin1(OnFirstActivation));
        setProperty(Announcer, true);
        setProperty(OnFirstActivation, true);
        // Only now: Qt makes the label's accessible interface at its first event (a text set),
        // and keeps it.
        setText(text);
        setGeometry(0, 0, 0, 0);
        hide();
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == parent() && e->type() == QEvent::WindowActivate) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Appearing is the cue a screen reader speaks on; its text stays for when
                    // the screen reader comes to it.
                    show();
                    hide();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

// A notification that takes no room on screen: Orca speaks one as it appears.
class AnnouncerAccessible : public QAccessibleWidget {
  public:
    explicit AnnouncerAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* factory(const QString& key, QObject* object) {
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* slider = dynamic_cast<TrackBar*>(widget))
        return new TrackBarAccessible(slider);
    if (auto* field = dynamic_cast<MaskEdit*>(widget))
        return new MaskEditAccessible(field);
    if (widget->property(Announcer).toBool())
        return new AnnouncerAccessible(widget);
    // The panel's windows are plain widgets: said as a frame, or as a dialog.
    if (key == QLatin1String("QWidget") && widget->isWindow()) {
        return new WindowAccessible(widget, widget->windowType() == Qt::Dialog
                                                ? QAccessible::Dialog
                                                : QAccessible::Window);
    }
    return nullptr;
}

// Qt announces a line edit's text changes with the text it shows, unfilled places and all; a
// masked field's are said again as the text the program reads from it, changed from what it said
// last.
QAccessible::UpdateHandler platformUpdate = nullptr;

void update(QAccessibleEvent* e);

void passOn(QAccessibleEvent* e) {
    QAccessible::installUpdateHandler(platformUpdate);
    QAccessible::updateAccessibility(e);
    QAccessible::installUpdateHandler(update);
}

void update(QAccessibleEvent* e) {
    const QAccessible::Event type = e->type();
    if (type == QAccessible::ValueChanged && e->object() != nullptr &&
        e->object()->property(ValueSaidElsewhere).toBool()) {
        return;
    }
    auto* field = dynamic_cast<MaskEdit*>(e->object());
    if (field == nullptr || (type != QAccessible::TextInserted && type != QAccessible::TextRemoved &&
                             type != QAccessible::TextUpdated)) {
        passOn(e);
        return;
    }
    const QString now = spokenText(field);
    const QString before = field->property(LastSpoken).toString();
    if (now == before)
        return;
    field->setProperty(LastSpoken, now);
    QAccessibleTextUpdateEvent said(field, 0, before, now);
    passOn(&said);
}

}  // namespace

namespace Accessible {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        platformUpdate = QAccessible::installUpdateHandler(update);
        return true;
    }();
    (void)installed;
}

void saidElsewhere(QWidget* w) {
    w->setProperty(SaidElsewhere, true);
}

void valueSaidElsewhere(QWidget* w) {
    w->setProperty(ValueSaidElsewhere, true);
}

namespace {

Note* noteOf(QWidget* where) {
    // Only a Note carries that name.
    return static_cast<Note*>(
        where->findChild<QLabel*>(QString::fromLatin1(Announcer), Qt::FindDirectChildrenOnly));
}

}  // namespace

void announce(QWidget* where, const QString& text) {
    Note* note = noteOf(where);
    if (note == nullptr)
        note = new Note(where);
    note->say(text);
}

void sayOnFirstActivation(QWidget* window, const QString& text) {
    new FirstActivationNote(window, text);
}

bool pending(QWidget* where) {
    const Note* note = noteOf(where);
    return note != nullptr && note->waiting();
}

bool setName(QWidget* w, const QString& name) {
    if (w->accessibleName() == name)
        return false;
    w->setAccessibleName(name);
    return true;
}

void restored(MaskEdit* field) {
    const QString text = spokenText(field);
    // Beside the field: Orca names the containers between the focus and a notification, and
    // would say the dialog's name first.
    announce(field->parentWidget(), text.isEmpty() ? QStringLiteral("Restored, blank")
                                                   : QStringLiteral("Restored %1").arg(text));
}

}  // namespace Accessible
