// The command line: every option once, in one table, from which both the parser and the usage
// text come. Read before anything else starts, so --help, --version and mistakes work without a
// display.
#pragma once

#include <optional>
#include <string>

struct Options {
    std::optional<std::string> port;
    // The wiring map in its text form, a --wiring @FILE already read: what it was at the start.
    std::optional<std::string> wiring;
    std::optional<std::string> trace;
    // Where the rig server listens, as --rigctld gave it (empty: 127.0.0.1:4532).
    std::optional<std::string> rigctld;
    int txTimeoutSeconds = 180;
    std::optional<std::string> exportChannels;
    std::optional<std::string> importChannels;
    bool headless = false;
    bool guard = false;
};

// The usage text, as --help prints it.
std::string usage();

// Parses argv, leaving Qt's own options to QApplication. --help and --version print and exit 0;
// a mistake prints the reason and the usage on standard error and exits 2.
Options parseOptions(int argc, char** argv);
