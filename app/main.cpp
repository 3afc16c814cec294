// Program entry: the command line, then the channel-file commands, or one station on the
// settings: the panel with its windows, or the radio without a screen.
#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <variant>

#include "Application.h"
#include "ChannelFiles.h"
#include "Guard.h"
#include "Help.h"
#include "InstanceLock.h"
#include "Options.h"
#include "Profile.h"
#include "Station.h"
#include "Transceiver.h"
#include "freqSetup.h"
#include "memoSetup.h"
#include "radioUnit.h"

namespace {

// Without a screen: the station on a plain event loop, driven only by rig clients.
int runHeadless(int argc, char** argv, const Options& options, KorvenUnit::Transceiver& radio) {
    QCoreApplication app(argc, argv);
    Station station(options, radio,
                    [](const std::string& what) { std::cerr << "dravok: " << what << "\n"; });
    station.runClock();
    if (!station.serve())
        return 1;
    station.endOnSignals(app);
    QCoreApplication::exec();
    // Ended by a signal: switched off as OFF does it, the transmitter first.
    int result = station.switchOff();
    if (!station.release())
        result = 1;
    return result;
}

// The panel: the same station, with windows.
int runPanel(int argc, char** argv, const Options& options, KorvenUnit::Transceiver& radio) {
    // The font configuration is read while Qt connects to the window system.
    Application::FontsAhead fonts;
    Application::NoDisplayExit noDisplay([](const std::string& whatIsWrong) {
        std::cerr << "dravok: " << whatIsWrong
                  << "; 'dravok --headless --rigctld' runs the radio without one, driven by "
                     "station software through its rig server\n";
    });
    QApplication app(argc, argv);
    noDisplay.passed();
    fonts.ready();
    Help::setHelpFile(QStringLiteral("C:\\WINDOWS\\Рабочий стол\\DRAVOK\\DRAVOK.HLP"));
    Station station(options, radio, [](const std::string& what) {
        Application::showError(QString::fromStdString(what));
    });

    // The main window's close ends the message loop once the current handler has returned.
    QApplication::setQuitOnLastWindowClosed(false);
    station.endOnSignals(app);
    TForm1 form1(radio);
    form1.setPortConnected(station.portConnected());
    form1.setVirtualRadioForWantOfAPort(station.virtualRadioForWantOfAPort());
    form1.setOnClosed([] { QCoreApplication::exit(0); });
    form1.show();
    TForm2 form2(radio);
    TForm3 form3(radio);
    form1.setDialogs(&form2, &form3);
    // A rig server that cannot listen is said in the error box, and the panel runs on.
    station.serve();

    const int result = Station::exitStatus(QApplication::exec());
    Help::winHelp(&form1, Help::helpFile(), Help::HELP_QUIT, 0);
    // Nothing on the way out may throw: the transmitter is unkeyed first.
    station.release();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(Station::onTerminate);
    // A reader that goes away (dravok --port sim | head -1) must not end the radio with the
    // transmitter keyed: the virtual radio's lines are then simply lost. And a file size limit
    // must fail the write, so that it is said ("Unable to write"), not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // --help, --version and mistakes before anything starts, so they work without a display.
    const CommandLine commandLine = parseOptions(argc, argv);
    if (const Answer* answer = std::get_if<Answer>(&commandLine)) {
        (answer->onStandardError() ? std::cerr : std::cout) << answer->text;
        return answer->exitStatus;
    }
    const Options& options = std::get<Options>(commandLine);
    if (options.guard)
        return runGuard(options);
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
            // Without a display the refusal is said on standard error alone.
            Application::NoDisplayExit noDisplay(
                [&refusal](const std::string&) { std::cerr << "dravok: " << refusal << "\n"; });
            QApplication app(argc, argv);
            noDisplay.passed();
            Application::showError(QString::fromStdString(refusal));
        }
        return 1;
    }

    // The settings come first: everything created afterwards sees them.
    KorvenUnit::Transceiver radio;
    radio.loadSettings();
    try {
        return options.headless ? runHeadless(argc, argv, options, radio)
                                : runPanel(argc, argv, options, radio);
    } catch (const Wiring::WiringError& e) {
        // A map that names a line the chip does not have: known only once the chip is open.
        std::cerr << "dravok: " << e.what() << "\n";
        return 2;
    }
}
