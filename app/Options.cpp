// The options table, its parser and its usage text.
#include "Options.h"

#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "Error.h"
#include "IntText.h"
#include "ListenAddress.h"
#include "Port.h"

namespace {

// A mistake on the command line: the reason, then how it is done right.
Answer mistake(const std::string& message) {
    return {"dravok: " + message + "\n" + usage(), 2};
}

// What setting an option comes to: nothing, and the reading goes on; or the answer that ends it.
using Outcome = std::optional<Answer>;

// One option: how it is written, its argument, its help (each line after the first indented
// under the first), and what it sets, given the argument and whether one was written.
// `argument` empty: it takes none. `optionalValue`: the argument comes only as --name=ARG, or
// not at all. `alias`: a short form of it.
struct Option {
    const char* name;
    const char* argument;
    const char* help;
    std::function<Outcome(Options&, const std::string& value, bool given)> set;
    bool optionalValue = false;
    const char* alias = nullptr;
};

const std::vector<Option>& table() {
    static const std::vector<Option> options = {
        {"--port", "SPEC",
         "the radio's port: ppdev:/dev/parportN, the kernel's parallel port\n"
         "driver (the default when /dev/parport0 exists; needs the group 'lp');\n"
         "io:0x378, direct port I/O (root or CAP_SYS_RAWIO); ftdi[:DEVICE], an\n"
         "FTDI USB adapter in bit-bang mode (FT232R, FT232H, FT-X), DEVICE as\n"
         "libftdi names it (s:0x0403:0x6001:SERIAL, i:VID:PID[:N], d:BUS/ADDR),\n"
         "alone the first adapter found; gpio[:CHIP], GPIO lines of gpiochipN,\n"
         "/dev/gpiochipN or a chip label, alone a Raspberry Pi's header (needs\n"
         "the group 'gpio'); sim[:STATUSFILE], the virtual radio, whose status\n"
         "register is the byte written as text in STATUSFILE (the default\n"
         "without a parallel port)",
         [](Options& o, const std::string& v, bool) -> Outcome {
             try {
                 checkPortSpec(v);
             } catch (const PlatformError& e) {
                 return mistake(e.what());
             }
             o.port = v;
             return std::nullopt;
         }},
        {"--wiring", "MAP|@FILE",
         "which pin carries each line on an ftdi or gpio port, as\n"
         "role=pin[:low],... for ce, cl, data, toggle, key and busy, and hold=\n"
         "microseconds a state; @FILE reads the map from FILE. Defaults:\n"
         "ftdi ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low,hold=50\n"
         "gpio ce=17,cl=27,data=22,toggle=23,key=6:low,busy=5:low,hold=5",
         [](Options& o, const std::string& v, bool) -> Outcome {
             // An empty map is a mistake (a variable that was not set), not the default.
             if (v.empty())
                 return mistake("--wiring needs a map: role=pin[:low],... or @FILE");
             o.wiring = v;
             return std::nullopt;
         }},
        {"--trace", "FILE", "log every port access: '<microseconds> W <byte>' or '... R <byte>'",
         [](Options& o, const std::string& v, bool) -> Outcome {
             o.trace = v;
             return std::nullopt;
         }},
        {"--rigctld", "[=[ADDRESS:]PORT]",
         "let station software (WSJT-X, fldigi, direwolf, CQRLOG, Gpredict) drive\n"
         "the radio with Hamlib's network protocol: rig model 2 'Hamlib NET\n"
         "rigctl' at 127.0.0.1:4532 by default; only an explicit ADDRESS listens\n"
         "beyond this machine. The value goes after '=' (--rigctld=4532)",
         [](Options& o, const std::string& v, bool given) -> Outcome {
             // Read as the rig server reads it, without loading the server: the command line
             // never brings in Qt Network. --rigctld= says an address is coming, and none came.
             if (!parseListenAddress(v) || (given && v.empty()))
                 return mistake("--rigctld takes PORT or ADDRESS:PORT, not '" + v + "'");
             o.rigctld = v;
             return std::nullopt;
         },
         true},
        {"--tx-timeout", "S",
         "end any transmission (mouse, key or network) after S seconds\n"
         "(default 180; 0 switches the time-out off)",
         [](Options& o, const std::string& v, bool) -> Outcome {
             const int n = IntText::StrToIntDef(v, -1);
             // At most a day: a longer time-out is no time-out.
             if (n < 0 || n > 86400 || v.empty() || v.find_first_not_of("0123456789") != v.npos)
                 return mistake("--tx-timeout takes a number of seconds, not '" + v + "'");
             o.txTimeoutSeconds = n;
             return std::nullopt;
         }},
        {"--headless", "",
         "run the radio without a screen, driven only through --rigctld;\n"
         "SIGTERM, SIGINT or SIGHUP unkey it, save the settings and end it",
         [](Options& o, const std::string&, bool) -> Outcome {
             o.headless = true;
             return std::nullopt;
         }},
        {"--guard", "",
         "started by dravok itself beside a parallel port, an FTDI adapter or\n"
         "GPIO lines: when standard input closes without the word of a clean\n"
         "exit, put --port in the safe state (transmitter unkeyed); at once\n"
         "when standard input is empty (a service's ExecStopPost=)",
         [](Options& o, const std::string&, bool) -> Outcome {
             o.guard = true;
             return std::nullopt;
         }},
        {"--export-channels", "FILE",
         "write the eight memory channels as a CHIRP CSV file ('-': standard\n"
         "output) and exit",
         [](Options& o, const std::string& v, bool) -> Outcome {
             o.exportChannels = v;
             return std::nullopt;
         }},
        {"--import-channels", "FILE",
         "read memory channels from a CHIRP CSV file (Locations 1 to 8) into the\n"
         "settings file and exit; refused while a panel or --headless runs on them",
         [](Options& o, const std::string& v, bool) -> Outcome {
             o.importChannels = v;
             return std::nullopt;
         }},
        {"--help", "", "show this help and exit",
         [](Options&, const std::string&, bool) -> Outcome {
             return Answer{usage(), 0};
         },
         false, "-h"},
        {"--version", "", "show the version and exit",
         [](Options&, const std::string&, bool) -> Outcome {
             return Answer{"dravok " DRAVOK_VERSION "\n", 0};
         }},
    };
    return options;
}

// Qt's own options, which QApplication takes out of argv: those followed by a value, and the
// others. Ours are read around them.
bool isQtOptionWithValue(const std::string& arg) {
    // Compared whole, with a single dash. An option missing from this list would have its value
    // read as an argument of ours and refused.
    static const char* const withValue[] = {"-platform",        "-platformpluginpath",
                                            "-platformtheme",   "-plugin",
                                            "-qwindowgeometry", "-qwindowicon",
                                            "-qwindowtitle",    "-style",
                                            "-stylesheet",      "-display",
                                            "-geometry",        "-title",
                                            "-session",         "-name"};
    for (const char* option : withValue) {
        if (arg == option)
            return true;
    }
    return false;
}

bool isQtOptionAlone(const std::string& arg) {
    static const char* const alone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
    for (const char* option : alone) {
        if (arg == option)
            return true;
    }
    // -style=fusion and the like carry their value.
    for (const char* option : {"-platform=", "-style=", "-stylesheet=", "-qmljsdebugger="}) {
        // Only the part up to '=' is compared; the value itself is left to Qt.
        if (arg.starts_with(option))
            return true;
    }
    return false;
}

}  // namespace

