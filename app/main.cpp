// Program entry: settings first, then the application, the help file, the port, the windows,
// and the message loop until the main window closes.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "Application.h"
#include "AtomicFile.h"
#include "ChannelFiles.h"
#include "Error.h"
#include "Help.h"
#include "InstanceLock.h"
#include "IntText.h"
#include "KorvenUnit.h"
#include "Lm7001.h"
#include "Options.h"
#include "Port.h"
#include "Profile.h"
#include "RigServer.h"
#include "StationRig.h"
#include "Transceiver.h"
#include "freqSetup.h"
#include "memoSetup.h"
#include "radioUnit.h"

namespace {

// Opens the port the operator asked for (or the default one). A port that cannot be opened is
// reported (the panel's error box, or standard error without a screen), and the radio runs with
// the port disconnected.
std::unique_ptr<PortIo> openChosenPort(const Options& options, VirtualRadio& radio,
                                       const std::function<void(const std::string&)>& report,
                                       bool* connected = nullptr) {
    std::string spec;
    if (options.port) {
        spec = *options.port;
    } else {
        spec = defaultPortSpec();
        if (spec == "sim") {
            std::cerr << "dravok: no parallel port (/dev/parport0); using the virtual radio\n";
        }
    }
    std::unique_ptr<PortIo> port;
    try {
        port = openPort(spec, [&radio](std::uint8_t b) { radio.write(b); });
    } catch (const PlatformError& e) {
        report(e.what());
    }
    if (connected != nullptr)
        *connected = port != nullptr;
    if (options.trace) {
        try {
            port = tracedPort(port ? std::move(port) : disconnectedPort(), *options.trace);
        } catch (const PlatformError& e) {
            report(e.what());
        }
    }
    return port;
}

// SIGTERM, SIGINT and SIGHUP end the message loop like a close of the main window, so the
// program leaves through the same exit path (which unkeys a keyed transmitter), and the exit
// status says which signal it was (128 + its number) even when the loop was already ending
// (a signal during the OFF button's save).
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t caughtSignal = 0;

void onSignal(int signo) {
    caughtSignal = signo;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void endOnSignals(QCoreApplication& app) {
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

// The radio whose transmitter the exit paths unkey.
KorvenUnit::Transceiver* radioAtExit = nullptr;

std::string problemAtExit() noexcept {
    return radioAtExit != nullptr ? radioAtExit->releaseKeyAtExit() : std::string();
}

// Without a screen: the radio, its port and the rig server on a plain event loop. The monitor
// tick and the transmit time-out run on timers of their own, as the panel's window runs them.
int runHeadless(int argc, char** argv, const Options& options, KorvenUnit::Transceiver& radio) {
    QCoreApplication app(argc, argv);
    auto report = [](const std::string& what) { std::cerr << "dravok: " << what << "\n"; };
    // Any failure of a tick or a client's command is said on standard error; the radio goes on.
    auto guarded = [&report](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            report(e.what());
        }
    };

    VirtualRadio virtualRadio(std::cout);
    radio.setPort(openChosenPort(options, virtualRadio, report));
    radio.setTxTimeout(std::chrono::seconds(options.txTimeoutSeconds));

    QTimer monitor;
    monitor.setInterval(200);
    monitor.setTimerType(Qt::PreciseTimer);
    QObject::connect(&monitor, &QTimer::timeout, &app,
                     [&] { guarded([&] { radio.monitorTick(); }); });
    QTimer txTimer;
    txTimer.setSingleShot(true);
    txTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&txTimer, &QTimer::timeout, &app,
                     [&] { guarded([&] { radio.txTimerExpired(); }); });
    auto follow = [&](unsigned changes) {
        // Enabling again after a tune starts a fresh period; enabling a running one does not.
        if ((changes & KorvenUnit::Transceiver::Monitor) &&
            radio.monitorEnabled() != monitor.isActive())
            radio.monitorEnabled() ? monitor.start() : monitor.stop();
        if (changes & KorvenUnit::Transceiver::TxTimer)
            radio.txTimerRunning() ? txTimer.start(radio.txTimeout()) : txTimer.stop();
    };
    const int listener = radio.addListener(follow);
    follow(~0u);

    StationRig rig(radio);
    RigServer rigServer(rig);
    if (const QString problem = rigServer.listen(*options.rigctld); !problem.isEmpty()) {
        report(problem.toStdString());
        radio.removeListener(listener);
        return 1;
    }
    std::cerr << "dravok: rig server (Hamlib NET rigctl) listening on "
              << rigServer.address().toStdString() << "\n";

    endOnSignals(app);
    QCoreApplication::exec();
    radio.removeListener(listener);

    // Ended by a signal: the station is switched off as OFF does it, the transmitter first.
    int result = 0;
    guarded([&] { radio.releaseTransmitter(); });
    try {
        radio.switchOff();
    } catch (const std::exception& e) {
        report(e.what());
        result = 1;
    }
    if (const std::string problem = problemAtExit(); !problem.empty()) {
        report("at exit: " + problem);
        result = 1;
    }
    radio.setPort(nullptr);
    return result;
}

int runPanel(int argc, char** argv, const Options& options, KorvenUnit::Transceiver& radio) {
    QApplication app(argc, argv);

    Help::setHelpFile(QStringLiteral("C:\\WINDOWS\\Рабочий стол\\DRAVOK\\DRAVOK.HLP"));

    VirtualRadio virtualRadio(std::cout);
    bool connected = false;
    radio.setPort(openChosenPort(
        options, virtualRadio,
        [](const std::string& what) { Application::showError(QString::fromStdString(what)); },
        &connected));
    radio.setTxTimeout(std::chrono::seconds(options.txTimeoutSeconds));

    // The main window's close ends the message loop once the current handler has returned.
    QApplication::setQuitOnLastWindowClosed(false);
    endOnSignals(app);
    TForm1 form1(radio);
    form1.setPortConnected(connected);
    form1.setOnClosed([] { QCoreApplication::exit(0); });
    form1.show();
    TForm2 form2(radio);
    TForm3 form3(radio);
    form1.setDialogs(&form2, &form3);

    // The rig server, when asked for. A port in use or an address that cannot be bound is said
    // in the error box, and the panel runs on without it.
    StationRig rig(radio);
    std::optional<RigServer> rigServer;
    if (options.rigctld) {
        rigServer.emplace(rig);
        if (const QString problem = rigServer->listen(*options.rigctld); !problem.isEmpty()) {
            rigServer.reset();
            Application::showError(problem);
        } else {
            std::cerr << "dravok: rig server (Hamlib NET rigctl) listening on "
                      << rigServer->address().toStdString() << "\n";
        }
    }

    int result = QApplication::exec();
    if (caughtSignal != 0)
        result = 128 + caughtSignal;

    Help::winHelp(&form1, Help::helpFile(), Help::HELP_QUIT, 0);
    // Nothing on the way out may throw: the transmitter is unkeyed first, then any failure is
    // said on standard error.
    if (const std::string problem = problemAtExit(); !problem.empty())
        std::cerr << "dravok: at exit: " << problem << "\n";
    radio.setPort(nullptr);
    return result;
}

}  // namespace

