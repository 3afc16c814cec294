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
    // Enabling again after a tune starts a fresh period; enabling a running one does not.
    if (!onlyWhenNeeded_) {
        if (changes & Transceiver::Monitor)
            monitor_->setEnabled(radio_.monitorEnabled());
    } else if (changes & (Transceiver::Monitor | Transceiver::Selection | Transceiver::Slider)) {
        // Needed for the start-up tune (the VFO has no step yet) and for the scan's steps.
        const bool run = radio_.monitorEnabled() && (radio_.scanning() || radio_.vfoStep() == 0);
        if ((changes & Transceiver::Monitor) || run != monitor_->enabled())
            monitor_->setEnabled(run);
    }
    if (changes & Transceiver::TxTimer) {
        if (radio_.txTimerRunning())
            txTimer_.start(radio_.txTimeout());
        else
            txTimer_.stop();
    }
}
