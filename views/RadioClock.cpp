// The radio's clock.
#include "RadioClock.h"

RadioClock::RadioClock(KorvenUnit::Transceiver& radio, Guard guard, Timer* monitor,
                       bool onlyWhenNeeded, QObject* parent)
    : QObject(parent),
      radio_(radio),
      guard_(std::move(guard)),
      monitor_(monitor != nullptr ? monitor : new Timer(200, this)),
      onlyWhenNeeded_(onlyWhenNeeded) {
    if (monitor == nullptr)
        monitor_->setOnTimer([this] { guard_([this] { radio_.monitorTick(); }); });
    // The time-out must not come early: a coarse timer may fire 5 % before its time.
    txTimer_.setSingleShot(true);
    txTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&txTimer_, &QTimer::timeout, this,
                     [this] { guard_([this] { radio_.txTimerExpired(); }); });
}

RadioClock::~RadioClock() = default;

void RadioClock::follow(unsigned changes) {
    using KorvenUnit::Transceiver;
    // Enabling again after a tune starts a fresh period; enabling a running one does not. A tune
    // pauses the monitor and enables it again inside the call, which tells of both at once: the
    // model's period count says the period starts afresh.
    const bool fresh = (changes & Transceiver::Monitor) && radio_.monitorPeriod() != period_;
    period_ = radio_.monitorPeriod();
    const auto run = [this, fresh](bool enabled) {
        if (fresh && enabled)
            monitor_->setEnabled(false);
        monitor_->setEnabled(enabled);
    };
    if (!onlyWhenNeeded_) {
        if (changes & Transceiver::Monitor)
            run(radio_.monitorEnabled());
    } else if (changes & (Transceiver::Monitor | Transceiver::Selection | Transceiver::Slider)) {
        // Needed for the start-up tune (the VFO has no step yet) and for the scan's steps.
        const bool needed =
            radio_.monitorEnabled() && (radio_.scanning() || radio_.vfoStep() == 0);
        if ((changes & Transceiver::Monitor) || needed != monitor_->enabled())
            run(needed);
    }
    if (changes & Transceiver::TxTimer) {
        if (radio_.txTimerRunning())
            txTimer_.start(radio_.txTimeout());
        else
            txTimer_.stop();
    }
}
