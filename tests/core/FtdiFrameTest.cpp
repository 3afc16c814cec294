// The radio's frames and key line on the pins of a fake FTDI chip: the model tunes and keys
// through the USB adapter backend, and what the pins did, mapped back through the wiring and
// decoded by the LM7001 model, must be the frame of the oracle byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Error.h"
#include "FakeFtdi.h"
#include "FrameBytes.h"
#include "FtdiPort.h"
#include "Lm7001.h"
#include "Transceiver.h"
#include "Wiring.h"

namespace {

using fakeftdi::Chip;

// The radio with an FTDI port on a fake chip.
struct Station {
    explicit Station(const Wiring::Map& wiring) : map(wiring) {
        radio.setPort(openFtdiPort("ftdi", "", map, std::make_unique<fakeftdi::Bus>(chip),
                                   std::make_unique<fakeftdi::Clock>(chip)));
        radio.state() = {};
        opened = chip->latch.size();
        openWrites = chip->writes.size();
    }
    // The data register bytes the pins showed since the port was opened, a byte per state
    // group of `repeat` (more than one chip state per byte for long holds).
    std::vector<std::uint8_t> bytes() const {
        const auto repeat =
            static_cast<std::size_t>(ftdiRate(chip->type, map.holdMicroseconds()).repeat);
        std::vector<std::uint8_t> result;
        const auto states = fakeftdi::dataRegisterBytes(map, chip->levelsSince(opened));
        EXPECT_EQ(states.size() % repeat, 0u) << "a byte cut short";
        for (std::size_t i = 0; i < states.size(); i += repeat) {
            for (std::size_t r = i + 1; r < std::min(states.size(), i + repeat); ++r)
                EXPECT_EQ(states[r], states[i]) << r;
            EXPECT_GE(states[i], 0) << "levels no data register byte gives, state " << i;
            result.push_back(static_cast<std::uint8_t>(states[i]));
        }
        return result;
    }

    Wiring::Map map;
    std::shared_ptr<Chip> chip = std::make_shared<Chip>();
    KorvenUnit::Transceiver radio;
    std::size_t opened = 0;
    std::size_t openWrites = 0;
};

Wiring::Map withHold(const std::string& wiring, int hold) {
    return Wiring::parse(wiring + ",hold=" + std::to_string(hold), Wiring::Board::Ftdi);
}

TEST(FtdiFrame, ATunedFrameIsTheOracleFrameOnThePins) {
    const std::string usual = "ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low";
    const std::string asOnDb25 = "ce=D0,cl=D1,data=D2:low,toggle=D3,key=D4,busy=D7:low";
    const struct {
        std::string wiring;
        int hold;
    } rows[] = {{usual, 50}, {asOnDb25, 50}, {usual, 5}, {usual, 700}, {asOnDb25, 10000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.wiring << " hold " << row.hold);
        Station station(withHold(row.wiring, row.hold));
        station.radio.tuneSynth(145000);

        const auto bytes = station.bytes();
        EXPECT_EQ(bytes, frame::forDivider(5372));
        const auto frames = decodeLm7001(bytes);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(frames[0].ok()) << testing::PrintToString(frames[0].faults);
        EXPECT_EQ(frames[0].divider(), 5372);
        // No state shorter than the hold: each byte's first state to the next byte's.
        const auto& latch = station.chip->latch;
        const auto repeat = static_cast<std::size_t>(ftdiRate(FtdiChip::R, row.hold).repeat);
        for (std::size_t i = station.opened + repeat; i < latch.size(); i += repeat) {
            ASSERT_GE(latch[i].start - latch[i - repeat].start, std::chrono::microseconds(row.hold))
                << i;
        }
        if (repeat == 1) {
            EXPECT_EQ(station.chip->writes.size() - station.openWrites, 1u) << "one USB write";
        }
    }
}

TEST(FtdiFrame, TheKeyPinMovesOnlyForAPttByte) {
    for (const char* wiring : {"ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low",
                               "ce=D5,cl=D6,data=D2,toggle=D4,key=D3,busy=D7:low"}) {
        SCOPED_TRACE(wiring);
        Station station(Wiring::parse(wiring, Wiring::Board::Ftdi));
        auto& radio = station.radio;
        radio.tuneSynth(145000);  // receive
        radio.state().txActive = true;
        radio.tuneSynth(145000);  // transmit divider, then the key
        radio.setPtt(true);
        radio.setPtt(false);
        radio.state().txActive = false;
        radio.tuneSynth(145000);

        EXPECT_EQ(station.bytes(), frame::concat({frame::forDivider(5372),
                                                  frame::forDivider(5800),
                                                  {16},
                                                  {0},
                                                  frame::forDivider(5372)}));
        std::vector<int> dividers;
        for (const auto& f : decodeLm7001(station.bytes()))
            dividers.push_back(f.ok() ? f.divider() : -1);
        EXPECT_EQ(dividers, (std::vector<int>{5372, 5800, 5372}));

        // On the pins: keyed in the one state written for the key, and nowhere else.
        const Wiring::Pin key = station.map.pin(Wiring::Role::Key);
        std::vector<std::size_t> keyed;
        for (std::size_t i = station.opened; i < station.chip->latch.size(); ++i) {
            const bool high = ((station.chip->latch[i].levels >> key.number) & 1) != 0;
            if (high != key.activeLow)
                keyed.push_back(i - station.opened);
        }
        EXPECT_EQ(keyed, std::vector<std::size_t>{260});
        // A USB write per frame and per key byte.
        std::vector<std::size_t> writes;
        for (std::size_t w = station.openWrites; w < station.chip->writes.size(); ++w)
            writes.push_back(station.chip->writes[w].count);
        EXPECT_EQ(writes, (std::vector<std::size_t>{130, 130, 1, 1, 130}));
    }
}

TEST(FtdiFrame, UnpluggedWhileKeyedEndsTheTransmission) {
    Station station(Wiring::defaults(Wiring::Board::Ftdi));
    auto& radio = station.radio;
    radio.state().txActive = true;
    radio.tuneSynth(145000);
    radio.setPtt(true);
    station.chip->unplugAfter = static_cast<long>(station.chip->latch.size());

    EXPECT_THROW(radio.readBusy(), PortLost);
    EXPECT_TRUE(radio.portLost());
    EXPECT_EQ(radio.portProblem(), "Cannot read the pins of ftdi: read pins failed");
    EXPECT_FALSE(radio.transmitting());
    // The model let go of the port, so that it can be opened again.
    EXPECT_FALSE(station.chip->open);
}

}  // namespace
