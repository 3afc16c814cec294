// The USB adapter backend on a fake FTDI chip: how the state clock is set, what the pins do while
// the adapter is opened and closed, the busy input, the wait for the chip to drain, and the
// errors; then the real libftdi loader driving the libftdi stand-in in a process of its own.
// The frames themselves, decoded by the synthesizer model, are in tests/core/FtdiFrameTest.cpp.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Error.h"
#include "FakeFtdi.h"
#include "FrameBytes.h"
#include "FtdiPort.h"
#include "TempConfig.h"
#include "Wiring.h"

// Checks the port that openFtdiPort() returns by comparing what a simulated chip recorded with
// what was asked of the port. Most tests share one Chip between the test and the port: openOn()
// builds the port on it, send() writes a transfer, and the chip's calls, USB writes, latched
// states and simulated time are then examined. The tests at the end start a separate program
// through Probe and exchange state with it through a scratch directory, an exit status and
// captured output. Since opening already latches states, tests that look at later output first
// note how many there are and compare only what follows.
extern char** environ;

namespace {

using fakeftdi::Chip;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The tests count on particular properties of this map: outputs on D2 to D6 (mask 124, or 0x7C),
// an active-low key on D3, and a hold that gives 312 baud with one state per byte on an R chip. If
// the defaults change, the literal pin values and counts below change with them.
const Wiring::Map DefaultMap = Wiring::defaults(Wiring::Board::Ftdi);

Wiring::Map ftdiMap(const std::string& text) {
    return Wiring::parse(text, Wiring::Board::Ftdi);
}

// The chip is shared so that it outlives the port; tests still read its calls and pins after the
// port has closed or failed to open.
std::shared_ptr<Chip> chipOf(FtdiChip type = FtdiChip::R) {
    auto chip = std::make_shared<Chip>();
    chip->type = type;
    return chip;
}

// An empty device stands for a bare "ftdi"; otherwise the name becomes "ftdi:" plus the device,
// and it is this name that the error messages repeat. The bus and the clock are given the same
// chip, so what is written and how long the port waits are measured on one simulated time line.
std::unique_ptr<PortIo> openOn(const std::shared_ptr<Chip>& chip, const Wiring::Map& map,
                               const std::string& device = "") {
    return openFtdiPort(device.empty() ? "ftdi" : "ftdi:" + device, device, map,
                        std::make_unique<fakeftdi::Bus>(chip),
                        std::make_unique<fakeftdi::Clock>(chip));
}

// One whole transfer. The closing endOfTransfer() matters: the tests expect each send() to reach
// the chip as one USB write and to have left the pins by the time it returns.
void send(PortIo& port, const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t byte : bytes) port.writeData(byte);
    port.endOfTransfer();
}

// The text of the exception of type E that `call` raises, or a failure if it raises none.
template <typename E, typename F>
std::string errorOf(F call) {
    // Only E is caught. An exception of another type passes through and fails the test under its
    // own name, so a PortLost expected here cannot be satisfied by some unrelated error.
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    // The failure is recorded without stopping the test; the empty text returned next then fails
    // the caller's comparison as well.
    ADD_FAILURE() << "nothing raised";
    return {};
}

// Whether the chip drives the pin at all, apart from its level: with driven = 0x7C, D2 to D6 give
// true and D7 gives false.
bool driven(const fakeftdi::PinState& state, const Wiring::Pin& pin) {
    return ((state.driven >> pin.number) & 1) != 0;
}
bool level(const fakeftdi::PinState& state, const Wiring::Pin& pin) {
    return ((state.levels >> pin.number) & 1) != 0;
}

// ---- the state clock ----

TEST(FtdiRate, BaudAndRepeatForEachChip) {
    // Worked by hand: R and X tick 64 states a second per unit of baud, from baud 46; H 20, from
    // 184. A hold the slowest clock cannot make is made of several states.
    const struct {
        FtdiChip chip;
        int hold;
        int baud;
        int repeat;
    } rows[] = {
        {FtdiChip::R, 50, 312, 1},     {FtdiChip::R, 5, 3125, 1},    {FtdiChip::R, 339, 46, 1},
        {FtdiChip::R, 340, 91, 2},     {FtdiChip::R, 10000, 46, 30}, {FtdiChip::X, 50, 312, 1},
        {FtdiChip::H, 50, 1000, 1},    {FtdiChip::H, 5, 10000, 1},   {FtdiChip::H, 271, 184, 1},
        {FtdiChip::H, 10000, 185, 37},
    };
    // Worked for R: a 50 µs hold is 20000 states a second, and 20000 / 64 = 312.5 is rounded down
    // to 312, so a state lasts slightly longer than the hold and never less. A 340 µs hold would
    // need baud 45.96, below the minimum of 46, so two states are used: 5882 / 64 = 91.9, giving
    // 91. For 10000 µs, 29 states would need 45.3 and 30 need 46.9, hence 46 and 30.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "chip " << static_cast<int>(row.chip) << " hold " << row.hold);
        const FtdiRate rate = ftdiRate(row.chip, row.hold);
        EXPECT_EQ(rate.baud, row.baud);
        EXPECT_EQ(rate.repeat, row.repeat);
    }
}

