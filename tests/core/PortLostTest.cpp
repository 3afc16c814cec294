// A port that goes away in use (an adapter unplugged, a GPIO chip removed) and comes back: the
// model ends the transmission, says so once, refuses what needs the port, keeps what the operator
// does, and on the port's return sends the unkeyed state and then the frequency it is on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Error.h"
#include "FrameBytes.h"
#include "TempConfig.h"
#include "Trace.h"
#include "Transceiver.h"

using KorvenUnit::Indicator;
using KorvenUnit::Outcome;
using KorvenUnit::Transceiver;

namespace {

constexpr auto rx = frame::rxDivider;
constexpr auto tx = frame::txDivider;

// The radio's lines, which outlive any one port object: what reached them, and whether the
// adapter is plugged in. A port fails (PortLost) at the write or read it meets unplugged.
struct Lines {
    std::vector<std::uint8_t> written;
    int writesLeft = -1;  // -1: plugged in for good; n: unplugged after n more writes
    int portsOpen = 0;
    int checks = 0;  // asked whether it is there
};

class LinesPort : public PortIo {
  public:
    explicit LinesPort(Lines& lines) : lines_(lines) { ++lines_.portsOpen; }
    ~LinesPort() override { --lines_.portsOpen; }
    void writeData(std::uint8_t value) override {
        if (lines_.writesLeft == 0)
            throw PortLost("Cannot write to the adapter: No such device");
        if (lines_.writesLeft > 0)
            --lines_.writesLeft;
        lines_.written.push_back(value);
    }
    std::uint8_t readStatus() override {
        if (lines_.writesLeft == 0)
            throw PortLost("Cannot read the adapter: No such device");
        return 0;
    }
    void checkPresent() override {
        ++lines_.checks;
        if (lines_.writesLeft == 0)
            throw PortLost("Cannot find the adapter: No such device");
    }
    std::string name() const override { return "lines"; }

  private:
    Lines& lines_;
};

class PortLostModel : public ::testing::Test {
  protected:
    void SetUp() override {
        config.write("[START]\nFREQTIME=145500\n");
        radio.loadSettings();
        radio.setPort(std::make_unique<LinesPort>(lines));
        radio.monitorTick();
        lines.written.clear();
    }
    // The adapter unplugged after `n` more writes; the next port access fails.
    void unplugAfter(int n) { lines.writesLeft = n; }
    void plugBackIn() {
        lines.writesLeft = -1;
        lines.written.clear();
        radio.portRestored(std::make_unique<LinesPort>(lines));
    }

