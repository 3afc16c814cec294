// The USB adapter backend: the parallel port's data register as the pins of an FTDI chip in
// asynchronous bit-bang mode, and the status register's busy bit from one of its input pins.
//
// In this mode the chip has a first-in first-out buffer between USB and the pins: each byte the
// host writes becomes the pins' levels for one tick of the chip's baud clock, and the chip keeps
// the last byte on the pins when the buffer runs empty. So a whole frame is one USB write, and
// its timing is the chip's, not the host's: no scheduler or USB hub can shorten a state.
//
// Default wiring (Wiring.h, README): CE D5, CL D6, DATA D2, toggle D4, key D3 active low, busy
// D7 active low. Pins D0-D4 are the UART's TXD, RXD, RTS#, CTS#, DTR# until the chip is set up.
#include "FtdiPort.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Error.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// ---- the chips ----

constexpr int FtdiVendor = 0x0403;

// What bare "ftdi" looks for, in this order.
struct Product {
    int id;
    const char* name;
};
constexpr std::array<Product, 3> BareProducts{
    {{0x6001, "FT232R"}, {0x6014, "FT232H"}, {0x6015, "FT-X"}}};

// The chip's bit-bang state clock as ftdi_set_baudrate(baud) sets it.
//
// Full-speed chips (FT232R, FT-X, FT232BM...): libftdi programs 4 x baud as the chip's baud
// rate, a divisor of a 3 MHz clock, and the chip ticks bit-bang states at 16 times that rate
// (48 MHz over the divisor): 64 states a second per unit of baud. The divisor has 14 integer bits,
// so the programmed rate cannot go below 183 (48 MHz / 16 / 16384): baud 46 and up.
//
// High-speed chips (FT232H, FT2232H, FT4232H): from a programmed rate above 732 libftdi picks the
// chip's 12 MHz baud clock, and the chip ticks states at 5 times the rate (60 MHz over the
// divisor): 20 a second per unit, from baud 184. Below that libftdi would fall back to the 3 MHz
// clock at 16 times; longer holds repeat states instead, so only the one clock is ever used.
struct StateClock {
    int statesPerBaud;
    int minBaud;
};

bool highSpeed(FtdiChip chip) {
    return chip == FtdiChip::H || chip == FtdiChip::H2 || chip == FtdiChip::H4;
}

StateClock stateClock(FtdiChip chip) {
    return highSpeed(chip) ? StateClock{20, 184} : StateClock{64, 46};
}

// The chip's transmit buffer: the bytes from USB waiting to be clocked out onto the pins (the
// datasheets name the buffers after the UART, whose transmit side bit-bang mode uses). Once a
// write has returned, at most this much is left in the chip. The bit-bang clock check at open rests
// on it: a buffer taken too large makes a chip that clocks too fast look sound. From FTDI's
// datasheets:
//   chip                  datasheet                           transmit buffer
//   FT232R, FT245R        DS_FT232R                           256 bytes (receive 128)
//   FT-X series           DS_FT230X, DS_FT231X, DS_FT234XD    512 bytes (receive 512)
//   FT232AM, FT232BM      DS_FT232BM                          384 bytes (receive 128)
//   FT2232C/D             DS_FT2232D                          384 bytes a channel
//   FT232H                DS_FT232H                           1 KiB (receive 1 KiB)
//   FT2232H               DS_FT2232H                          4 KiB a channel
//   FT4232H               DS_FT4232H                          2 KiB a channel
std::size_t transmitBuffer(FtdiChip chip) {
    switch (chip) {
        case FtdiChip::R:
            return 256;
        case FtdiChip::X:
            return 512;
        case FtdiChip::B:
            return 384;
        case FtdiChip::H:
            return 1024;
        case FtdiChip::H2:
            return 4096;
        case FtdiChip::H4:
            return 2048;
    }
    return 4096;
}

// ---- the backend's own settings ----