TEST(FtdiRate, EveryByteLastsTheHoldAndLittleMore) {
    for (const FtdiChip chip : {FtdiChip::R, FtdiChip::H, FtdiChip::X}) {
        // Each hold in the range is tried, because rounding the baud and choosing the repeat count
        // make the error jump from one hold to the next.
        for (int hold = Wiring::MinHoldMicroseconds; hold <= Wiring::MaxHoldMicroseconds; ++hold) {
            const FtdiRate rate = ftdiRate(chip, hold);
            // A byte's time on the pins is one state's length times the number of states it is
            // repeated for. R at 10000 µs gives 30 / 2944 s, about 10190 µs, which is 1.9 % over.
            const auto byte = rate.state * rate.repeat;
            ASSERT_GE(byte, std::chrono::microseconds(hold)) << hold;
            // The upper limit is 2.5 % over the hold. It is worked out in nanoseconds because
            // whole microseconds would lose the margin: 5 * 1025 / 1000 is 5, while 5000 * 1025 /
            // 1000 is 5125.
            ASSERT_LE(byte, std::chrono::nanoseconds(std::chrono::microseconds(hold)) * 1025 / 1000)
                << hold;
        }
    }
}

// ---- opening ----

TEST(FtdiOpen, OutputsComeUpAtTheSafeLevelsAndNeverKeyed) {
    // The wirings cover both senses of the key and of the busy input, and the last one also makes
    // ce, cl and data active low and moves the outputs to D0 to D4, so neither the mask nor the
    // safe levels can be fixed numbers.
    const char* wirings[] = {
        "ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low",
        "ce=D5,cl=D6,data=D2,toggle=D4,key=D3,busy=D7:low",
        "ce=D0:low,cl=D1:low,data=D2:low,toggle=D3,key=D4:low,busy=D7",
    };
    for (const char* wiring : wirings) {
        SCOPED_TRACE(wiring);
        const Wiring::Map map = ftdiMap(wiring);
        const auto chip = chipOf();
        const auto port = openOn(chip, map);

        const auto safe = static_cast<std::uint8_t>(map.outputLevels(Wiring::SafeByte));
        const auto mask = static_cast<std::uint8_t>(map.outputMask());
        const Wiring::Pin key = map.pin(Wiring::Role::Key);
        const auto timeline = chip->timeline();
        ASSERT_FALSE(timeline.empty());
        bool outputsOn = false;
        // The whole history of the pins is walked rather than the final state alone, since a wrong
        // level lasting a single state during opening would already reach the wired device.
        for (const auto& state : timeline) {
            // Whatever is driven shows the safe levels: no pin ever moves at open.
            EXPECT_EQ(state.levels & state.driven, safe & state.driven);
            if (driven(state, key)) {
                // An unkeyed pin rests at the opposite of its active level, so an active-low key
                // must read high and an active-high key low.
                EXPECT_EQ(level(state, key), key.activeLow);
            }
            // Without this the level checks could pass for nothing: a chip that never switched its
            // outputs on has driven = 0, and any level matches then.
            outputsOn = outputsOn || state.driven == mask;
        }
        EXPECT_TRUE(outputsOn);
        // Inputs first, the safe byte, the outputs, then the clock: libftdi scales the rate by
        // four only once bit-bang mode is on.
        const std::vector<std::string> expected{"open 0403:6001",
                                                "timeouts 500",
                                                "bitmode 0 1",
                                                "write 1",
                                                "bitmode " + std::to_string(mask) + " 1",
                                                "baud 312",
                                                "latency 1"};
        // This has to stop the test when it fails, because the comparison below steps
        // expected.size() entries into the calls and would run past the end of a shorter list.
        ASSERT_GE(chip->calls.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(
                      chip->calls.begin(),
                      chip->calls.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected);
    }
}

TEST(FtdiOpen, BareFtdiTakesTheFirstChipFound) {
    // A bare "ftdi" tries the product numbers 6001, 6014 and 6015 in that fixed order and stops at
    // the first that opens. The third row shows that the order of plugging does not count: 6015 is
    // listed first, yet 6014 is opened. A named device is passed on as it is, with no search.
    const struct {
        std::vector<int> plugged;
        std::string device;
        std::vector<std::string> opens;
    } rows[] = {
        {{0x6001}, "", {"open 0403:6001"}},
        {{0x6014}, "", {"open 0403:6001", "open 0403:6014"}},
        {{0x6015, 0x6014}, "", {"open 0403:6001", "open 0403:6014"}},
        {{0x6015}, "", {"open 0403:6001", "open 0403:6014", "open 0403:6015"}},
        {{0x6001}, "s:0x0403:0x6001:A50285BI", {"open s:0x0403:0x6001:A50285BI"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opens.back());
        const auto chip = chipOf();
        chip->products = row.plugged;
        const auto port = openOn(chip, DefaultMap, row.device);
        std::vector<std::string> opens;
        // Failed attempts are recorded too, so the list shows each product tried and not just the
        // one that opened.
        for (const std::string& call : chip->calls)
            if (call.starts_with("open "))
                opens.push_back(call);
        EXPECT_EQ(opens, row.opens);
        EXPECT_TRUE(chip->open);
    }
}

TEST(FtdiOpen, ErrorsNameTheDeviceAndTheFix) {
    const std::string permission =
        "no permission to use the adapter (install the udev rule for FTDI adapters that comes "
        "with dravok's package, or add your user to the group 'plugdev'; then plug the adapter "
        "in again)";
    // openFails holds the libftdi error code and its text, and failingCall names a later step to
    // fail, with an empty name for none. Both code and text are needed: -3 appears with "device
    // not found" and with "unable to set usb configuration", and each must give a different
    // message. An error with no wording of its own passes on libftdi's text and code.
    const struct {
        std::string device;
        std::optional<std::pair<int, std::string>> openFails;
        std::string failingCall;
        std::string message;
    } rows[] = {
        {"",
         {{-3, "device not found"}},
         "",
         "Cannot open ftdi: no FTDI adapter found (is it plugged in?)"},
        {"s:0x0403:0x6001:A50285BI",
         {{-3, "device not found"}},
         "",
         "Cannot open ftdi:s:0x0403:0x6001:A50285BI: no FTDI adapter found (is it plugged in?)"},
        {"", {{-4, "usb_open() failed"}}, "", "Cannot open ftdi: " + permission},
        {"i:0x0403:0x6014",
         {{-8, "inappropriate permissions on device!"}},
         "",
         "Cannot open ftdi:i:0x0403:0x6014: " + permission},
        {"",
         {{-5, "unable to claim usb device. Make sure the default FTDI driver is not in use"}},
         "",
         "Cannot open ftdi: the adapter is in use by another program"},
        {"x:1",
         {{-11, "illegal description format"}},
         "",
         "Cannot open ftdi:x:1: 'x:1' is not a device as libftdi names them "
         "(s:0x0403:0x6001:SERIAL, i:VID:PID[:N] or d:BUS/ADDR)"},
        {"d:001/004",
         {{-3, "unable to set usb configuration. Make sure the default FTDI driver is not in use"}},
         "",
         "Cannot open ftdi:d:001/004: unable to set usb configuration. Make sure the default "
         "FTDI driver is not in use (libftdi error -3)"},
        {"", std::nullopt, "bitmode",
         "Cannot set up ftdi: unable to configure bitbang mode. Perhaps not a BM/2232C type chip? "
         "(making the pins inputs)"},
        {"", std::nullopt, "baud",
         "Cannot set up ftdi: Setting new baudrate failed (setting the state clock)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const auto chip = chipOf();
        chip->openFails = row.openFails;
        chip->failingCall = row.failingCall;
        EXPECT_EQ(errorOf<PlatformError>([&] { openOn(chip, DefaultMap, row.device); }),
                  row.message);
        // A failed opening must not keep the adapter claimed, whether the open itself failed or a
        // set-up step after it.
        EXPECT_FALSE(chip->open);
    }
}

// Each type's own transmit buffer is what the timing at open allows for: a chip whose clock runs
// more than 10 % fast is refused on every type and at every hold, one a little fast is taken (a
// baud divisor is not exact), and so is every sound one.
TEST(FtdiOpen, RefusesAChipThatClocksFasterThanAsked) {
    // fastBy multiplies the chip's clock: 1 is exact, 1.05 must still be accepted and 1.12 must be
    // refused. At a 5 µs hold, 1.5 shortens each state to 5 / 1.5 = 3.3 µs.
    const struct {
        FtdiChip chip;
        int hold;
        double fastBy;
        bool refused;
    } rows[] = {
        {FtdiChip::R, 50, 1, false},
        {FtdiChip::H, 50, 1, false},
        {FtdiChip::X, 50, 1, false},
        {FtdiChip::B, 50, 1, false},
        {FtdiChip::H2, 50, 1, false},
        {FtdiChip::H4, 50, 1, false},
        {FtdiChip::R, 5, 1, false},
        {FtdiChip::H, 5, 1, false},
        {FtdiChip::X, 5, 1, false},
        {FtdiChip::R, 10000, 1, false},
        {FtdiChip::H2, 10000, 1, false},
        {FtdiChip::R, 50, 1.05, false},
        {FtdiChip::H, 5, 1.05, false},
        {FtdiChip::X, 50, 1.05, false},
        {FtdiChip::R, 50, 16, true},
        {FtdiChip::R, 50, 2, true},
        {FtdiChip::H, 50, 16, true},
        {FtdiChip::R, 10000, 16, true},
        // 3.3 µs states at a 5 µs hold, and the others a little over 10 % fast.
        {FtdiChip::R, 5, 1.5, true},
        {FtdiChip::R, 50, 1.5, true},
        {FtdiChip::R, 50, 1.12, true},
        {FtdiChip::R, 5, 1.12, true},
        {FtdiChip::R, 10000, 1.12, true},
        {FtdiChip::X, 50, 1.12, true},
        {FtdiChip::X, 5, 1.12, true},
        {FtdiChip::H, 50, 1.12, true},
        {FtdiChip::H, 5, 1.12, true},
        {FtdiChip::B, 50, 1.12, true},
        {FtdiChip::H2, 50, 1.12, true},
        {FtdiChip::H4, 5, 1.12, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "chip " << static_cast<int>(row.chip) << " hold "
                                        << row.hold << " fast by " << row.fastBy);
        const auto chip = chipOf(row.chip);
        chip->fastBy = row.fastBy;
        // The default pins with only the hold replaced, so a difference between rows comes from
        // the chip type, the hold or the clock and not from the wiring.
        const Wiring::Map map(
            Wiring::Board::Ftdi,
            {DefaultMap.pin(Wiring::Role::Ce), DefaultMap.pin(Wiring::Role::Cl),
             DefaultMap.pin(Wiring::Role::Data), DefaultMap.pin(Wiring::Role::Toggle),
             DefaultMap.pin(Wiring::Role::Key), DefaultMap.pin(Wiring::Role::Busy)},
            row.hold);
        if (row.refused) {
            const std::string message = errorOf<PlatformError>([&] { openOn(chip, map); });
            EXPECT_THAT(message, HasSubstr("Cannot open ftdi: the adapter clocks its pins faster "
                                           "than asked"));
            EXPECT_THAT(message, HasSubstr("use another adapter"));
            // The clock can only be judged after the device has been opened, so refusing it
            // includes letting it go again.
            EXPECT_FALSE(chip->open);
        } else {
            EXPECT_NO_THROW(openOn(chip, map));
        }
    }
}

// ---- running ----

TEST(FtdiPort, BusyReadsInEitherSense) {
    // Busy is reported as 0x80 whichever pin carries it. With busy=D1:low, inputs 0xFD have bit 1
    // clear, so the pin is at its active level and the status is 0x80; 0x02 has bit 1 set and
    // gives 0. With an active-high D7 the results for 0x7F and 0xFF swap.
    const struct {
        const char* wiring;
        std::uint8_t inputs;
        std::uint8_t status;
    } rows[] = {
        {"ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low", 0x7F, 0x80},
        {"ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low", 0xFF, 0x00},
        {"ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7", 0xFF, 0x80},
        {"ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7", 0x7F, 0x00},
        {"ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D1:low", 0xFD, 0x80},
        {"ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D1:low", 0x02, 0x00},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.wiring << " inputs " << int{row.inputs});
        const auto chip = chipOf();
        const auto port = openOn(chip, ftdiMap(row.wiring));
        chip->inputs = row.inputs;
        EXPECT_EQ(port->readStatus(), row.status);
        send(*port, {16});  // keyed: the outputs do not leak into the busy bit
        EXPECT_EQ(port->readStatus(), row.status);
    }
}

TEST(FtdiPort, EndOfTransferReturnsOnceTheLastStateIsOut) {
    const struct {
        FtdiChip chip;
        std::size_t bytes;
    } rows[] = {{FtdiChip::R, 1}, {FtdiChip::R, 130}, {FtdiChip::H, 130}, {FtdiChip::R, 700}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "chip " << static_cast<int>(row.chip) << ", " << row.bytes << " bytes");
        const auto chip = chipOf(row.chip);
        const auto port = openOn(chip, DefaultMap);
        std::vector<std::uint8_t> bytes(row.bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 16);
        send(*port, bytes);
        // The last state is only out when its own period has passed, not when it begins. Returning
        // at its start would let the caller go on before the final byte had been held for its full
        // time.
        const auto lastOut = chip->latch.back().start + chip->statePeriod();
        // This lower limit applies to all lengths. The upper one below is left out for 700 bytes.
        EXPECT_GE(chip->now, lastOut);
        // Within the buffer, no longer than one USB frame more.
        if (row.bytes <= 130) {
            EXPECT_LE(chip->now, lastOut + 1ms);
        }
    }
}

TEST(FtdiPort, OneUsbWritePerTransfer) {
    const auto chip = chipOf();
    const auto port = openOn(chip, DefaultMap);
    // Opening writes at least the safe byte, so the count is taken afterwards and the three
    // transfers are the entries from `before` on.
    const std::size_t before = chip->writes.size();
    send(*port, frame::forDivider(5372));
    send(*port, {16});
    send(*port, {0});
    ASSERT_EQ(chip->writes.size(), before + 3);
    // The frame is 130 bytes, and at the default hold each byte is one state, so the USB write has
    // 130 too. A single key byte still goes out at once in a write of its own.
    EXPECT_EQ(chip->writes[before].count, 130u);
    EXPECT_EQ(chip->writes[before + 1].count, 1u);
    EXPECT_EQ(chip->writes[before + 2].count, 1u);
}

TEST(FtdiPort, ALongRunGoesOutInWritesTheChipTakesInTime) {
    // 10000 bytes without an end of transfer, at the shortest and the longest hold: no write may
    // outlast the USB timeout waiting for room in the chip, and every state arrives, in order.
    for (const int hold : {50, 10000}) {
        SCOPED_TRACE(hold);
        const auto chip = chipOf();
        const Wiring::Map map(
            Wiring::Board::Ftdi,
            {DefaultMap.pin(Wiring::Role::Ce), DefaultMap.pin(Wiring::Role::Cl),
             DefaultMap.pin(Wiring::Role::Data), DefaultMap.pin(Wiring::Role::Toggle),
             DefaultMap.pin(Wiring::Role::Key), DefaultMap.pin(Wiring::Role::Busy)},
            hold);
        const auto port = openOn(chip, map);
        const std::size_t first = chip->latch.size();
        const std::size_t firstWrite = chip->writes.size();
        // At 10000 µs each byte becomes 30 states, so 300 bytes already make 9000 states, about
        // three seconds on the pins. That is comparable to the 10000 states of the short hold and
        // enough to need several writes.
        std::vector<std::uint8_t> bytes(hold == 50 ? 10000 : 300);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 16);
        send(*port, bytes);

        const int repeat = ftdiRate(FtdiChip::R, hold).repeat;
        // The chip must show each byte as often as it is repeated: equal neighbours are not
        // merged, so a lost or doubled state would show up as a difference.
        std::vector<std::uint8_t> expected;
        for (const std::uint8_t byte : bytes)
            expected.insert(expected.end(), static_cast<std::size_t>(repeat), byte);
        EXPECT_EQ(fakeftdi::dataRegisterBytes(map, chip->levelsSince(first)), expected);
        EXPECT_GT(chip->writes.size() - firstWrite, 1u);
        // Which limit bites depends on the hold. At 50 µs, 4096 states take about 0.2 s; at 10000
        // µs the clock runs at 2944 states a second and 4096 would take about 1.4 s, so writes
        // there have to be smaller to stay under the 500 ms timeout set at open.
        for (std::size_t w = firstWrite; w < chip->writes.size(); ++w) {
            EXPECT_LE(chip->writes[w].count, 4096u);
            EXPECT_LT(chip->writes[w].returned - chip->writes[w].called, 500ms);
        }
    }
}

