// The GPIO port on in-process fake chips: what the lines show at open and for each byte, how
// long each state stays, the busy line, finding the chip, every error the operator can meet, and
// a chip that goes away in use. Then the real adapter in a process of its own, under the
// LD_PRELOAD stand-in for the kernel's GPIO character device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Error.h"
#include "FakeGpio.h"
#include "FrameBytes.h"
#include "GpioPort.h"
#include "TempConfig.h"
#include "Wiring.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

Wiring::Map gpioMap(const std::string& text = {}) {
    return text.empty() ? Wiring::defaults(Wiring::Board::Gpio)
                        : Wiring::parse(text, Wiring::Board::Gpio);
}

// Every output role moved and asserted at the other level, the key asserted high.
const std::string Inverted = "ce=4:low,cl=12:low,data=13:low,toggle=16:low,key=19,busy=26:high";

// A machine of fake chips, its clock, and the port opened on it as "gpio[:CHIP]".
struct Bench {
    FakeClock clock;
    FakeGpio gpio{clock};

    std::unique_ptr<PortIo> open(const std::string& chip = {}, const Wiring::Map& map = gpioMap()) {
        return openGpioPort(chip.empty() ? "gpio" : "gpio:" + chip, chip, map, gpio, clock);
    }
};

// The message of the exception of type E that `action` raises, or a test failure.
template <typename E, typename F>
std::string errorOf(F action) {
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

// ---- what reaches the lines ----

TEST(GpioPort, LinesComeUpAtTheSafeLevelsInTheOneRequest) {
    // The raw levels written out by hand: CE and CL low, the key at its released level.
    const struct {
        std::string wiring;
        std::vector<int> offsets;     // ce, cl, data, toggle, key
        std::vector<int> defaults;    // physical levels, same order
        std::vector<bool> activeLow;  // ce, cl, data, toggle, key, busy: as wired
        int busy;
        GpioBias bias;
    } rows[] = {
        {"",
         {17, 27, 22, 23, 6},
         {0, 0, 0, 0, 1},
         {false, false, false, false, true, true},
         5,
         GpioBias::PullUp},
        {Inverted,
         {4, 12, 13, 16, 19},
         {1, 1, 1, 1, 0},
         {true, true, true, true, false, false},
         26,
         GpioBias::PullDown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wiring);
        Bench bench;
        const auto port = bench.open({}, gpioMap(row.wiring));
        EXPECT_EQ(bench.gpio.outputs, row.offsets);
        EXPECT_EQ(bench.gpio.defaults, row.defaults);
        // Nothing else was set: the request itself put the lines there.
        EXPECT_TRUE(bench.gpio.sets.empty());
        EXPECT_EQ(bench.gpio.lines(gpioMap(row.wiring)), Wiring::SafeByte);

        // All six in that one request, the busy line last, each flagged as the wiring says; only
        // the busy input has a bias.
        EXPECT_EQ(bench.gpio.requests, 1);
        ASSERT_EQ(bench.gpio.request.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const GpioLineConfig& line = bench.gpio.request[i];
            EXPECT_EQ(line.offset, i < 5 ? row.offsets[i] : row.busy);
            EXPECT_EQ(line.direction, i < 5 ? GpioDirection::Output : GpioDirection::Input);
            EXPECT_EQ(line.activeLow, row.activeLow[i]);
            EXPECT_EQ(line.bias, i < 5 ? GpioBias::AsIs : row.bias);
        }
    }
}

TEST(GpioPort, EachByteIsOneSettingOfAllFiveLines) {
    const struct {
        std::uint8_t byte;
        std::vector<int> levels;  // ce, cl, data, toggle, key on the default wiring
    } rows[] = {
        {0x00, {0, 0, 0, 0, 1}},
        {0x01, {1, 0, 0, 0, 1}},
        {0x02, {0, 1, 0, 0, 1}},
        {0x04, {0, 0, 1, 0, 1}},
        {0x0F, {1, 1, 1, 1, 1}},
        {0x10, {0, 0, 0, 0, 0}},
        // Bits 5-7 are not wired (as on the parallel port) and change nothing.
        {0xE8, {0, 0, 0, 1, 1}},
    };
    Bench bench;
    const auto port = bench.open();
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.byte));
        bench.gpio.sets.clear();
        port->writeData(row.byte);
        ASSERT_EQ(bench.gpio.sets.size(), 1u);
        EXPECT_EQ(bench.gpio.sets[0].levels, row.levels);
    }
}