std::string usage() {
    constexpr std::size_t HelpColumn = 16;
    std::ostringstream text;
    // One line for each form, the later ones after "or:", as help2man reads a usage.
    text << "Usage: dravok [--port SPEC] [--wiring MAP] [--trace FILE] [--rigctld[=[ADDRESS:]PORT]] "
            "[--tx-timeout S]\n"
            "  or:  dravok --headless --rigctld[=[ADDRESS:]PORT] [--port SPEC] [--wiring MAP] "
            "[--trace FILE] [--tx-timeout S]\n"
            "  or:  dravok --export-channels FILE | --import-channels FILE\n"
            "Front panel of the LM7001 VHF transceiver on a parallel port, an FTDI USB adapter\n"
            "or GPIO lines.\n"
            "\n"
            "Options:\n";
    for (const Option& o : table()) {
        std::string head = std::string("  ") + o.name;
        if (*o.argument != '\0')
            head += std::string(o.optionalValue ? "" : " ") + o.argument;
        // The help starts beside a short option, under a long one.
        if (head.size() + 2 <= HelpColumn)
            text << head << std::string(HelpColumn - head.size(), ' ');
        else
            text << head << "\n" << std::string(HelpColumn, ' ');
        for (const char c : std::string_view(o.help)) {
            text << c;
            if (c == '\n')
                text << std::string(HelpColumn, ' ');
        }
        text << "\n";
    }
    text
        << "\n"
           "Settings: $XDG_CONFIG_HOME/dravok/Ostrel.ini (default ~/.config/dravok/Ostrel.ini)\n"
           "\n"
           "Exit status: 0 after OFF or the close box, and after a signal in --headless; 1 when a\n"
           "channel list cannot be exported or imported, --headless cannot start or save, or the\n"
           "panel finds no display; 2 for a mistake on the command line; 128 + N after signal N\n"
           "(SIGTERM, SIGINT, SIGHUP) in the panel. --guard: 0 when the port was left safe or\n"
           "needed nothing, 1 when it could not be reached.\n";
    return text.str();
}