TEST(FtdiPort, ClosingLeavesThePinsAsLastWritten) {
    // The inner block ends the port's life while the chip lives on, so the pins can be looked at
    // after the close.
    const auto chip = chipOf();
    {
        const auto port = openOn(chip, DefaultMap);
        send(*port, {16});
    }
    EXPECT_EQ(chip->calls.back(), "close");
    // Mode 0 in libftdi resets the chip to its normal serial function, which would take the pins
    // out of the port's control. No step, closing included, may ask for it.
    for (const std::string& call : chip->calls) {
        EXPECT_FALSE(call.starts_with("bitmode ") && call.ends_with(" 0")) << "back to the UART";
    }
    // Closing adds no release of its own: the key byte 16 is still on the pins afterwards. Code
    // that wants the key up must write that before it drops the port.
    const auto last = chip->timeline().back();
    EXPECT_EQ(last.driven, DefaultMap.outputMask());
    EXPECT_EQ(last.levels, DefaultMap.outputLevels(16));
}

TEST(FtdiPort, UnpluggedInUseIsPortLostAndThePortStaysSafe) {
    const auto frameBytes = frame::forDivider(5372);
    // How many states of the frame reach the pins before the adapter goes; -1: unplugged while
    // keyed, between transfers.
    for (const int reached : {0, 1, 64, 129, -1}) {
        SCOPED_TRACE(reached);
        const auto chip = chipOf();
        auto port = openOn(chip, DefaultMap);
        if (reached < 0) {
            send(*port, {16});
            // unplugAfter counts all states since the chip was created. Setting it to the number
            // already latched means the adapter is gone from this moment.
            chip->unplugAfter = static_cast<long>(chip->latch.size());
            EXPECT_EQ(errorOf<PortLost>([&] { port->readStatus(); }),
                      "Cannot read the pins of ftdi: read pins failed");
        } else {
            const std::size_t first = chip->latch.size();
            // The states latched while opening are added, so that `reached` counts from the first
            // byte of the frame. With 129 only the last of the 130 bytes is missing.
            chip->unplugAfter = static_cast<long>(first) + reached;
            EXPECT_EQ(errorOf<PortLost>([&] { send(*port, frameBytes); }),
                      "Cannot write to ftdi: usb bulk write failed");
            // States and bytes can be compared one to one here because the default hold uses a
            // single state per byte.
            const frame::Bytes expected(frameBytes.begin(), frameBytes.begin() + reached);
            EXPECT_EQ(fakeftdi::dataRegisterBytes(DefaultMap, chip->levelsSince(first)), expected);
        }
        // Called again, it fails again, and it can still be let go.
        EXPECT_THROW(send(*port, {0}), PortLost);
        EXPECT_THROW(port->readStatus(), PortLost);
        // The port is destroyed by hand so that the close can be seen in the calls. The destructor
        // has to get through this with the adapter gone, and without throwing.
        port.reset();
        EXPECT_EQ(chip->calls.back(), "close");
    }
}