TEST(GpioPort, EachStateIsHeldForTheHoldAndLittleLonger) {
    // 5 µs is spun out; 2000 µs is mostly slept through, and must come out as exact.
    for (const int hold : {5, 50, 2000}) {
        SCOPED_TRACE(hold);
        Bench bench;
        const auto port = bench.open({}, gpioMap("ce=17,cl=27,data=22,toggle=23,key=6:low,"
                                                 "busy=5:low,hold=" +
                                                 std::to_string(hold)));
        for (const std::uint8_t byte : frame::forDivider(5372)) port->writeData(byte);
        port->endOfTransfer();

        // Each state from its setting (the first from the request) to the next setting.
        std::chrono::nanoseconds shortest = std::chrono::hours(1);
        std::chrono::nanoseconds longest{};
        auto previous = bench.gpio.requestedAt;
        for (const FakeGpio::Set& set : bench.gpio.sets) {
            shortest = std::min(shortest, set.at - previous);
            longest = std::max(longest, set.at - previous);
            previous = set.at;
        }
        EXPECT_EQ(bench.gpio.sets.size(), 130u);
        EXPECT_GE(shortest, std::chrono::microseconds(hold));
        EXPECT_LE(longest, std::chrono::microseconds(hold) + 4 * FakeClock::Look);
    }
}

TEST(GpioPort, BusyReadsInBothSensesWithTheBiasThatIdlesNotBusy) {
    const struct {
        std::string wiring;
        bool level;
        std::uint8_t status;
        GpioBias bias;
    } rows[] = {
        {"", false, 0x80, GpioBias::PullUp},
        {"", true, 0x00, GpioBias::PullUp},
        {Inverted, true, 0x80, GpioBias::PullDown},
        {Inverted, false, 0x00, GpioBias::PullDown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wiring + (row.level ? " high" : " low"));
        Bench bench;
        const auto port = bench.open({}, gpioMap(row.wiring));
        bench.gpio.busyLevel = row.level;
        EXPECT_EQ(port->readStatus(), row.status);
        EXPECT_EQ(bench.gpio.input, gpioMap(row.wiring).pin(Wiring::Role::Busy).number);
        EXPECT_EQ(bench.gpio.bias, row.bias);
    }
}

// ---- finding the chip ----

// A Raspberry Pi 5 as its kernels have shown it: the header on gpiochip4, behind chips that
// have no line 17, or one without a name.
std::vector<FakeGpio::Chip> piFive() {
    return {
        {"gpiochip0", "gpio-brcmstb@107d508500", 32, false, 0, {}},
        {"gpiochip1", "gpio-brcmstb@107d517c00", 15, true, 0, {}},
        {"gpiochip4", "pinctrl-rp1", 54, true, 0, {}},
    };
}

TEST(GpioPort, TheChipIsFoundByPathNameNumberLabelOrTheHeadersLineNames) {
    for (const std::string chip : {"", "gpiochip4", "/dev/gpiochip4", "4", "pinctrl-rp1"}) {
        SCOPED_TRACE(chip);
        Bench bench;
        bench.gpio.chips = piFive();
        const auto port = bench.open(chip);
        EXPECT_EQ(bench.gpio.chipUsed, "gpiochip4");
        EXPECT_EQ(port->name(), chip.empty() ? "gpio" : "gpio:" + chip);
        // The chips looked at on the way are closed again.
        EXPECT_EQ(bench.gpio.openChips, 1);
    }
}

TEST(GpioPort, ALineTheChipLacksIsAWiringErrorNamingTheRole) {
    Bench bench;
    bench.gpio.chips[0].lines = 28;
    const std::string message = errorOf<Wiring::WiringError>(
        [&] { bench.open({}, gpioMap("ce=17,cl=27,data=22,toggle=23,key=6:low,busy=40")); });
    EXPECT_THAT(message, HasSubstr("busy=40 is not a line of gpiochip0, which has 28"));
    EXPECT_TRUE(bench.gpio.outputs.empty());
    EXPECT_EQ(bench.gpio.openChips, 0);
}

