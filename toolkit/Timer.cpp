// Timer with enable rules.
#include "Timer.h"

#include "Application.h"

Timer::Timer(int intervalMs, QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { fire(); });
}

void Timer::setEnabled(bool enabled) {
    // QTimer::start() on a running timer restarts its period, so a repeated enable must return
    // here.
    if (enabled == timer_.isActive())
        return;
    if (enabled) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

// Never checks enabled(), so a direct call runs the handler on a stopped timer too.
void Timer::fire() {
    if (onTimer_)
        Application::guarded(onTimer_);
}
