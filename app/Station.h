// What the panel and the radio without a screen share, put together in one place and taken apart
// in one place: the port (with its trace, or the virtual radio), the transmit time-out, the rig
// server, the radio's clock when no window runs it, the signals that end the event loop, and the
// way out, which unkeys the transmitter whatever else fails. The two modes differ only in having
// windows.
#pragma once

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DeviceMonitor.h"
#include "Guard.h"
#include "Lm7001.h"
#include "Options.h"
#include "RadioClock.h"
#include "RigListener.h"
#include "StationRig.h"
#include "Transceiver.h"

class Station {
  public:
    // Says a problem to the operator: the panel's error box, or standard error.
    using Report = std::function<void(const std::string& what)>;

    // Opens the port the options name (a port that cannot be opened is reported, and the radio
    // runs with it disconnected, keying nothing; a USB adapter or a GPIO chip is opened when it
    // appears), starts the transmitter's guard beside a real port, and sets the time-out. A port
    // lost while running is opened again every ReopenEvery. For a USB adapter or a GPIO chip the
    // station also hears from the kernel (udev) of devices coming and going: one unplugged is lost
    // when it goes, and opened again as soon as it is back.
    Station(const Options& options, KorvenUnit::Transceiver& radio, Report report);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The port was opened (at the start, or since: a USB adapter plugged in later).
    bool portConnected() const { return connected_; }
    // No --port, and no parallel port to default to: the virtual radio runs instead.
    bool virtualRadioForWantOfAPort() const { return virtualForWantOfAPort_; }

    // The monitor tick and the time-out on timers of the station's own, for a radio that no
    // window runs. Only what needs the port ticks: an idle station reads nothing.
    void runClock();

    // The rig server, when the options ask for it: false, reported, when it cannot listen.
    bool serve();

    // SIGTERM, SIGINT and SIGHUP end the event loop like a close of the main window, so the
    // program leaves through the same way out.
    void endOnSignals(QCoreApplication& app);
    // The exit status for a loop that returned `result`: 128 + the signal that ended it, if one
    // did (also when the loop was already ending, as during the OFF button's save).
    static int exitStatus(int result);

    // The way out of the radio without a screen: switched off as OFF does it, the transmitter
    // first. 0, or 1 when the settings could not be saved or the port failed (reported).
    int switchOff();
    // The way out of both: a transmitter the last byte left keyed is unkeyed, and the port let
    // go. Never throws; false when something failed (reported).
    bool release();

    // Whatever ends the process abnormally (an exception nobody caught) unkeys the transmitter
    // of the station that runs, before the process goes.
    [[noreturn]] static void onTerminate();

    static constexpr std::chrono::milliseconds ReopenEvery{2000};
    // While the transmitter is keyed nothing else reaches the port, so a port that can go away
    // (a USB adapter, a GPIO chip) is asked this often whether it is still there: unplugged, the
    // transmission ends within a quarter second, not at the next write minutes later.
    static constexpr std::chrono::milliseconds KeyedCheckEvery{200};

  private:
    std::unique_ptr<PortIo> openBackend();
    void followPort();
    void followTransmission();
    void reopen();
    void watchDevices();
    void devicesChanged();
    // Runs `step`; what it throws is reported, and false returned.
    bool attempt(const std::function<void()>& step);

    KorvenUnit::Transceiver& radio_;
    const Options& options_;
    Report report_;
    bool virtualForWantOfAPort_ = false;  // before spec_, which sets it
    std::string spec_;
    VirtualRadio virtualRadio_;
    bool settling_ = false;  // the virtual radio is told to settle at the next turn of the loop
    bool connected_ = false;
    std::unique_ptr<RadioClock> clock_;
    int clockListener_ = 0;
    StationRig rig_;
    std::unique_ptr<RigListener> rigServer_;
    Guard guard_;
    int portListener_ = 0;
    // When the transmission that is on began, for the time-out's line on standard error.
    std::optional<std::chrono::steady_clock::time_point> keyedSince_;
    std::unique_ptr<QTimer> reopenTimer_;
    std::unique_ptr<QTimer> keyedCheck_;  // for a port that can go away; runs while keyed
    // The subsystem whose devices come and go under the port ("usb", "gpio"), and udev's word of
    // them; empty and none for the ports that stay.
    std::string hotplug_;
    std::unique_ptr<DeviceMonitor> devices_;
    std::unique_ptr<QSocketNotifier> devicesNotifier_;
};