TEST(GpioPort, OpenErrorsNameTheChipAndTheFix) {
    const std::string group = "(add your user to the group 'gpio' and log in again)";
    const struct {
        std::string chip;
        std::function<void(FakeGpio&)> machine;
        std::vector<std::string> says;
    } rows[] = {
        {"gpiochip0",
         [](FakeGpio& g) { g.chips[0].openError = EACCES; },
         {"Cannot open GPIO chip /dev/gpiochip0 for gpio:gpiochip0: Permission denied", group}},
        {"",
         [](FakeGpio& g) { g.chips[0].openError = EACCES; },
         {"Cannot open GPIO chip /dev/gpiochip0 for gpio: Permission denied", group}},
        {"",
         [](FakeGpio& g) { g.listError = EACCES; },
         {"Cannot list the GPIO chips for gpio: Permission denied", group}},
        {"gpiochip7",
         [](FakeGpio&) {},
         {"Cannot open GPIO chip /dev/gpiochip7 for gpio:gpiochip7: No such file or directory",
          "name the chip as gpio:gpiochipN, gpio:/dev/gpiochipN or gpio:LABEL",
          "GPIO chips here: gpiochip0 'pinctrl-bcm2711' (58 lines)"}},
        {"pinctrl-rp1",
         [](FakeGpio&) {},
         {"Cannot open gpio:pinctrl-rp1: no GPIO chip is named or labelled 'pinctrl-rp1'",
          "GPIO chips here: gpiochip0 'pinctrl-bcm2711' (58 lines)", "gpiodetect lists them"}},
        {"",
         [](FakeGpio& g) {
             g.chips = {{"gpiochip0", "gpio-mockup-A", 8, true, 0, {}}};
         },
         {"Cannot open gpio: no GPIO chip here has a Raspberry Pi's header (line 17 named GPIO17)",
          "GPIO chips here: gpiochip0 'gpio-mockup-A' (8 lines)", "gpio:LABEL"}},
        {"",
         [](FakeGpio& g) { g.chips.clear(); },
         {"Cannot open gpio: no GPIO chip here has", "there are no GPIO chips here"}},
        {"/dev/null",
         [](FakeGpio& g) {
             g.chips = {{"null", "", 0, false, ENOTTY, {}}};
         },
         {"Cannot open GPIO chip /dev/null for gpio:/dev/null",
          "(/dev/null is not a GPIO chip; name the chip as"}},
        {"",
         [](FakeGpio& g) {
             g.chips[0].heldBy = {{22, "spi0 CS1"}};
         },
         {"Cannot claim lines 17, 27, 22, 23, 6, 5 of GPIO chip gpiochip0 for gpio: Device or "
          "resource busy (line 22 is in use by another program (\"spi0 CS1\"): see gpioinfo)"}},
        {"gpiochip0",
         [](FakeGpio& g) {
             g.chips[0].heldBy = {{5, ""}};
         },
         {"Cannot claim lines 17, 27, 22, 23, 6, 5 of GPIO chip gpiochip0 for gpio:gpiochip0: "
          "Device or resource busy (line 5 is in use by another program: see gpioinfo)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("gpio:" + row.chip);
        Bench bench;
        row.machine(bench.gpio);
        const std::string message = errorOf<PlatformError>([&] { bench.open(row.chip); });
        for (const std::string& part : row.says) EXPECT_THAT(message, HasSubstr(part));
        // Whatever was claimed on the way is given back, every chip closed.
        EXPECT_FALSE(bench.gpio.requested);
        EXPECT_EQ(bench.gpio.openChips, 0);
    }
}

// ---- a chip that goes away in use ----

TEST(GpioPort, AChipThatFailsInUseIsLostForGoodAndStillClosesCleanly) {
    const std::vector<std::uint8_t> bytes = frame::concat({frame::forDivider(5800), {16}});
    const struct {
        std::string when;
        int failFrom;   // the set that fails first, counting from 0; or
        int readError;  // the busy read (or the lines read back) fails, keyed, after every byte
        bool check;     // ... asked whether it is there rather than for busy
        std::string says;
    } rows[] = {
        {"in the middle of a frame", 40, 0, false,
         "cannot set its lines: No such device (the chip has gone)"},
        {"at the key byte", 130, 0, false, "cannot set its lines: No such device"},
        {"keyed, reading busy", INT_MAX, ENODEV, false,
         "cannot read its busy line: No such device"},
        {"keyed, asked whether it is there", INT_MAX, ENODEV, true,
         "cannot read its lines back: No such device (the chip has gone)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        Bench bench;
        bench.gpio.failFrom = row.failFrom;
        auto port = bench.open();
        bench.gpio.readError = row.readError;
        std::string message;
        try {
            for (const std::uint8_t byte : bytes) port->writeData(byte);
            if (row.check)
                port->checkPresent();
            else
                port->readStatus();
        } catch (const PortLost& e) {
            message = e.what();
        }
        EXPECT_THAT(message, HasSubstr("Lost gpio (GPIO chip gpiochip0): " + row.says));
        EXPECT_FALSE(bench.gpio.requested);

        // Lost it stays, and nothing reaches the chip any more.
        const int attempts = bench.gpio.setAttempts;
        EXPECT_EQ(errorOf<PortLost>([&] { port->writeData(0); }), message);
        EXPECT_EQ(errorOf<PortLost>([&] { port->readStatus(); }), message);
        EXPECT_EQ(errorOf<PortLost>([&] { port->checkPresent(); }), message);
        EXPECT_EQ(bench.gpio.setAttempts, attempts);
        port.reset();
        EXPECT_EQ(bench.gpio.openChips, 0);
    }
}

// Asked whether it is there, a chip that is reads all its lines back in one go and is left as it
// was: nothing is set.
TEST(GpioPort, AskedWhetherItIsThereAChipThatIsIsLeftAsItWas) {
    Bench bench;
    const auto port = bench.open();
    port->writeData(16);
    const auto sets = bench.gpio.sets.size();
    const int attempts = bench.gpio.setAttempts;
    EXPECT_NO_THROW(port->checkPresent());
    EXPECT_EQ(bench.gpio.lineReads, 1);
    EXPECT_EQ(bench.gpio.sets.size(), sets);
    EXPECT_EQ(bench.gpio.setAttempts, attempts);
    EXPECT_EQ(bench.gpio.lines(gpioMap()), 16);
}

TEST(GpioPort, AFailingChipThatStillAnswersIsLeftUnkeyed) {
    Bench bench;
    const auto port = bench.open();
    port->writeData(16);
    bench.gpio.failFrom = bench.gpio.setAttempts;
    bench.gpio.failUntil = bench.gpio.failFrom + 1;
    bench.gpio.setError = EIO;
    EXPECT_THAT(errorOf<PortLost>([&] { port->writeData(17); }),
                HasSubstr("cannot set its lines: Input/output error"));
    EXPECT_EQ(bench.gpio.bytes(gpioMap()), (std::vector<std::uint8_t>{16, Wiring::SafeByte}));
}

// ---- the real adapter, in a process of its own, on the stand-in for the GPIO device ----

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command line that runs gpio_port_probe PORT WIRING STEPS... on the stand-in's chip.
std::string probeCommand(const FakeGpioChipDir& chip, const std::string& port,
                         const std::vector<std::string>& steps, const std::string& wiring = {}) {
    std::string line = "env";
    for (const std::string& entry : chip.environment(FAKE_GPIOCHIP)) line += " " + quoted(entry);
    line += " " + quoted(GPIO_PORT_PROBE) + " " + quoted(port) + " " + quoted(wiring);
    for (const std::string& step : steps) line += " " + quoted(step);
    return line;
}

struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the probe to its end; its output goes through files in the chip's directory.
ProbeRun runProbe(const FakeGpioChipDir& chip, const std::string& port,
                  const std::vector<std::string>& steps, const std::string& wiring = {}) {
    const auto out = chip.path() / "probe.out";
    const auto err = chip.path() / "probe.err";
    const std::string line = probeCommand(chip, port, steps, wiring) + " </dev/null >" +
                             quoted(out.string()) + " 2>" + quoted(err.string());
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err)};
}

// Data register bytes as one step of the probe.
std::string byteStep(const frame::Bytes& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) text += (text.empty() ? "" : ",") + std::to_string(b);
    return text;
}

