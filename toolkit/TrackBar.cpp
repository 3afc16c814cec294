// Slider range rules and change events.
#include "TrackBar.h"

#include <QEvent>
#include <QProxyStyle>

#include "Application.h"

namespace {

// Whatever the desktop's style: a left click on the track beside the thumb pages, it never
// jumps the thumb to the pointer.
class PagingStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::NoButton;
        if (hint == SH_Slider_PageSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    auto* style = new PagingStyle;
    style->setParent(this);
    setStyle(style);
    setTracking(true);
    // Each scroll notification of the operator counts once the event that caused it is done,
    // so the handler sees the position the control has taken.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int) { ++pendingActions_; });
}

void TrackBar::setMin(int value) {
    SliderRange r = range();
    const SliderRange::Result result = r.setMin(value);
    take(r, result);
}

void TrackBar::setMax(int value) {
    SliderRange r = range();
    const SliderRange::Result result = r.setMax(value);
    take(r, result);
}

void TrackBar::setPosition(int value) {
    SliderRange r = range();
    const SliderRange::Result result = r.setPosition(value);
    take(r, result);
}

void TrackBar::showState(int min, int max, int position) {
    QSlider::setRange(min, max);
    QSlider::setValue(position);
}

// Qt's setters find nothing to widen or clamp in what the rule made; a range that is already
// Qt's changes nothing there. The handler runs once Qt holds the new position.
void TrackBar::take(const SliderRange& r, SliderRange::Result result) {
    if (result == SliderRange::Refused)
        return;
    QSlider::setRange(r.min, r.max);
    if (result == SliderRange::Moved) {
        QSlider::setValue(r.position);
        changed();
    }
}

void TrackBar::changed() {
    if (onChange_)
        onChange_();
}

bool TrackBar::event(QEvent* e) {
    ++eventDepth_;
    const bool handled = QSlider::event(e);
    --eventDepth_;
    if (eventDepth_ == 0 && pendingActions_ > 0) {
        const int actions = std::exchange(pendingActions_, 0);
        for (int i = 0; i < actions; ++i) Application::guarded([this] { changed(); });
    }
    return handled;
}
