// The command line read as the program reads it, without starting the program: what each option
// sets, and the answer (--help, --version or a mistake) that ends the reading instead.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "Options.h"

namespace {

CommandLine read(std::vector<std::string> args) {
    args.insert(args.begin(), "dravok");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(args.size()), argv.data());
}

// What the options set, in one line: "port=sim rigctld=4532 headless".
std::string said(const Options& o) {
    std::string line;
    const auto put = [&line](const std::string& what) { line += (line.empty() ? "" : " ") + what; };
    if (o.port)
        put("port=" + *o.port);
    if (o.wiring)
        put("wiring=" + *o.wiring);
    if (o.trace)
        put("trace=" + *o.trace);
    if (o.rigctld)
        put("rigctld=" + *o.rigctld);
    if (o.txTimeoutSeconds != 180)
        put("tx-timeout=" + std::to_string(o.txTimeoutSeconds));
    if (o.exportChannels)
        put("export=" + *o.exportChannels);
    if (o.importChannels)
        put("import=" + *o.importChannels);
    if (o.headless)
        put("headless");
    if (o.guard)
        put("guard");
    return line;
}

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "'" : " '") + a + "'";
    return line;
}

TEST(Options, WhatEachOptionSets) {
    const struct {
        std::vector<std::string> args;
        const char* sets;
    } rows[] = {
        {{}, ""},
        {{"--port", "sim"}, "port=sim"},
        {{"--port=ppdev:/dev/parport1"}, "port=ppdev:/dev/parport1"},
        {{"--port", "ftdi", "--wiring", "ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low"},
         // Read once, as the station, its reopens and its guard all use it: the whole map.
         "port=ftdi wiring=ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low,hold=50"},
        {{"--trace", "trace.txt"}, "trace=trace.txt"},
        // Without a value the server listens where it does by default.
        {{"--rigctld"}, "rigctld="},
        {{"--rigctld=4600"}, "rigctld=4600"},
        {{"--rigctld=0.0.0.0:4532"}, "rigctld=0.0.0.0:4532"},
        {{"--rigctld=[::1]:4533"}, "rigctld=[::1]:4533"},
        {{"--headless", "--rigctld", "--port", "sim"}, "port=sim rigctld= headless"},
        // The guard that a service runs after --headless reads the same options, and drives
        // nothing.
        {{"--guard", "--headless", "--port", "gpio"}, "port=gpio headless guard"},
        {{"--tx-timeout", "0"}, "tx-timeout=0"},
        {{"--tx-timeout=86400"}, "tx-timeout=86400"},
        {{"--export-channels", "-"}, "export=-"},
        {{"--import-channels", "channels.csv"}, "import=channels.csv"},
        // Qt's own options, and the values of those that take one, are left to QApplication.
        {{"-platform", "offscreen", "--port", "sim", "-reverse", "-style=fusion", "-display", ":1"},
         "port=sim"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const CommandLine got = read(row.args);
        ASSERT_TRUE(std::holds_alternative<Options>(got)) << std::get<Answer>(got).text;
        EXPECT_EQ(said(std::get<Options>(got)), row.sets);
    }
}

// The first --help, --version or mistake in the command line is the answer; a mistake of the
// options together (one read after all of them) comes only when there is none.
TEST(Options, AnswersAndMistakes) {
    const std::string help = usage();
    const std::string version = "dravok " DRAVOK_VERSION "\n";
    const struct {
        std::vector<std::string> args;
        int exitStatus;
        std::string says;  // all of it for --help and --version, the reason for a mistake
    } rows[] = {
        {{"--help"}, 0, help},
        {{"-h"}, 0, help},
        {{"--version"}, 0, version},
        {{"--help", "--frobnicate"}, 0, help},
        {{"--port", "sim", "--version"}, 0, version},
        {{"--headless", "--help"}, 0, help},
        {{"--export-channels", "a.csv", "--import-channels", "b.csv", "--version"}, 0, version},
        {{"--frobnicate", "--help"}, 2, "unknown option '--frobnicate'"},
        {{"--help=now"}, 2, "unknown option '--help=now'"},
        {{"--port"}, 2, "--port needs a value"},
        {{"--port", "foo:bar"},
         2,
         "Unknown port 'foo:bar': use ppdev:/dev/parportN, io:0x378, ftdi[:DEVICE], gpio[:CHIP], "
         "sim or sim:STATUSFILE"},
        {{"--port=io:0x1zz"},
         2,
         "Invalid I/O base address '0x1zz' in 'io:0x1zz': give it in hex with 0x (io:0x378) or in "
         "decimal, at most 0xFFFD"},
        {{"--rigctld=host:4532"}, 2, "--rigctld takes PORT or ADDRESS:PORT, not 'host:4532'"},
        {{"--rigctld="}, 2, "--rigctld takes PORT or ADDRESS:PORT, not ''"},
        {{"--rigctld=127.0.0.1:0"}, 2, "--rigctld takes PORT or ADDRESS:PORT, not '127.0.0.1:0'"},
        {{"--rigctld=65536"}, 2, "--rigctld takes PORT or ADDRESS:PORT, not '65536'"},
        {{"--rigctld=4532x"}, 2, "--rigctld takes PORT or ADDRESS:PORT, not '4532x'"},
        {{"--rigctld=:4532"}, 2, "--rigctld takes PORT or ADDRESS:PORT, not ':4532'"},
        {{"--rigctld", "4532"},
         2,
         "unknown option '4532': --rigctld takes its value after '=' (--rigctld=4532)"},
        {{"--headless", "--rigctld", "127.0.0.1:4533", "--port", "sim"},
         2,
         "unknown option '127.0.0.1:4533': --rigctld takes its value after '=' "
         "(--rigctld=127.0.0.1:4533)"},
        // Another option after it is that option, and a word after a value given is no value.
        {{"--rigctld=4532", "4533"}, 2, "unknown option '4533'"},
        {{"--port", "sim", "4532"}, 2, "unknown option '4532'"},
        {{"--tx-timeout", "-5"}, 2, "--tx-timeout takes a number of seconds, not '-5'"},
        {{"--tx-timeout=3m"}, 2, "--tx-timeout takes a number of seconds, not '3m'"},
        {{"--tx-timeout=86401"}, 2, "--tx-timeout takes a number of seconds, not '86401'"},
        {{"--headless"}, 2, "--headless needs --rigctld: nothing else could drive the radio"},
        {{"--export-channels", "a.csv", "--import-channels", "b.csv"},
         2,
         "--export-channels and --import-channels go one at a time"},
        {{"--port", "ftdi", "--wiring", "ce=D5,cl=D5"},
         2,
         "Wiring: pin D5 is given to both ce and cl"},
        {{"--port", "gpio", "--wiring", "ce=17"}, 2, "Wiring: no pin for cl"},
        {{"--port", "sim", "--wiring", "@/nonexistent/map"},
         2,
         "--wiring applies to the ftdi and gpio ports, not to 'sim'"},
        // An empty map is a variable left unset, not the default wiring.
        {{"--port", "ftdi", "--wiring", ""},
         2,
         "--wiring needs a map: role=pin[:low],... or @FILE"},
        {{"--port", "gpio", "--wiring="}, 2, "--wiring needs a map: role=pin[:low],... or @FILE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const CommandLine got = read(row.args);
        ASSERT_TRUE(std::holds_alternative<Answer>(got)) << said(std::get<Options>(got));
        const Answer& answer = std::get<Answer>(got);
        EXPECT_EQ(answer.exitStatus, row.exitStatus);
        EXPECT_EQ(answer.onStandardError(), row.exitStatus != 0);
        // A mistake says the reason, then how it is done right.
        EXPECT_EQ(answer.text,
                  row.exitStatus == 0 ? row.says : "dravok: " + row.says + "\n" + help);
    }
}

}  // namespace
