// The synthesizer frame, the key line and the busy input, checked on the bytes that reach the
// port and through the LM7001 model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "FileSizeLimit.h"
#include "FrameBytes.h"
#include "Transceiver.h"
#include "TempConfig.h"
#include "TestPort.h"


namespace {

class PortLines : public ::testing::Test {
  protected:
    void SetUp() override { station = {}; }
    KorvenUnit::Transceiver radio;
    KorvenUnit::StationState& station = radio.state();
    PortCapture port{radio};
    RadioRecorder window{radio};
};

TEST_F(PortLines, Receive145000IsTheWorkedFrameByteForByte) {
    station.displayText = "145000";
    radio.tuneSynth(145000);
    // N = 5372: bits 0,0,1,1,1,1,1,1,0,0,1,0,1,0 then the control bits 1,1,1,1,1,1,1,0,1,0.
    EXPECT_EQ(port.log.written, frame::ofBits({0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0,  //
                                               1, 1, 1, 1, 1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(port.log.written.size(), 130u);
    EXPECT_EQ(station.portByte, 0);
    EXPECT_EQ(window.display, std::vector<std::string>{"145000"});
    EXPECT_EQ(window.monitor, (std::vector<bool>{false, true}));
}

TEST_F(PortLines, Transmit145000IsDivider5800ByteForByte) {
    station.txActive = true;
    radio.tuneSynth(145000);
    // N = 5800 = 0b1011010101000, sent bit 0 first.
    EXPECT_EQ(port.log.written, frame::ofBits({0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0,  //
                                               1, 1, 1, 1, 1, 1, 1, 0, 1, 0}));
}

TEST_F(PortLines, RangeEdgesAndOffGridFrequencies) {
    const struct {
        std::int32_t freq;
        bool tx;
        int divider;  // -1: refused, nothing written
    } rows[] = {
        {136000, false, 5012}, {174000, false, 6532},  {136000, true, 5440},  {174000, true, 6960},
        {145010, false, 5372}, {145024, false, 5372},  {145025, false, 5373}, {145024, true, 5800},
        {135999, false, -1},   {174001, false, -1},    {135999, true, -1},    {0, false, -1},
        {-145000, true, -1},   {INT32_MAX, false, -1}, {146700, false, 5440},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.freq << (row.tx ? " tx" : " rx"));
        port.clear();
        window.display.clear();
        window.monitor.clear();
        station.txActive = row.tx;
        station.displayText = "shown";
        radio.tuneSynth(row.freq);
        if (row.divider < 0) {
            EXPECT_TRUE(port.log.written.empty());
            EXPECT_EQ(window.display, std::vector<std::string>{"-ERROR- "});
        } else {
            const auto frames = port.frames();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_TRUE(frames[0].ok()) << testing::PrintToString(frames[0].faults);
            EXPECT_EQ(frames[0].divider(), row.divider);
            EXPECT_EQ(window.display, std::vector<std::string>{"shown"});
        }
        // The monitor stops for the frame and runs again afterwards, refused or not.
        EXPECT_EQ(window.monitor, (std::vector<bool>{false, true}));
    }
}

TEST_F(PortLines, SetPttWritesTheWholeByte) {
    radio.setPtt(true);
    EXPECT_EQ(station.portByte, 16);
    radio.setPtt(false);
    EXPECT_EQ(station.portByte, 0);
    EXPECT_EQ(port.log.written, (std::vector<std::uint8_t>{16, 0}));

    // A frame after a key-up leaves the line low: the frame's own first byte drops it.
    radio.setPtt(true);
    radio.tuneSynth(145000);
    Lm7001 chip;
    for (std::uint8_t b : port.log.written) chip.write(b);
    EXPECT_FALSE(chip.keyed());
    EXPECT_TRUE(chip.frames().back().ok());
}

TEST_F(PortLines, BusyWhenStatusBit7IsSet) {
    const struct {
        std::uint8_t status;
        bool busy;
    } rows[] = {{0x00, false}, {0x7F, false}, {0x80, true}, {0xFF, true}, {0x78, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.status));
        port.log.status = row.status;
        EXPECT_EQ(radio.readBusy(), row.busy);
    }
    EXPECT_TRUE(port.log.written.empty());
}

TEST(PortLinesAlone, WithoutAnyListenerAFrameStillGoesOut) {
    KorvenUnit::Transceiver radio;
    PortCapture port(radio);
    radio.tuneSynth(145000);
    EXPECT_EQ(port.dividers(), std::vector<int>{5372});
}

// The exit path runs outside every handler: nothing there may throw. A disk that fills up while
// the transmitter is keyed must not keep the byte 0 from the port.
TEST_F(PortLines, ReleaseAtExitUnkeysFirstAndReportsATraceThatCannotBeWritten) {
    TempConfig dir;
    const auto tracePath = dir.dir().parent_path() / "trace";
    RecordingPort::Log log;
    radio.setPort(tracedPort(std::make_unique<RecordingPort>(log), tracePath.string()));
    radio.setPtt(true);
    const auto size = std::filesystem::file_size(tracePath);

    std::string problem;
    {
        const FileSizeLimit full(size);
        EXPECT_NO_THROW(problem = radio.releaseKeyAtExit());
    }
    EXPECT_EQ(log.written, (std::vector<std::uint8_t>{16, 0}));
    EXPECT_EQ(station.portByte, 0);
    EXPECT_NE(problem.find("Cannot write trace file " + tracePath.string()), std::string::npos)
        << problem;

    // Unkeyed already: nothing more goes out, and nothing is said.
    EXPECT_EQ(radio.releaseKeyAtExit(), "");
    EXPECT_EQ(log.written.size(), 2u);
}

}  // namespace
