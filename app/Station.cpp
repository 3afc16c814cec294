// The station shared by the panel and the radio without a screen.
#include "Station.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "Error.h"
#include "Port.h"
#include "RigModule.h"

namespace {

// The station whose transmitter the abnormal ways out unkey.
Station* running = nullptr;

// An FTDI adapter's pins are inputs with weak pull-ups from power-up until a program opens it
// (an FT232R is a UART until then): a key asserted at the high level is keyed by those pull-ups
// at every plug-in and every open, before dravok has written a byte. Empty when the key sinks.
std::string highKeyWarning(const std::string& spec, const std::string& wiring) {
    if (portBoard(spec) != Wiring::Board::Ftdi)
        return {};
    try {
        const Wiring::Pin key = wiringFor(spec, wiring).pin(Wiring::Role::Key);
        if (key.activeLow)
            return {};
        return "the key is wired active high (key=D" + std::to_string(key.number) +
               "): the FTDI adapter's pins are inputs with pull-ups from power-up until dravok "
               "opens it, so the pull-ups key the transmitter at every plug-in and every open. "
               "Wire the key to sink, active low (key=D3:low), as the README's wiring shows";
    } catch (const Wiring::WiringError&) {
        return {};  // said as a usage error already
    }
}

// The port the operator asked for, or the default one.
std::string chosenSpec(const Options& options, bool& virtualForWantOfAPort) {
    if (options.port)
        return *options.port;
    const std::string spec = defaultPortSpec();
    virtualForWantOfAPort = spec == "sim";
    if (virtualForWantOfAPort)
        std::cerr << "dravok: no parallel port (/dev/parport0); using the virtual radio\n";
    return spec;
}

// The signal pipe: a handler may only write a byte; the event loop reads it.
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t caughtSignal = 0;

void onSignal(int signo) {
    caughtSignal = signo;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

Station::Station(const Options& options, KorvenUnit::Transceiver& radio, Report report)
    : radio_(radio),
      options_(options),
      report_(std::move(report)),
      spec_(chosenSpec(options, virtualForWantOfAPort_)),
      virtualRadio_(std::cout),
      rig_(radio) {
    // A map that does not fit the chip (a GPIO line it lacks) is a usage error: it goes up.
    std::unique_ptr<PortIo> port;
    std::string unopened;  // why the port could not be opened
    try {
        port = openBackend();
    } catch (const PlatformError& e) {
        unopened = e.what();
        report_(unopened);
    }
    connected_ = port != nullptr;
    if (options_.trace) {
        try {
            port = tracedPort(port ? std::move(port) : disconnectedPort(), *options_.trace);
        } catch (const PlatformError& e) {
            report_(e.what());
        }
    }
    radio_.setPort(std::move(port));
    radio_.setTxTimeout(std::chrono::seconds(options_.txTimeoutSeconds));
    if (const std::string warning = highKeyWarning(spec_, options_.wiring.value_or(""));
        !warning.empty()) {
        std::cerr << "dravok: warning: " << warning << "\n";
        if (!options_.headless)
            report_(warning);
    }
    if (holdsTheRadio(spec_)) {
        if (const std::string problem = guard_.start(spec_, options_.wiring.value_or(""));
            !problem.empty())
            std::cerr << "dravok: the transmitter's guard: " << problem << "\n";
    }
    if (const auto subsystem = hotplugSubsystem(spec_)) {
        hotplug_ = *subsystem;
        watchDevices();
        keyedCheck_ = std::make_unique<QTimer>();
        keyedCheck_->setInterval(KeyedCheckEvery);
        QObject::connect(keyedCheck_.get(), &QTimer::timeout,
                         [this] { attempt([this] { radio_.checkPort(); }); });
    }
    portListener_ = radio_.addListener([this](unsigned changes) {
        if (changes & KorvenUnit::Transceiver::Port)
            followPort();
        followTransmission();
    });
    // A port that is not there is not pretended to be: nothing keys it. A USB adapter or a GPIO
    // chip may yet come (a station started at boot before it), and is opened when it does, as a
    // lost one is.
    if (!connected_ && holdsTheRadio(spec_))
        radio_.portUnavailable(unopened, !hotplug_.empty());
    running = this;
}

Station::~Station() {
    running = nullptr;
    radio_.removeListener(portListener_);
    if (clock_)
        radio_.removeListener(clockListener_);
    rigServer_.reset();
    radio_.setPort(nullptr);
}

std::unique_ptr<PortIo> Station::openBackend() {
    return openPort(spec_,
                    {[this](std::uint8_t b) { virtualRadio_.write(b); },
                     [this] {
                         // Once the call that wrote is done (a transmit divider's key byte
                         // comes in the same call), a divider not yet said is a receive one.
                         if (!settling_) {
                             settling_ = true;
                             QTimer::singleShot(0, [this] {
                                 settling_ = false;
                                 virtualRadio_.settle();
                             });
                         }
                     }},
                    options_.wiring.value_or(""));
}

// A port lost in use, or not there at the start, is said once, and opened again as soon as the
// kernel tells of it and every two seconds until it is there; then the radio goes to the unkeyed
// state and its frequency is tuned again.
void Station::followPort() {
    if (!radio_.portLost()) {
        reopenTimer_.reset();
        std::cerr << "dravok: " << spec_
                  << (connected_ ? " is back; the radio is tuned again\n"
                                 : " is there now; the radio is tuned\n");
        connected_ = true;
        return;
    }
    if (reopenTimer_)
        return;
    if (!connected_) {
        // Why it could not be opened has been said.
        std::cerr << "dravok: " << spec_ << " is not there; "
                  << (devices_ ? "opening it as soon as it appears (and trying every 2 s)"
                               : "trying to open it every 2 s")
                  << "\n";
    } else {
        std::cerr << "dravok: " << radio_.portProblem() << "; the port is lost, "
                  << (devices_ ? "opening " + spec_ +
                                     " again as soon as it returns (and trying every 2 s)"
                               : "trying to open " + spec_ + " again every 2 s")
                  << "\n";
    }
    reopenTimer_ = std::make_unique<QTimer>();
    QObject::connect(reopenTimer_.get(), &QTimer::timeout, [this] { reopen(); });
    reopenTimer_->start(ReopenEvery);
}

// While keyed, and only then, the port is asked whether it is still there: an idle station wakes
// for nothing. The time-out is said with the length of the transmission it ended, so the journal
// of a station nobody watches shows why the radio went back to receive.
void Station::followTransmission() {
    const bool keyed = radio_.transmitting();
    if (keyedCheck_ && keyed != keyedCheck_->isActive()) {
        if (keyed)
            keyedCheck_->start();
        else
            keyedCheck_->stop();
    }
    if (keyed) {
        if (!keyedSince_)
            keyedSince_ = std::chrono::steady_clock::now();
        return;
    }
    if (!keyedSince_)
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - *keyedSince_)
                        .count();
    keyedSince_.reset();
    if (radio_.indicator() == KorvenUnit::Indicator::TimedOut)
        std::cerr << "dravok: transmit time-out: the transmission ended after " << ms / 1000 << "."
                  << ms % 1000 / 100 << " s, the radio is back on receive\n"
                  << std::flush;
}

void Station::reopen() {
    std::unique_ptr<PortIo> port;
    try {
        port = openBackend();
        if (options_.trace)
            port = tracedPort(std::move(port), *options_.trace, true);
    } catch (const std::exception&) {
        return;  // still away: said once already
    }
    try {
        radio_.portRestored(std::move(port));
    } catch (const PortLost&) {
        // Gone again at once: the timer goes on.
    } catch (const std::exception& e) {
        report_(e.what());
    }
}

// udev's word is awaited on the event loop: nothing is read, and nothing wakes, until a device
// comes or goes. Without it, a lost port is still looked for every 2 s.
void Station::watchDevices() {
    try {
        devices_ = udevMonitor();
    } catch (const PlatformError& e) {
        std::cerr << "dravok: no word from the kernel of USB and GPIO devices coming and going ("
                  << e.what() << "): a port that goes away is noticed when it is next used, and "
                  << "looked for every 2 s\n";
        return;
    }
    devicesNotifier_ = std::make_unique<QSocketNotifier>(devices_->fd(), QSocketNotifier::Read);
    QObject::connect(devicesNotifier_.get(), &QSocketNotifier::activated,
                     [this] { devicesChanged(); });
}

// A device of the port's kind came or went: a lost port is opened again at once (it may be this
// one back); a port still held is asked whether it is still there (it may be the one that went).
void Station::devicesChanged() {
    bool ours = false;
    for (const DeviceEvent& event : devices_->events()) ours = ours || event.subsystem == hotplug_;
    if (!ours)
        return;
    if (radio_.portLost())
        reopen();
    else
        attempt([this] { radio_.checkPort(); });
}

bool Station::attempt(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const PortLost&) {
        // Said once, as the port is lost, and retried from then on.
        return false;
    } catch (const std::exception& e) {
        report_(e.what());
        return false;
    }
}

