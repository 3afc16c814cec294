// Wiring maps: which pin carries each of the radio's lines on an FTDI adapter or a GPIO chip, as
// the operator writes it, and the pin levels each data register byte becomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TempConfig.h"
#include "Wiring.h"

namespace {

using Wiring::Board;
using Wiring::Role;

// The safe defaults at rest and keyed: CE and CL low, the active-low key high until keyed, and
// the busy pin read low as busy.
TEST(Wiring, TheDefaultsKeyOnlyByPullingTheKeyPinLow) {
    const Wiring::Map ftdi = Wiring::defaults(Board::Ftdi);
    EXPECT_EQ(ftdi.outputMask(), 0b0111'1100u);                      // D2..D6
    EXPECT_EQ(ftdi.outputLevels(Wiring::SafeByte), 0b0000'1000u);    // only D3, the key, high
    EXPECT_EQ(ftdi.outputLevels(16), 0u);                            // keyed: D3 low
    EXPECT_EQ(ftdi.outputLevels(1 | 2 | 4 | 8), 0b0111'0100u | 8u);  // CE, CL, DATA, toggle
    EXPECT_EQ(ftdi.status(false), 0x80);
    EXPECT_EQ(ftdi.status(true), 0x00);

    const Wiring::Map gpio = Wiring::defaults(Board::Gpio);
    EXPECT_EQ(gpio.outputLevels(Wiring::SafeByte), 1u << 6);
    EXPECT_EQ(gpio.outputLevels(1 | 16), 1u << 17);
    EXPECT_EQ(gpio.holdMicroseconds(), 5);
    // The text form reads back as the same map.
    EXPECT_EQ(Wiring::parse(gpio.text(), Board::Gpio).text(), gpio.text());
    EXPECT_EQ(ftdi.text(), "ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low,hold=50");
}

TEST(Wiring, AMapFromTheCommandLineOrAFile) {
    const Wiring::Map map =
        Wiring::parse("key=GPIO24, busy=25:LOW,ce=17,cl=27,data=22,toggle=23,hold=20", Board::Gpio);
    EXPECT_EQ(map.pin(Role::Key).number, 24);
    EXPECT_FALSE(map.pin(Role::Key).activeLow);
    EXPECT_TRUE(map.pin(Role::Busy).activeLow);
    EXPECT_EQ(map.holdMicroseconds(), 20);
    EXPECT_EQ(map.outputLevels(16), 1u << 24);

    TempConfig config;
    const auto file = config.dir().parent_path() / "wiring";
    std::ofstream(file) << "# the opto board\nce=D0 cl=D1\ndata=d2   # inverted on the radio\n"
                           "toggle=D3\nkey=D4:low\nbusy=D7:low\n";
    const Wiring::Map fromFile = Wiring::parse("@" + file.string(), Board::Ftdi);
    EXPECT_EQ(fromFile.text(), "ce=D0,cl=D1,data=D2,toggle=D3,key=D4:low,busy=D7:low,hold=50");
}

// Every fault says what is wrong and where: a usage error, which the program turns into exit 2.
TEST(Wiring, AMapThatCannotBeUsedSaysWhy) {
    const std::string all = "ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low";
    const struct {
        std::string map;
        Board board;
        const char* says;
    } rows[] = {
        {"ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low", Board::Ftdi, "no pin for busy"},
        {all + ",ce=D1", Board::Ftdi, "ce is given twice"},
        {"ce=D5,cl=D6,data=D2,toggle=D4,key=D5:low,busy=D7", Board::Ftdi,
         "pin D5 is given to both ce and key"},
        {"ce=D8,cl=D6,data=D2,toggle=D4,key=D3,busy=D7", Board::Ftdi,
         "ce=D8 is not a pin (D0 to D7)"},
        {"ce=GPIO17", Board::Ftdi, "ce=GPIO17 is not a pin"},
        {"ptt=D3", Board::Ftdi, "unknown role 'ptt'"},
        {"ce", Board::Ftdi, "'ce' is not role=pin"},
        {all + ",hold=4", Board::Ftdi, "hold=4 is not 5 to 10000 microseconds"},
        {all + ",hold=fast", Board::Ftdi, "hold=fast is not 5 to 10000"},
        {"ce=D5:inverted", Board::Ftdi, "the level after ':' is low or high"},
        {"ce=1024", Board::Gpio, "ce=1024 is not a pin"},
        {"@/nonexistent/wiring", Board::Gpio, "Cannot read the wiring file /nonexistent/wiring"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.map);
        try {
            Wiring::parse(row.map, row.board);
            ADD_FAILURE() << "accepted";
        } catch (const Wiring::WiringError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(row.says));
        }
    }
    // A line the chip lacks is known once the chip is open.
    try {
        Wiring::parse("ce=17,cl=27,data=22,toggle=23,key=40:low,busy=5:low", Board::Gpio)
            .checkPinCount(28, "gpiochip0");
        ADD_FAILURE() << "accepted";
    } catch (const Wiring::WiringError& e) {
        EXPECT_STREQ(e.what(), "Wiring: key=40 is not a line of gpiochip0, which has 28 (0 to 27)");
    }
}

}  // namespace
