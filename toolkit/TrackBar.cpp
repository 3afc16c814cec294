// Slider range rules and change events.
#include "TrackBar.h"

#include <QEvent>
#include <QProxyStyle>
#include <algorithm>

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
    if (value > maximum())
        return;
    applyRange(value, maximum());
}

void TrackBar::setMax(int value) {
    if (value < minimum())
        return;
    applyRange(minimum(), value);
}

void TrackBar::setPosition(int value) {
    const int clamped = std::clamp(value, minimum(), maximum());
    if (clamped == QSlider::value())
        return;
    QSlider::setValue(clamped);
    changed();
}

void TrackBar::showState(int min, int max, int position) {
    QSlider::setRange(min, max);
    QSlider::setValue(position);
}

void TrackBar::applyRange(int lo, int hi) {
    const int before = value();
    QSlider::setRange(lo, hi);  // clamps the position
    if (value() != before)
        changed();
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
