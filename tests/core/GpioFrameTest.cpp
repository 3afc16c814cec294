// The transceiver on the GPIO port: what its frames and its key byte put on a GPIO chip's lines,
// read back through the wiring and decoded as the LM7001 reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeGpio.h"
#include "FrameBytes.h"
#include "GpioPort.h"
#include "Lm7001.h"
#include "Transceiver.h"
#include "Wiring.h"

namespace {

TEST(GpioFrame, FramesAndTheKeyReachTheLinesAsTheSynthesizerReadsThem) {
    const struct {
        std::string wiring;
        int keyed;  // the key line's physical level while keyed
    } rows[] = {
        {"ce=17,cl=27,data=22,toggle=23,key=6:low,busy=5:low,hold=5", 0},
        {"ce=4:low,cl=12:low,data=13:low,toggle=16:low,key=19,busy=26:high,hold=5", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wiring);
        const Wiring::Map map = Wiring::parse(row.wiring, Wiring::Board::Gpio);
        FakeClock clock;
        FakeGpio gpio(clock);
        KorvenUnit::Transceiver radio;
        radio.setPort(openGpioPort("gpio", "", map, gpio, clock));

        radio.tuneSynth(145000);
        radio.state().txActive = true;
        radio.tuneSynth(145000);
        radio.setPtt(true);
        radio.setPtt(false);

        const std::vector<std::uint8_t> onTheLines = gpio.bytes(map);
        EXPECT_EQ(onTheLines,
                  frame::concat({frame::forDivider(5372), frame::forDivider(5800), {16}, {0}}));
        const std::vector<Lm7001Frame> frames = decodeLm7001(onTheLines);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_TRUE(frames[0].ok()) << testing::PrintToString(frames[0].faults);
        EXPECT_TRUE(frames[1].ok()) << testing::PrintToString(frames[1].faults);
        EXPECT_EQ(frames[0].divider(), 5372);
        EXPECT_EQ(frames[1].divider(), 5800);

        // The key line at its keyed level in the PTT byte's setting and in no other.
        const std::size_t key = 4;  // request order: ce, cl, data, toggle, key
        EXPECT_EQ(gpio.defaults[key], 1 - row.keyed);
        for (std::size_t i = 0; i < gpio.sets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(gpio.sets[i].levels[key] == row.keyed, i == 2 * 130);
        }
        radio.setPort(nullptr);
        EXPECT_EQ(gpio.openChips, 0);
    }
}

}  // namespace