// Whatever ends the program abnormally (an internal error the handler guard will not hide, an
// exception nobody caught) unkeys a keyed transmitter before the process goes.
[[noreturn]] void onTerminate() {
    if (const std::string problem = problemAtExit(); !problem.empty())
        std::fprintf(stderr, "dravok: at exit: %s\n", problem.c_str());
    std::abort();
}

int main(int argc, char** argv) {
    std::set_terminate(onTerminate);
    // A reader that goes away (dravok --port sim | head -1) must not end the radio with the
    // transmitter keyed: the virtual radio's lines are then simply lost. And a file size limit
    // must fail the write, so that it is said ("Unable to write"), not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const Options options = parseOptions(argc, argv);
    if (options.exportChannels)
        return exportChannels(*options.exportChannels);
    if (options.importChannels)
        return importChannels(*options.importChannels);

    // Held while the radio runs: one station per settings file, since each would save its own
    // settings over the other's, and a channel import beside it would be lost at its next OFF.
    const InstanceLock settingsLock(Profile::windowsDirectory());
    if (!settingsLock.problem().empty()) {
        std::cerr << "dravok: " << settingsLock.problem()
                  << "; a channel import will not know that this panel runs\n";
    } else if (!settingsLock.held()) {
        const std::string refusal = "The settings in " + Profile::windowsDirectory() +
                                    " are in use by " + settingsLock.holder() +
                                    ": only one dravok may run on them";
        if (options.headless) {
            std::cerr << "dravok: " << refusal << "\n";
        } else {
            QApplication app(argc, argv);
            Application::showError(QString::fromStdString(refusal));
        }
        return 1;
    }

    // The settings come first: everything created afterwards sees them.
    KorvenUnit::Transceiver radio;
    radioAtExit = &radio;
    radio.loadSettings();

    const int result = options.headless ? runHeadless(argc, argv, options, radio)
                                        : runPanel(argc, argv, options, radio);
    radioAtExit = nullptr;
    return result;
}