// Every USB transfer, set-up included, fails after this instead of libftdi's 5 s: a wedged chip
// is reported while the operator still waits for the radio, not five seconds later.
constexpr milliseconds UsbTimeout{500};
// The shortest latency timer: what the chip sends back is never held for its default 16 ms.
constexpr int LatencyMs = 1;
// After the safe byte is queued with all pins inputs: long enough for the chip to have taken it
// into its output latch at any baud rate (one state at the power-on 9600 baud is 7 µs).
constexpr milliseconds LatchSettle{1};
// A buffer that grows without an endOfTransfer() goes out in pieces: at most one libftdi write
// chunk (one bulk transfer), and never more than this many states' worth of time, so that a
// write is always taken in well within UsbTimeout.
constexpr std::size_t MaxWriteBytes = 4096;
constexpr milliseconds MaxWriteTime{200};
// The run timed at open, beyond the chip's buffer: at least this many states, and at least this
// long, so that the USB round trip (a millisecond or two on a full-speed chip) weighs little
// against the states it is timed with.
constexpr std::size_t MinTimedStates = 512;
constexpr milliseconds MinTimedRun{40};

std::string microsecondsText(nanoseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(time.count()) / 1000.0);
    return text;
}

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

class FtdiPort final : public PortIo {
  public:
    FtdiPort(std::string portName, const std::string& device, const Wiring::Map& map,
             std::unique_ptr<FtdiBus> bus, std::unique_ptr<FtdiClock> clock)
        : portName_(std::move(portName)),
          map_(map),
          bus_(std::move(bus)),
          clock_(std::move(clock)) {
        map_.checkPinCount(8, "an FTDI chip in bit-bang mode (D0 to D7)");
        for (int value = 0; value < 256; ++value) {
            pinLevels_[value] =
                static_cast<std::uint8_t>(map_.outputLevels(static_cast<std::uint8_t>(value)));
        }
        outputs_ = static_cast<std::uint8_t>(map_.outputMask());
        busyPin_ = map_.pin(Wiring::Role::Busy).number;
        open(device);
    }
    // The bus closes without a BITMODE_RESET: the pins keep the last state written.
    ~FtdiPort() override { bus_->close(); }
    FtdiPort(const FtdiPort&) = delete;
    FtdiPort& operator=(const FtdiPort&) = delete;

    void writeData(std::uint8_t value) override {
        if (pending_.size() + static_cast<std::size_t>(rate_.repeat) > maxPending_) {
            send();
        }
        pending_.insert(pending_.end(), static_cast<std::size_t>(rate_.repeat), pinLevels_[value]);
    }

    // The caller learns that a frame or the key is on the radio only once it is: the rig server
    // answers after the last state, and the next frame never queues behind this one.
    void endOfTransfer() override {
        send();
        clock_->sleepUntil(drained_);
    }

    std::uint8_t readStatus() override {
        const std::uint8_t levels = readPins();
        return map_.status(((levels >> busyPin_) & 1) != 0);
    }

    // The pins read back: an adapter unplugged fails the read, a reset one reads as a UART.
    void checkPresent() override { readPins(); }

    std::string name() const override { return portName_; }

  private:
    // The levels on D0-D7; raises PortLost when they cannot be read or the outputs are not as
    // they were written.
    std::uint8_t readPins() {
        std::uint8_t levels = 0;
        if (bus_->readPins(levels) < 0) {
            throw PortLost("Cannot read the pins of " + portName_ + ": " + bus_->errorText());
        }
        // Once the chip has clocked everything out, its outputs read what was written last. A
        // chip that reset itself (a glitch on USB power) is back in UART mode with TXD, RTS# and
        // DTR# high: reopening it is the way back to known levels.
        const bool settled = levelsKnown_ && pending_.empty() && clock_->now() >= drained_;
        if (settled && ((levels ^ lastLevels_) & outputs_) != 0) {
            levelsKnown_ = false;
            throw PortLost("Lost " + portName_ + ": its output pins read " +
                           hexByte(levels & outputs_) + ", not " + hexByte(lastLevels_ & outputs_) +
                           " as written (was the adapter reset?)");
        }
        return levels;
    }