class GpioOnStandIn : public ::testing::Test {
  protected:
    TempConfig dir;
    FakeGpioChipDir chip{dir.root() / "chip"};
};

TEST_F(GpioOnStandIn, TheProgramsAdapterDrivesTheStandInsChip) {
    const frame::Bytes frame = frame::concat({frame::forDivider(5800), {16}});
    chip.busyLevel(false);
    const ProbeRun probe = runProbe(chip, "gpio", {byteStep(frame), "read", "0"});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, "open\nstatus 128\n");
    EXPECT_EQ(chip.events(), (std::vector<std::string>{
                                 "request 17=0 27=0 22=0 23=0 6=1:low 5=in:low:pull-up",
                                 "release",
                                 "close",
                             }));
    EXPECT_EQ(chip.bytes(gpioMap()), frame::concat({frame, {0}}));
}

TEST_F(GpioOnStandIn, TheLinesComeUpSafeInOneRequestFlaggedAsWired) {
    // The request as the kernel got it: physical levels, active-low and bias per line.
    const struct {
        std::string wiring;
        std::string request;
        std::string safe;  // the safe byte's setting
    } rows[] = {
        {"", "request 17=0 27=0 22=0 23=0 6=1:low 5=in:low:pull-up", "set 17=0 27=0 22=0 23=0 6=1"},
        {Inverted, "request 4=1:low 12=1:low 13=1:low 16=1:low 19=0 26=in:pull-down",
         "set 4=1 12=1 13=1 16=1 19=0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wiring);
        const FakeGpioChipDir fresh(dir.root() / ("case" + std::to_string(&row - rows)));
        const ProbeRun probe = runProbe(fresh, "gpio", {"0"}, row.wiring);
        EXPECT_EQ(probe.status, 0) << probe.err;
        EXPECT_EQ(fresh.log(),
                  (std::vector<std::string>{row.request, row.safe, "release", "close"}));
    }
}

TEST_F(GpioOnStandIn, OpenFaultsReachTheOperatorAsTheKernelsWould) {
    const struct {
        std::string port;
        std::function<void(const FakeGpioChipDir&)> setUp;
        std::string says;
    } rows[] = {
        {"gpio:gpiochip0", [](const auto& c) { c.absent(true); },
         "/dev/gpiochip0 for gpio:gpiochip0: No such file or directory"},
        {"gpio", [](const auto& c) { c.denied(true); },
         "Cannot open GPIO chip /dev/gpiochip0 for gpio: Permission denied (add your user"},
        {"gpio", [](const auto& c) { c.absent(true); },
         "no GPIO chip here has a Raspberry Pi's header (line 17 named GPIO17) (there are no GPIO "
         "chips here;"},
        {"gpio:/dev/null", [](const auto&) {},
         "Cannot open GPIO chip /dev/null for gpio:/dev/null: Inappropriate ioctl for device "
         "(/dev/null is not a GPIO chip;"},
        {"gpio:pinctrl-rp1", [](const auto&) {},
         "GPIO chips here: gpiochip0 'pinctrl-bcm2711' (58 lines)"},
        {"gpio", [](const auto& c) { c.chip("gpiochip3", "gpio-mockup-A", 16); },
         "no GPIO chip here has a Raspberry Pi's header"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says);
        const FakeGpioChipDir fresh(dir.root() / ("case" + std::to_string(&row - rows)));
        row.setUp(fresh);
        const ProbeRun probe = runProbe(fresh, row.port, {"0"});
        EXPECT_EQ(probe.status, 1);
        EXPECT_THAT(probe.err, HasSubstr(row.says));
        EXPECT_TRUE(fresh.bytes(gpioMap()).empty());
    }
}

TEST_F(GpioOnStandIn, AnUnpluggedChipIsLostThenAbsentUntilPluggedBackIn) {
    const frame::Bytes sent = frame::forDivider(5372);
    chip.unplugAfter(40);
    const ProbeRun lost = runProbe(chip, "gpio", {byteStep(sent)});
    EXPECT_EQ(lost.status, 3);
    EXPECT_THAT(lost.err, HasSubstr("lost: Lost gpio (GPIO chip gpiochip0): cannot set its "
                                    "lines: No such device (the chip has gone)"));
    EXPECT_EQ(chip.bytes(gpioMap()), frame::Bytes(sent.begin(), sent.begin() + 40));

    // As a program trying to reopen it would find it, then after plugging back in.
    const ProbeRun gone = runProbe(chip, "gpio:gpiochip0", {"0"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_THAT(gone.err, HasSubstr("No such file or directory"));
    chip.replug();
    const ProbeRun back = runProbe(chip, "gpio:gpiochip0", {byteStep(sent)});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(chip.bytes(gpioMap()),
              frame::concat({frame::Bytes(sent.begin(), sent.begin() + 40), sent}));
}

TEST_F(GpioOnStandIn, LinesHeldByAnotherProcessAreBusyUntilItLetsGo) {
    // The first probe holds the lines until its standard input closes.
    std::FILE* holder =
        ::popen((probeCommand(chip, "gpio", {"wait"}) + " >/dev/null").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    for (int i = 0; i < 500 && chip.events().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(chip.events().size(), 1u);  // the request

    const ProbeRun refused = runProbe(chip, "gpio", {"0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("Device or resource busy (line 17 is in use by another "
                                       "program (\"dravok\"): see gpioinfo)"));

    EXPECT_EQ(::pclose(holder), 0);
    const ProbeRun after = runProbe(chip, "gpio", {"0"});
    EXPECT_EQ(after.status, 0) << after.err;
}

}  // namespace
