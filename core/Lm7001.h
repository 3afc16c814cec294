// Model of the LM7001 PLL synthesizer's serial input as this radio wires it to the data register:
// bytes written to the port in, the 24-bit words the chip latches out, with every fault of the
// frame noticed (wrong length, wrong control bits, clock outside CE, data moving under the clock,
// key line high during a frame). The virtual radio speaks through it; the tests check frames by it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// One frame: the bits clocked in between CE rising and CE falling.
struct Lm7001Frame {
    std::uint32_t word = 0;           // bits as received, first received in bit 0 (only 24 kept)
    int bitCount = 0;                 // clock pulses while CE was high
    std::vector<std::string> faults;  // empty for a good frame

    static constexpr std::uint32_t ControlBits = 0x17F;  // bits 14..23 of every good word
    int divider() const { return static_cast<int>(word & 0x3FFF); }
    std::uint32_t control() const { return (word >> 14) & 0x3FF; }
    bool ok() const { return faults.empty(); }
};

class Lm7001 {
  public:
    enum class Event { None, FrameLatched, KeyChanged };

    // With `history`, every frame and stray fault stays (the tests decode whole sequences);
    // without, only the frame being clocked in or last latched, and the stray faults of the last
    // byte, so a radio that runs for days does not grow.
    explicit Lm7001(bool history = true) : history_(history) {}

    // Feeds one byte as written to the data register and says what it did.
    Event write(std::uint8_t dataRegister);

    const std::vector<Lm7001Frame>& frames() const { return frames_; }
    // Faults seen outside any frame (a clock pulse while CE is low, ...).
    const std::vector<std::string>& strayFaults() const { return strayFaults_; }
    bool keyed() const { return keyed_; }
    // Divider of the last good frame, or -1 before any.
    int loadedDivider() const { return loadedDivider_; }

    static constexpr std::uint8_t CE = 1, CL = 2, DATA = 4, TOGGLE = 8, KEY = 16;

  private:
    bool history_;
    std::vector<Lm7001Frame> frames_;
    std::vector<std::string> strayFaults_;
    std::uint8_t last_ = 0;
    bool keyed_ = false;
    int loadedDivider_ = -1;
};

// Decodes a whole byte sequence: convenient for tests.
std::vector<Lm7001Frame> decodeLm7001(const std::vector<std::uint8_t>& bytes);

// The virtual radio: says on `out`, one line each, what the radio now receives or transmits
// after every loaded divider and every change of the key line, and any fault of a frame.
//
// A divider latched while the key is released is said once it is known what it is for: a
// transmit divider is loaded first and the key raised right after it, by the same call of the
// station, so a frame followed by the key going up is said as "transmit ... once keyed"; one that
// anything else follows, or that the writer leaves as it is (settle()), is a receive divider.
class VirtualRadio {
  public:
    explicit VirtualRadio(std::ostream& out) : out_(out) {}
    void write(std::uint8_t dataRegister);
    // The writer is done for now (the station's call that wrote has returned): a divider still
    // waiting to be said is a receive divider.
    void settle();
    const Lm7001& chip() const { return chip_; }

  private:
    void sayRelease(bool frameFollows);
    void sayPendingAsReceive();

    std::ostream& out_;
    Lm7001 chip_{false};
    int pending_ = -1;  // a divider latched with the key released, not said yet
    bool releasePending_ = false;  // the key went down, not said yet
};