    void open(const std::string& device) {
        if (device.empty()) {
            openFirstChip();
        } else if (const int result = bus_->openDescription(device); result != 0) {
            throw openError(result, device);
        }
        chip_ = bus_->chip();
        rate_ = ftdiRate(chip_, map_.holdMicroseconds());
        const auto byTime = static_cast<std::size_t>(nanoseconds(MaxWriteTime) / rate_.state);
        maxPending_ =
            std::max(static_cast<std::size_t>(rate_.repeat), std::min(MaxWriteBytes, byTime));
        bus_->setTimeouts(UsbTimeout);

        // Inputs first: whatever a crashed program or the UART left on the pins is let go (the
        // key's opto then sees its pull-up, CE and CL their pull-downs).
        setUp(bus_->setBitmode(0, FtdiBus::BitbangMode), "making the pins inputs");
        const std::uint8_t safe = pinLevels_[Wiring::SafeByte];
        if (bus_->write(&safe, 1) != 1) {
            throw setUpError("queueing the safe levels");
        }
        clock_->sleepUntil(clock_->now() + LatchSettle);
        setUp(bus_->setBitmode(outputs_, FtdiBus::BitbangMode), "enabling the outputs");
        lastLevels_ = safe;
        levelsKnown_ = true;
        // After the bit mode: libftdi multiplies the rate by four only once bit-bang is on.
        setUp(bus_->setBaudrate(rate_.baud), "setting the state clock");
        setUp(bus_->setLatencyTimer(LatencyMs), "setting the latency timer");
        checkStateClock(safe);
    }

    void openFirstChip() {
        for (const Product& product : BareProducts) {
            const int result = bus_->openIds(FtdiVendor, product.id);
            if (result == 0) {
                return;
            }
            if (!notFound(result)) {
                throw openError(result, product.name);
            }
        }
        // The last answer: not found.
        throw openError(FtdiBus::DeviceNotFound, "");
    }

    // libftdi says -3 also for a chip it found but could not configure; only its words tell.
    bool notFound(int result) const {
        return result == FtdiBus::DeviceNotFound &&
               bus_->errorText().find("not found") != std::string::npos;
    }

    PlatformError openError(int result, const std::string& device) const {
        std::string reason;
        if (notFound(result)) {
            reason = "no FTDI adapter found (is it plugged in?)";
        } else if (result == FtdiBus::CannotOpen || result == FtdiBus::NoPermission) {
            // udev gives USB device nodes to root unless a rule says otherwise.
            reason =
                "no permission to use the adapter (install the udev rule for FTDI adapters "
                "that comes with dravok's package, or add your user to the group 'plugdev'; "
                "then plug the adapter in again)";
        } else if (result == FtdiBus::CannotClaim) {
            reason = "the adapter is in use by another program";
        } else if (result == FtdiBus::BadDescription) {
            reason = "'" + device +
                     "' is not a device as libftdi names them (s:0x0403:0x6001:SERIAL, "
                     "i:VID:PID[:N] or d:BUS/ADDR)";
        } else {
            reason = bus_->errorText() + " (libftdi error " + std::to_string(result) + ")";
        }
        return PlatformError("Cannot open " + portName_ + ": " + reason);
    }

    void setUp(int result, const char* step) const {
        if (result < 0) {
            throw setUpError(step);
        }
    }
    PlatformError setUpError(const char* step) const {
        return PlatformError("Cannot set up " + portName_ + ": " + bus_->errorText() + " (" + step +
                             ")");
    }

    // Some FT232R chips clock bit-bang states out many times faster than their baud rate says.
    // A run of safe bytes (the pins do not move) is timed: when the write returns, all but the
    // chip's transmit buffer has left the chip, so elapsed / (the run less the buffer) is the
    // longest a state can have lasted. A chip whose clock runs more than 10 % fast (its states
    // shorter than 1/1.1 of the state asked for) is refused: the synthesizer could miss bits.
    void checkStateClock(std::uint8_t safe) {
        const auto byTime = static_cast<std::size_t>(
            (nanoseconds(MinTimedRun) + rate_.state - nanoseconds(1)) / rate_.state);
        const std::size_t timed = std::max(MinTimedStates, byTime);
        const std::vector<std::uint8_t> run(transmitBuffer(chip_) + timed, safe);
        const nanoseconds start = clock_->now();
        write(run);
        const nanoseconds longest = (clock_->now() - start) / static_cast<std::int64_t>(timed);
        if (longest * 11 < rate_.state * 10) {
            throw PlatformError("Cannot open " + portName_ +
                                ": the adapter clocks its pins faster than asked (a state lasts "
                                "at most " +
                                microsecondsText(longest) + " microseconds, not " +
                                microsecondsText(rate_.state) +
                                "), so the synthesizer could miss bits; some FT232R chips have "
                                "this bit-bang fault: use another adapter");
        }
    }

