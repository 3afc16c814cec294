// Slider range rules and change events.
#include "TrackBar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include "Application.h"

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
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

// A press on the track beside the thumb moves it one page towards the press, once, and never jumps
// it to the pointer; what a press does there is this control's rule, whatever the desktop's style
// or the Qt version (styles differ on which button jumps, and Qt's own paging repeats while the
// button is held and stops where the thumb reaches the pointer). A press on the thumb drags it,
// as Qt does.
void TrackBar::mousePressEvent(QMouseEvent* e) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect thumb =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QPoint at = e->position().toPoint();
    if (thumb.contains(at) && e->button() == Qt::LeftButton) {
        QSlider::mousePressEvent(e);
        return;
    }
    e->accept();
    if (e->button() != Qt::LeftButton || maximum() == minimum())
        return;
    // Left of the thumb is towards the minimum, unless the slider is drawn the other way round.
    const bool towardsMaximum = (at.x() > thumb.center().x()) != option.upsideDown;
    triggerAction(towardsMaximum ? SliderPageStepAdd : SliderPageStepSub);
}
