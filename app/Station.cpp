// The station shared by the panel and the radio without a screen.
#include "Station.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "Error.h"
#include "Port.h"

namespace {

// The station whose transmitter the abnormal ways out unkey.
Station* running = nullptr;

// Opens the port the operator asked for (or the default one), with its trace.
std::unique_ptr<PortIo> openChosenPort(const Options& options, VirtualRadio& radio,
                                       const Station::Report& report, bool& connected) {
    std::string spec;
    if (options.port) {
        spec = *options.port;
    } else {
        spec = defaultPortSpec();
        if (spec == "sim")
            std::cerr << "dravok: no parallel port (/dev/parport0); using the virtual radio\n";
    }
    std::unique_ptr<PortIo> port;
    try {
        port = openPort(spec, [&radio](std::uint8_t b) { radio.write(b); });
    } catch (const PlatformError& e) {
        report(e.what());
    }
    connected = port != nullptr;
    if (options.trace) {
        try {
            port = tracedPort(port ? std::move(port) : disconnectedPort(), *options.trace);
        } catch (const PlatformError& e) {
            report(e.what());
        }
    }
    return port;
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
      virtualRadio_(std::cout),
      rig_(radio) {
    radio_.setPort(openChosenPort(options_, virtualRadio_, report_, connected_));
    radio_.setTxTimeout(std::chrono::seconds(options_.txTimeoutSeconds));
    running = this;
}

Station::~Station() {
    running = nullptr;
    if (clock_)
        radio_.removeListener(clockListener_);
    rigServer_.reset();
    radio_.setPort(nullptr);
}

bool Station::attempt(const std::function<void()>& step) {
    try {
        step();
        return true;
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
    rigServer_.emplace(rig_);
    if (const QString problem = rigServer_->listen(*options_.rigctld); !problem.isEmpty()) {
        rigServer_.reset();
        report_(problem.toStdString());
        return false;
    }
    std::cerr << "dravok: rig server (Hamlib NET rigctl) listening on "
              << rigServer_->address().toStdString() << "\n";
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
    radio_.setPort(nullptr);
    return problem.empty();
}

void Station::onTerminate() {
    if (running != nullptr) {
        if (const std::string problem = running->radio_.releaseKeyAtExit(); !problem.empty())
            std::fprintf(stderr, "dravok: at exit: %s\n", problem.c_str());
    }
    std::abort();
}