    void send() {
        if (pending_.empty()) {
            return;
        }
        std::vector<std::uint8_t> states;
        states.swap(pending_);  // a write that fails is not sent again with the next
        write(states);
    }

    // One USB write. It starts once the chip's buffer is empty, so it is taken in within the
    // time its own states take; it returns once the chip has taken them all in.
    void write(const std::vector<std::uint8_t>& states) {
        clock_->sleepUntil(drained_);
        const int count = static_cast<int>(states.size());
        const int sent = bus_->write(states.data(), count);
        if (sent != count) {
            levelsKnown_ = false;
            throw PortLost("Cannot write to " + portName_ + ": " +
                           (sent < 0 ? bus_->errorText()
                                     : std::to_string(sent) + " of " + std::to_string(count) +
                                           " states sent"));
        }
        // Taken in means at most a buffer's worth is left to clock out.
        const auto left = static_cast<std::int64_t>(std::min(states.size(), transmitBuffer(chip_)));
        drained_ = clock_->now() + rate_.state * left;
        lastLevels_ = states.back();
    }

    std::string portName_;
    Wiring::Map map_;
    std::unique_ptr<FtdiBus> bus_;
    std::unique_ptr<FtdiClock> clock_;
    std::array<std::uint8_t, 256> pinLevels_{};  // data register byte -> levels of D0-D7
    std::uint8_t outputs_ = 0;
    int busyPin_ = 0;
    FtdiChip chip_ = FtdiChip::R;
    FtdiRate rate_;
    std::size_t maxPending_ = MaxWriteBytes;
    std::vector<std::uint8_t> pending_;  // chip states not yet written
    nanoseconds drained_{0};             // when the chip will have clocked out all it was sent
    std::uint8_t lastLevels_ = 0;        // the last state written, on the pins once drained
    bool levelsKnown_ = false;           // false after a failed write: the pins are anyone's
};

}  // namespace

FtdiRate ftdiRate(FtdiChip chip, int holdMicroseconds) {
    const StateClock clock = stateClock(chip);
    const std::int64_t hold = std::max(holdMicroseconds, 1);
    // The fewest chip states per byte whose rate the chip can still make; then the highest baud
    // whose states, that many together, last at least the hold (rounding the baud down).
    FtdiRate rate;
    auto baudFor = [&](int repeat) {
        return static_cast<int>(1'000'000 * std::int64_t{repeat} / (clock.statesPerBaud * hold));
    };
    while (baudFor(rate.repeat) < clock.minBaud) {
        ++rate.repeat;
    }
    rate.baud = baudFor(rate.repeat);
    const std::int64_t statesPerSecond = std::int64_t{clock.statesPerBaud} * rate.baud;
    rate.state = nanoseconds((1'000'000'000 + statesPerSecond - 1) / statesPerSecond);
    return rate;
}

std::unique_ptr<PortIo> openFtdiPort(const std::string& portName, const std::string& device,
                                     const Wiring::Map& map, std::unique_ptr<FtdiBus> bus,
                                     std::unique_ptr<FtdiClock> clock) {
    return std::make_unique<FtdiPort>(portName, device, map, std::move(bus), std::move(clock));
}

std::unique_ptr<PortIo> openFtdiPort(const std::string& portName, const std::string& device,
                                     const Wiring::Map& map) {
    return openFtdiPort(portName, device, map, libftdiBus(portName), steadyFtdiClock());
}
