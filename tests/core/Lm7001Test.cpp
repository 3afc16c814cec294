// The LM7001 model: good frames decode to their divider, every way of getting a frame wrong is
// noticed, the key line is followed, and the virtual radio says what the radio now does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "Lm7001.h"

namespace {

using frame::Bytes;
using frame::concat;
using frame::ControlBitsSent;
using frame::GroupOne;
using frame::groups;
using frame::GroupZero;
using frame::Postamble;
using frame::Preamble;
using frame::wordBits;
using ::testing::HasSubstr;

// Offset of the first byte of bit `bit`'s group inside a frame.
std::size_t groupStart(int bit) {
    // Each bit takes five bytes on the port, so bit 3 fills offsets 15 to 19 past the preamble and
    // groupStart(4) is one past its end. groupStart(24) lies just after the last bit, where the
    // postamble begins.
    return Preamble.size() + 5 * static_cast<std::size_t>(bit);
}

TEST(Lm7001Decode, GoodFramesLoadTheirDivider) {
    // 5012 and 6532 are the receive dividers for 136000 and 174000 kHz, (f - 10700) / 25, and 6960
    // is transmit on 174000, f / 25. 0 and 16383 are the limits of the 14-bit divider field.
    for (const int divider : {5012, 5372, 5800, 6532, 6960, 0, 16383}) {
        SCOPED_TRACE(divider);
        Lm7001 chip;
        const Bytes bytes = frame::forDivider(divider);
        std::vector<Lm7001::Event> events;
        for (const auto byte : bytes) {
            events.push_back(chip.write(byte));
        }
        // Latched where CE falls, in the postamble, and nowhere else.
        EXPECT_EQ(std::count(events.begin(), events.end(), Lm7001::Event::FrameLatched), 1);
        // CE falls in the last byte but one: in a frame of 130 bytes that is index 128.
        EXPECT_EQ(events[bytes.size() - 2], Lm7001::Event::FrameLatched);
        ASSERT_EQ(chip.frames().size(), 1u);
        const Lm7001Frame& frame = chip.frames().front();
        EXPECT_THAT(frame.faults, ::testing::IsEmpty());
        EXPECT_EQ(frame.bitCount, 24);
        // The divider fills bits 0 to 13 and the control bits sit above it. 0x17F sent lowest bit
        // first is 1,1,1,1,1,1,1,0,1 and then 0 for bit 23.
        EXPECT_EQ(frame.word, static_cast<std::uint32_t>(divider) + (0x17Fu << 14));
        EXPECT_EQ(chip.loadedDivider(), divider);
        EXPECT_TRUE(chip.strayFaults().empty());
        EXPECT_FALSE(chip.keyed());
    }
}

TEST(Lm7001Decode, BackToBackFramesEachLatch) {
    const auto frames = decodeLm7001(concat({frame::forDivider(5372), frame::forDivider(5800)}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].divider(), 5372);
    EXPECT_EQ(frames[1].divider(), 5800);
    EXPECT_TRUE(frames[0].ok() && frames[1].ok());
}

// One damaged byte sequence and the message it must cause. `fault` is matched as a substring, so a
// row may leave out the part of the message that varies.
struct CorruptFrame {
    const char* what;
    Bytes bytes;
    const char* fault;
    bool stray = false;  // noticed outside the frame, which itself is good
};

// Each row starts from the good frame for 5372 and breaks one thing, so the fault it names comes
// from that change.
std::vector<CorruptFrame> corruptFrames() {
    std::vector<CorruptFrame> rows;

    // The reversed word still has 24 bits, so its length gives nothing away. The ten bits that
    // land in the control field are 0,0,1,1,1,1,1,1,0,0, which is not the fixed pattern.
    auto msbFirst = wordBits(5372);
    std::reverse(msbFirst.begin(), msbFirst.end());
    rows.push_back({"bit order reversed", frame::ofBits(msbFirst), "control bits 0x"});

    Bytes dropped = frame::forDivider(5372);
    dropped.erase(dropped.begin() + groupStart(3), dropped.begin() + groupStart(4));
    rows.push_back({"one group dropped", dropped, "word of 23 bits, expected 24"});

    // Bit 5 of 5372 is a one, sent as 1, 9, 3, 11, 1 with DATA low. Taking the clock bit (2) out
    // of the two middle bytes leaves the group's length and toggling alone but clocks nothing in.
    Bytes noClock = frame::forDivider(5372);
    noClock[groupStart(5) + 2] = 1;  // 1, 9, 1, 9, 1: the clock never rises
    noClock[groupStart(5) + 3] = 9;
    rows.push_back({"clock pulse missing in a group", noClock, "word of 23 bits, expected 24"});

    Bytes extra = frame::forDivider(5372);
    extra.insert(extra.begin() + groupStart(24), GroupOne.begin(), GroupOne.end());
    rows.push_back({"extra group", extra, "word of 25 bits, expected 24"});

    auto bits23 = wordBits(5372);
    bits23.pop_back();
    rows.push_back({"23-bit word", frame::ofBits(bits23), "word of 23 bits, expected 24"});

    auto bits25 = wordBits(5372);
    bits25.push_back(0);
    rows.push_back({"25-bit word", frame::ofBits(bits25), "word of 25 bits, expected 24"});

    Bytes keyed = frame::forDivider(5372);
    keyed[groupStart(10) + 1] |= Lm7001::KEY;
    rows.push_back({"key bit set inside the frame", keyed, "key line high during frame"});

    // This relies on bit 2 of 5372 being a one, whose group holds DATA low. In a zero's group DATA
    // is already high and the OR would change nothing.
    Bytes dataMoves = frame::forDivider(5372);
    dataMoves[groupStart(2) + 3] |= Lm7001::DATA;  // 1, 9, 3, 15, 1
    rows.push_back({"data changing while clock high", dataMoves, "data changed while clock high"});

    // The cut drops the fifth byte of the last group, the one that would lower the clock. 14 is 15
    // without the CE bit, so CE falls while CL stays up.
    Bytes ceFallsUnderClock = frame::forDivider(5372);
    ceFallsUnderClock.resize(groupStart(23) + 4);  // ... 7, 15 of the last group
    ceFallsUnderClock.push_back(14);               // CE low, clock still high
    ceFallsUnderClock.push_back(0);
    rows.push_back({"CE falling while clock high", ceFallsUnderClock, "CE fell while clock high"});

    // The chip still lists a frame that was begun but never latched, so this row also yields one
    // frame.
    Bytes unfinished = frame::forDivider(5372);
    unfinished.resize(unfinished.size() - 2);  // the postamble stops before CE falls
    rows.push_back({"CE left high", unfinished, "frame not latched"});

    // The lone 2 raises CL before the frame raises CE. That belongs to no frame, so the fault is
    // kept with the chip and the frame after it decodes cleanly.
    rows.push_back({"clock pulse while CE low", concat({{0, 2, 0}, frame::forDivider(5372)}),
                    "clock pulse while CE low", true});
    return rows;
}

TEST(Lm7001Decode, EveryFaultIsNoticed) {
    for (const auto& row : corruptFrames()) {
        SCOPED_TRACE(row.what);
        Lm7001 chip;
        for (const auto byte : row.bytes) {
            chip.write(byte);
        }
        // This must stop the test on failure, because front() on an empty vector is undefined.
        ASSERT_EQ(chip.frames().size(), 1u);
        const Lm7001Frame& frame = chip.frames().front();
        if (row.stray) {
            EXPECT_TRUE(frame.ok());
            EXPECT_THAT(chip.strayFaults(), ::testing::Contains(HasSubstr(row.fault)));
        } else {
            EXPECT_FALSE(frame.ok());
            EXPECT_THAT(frame.faults, ::testing::Contains(HasSubstr(row.fault)));
            // The chip is fresh for each row, so -1 shows that a faulty frame loaded nothing at
            // all.
            EXPECT_EQ(chip.loadedDivider(), -1);
        }
    }
}

// An event marks a change of the line, not its level, so a second 16 in a row gives None. Bytes
// that leave CE low must not start a frame.
TEST(Lm7001Key, KeyLineEvents) {
    using E = Lm7001::Event;
    struct Row {
        const char* what;
        Bytes bytes;
        std::vector<E> events;
        bool keyedAfter;
    };
    const std::vector<Row> rows{
        {"key on", {16}, {E::KeyChanged}, true},
        {"key on, off", {16, 0}, {E::KeyChanged, E::KeyChanged}, false},
        {"key written twice", {16, 16}, {E::KeyChanged, E::None}, true},
        {"unkeyed stays unkeyed", {0, 0}, {E::None, E::None}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Lm7001 chip;
        std::vector<E> events;
        for (const auto byte : row.bytes) {
            events.push_back(chip.write(byte));
        }
        EXPECT_EQ(events, row.events);
        EXPECT_EQ(chip.keyed(), row.keyedAfter);
        EXPECT_TRUE(chip.frames().empty());
    }
}

TEST(Lm7001Radio, SaysWhatTheRadioDoes) {
    // Without the group of bit 0 the word has 23 bits and is rejected. The key-up that follows
    // therefore transmits on the older divider: 5372 * 25 = 134300 kHz.
    Bytes bad = frame::forDivider(5800);
    bad.erase(bad.begin() + groupStart(0), bad.begin() + groupStart(1));
    struct Row {
        const char* what;
        Bytes bytes;
        std::string output;
    };
    // The same divider reads differently by direction: 5800 is 5800 * 25 = 145000 kHz on transmit,
    // but 145000 + 10700 = 155700 kHz on receive once the key is released.
    const std::vector<Row> rows{
        {"receive frame", frame::forDivider(5372), "N=5372 receive 145000 kHz\n"},
        {"key before any divider",
         {16, 0},
         "PTT on (no divider loaded)\nPTT off (no divider loaded)\n"},
        // Loaded for the transmission that the key starts right after it: said as that.
        {"transmit divider, key on and off", concat({frame::forDivider(5800), {16, 0}}),
         "N=5800 transmit 145000 kHz once keyed\nPTT on transmit 145000 kHz\n"
         "PTT off receive 155700 kHz\n"},
        {"receive divider, then the key byte 0", concat({frame::forDivider(5372), {0}}),
         "N=5372 receive 145000 kHz\n"},
        {"bad frame keeps the loaded divider", concat({frame::forDivider(5372), bad, {16}}),
         "N=5372 receive 145000 kHz\nframe error: word of 23 bits, expected 24\n"
         "PTT on transmit 134300 kHz\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::ostringstream out;
        VirtualRadio radio(out);
        for (const auto byte : row.bytes) {
            radio.write(byte);
        }
        // What a frame is reported as depends on the byte after it, so a sequence that ends in a
        // frame needs this call before the output is compared.
        radio.settle();
        EXPECT_EQ(out.str(), row.output);
    }
}

}  // namespace

namespace {

// A day of scanning is over 400,000 frames: the virtual radio keeps none of them, only what the
// next byte is judged against, and still says a stray fault once.
TEST(VirtualRadio, KeepsNoHistoryHoweverLongItRuns) {
    std::ostringstream out;
    VirtualRadio radio(out);
    const Bytes good = frame::forDivider(5372);
    for (int i = 0; i < 2000; ++i) {
        for (const auto byte : good) radio.write(byte);
    }
    radio.write(Lm7001::CL);  // a clock pulse while CE is low
    radio.write(0);
    // One frame may remain, since the latest can still be held. The loaded divider has to outlive
    // the discarded frames, which is checked below.
    EXPECT_LE(radio.chip().frames().size(), 1u);
    EXPECT_TRUE(radio.chip().strayFaults().empty());
    EXPECT_EQ(radio.chip().loadedDivider(), 5372);
    const std::string said = out.str();
    const std::string stray = "line error: clock pulse while CE low\n";
    EXPECT_TRUE(said.ends_with("N=5372 receive 145000 kHz\n" + stray));
    // The first match being the one at the very end proves that there is no earlier one.
    EXPECT_EQ(said.find(stray), said.size() - stray.size());  // said once
}

}  // namespace