CommandLine parseOptions(int argc, char** argv) {
    Options options;
    // An option whose value is optional, just given without one: a word after it that is no
    // option is the value written the way other programs take it, which this one does not.
    const Option* withoutValue = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const Option* before = std::exchange(withoutValue, nullptr);
        const Option* option = nullptr;
        for (const Option& o : table()) {
            const std::string name = o.name;
            if (arg == name || (arg.starts_with(name + "=")) ||
                (o.alias != nullptr && arg == o.alias))
                option = &o;
        }
        if (option == nullptr) {
            if (isQtOptionWithValue(arg)) {
                ++i;  // QApplication takes it and its value
            } else if (!isQtOptionAlone(arg)) {
                if (before != nullptr && !arg.starts_with('-'))
                    return mistake("unknown option '" + arg + "': " + before->name +
                                   " takes its value after '=' (" + before->name + "=" + arg + ")");
                return mistake("unknown option '" + arg + "'");
            }
            continue;
        }
        const std::string name = option->name;
        const bool takesValue = *option->argument != '\0';
        const bool given = arg.starts_with(name + "=");
        std::string value;
        if (given) {
            if (!takesValue)
                return mistake("unknown option '" + arg + "'");
            value = arg.substr(name.size() + 1);
        } else if (takesValue && !option->optionalValue) {
            if (i + 1 >= argc)
                return mistake(name + " needs a value");
            value = argv[++i];
        } else if (option->optionalValue) {
            withoutValue = option;
        }
        if (Outcome answer = option->set(options, value, given))
            return std::move(*answer);
    }
    if (options.exportChannels && options.importChannels)
        return mistake("--export-channels and --import-channels go one at a time");
    if (options.wiring) {
        try {
            // Read once, here, and kept as its text: the station, every reopening of its port and
            // its guard run the map as it was at the start, whatever becomes of a --wiring @FILE.
            options.wiring =
                wiringFor(options.port.value_or(defaultPortSpec()), *options.wiring).text();
        } catch (const Wiring::WiringError& e) {
            return mistake(e.what());
        }
    }
    // Without a screen only a client can drive the radio.
    if (options.headless && !options.rigctld && !options.guard)
        return mistake("--headless needs --rigctld: nothing else could drive the radio");
    return options;
}
