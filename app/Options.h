// The command line: every option once, in one table, from which both the parser and the usage
// text come. Read before anything else starts, so --help, --version and mistakes work without a
// display.
#pragma once

#include <optional>
#include <string>
#include <variant>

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

// What the command line comes to when it asks for no station: --help or --version, or a mistake
// (the reason, then the usage).
struct Answer {
    std::string text;    // printed as it is
    int exitStatus = 0;  // 0, or 2 for a mistake
    // A mistake goes to standard error, so that a script reading the output sees none of it.
    bool onStandardError() const { return exitStatus != 0; }
};

// The options to run with, or the answer to print and end with.
using CommandLine = std::variant<Options, Answer>;

// The usage text, as --help prints it.
std::string usage();

// Reads argv, leaving Qt's own options to QApplication. Prints nothing and ends nothing: the
// first --help, --version or mistake in argv is the answer (options that do not go together,
// once all are read), and the caller prints it and exits with its status.
CommandLine parseOptions(int argc, char** argv);
