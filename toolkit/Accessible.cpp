// Accessible interfaces for the windows, the TrackBar and the MaskEdit.
#include "Accessible.h"

#include <QAccessibleWidget>
#include <QWidget>

#include "MaskEdit.h"
#include "TrackBar.h"

namespace {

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
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

  private:
    MaskEdit* field() const { return static_cast<MaskEdit*>(widget()); }
    QString value() const {
        QString v = field()->text();
        while (v.endsWith(u' ')) v.chop(1);
        return v;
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
    // The panel's windows are plain widgets: said as a frame, or as a dialog.
    if (key == QLatin1String("QWidget") && widget->isWindow()) {
        return new QAccessibleWidget(widget, widget->windowType() == Qt::Dialog
                                                 ? QAccessible::Dialog
                                                 : QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

namespace Accessible {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

}  // namespace Accessible