void Station::runClock() {
    // Any failure of a tick is said; the radio goes on.
    auto guard = [this](const std::function<void()>& step) { attempt(step); };
    clock_ = std::make_unique<RadioClock>(radio_, guard, nullptr, true);
    clockListener_ = radio_.addListener([this](unsigned changes) { clock_->follow(changes); });
    clock_->follow(~0u);
}

bool Station::serve() {
    if (!options_.rigctld)
        return true;
    std::string problem;
    rigServer_ = RigModule::listener(rig_, problem);
    if (rigServer_ != nullptr)
        problem = rigServer_->listen(*options_.rigctld);
    if (!problem.empty()) {
        rigServer_.reset();
        report_(problem);
        return false;
    }
    std::cerr << "dravok: rig server (Hamlib NET rigctl) listening on " << rigServer_->address()
              << "\n";
    return true;
}

void Station::endOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("dravok: socketpair");
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char signo = 0;
        if (::read(signalPipe[0], &signo, 1) == 1)
            QCoreApplication::exit(128 + signo);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &action, nullptr);
}

int Station::exitStatus(int result) {
    return caughtSignal != 0 ? 128 + caughtSignal : result;
}

int Station::switchOff() {
    attempt([this] { radio_.releaseTransmitter(); });
    return attempt([this] { radio_.switchOff(); }) ? 0 : 1;
}

bool Station::release() {
    const std::string problem = radio_.releaseKeyAtExit();
    if (!problem.empty())
        std::cerr << "dravok: at exit: " << problem << "\n";
    // On the way out a lost port is not waited for, nor its end taken for its return.
    reopenTimer_.reset();
    keyedCheck_.reset();
    devicesNotifier_.reset();
    devices_.reset();
    radio_.removeListener(portListener_);
    radio_.setPort(nullptr);
    // Unkeyed and let go: the guard ends without touching the port. When the unkeying failed, it
    // tries once more itself.
    if (problem.empty())
        guard_.dismiss();
    return problem.empty();
}

void Station::onTerminate() {
    if (running != nullptr) {
        if (const std::string problem = running->radio_.releaseKeyAtExit(); !problem.empty())
            std::fprintf(stderr, "dravok: at exit: %s\n", problem.c_str());
    }
    std::abort();
}