TEST(FtdiPort, AChipResetBehindItsBackIsPortLost) {
    const auto chip = chipOf();
    const auto port = openOn(chip, DefaultMap);
    send(*port, frame::forDivider(5372));
    // A first reading that succeeds shows that the error below comes from the reset and not from
    // the frame sent before it.
    EXPECT_EQ(port->readStatus(), 0);
    chip->resetToUart();
    // Reading the status also compares the output pins with the last byte written. After the frame
    // only D3 is high, the active-low key at rest, which is 0x08; after the reset all five outputs
    // D2 to D6 read high, which is 0x7C.
    EXPECT_EQ(errorOf<PortLost>([&] { port->readStatus(); }),
              "Lost ftdi: its output pins read 0x7C, not 0x08 as written (was the adapter reset?)");
}

// Asked whether it is there (as while keyed, when nothing is written for minutes): the pins are
// read back and nothing is written; an adapter unplugged or reset is lost as a failed write is.
TEST(FtdiPort, AskedWhetherItIsThereItReadsThePinsAndWritesNothing) {
    const struct {
        const char* what;
        std::function<void(Chip&)> happen;
        std::string lost;  // empty: still there
    } rows[] = {
        {"there", [](Chip&) {}, ""},
        {"unplugged", [](Chip& c) { c.unplugAfter = static_cast<long>(c.latch.size()); },
         "Cannot read the pins of ftdi: read pins failed"},
        {"reset", [](Chip& c) { c.resetToUart(); },
         "Lost ftdi: its output pins read 0x7C, not 0x00 as written (was the adapter reset?)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto chip = chipOf();
        const auto port = openOn(chip, DefaultMap);
        // The port is keyed first, so the expected level is 0x00: the active-low key is driven low
        // and the other outputs are low too.
        send(*port, {16});
        row.happen(*chip);
        const std::size_t calls = chip->calls.size();
        const std::size_t states = chip->latch.size();
        if (row.lost.empty()) {
            EXPECT_NO_THROW(port->checkPresent());
        } else {
            EXPECT_EQ(errorOf<PortLost>([&] { port->checkPresent(); }), row.lost);
        }
        // Exactly one call is allowed in each case, the failing ones included: no retry, no write
        // and no attempt to set the mode again.
        EXPECT_EQ(std::vector<std::string>(chip->calls.begin() + static_cast<long>(calls),
                                           chip->calls.end()),
                  std::vector<std::string>{"readPins"});
        EXPECT_EQ(chip->latch.size(), states);
    }
}

// ---- the real loader on the libftdi stand-in ----

struct Exit {
    // The exit code, or 128 plus the signal number if the process was killed, as shells report it.
    // It stays -1 until wait() fills it in.
    int status = -1;
    std::string out, err;
};

// ftdi_probe (support/fakeftdi) with the stand-in preloaded; its standard input a pipe, kept
// open while the caller holds `input`, or closed at once.
class Probe {
  public:
    Probe(const FakeFtdiDir& device, const std::vector<std::string>& args, bool holdInput)
        : out_(device.path() / ("out-" + std::to_string(++count_))), err_(out_.string() + ".err") {
        // The test's own environment is copied into a map and the device's entries are laid over
        // it, so a name present in both appears once, with the device's value.
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto equals = entry.find('=');
            env[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const std::string& entry : device.environment(FAKE_LIBFTDI)) {
            const auto equals = entry.find('=');
            env[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        std::vector<std::string> envText;
        for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
        std::vector<std::string> argText{FTDI_PROBE};
        argText.insert(argText.end(), args.begin(), args.end());
        // The pointers refer to the characters inside the given strings, which is why they are
        // taken by reference: argText and envText must stay alive and unchanged until
        // posix_spawn() has returned. Both arrays end with a null pointer, as the call requires.
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> p;
            for (std::string& t : texts) p.push_back(t.data());
            p.push_back(nullptr);
            return p;
        };
        auto argv = pointers(argText);
        auto envp = pointers(envText);

        int input[2];
        // With O_CLOEXEC no child inherits the write end. If the probe, or a second probe started
        // while this one runs, held a copy, closing input_ would not end the probe's input. The
        // copy made on descriptor 0 does not carry the flag and stays open.
        if (::pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // posix_spawn() returns the error number instead of setting errno, with 0 for success, and
        // takes argv[0] as a path without searching PATH.
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        input_ = input[1];
        if (failed != 0)
            throw std::runtime_error("cannot start " + argText[0]);
        if (!holdInput)
            closeInput();
    }
    ~Probe() {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The output goes to a file, so it can be read again and again while the probe is still
    // running.
    bool printed(const std::string& text) const {
        return fakeftdi::readText(out_).find(text) != std::string::npos;
    }
    void closeInput() {
        if (input_ >= 0)
            ::close(input_);
        // Marking the pipe as closed makes a second call harmless, as when the destructor follows
        // an earlier closeInput(), and keeps it from closing a descriptor number that has since
        // been reused.
        input_ = -1;
    }
    // Only sends the signal. The process still has to be collected with wait() or by the
    // destructor.
    void kill() const { ::kill(pid_, SIGKILL); }
    // Blocks until the probe ends. If the probe is itself waiting for the end of its input,
    // closeInput() or kill() has to come first. It may be called once, since it gives up the
    // process id.
    Exit wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                fakeftdi::readText(out_), fakeftdi::readText(err_)};
    }

  private:
    // Numbers the output files across all probes. Two probes on one device directory would
    // otherwise share a file, and starting the second would empty what the first had printed.
    static inline int count_ = 0;
    // err_ is built from out_ in the constructor, so out_ must stay declared before it.
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// Runs a probe to its end with its input closed from the start. The temporary Probe lives until
// wait() has returned.
Exit runProbe(const FakeFtdiDir& device, const std::vector<std::string>& args) {
    return Probe(device, args, false).wait();
}

// Bytes as the probe takes them on its command line: {4, 0, 16} becomes "4,0,16", in decimal, and
// an empty list becomes an empty string.
std::string joined(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) text += (text.empty() ? "" : ",") + std::to_string(byte);
    return text;
}

TEST(FtdiStandIn, TheRealLoaderDrivesTheAdapter) {
    TempConfig scratch;
    const FakeFtdiDir device(scratch.root() / "adapter");
    device.inputs(0x7F);  // D7 low: busy
    const auto frameBytes = frame::forDivider(5372);
    const Exit exit = runProbe(device, {"ftdi", "-", joined(frameBytes), "16", "0", "status"});
    ASSERT_EQ(exit.status, 0) << exit.err;
    // Status 128 is 0x80, the busy bit, from the active-low D7 that was set low above.
    EXPECT_EQ(exit.out, "open\nstatus 128\n");
    // The same order as on the simulated chip: inputs first, then the outputs with mask 124 (D2 to
    // D6), and the clock after them. The final close shows that the probe ended in an orderly way.
    EXPECT_EQ(device.events(),
              (std::vector<std::string>{"open i:0x0403:0x6001", "bitmode 0 1", "bitmode 124 1",
                                        "baud 312", "latency 1", "close"}));
    // Safe states while opening, then the frame and the key byte and its release.
    const auto bytes = device.bytes(DefaultMap);
    const auto sent = frame::concat({frameBytes, {16, 0}});
    // At least one state must come from opening, and the check also keeps the iterator below
    // inside the list. Counting back 132 entries, the 130 of the frame plus 16 and 0, separates
    // what was sent from the opening states.
    ASSERT_GT(bytes.size(), sent.size());
    const auto tail = bytes.end() - static_cast<std::ptrdiff_t>(sent.size());
    EXPECT_EQ(frame::Bytes(tail, bytes.end()), sent);
    EXPECT_TRUE(std::all_of(bytes.begin(), tail, [](auto b) { return b == Wiring::SafeByte; }));
}

TEST(FtdiStandIn, TheAdapterIsInUseUntilItsHolderDies) {
    TempConfig scratch;
    const FakeFtdiDir device(scratch.root() / "adapter");
    Probe holder(device, {"ftdi", "-", "16", "hold"}, true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The holder is another process, so there is nothing to wait on but its output. The ten-second
    // limit turns a probe that never opens into a failed check instead of a hang.
    while (!holder.printed("open") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(holder.printed("open"));

    // The second probe names the adapter by its serial number, yet finds the same claim that a
    // bare "ftdi" took.
    const Exit refused = runProbe(device, {"ftdi:s:0x0403:0x6001:A50285BI", "-"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Cannot open ftdi:s:0x0403:0x6001:A50285BI: the adapter is in use by another "
              "program\n");

    holder.kill();
    // The signal takes effect at some later moment, so the exit has to be collected before the
    // claim is checked. SIGKILL leaves the holder no chance to close the adapter itself; the claim
    // must go with the process.
    EXPECT_EQ(holder.wait().status, 128 + SIGKILL);
    EXPECT_FALSE(device.claimed());
    EXPECT_EQ(runProbe(device, {"ftdi", "-", "0"}).status, 0);
}

// The real loader on each type's own clock and buffer: a sound chip opens, one clocking 1.5
// times too fast is refused, whatever its buffer.
TEST(FtdiStandIn, AChipClockingTooFastIsRefusedOnEveryType) {
    for (const char type : {'R', 'H', 'X'}) {
        for (const double fastBy : {1.0, 1.5}) {
            SCOPED_TRACE(testing::Message() << type << " fast by " << fastBy);
            TempConfig scratch;
            const FakeFtdiDir device(scratch.root() / "adapter");
            device.chip(type);
            device.fastBy(fastBy);
            const Exit exit = runProbe(device, {"ftdi", "-", "16", "0"});
            if (fastBy > 1) {
                EXPECT_EQ(exit.status, 1);
                EXPECT_THAT(exit.err, HasSubstr("Cannot open ftdi: the adapter clocks its pins "
                                                "faster than asked"));
            } else {
                EXPECT_EQ(exit.status, 0) << exit.err;
            }
        }
    }
}

TEST(FtdiStandIn, AbsentDeniedAndUnplugged) {
    TempConfig scratch;
    const FakeFtdiDir device(scratch.root() / "adapter");
    device.absent(true);
    // Exit status 1 goes with an adapter that could not be opened; one lost while in use gives 3,
    // as checked further down.
    Exit exit = runProbe(device, {"ftdi", "-"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err, "Cannot open ftdi: no FTDI adapter found (is it plugged in?)\n");
    device.absent(false);

    device.denied(true);
    exit = runProbe(device, {"ftdi", "-"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_THAT(exit.err, HasSubstr("add your user to the group 'plugdev'"));
    device.denied(false);

    // Unplugged three states into a frame: those three reach the pins, then the write fails.
    ASSERT_EQ(runProbe(device, {"ftdi", "-"}).status, 0);
    // This run does nothing but open and close, so the total is the number of states one opening
    // takes.
    const long opening = device.statesWritten();
    // The count runs on over all probes in this directory. If an opening takes 10 states, the
    // limit is 23: 10 already written, 10 for the next opening, then 3 of the frame.
    device.unplugAfter(2 * opening + 3);
    const auto frameBytes = frame::forDivider(5372);
    exit = runProbe(device, {"ftdi", "-", joined(frameBytes)});
    EXPECT_EQ(exit.status, 3);
    EXPECT_EQ(exit.err, "Cannot write to ftdi: usb bulk write failed\n");
    const auto bytes = device.bytes(DefaultMap);
    EXPECT_EQ(frame::Bytes(bytes.end() - 3, bytes.end()),
              frame::Bytes(frameBytes.begin(), frameBytes.begin() + 3));
    // The limit stays reached from one process to the next, so the adapter is missing for later
    // probes too, until replug() brings it back.
    EXPECT_EQ(runProbe(device, {"ftdi", "-"}).err,
              "Cannot open ftdi: no FTDI adapter found (is it plugged in?)\n");
    device.replug();
    EXPECT_EQ(runProbe(device, {"ftdi", "-"}).status, 0);
}

}  // namespace
