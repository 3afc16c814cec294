// The radio's clock: the monitor tick and the transmit time-out as two timers that follow the
// model's monitorEnabled() and txTimerRunning(). The main window runs its own monitor timer
// through it (its Timer1), and the station without a screen runs one with no window at all.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "Timer.h"
#include "Transceiver.h"

class RadioClock : public QObject {
  public:
    // How a tick reaches the radio: runs `step` and deals with what it throws (the panel's error
    // box, or standard error without a screen).
    using Guard = std::function<void(const std::function<void()>& step)>;

    // `monitor`: the 200 ms monitor timer to drive (a window's own), or none, for a clock of its
    // own. `onlyWhenNeeded`: with no busy indicator on any screen, the monitor runs only for the
    // start-up tune and while scanning, so an idle station reads no port and wakes no one.
    RadioClock(KorvenUnit::Transceiver& radio, Guard guard, Timer* monitor = nullptr,
               bool onlyWhenNeeded = false, QObject* parent = nullptr);
    ~RadioClock() override;
    RadioClock(const RadioClock&) = delete;
    RadioClock& operator=(const RadioClock&) = delete;

    // Takes what the radio says has changed (the window passes its notification on).
    void follow(unsigned changes);
    Timer* monitor() { return monitor_; }

  private:
    KorvenUnit::Transceiver& radio_;
    Guard guard_;
    Timer* monitor_;
    bool onlyWhenNeeded_;
    unsigned period_ = 0;  // the model's monitor period the timer runs
    QTimer txTimer_;
};
