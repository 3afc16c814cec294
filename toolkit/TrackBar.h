// A horizontal slider with the range rules and change events that the windows rely on:
//  - a minimum above the current maximum, or a maximum below the current minimum, is ignored;
//    any other change of range or position clamps the position into the range (SliderRange);
//  - the change handler runs synchronously, inside the statement, whenever an assignment or a
//    clamp moves the position (never when nothing moved);
//  - every operator action (arrow or page key, click on the track, drag, wheel) runs the
//    handler after the position has been taken, moved or not.
// The program changes the slider only through setMin, setMax and setPosition.
#pragma once

#include <QSlider>
#include <functional>

#include "SliderRange.h"

class TrackBar : public QSlider {
  public:
    explicit TrackBar(QWidget* parent = nullptr);

    void setMin(int value);
    void setMax(int value);
    void setPosition(int value);

    // Shows a range and position kept elsewhere (the radio's own slider rules), as they are:
    // no rule applies and no handler runs.
    void showState(int min, int max, int position);

    // What one step is worth to whoever reads the slider's value aloud (25 for kHz in 25 kHz
    // steps, 1 for a channel number).
    void setSpokenScale(int scale) { spokenScale_ = scale; }
    int spokenScale() const { return spokenScale_; }

    int min() const { return minimum(); }
    int max() const { return maximum(); }
    int position() const { return value(); }

    // OnChange. Set after the creation values, so creating a window runs no handler.
    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

  protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

  private:
    // Qt's own setters widen the range instead of refusing; keep them out of the forms' reach.
    using QSlider::setMaximum;
    using QSlider::setMinimum;
    using QSlider::setRange;
    using QSlider::setSliderPosition;
    using QSlider::setValue;

    // The range and position as Qt holds them, and a change the rule made to them taken back.
    SliderRange range() const { return {minimum(), maximum(), value()}; }
    void take(const SliderRange& range, SliderRange::Result result);
    void changed();

    std::function<void()> onChange_;
    int spokenScale_ = 1;
    int eventDepth_ = 0;
    int pendingActions_ = 0;
};