    TempConfig config;
    Transceiver radio;
    Lines lines;
    int portChanges = 0;
    int listener = radio.addListener([this](unsigned c) {
        if (c & Transceiver::Port)
            ++portChanges;
    });
};

// Unplugged at any byte of a transmission's start (its frame, or the key byte itself): the call
// that met it says so (PortLost, once); the radio no longer claims to transmit, the time-out is
// stopped, the port object is let go, and the key line never went high on the wire.
TEST_F(PortLostModel, UnpluggedWhileKeyingEndsTheTransmission) {
    for (int n : {0, 1, 64, 129, 130}) {
        SCOPED_TRACE("unplugged after " + std::to_string(n) + " bytes");
        SetUp();
        portChanges = 0;
        unplugAfter(n);
        EXPECT_THROW(radio.pttPress(), PortLost);
        EXPECT_TRUE(radio.portLost());
        EXPECT_FALSE(radio.transmitting());
        EXPECT_FALSE(radio.txTimerRunning());
        EXPECT_EQ(radio.indicator(), Indicator::Receive);
        EXPECT_EQ(lines.portsOpen, 0);
        EXPECT_EQ(portChanges, 1);
        for (std::uint8_t b : lines.written) EXPECT_EQ(b & KorvenUnit::KeyLine, 0);
        // The held key keys nothing more, and its release writes nothing.
        radio.pttRelease();
        plugBackIn();
    }
}

// Keyed through a client, then unplugged: the next access (a tick's busy read) loses the port.
// From then on nothing is said again, whatever calls come; what needs the port is refused for a
// client with NoPort (RPRT -6); the operator's slider still moves the frequency, which is what
// goes out when the port is back: the unkeyed state first, then that frequency's receive frame.
TEST_F(PortLostModel, WhileLostClientsAreRefusedAndTheOperatorsTuningWaits) {
    ASSERT_EQ(radio.setTransmit(true), Outcome::Done);
    ASSERT_TRUE(radio.transmitting());
    unplugAfter(0);
    EXPECT_THROW(radio.setTransmit(false), PortLost);
    EXPECT_FALSE(radio.transmitting());

    EXPECT_NO_THROW(radio.monitorTick());
    EXPECT_NO_THROW(radio.pttPress());
    EXPECT_NO_THROW(radio.pttRelease());
    EXPECT_FALSE(radio.transmitting());
    EXPECT_EQ(radio.setTransmit(true), Outcome::NoPort);
    EXPECT_EQ(radio.tuneVfo(145000), Outcome::NoPort);
    EXPECT_EQ(radio.selectChannel(2), Outcome::NoPort);
    EXPECT_EQ(radio.selectVfo(), Outcome::NoPort);
    EXPECT_EQ(radio.setTransmit(false), Outcome::Done);
    EXPECT_THROW(radio.readBusy(), PortLost);
    EXPECT_EQ(radio.rxFreq(), 145500);
    radio.sliderMoved(145750 / 25);
    EXPECT_EQ(radio.rxFreq(), 145750);
    EXPECT_EQ(portChanges, 1);

    plugBackIn();
    EXPECT_FALSE(radio.portLost());
    EXPECT_EQ(portChanges, 2);
    EXPECT_EQ(wire(lines.written), (std::vector<int>{0, rx(145750)}));
    // Back to normal: a client keys again.
    lines.written.clear();
    EXPECT_EQ(radio.setTransmit(true), Outcome::Done);
    EXPECT_EQ(wire(lines.written), (std::vector<int>{tx(145750), KorvenUnit::KeyLine}));
}

// A client's request that meets the unplug on its way (at any byte of its frames) is answered
// NoPort, RPRT -6, and so is not done: the selection, the slider and the frequency stay what they
// were, and the port's return tunes that, what the client was told.
TEST_F(PortLostModel, ARequestThatLosesThePortOnItsWayIsLeftUndone) {
    const struct {
        const char* what;
        int bytes;  // what the request writes when nothing fails
        std::function<Outcome(Transceiver&)> request;
    } rows[] = {
        // Channel 8 as the slider narrows to the channels, then channel 3.
        {"E 3", 260, [](Transceiver& r) { return r.selectChannel(3); }},
        {"F 145600000", 130, [](Transceiver& r) { return r.tuneVfo(145600); }},
        {"T 1", 131, [](Transceiver& r) { return r.setTransmit(true); }},
    };
    for (const auto& row : rows) {
        for (int n : {0, row.bytes / 2, row.bytes - 1}) {
            SCOPED_TRACE(std::string(row.what) + ", unplugged after " + std::to_string(n));
            SetUp();
            unplugAfter(n);
            EXPECT_EQ(row.request(radio), Outcome::NoPort);
            EXPECT_TRUE(radio.portLost());
            EXPECT_TRUE(radio.vfoSelected());
            EXPECT_EQ(radio.rxFreq(), 145500);
            EXPECT_EQ(radio.sliderPosition(), 145500 / 25);
            EXPECT_EQ(radio.display(), "145500");
            EXPECT_FALSE(radio.transmitting());
            plugBackIn();
            EXPECT_EQ(wire(lines.written), (std::vector<int>{0, rx(145500)}));
        }
    }
}

// Keyed, and nothing written for a while: asked whether it is still there, a port that is leaves
// the transmission as it is; one unplugged is lost as a write loses it: the transmission ends,
// said once, nothing is written, and back it gets the unkeyed state, then the receive frame.
TEST_F(PortLostModel, AskedWhileKeyedAPortGoneEndsTheTransmission) {
    ASSERT_EQ(radio.setTransmit(true), Outcome::Done);
    lines.written.clear();
    EXPECT_NO_THROW(radio.checkPort());
    EXPECT_EQ(lines.checks, 1);
    EXPECT_TRUE(radio.transmitting());
    EXPECT_TRUE(lines.written.empty());
    EXPECT_EQ(portChanges, 0);

    unplugAfter(0);
    EXPECT_THROW(radio.checkPort(), PortLost);
    EXPECT_TRUE(radio.portLost());
    EXPECT_EQ(radio.portProblem(), "Cannot find the adapter: No such device");
    EXPECT_FALSE(radio.transmitting());
    EXPECT_FALSE(radio.txTimerRunning());
    EXPECT_EQ(radio.indicator(), Indicator::Receive);
    EXPECT_EQ(lines.portsOpen, 0);
    EXPECT_TRUE(lines.written.empty());
    // Lost already: nothing more to ask, or to say.
    EXPECT_NO_THROW(radio.checkPort());
    EXPECT_EQ(lines.checks, 2);
    EXPECT_EQ(portChanges, 1);

    plugBackIn();
    EXPECT_EQ(wire(lines.written), (std::vector<int>{0, rx(145500)}));
}

// Plugged back in but failing again at once: still lost, said by the call that tried, and the
// next try (the port reopened again) brings it back.
TEST_F(PortLostModel, APortThatFailsAgainAtOnceStaysLost) {
    unplugAfter(0);
    EXPECT_THROW(radio.monitorTick(), PortLost);
    ASSERT_TRUE(radio.portLost());
    EXPECT_THROW(radio.portRestored(std::make_unique<LinesPort>(lines)), PortLost);
    EXPECT_TRUE(radio.portLost());
    plugBackIn();
    EXPECT_FALSE(radio.portLost());
    EXPECT_EQ(wire(lines.written), (std::vector<int>{0, rx(145500)}));
}

// No port could be opened at the start. Either way nothing claims a transmission: PUSH TO TALK
// keys nothing and stays on RX-, a client's T 1 gets NoPort, and `t` says 0. A port that may yet
// come (a USB adapter, a GPIO chip) counts as lost until it does: every client request that would
// reach the radio is refused and nothing is written; when it comes the unkeyed state goes out
// first, then the frame of where the radio is, and it keys again. A parallel port stays on the
// disconnected port, tuning as before.
TEST(PortUnavailable, NothingKeysAndAPortThatMayComeIsAwaitedAsALostOne) {
    for (const bool awaited : {true, false}) {
        SCOPED_TRACE(awaited ? "awaited" : "not awaited");
        TempConfig config;
        config.write("[START]\nFREQTIME=145500\n");
        Transceiver radio;
        radio.loadSettings();
        Lines lines;  // the disconnected port, recorded
        radio.setPort(std::make_unique<LinesPort>(lines));
        int portChanges = 0;
        radio.addListener([&](unsigned c) { portChanges += (c & Transceiver::Port) ? 1 : 0; });
        radio.portUnavailable("Cannot open ftdi: no FTDI adapter found (is it plugged in?)",
                              awaited);
        EXPECT_EQ(radio.portLost(), awaited);
        EXPECT_EQ(portChanges, awaited ? 1 : 0);
        radio.monitorTick();
        EXPECT_EQ(radio.indicator(), Indicator::Receive);

        radio.pttPress();
        EXPECT_FALSE(radio.transmitting());
        EXPECT_EQ(radio.indicator(), Indicator::Receive);
        EXPECT_FALSE(radio.txTimerRunning());
        radio.pttRelease();
        EXPECT_EQ(radio.setTransmit(true), Outcome::NoPort);
        EXPECT_FALSE(radio.transmitting());
        const Outcome tuning = awaited ? Outcome::NoPort : Outcome::Done;
        EXPECT_EQ(radio.tuneVfo(145100), tuning);
        EXPECT_EQ(radio.selectChannel(2), tuning);
        EXPECT_EQ(radio.selectVfo(), tuning);
        for (const std::uint8_t b : lines.written) EXPECT_EQ(b & KorvenUnit::KeyLine, 0);
        if (!awaited) {
            // Tuned on the disconnected port as before: back on the VFO at 145100 kHz.
            EXPECT_EQ(wire(lines.written).back(), rx(145100));
            continue;
        }
        EXPECT_TRUE(lines.written.empty());
        EXPECT_EQ(lines.portsOpen, 0);

        radio.portRestored(std::make_unique<LinesPort>(lines));
        EXPECT_FALSE(radio.portLost());
        EXPECT_EQ(wire(lines.written), (std::vector<int>{0, rx(145500)}));
        lines.written.clear();
        EXPECT_EQ(radio.setTransmit(true), Outcome::Done);
        EXPECT_EQ(wire(lines.written), (std::vector<int>{tx(145500), KorvenUnit::KeyLine}));
    }
}

}  // namespace
