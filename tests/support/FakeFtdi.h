// The FTDI adapter as the tests see it, two ways:
//  - fakeftdi::Chip, an in-process model of the chip behind the backend's FtdiBus seam, on a fake
//    clock: every level its pins took and when, which pins were driven, every call made;
//  - FakeFtdiDir, the directory behind the libftdi stand-in (support/fakeftdi) that a process
//    gets with LD_PRELOAD: its log read back, its input pins, absence and unplugging set.
// And the way back from pin levels to the data register bytes they stand for, through a map.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FakeDeviceDir.h"
#include "FtdiBus.h"
#include "Wiring.h"

namespace fakeftdi {

using std::chrono::nanoseconds;

// ---- from pins to the data register ----

// The data register byte these pin levels stand for: bit N set where the pin of output role N
// is at its asserted level. Bits 5-7 drive no pin and read 0.
inline std::uint8_t dataRegister(const Wiring::Map& map, std::uint8_t levels) {
    std::uint8_t byte = 0;
    for (std::size_t bit = 0; bit < Wiring::OutputRoles.size(); ++bit) {
        const Wiring::Pin& pin = map.pin(Wiring::OutputRoles[bit]);
        if ((((levels >> pin.number) & 1) != 0) != pin.activeLow)
            byte = static_cast<std::uint8_t>(byte | (1u << bit));
    }
    return byte;
}

inline std::vector<std::uint8_t> dataRegisterBytes(const Wiring::Map& map,
                                                   const std::vector<std::uint8_t>& levels) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint8_t state : levels) bytes.push_back(dataRegister(map, state));
    return bytes;
}

// ---- the chip in process ----

// One moment of the pins: from `start`, the pins in `driven` show `levels`; the others are
// inputs, held by whatever the board puts on them.
struct PinState {
    nanoseconds start;
    std::uint8_t driven;
    std::uint8_t levels;
};

// One state clocked into the chip's output latch: what the driven pins show from `start`.
struct Latched {
    nanoseconds start;
    std::uint8_t levels;
};

// The chip: set it up, hand its bus and clock to the backend, read what happened. A model of an
// FTDI chip in asynchronous bit-bang mode: writes reach it a USB frame after the call, it clocks
// one byte a state from its buffer, and a write returns once all but a buffer's worth of its
// bytes are taken in (or when the USB timeout runs out, failing).
class Chip {
  public:
    // ---- what the test sets ----
    FtdiChip type = FtdiChip::R;
    std::vector<int> products{0x6001};  // FTDI (0403) product ids plugged in
    // Every open answers this instead, with this text.
    std::optional<std::pair<int, std::string>> openFails;
    // The one set-up call that fails ("bitmode", "baud", "latency"), with libftdi's -1.
    std::string failingCall;
    // States come out this many times faster than the baud rate says (the FT232R's fault).
    double fastBy = 1.0;
    // Once this many states have been written in all, the chip is unplugged.
    std::optional<long> unplugAfter;
    std::uint8_t inputs = 0xFF;  // the levels on the input pins: the chip's pull-ups

    // ---- what happened ----
    nanoseconds now{0};
    std::vector<std::string> calls;  // "open ...", "bitmode 124 1", "baud 312", "write 130", ...
    std::vector<Latched> latch;      // every state clocked into the output latch
    std::vector<std::pair<nanoseconds, std::uint8_t>> direction;  // every change of driven pins
    struct Write {
        nanoseconds called, returned;
        std::size_t firstState, count;  // into `latch`
    };
    std::vector<Write> writes;
    bool open = false;

    // The pins as the radio saw them: one entry per state clocked out or change of direction.
    std::vector<PinState> timeline() const {
        std::vector<PinState> all;
        std::size_t d = 0;
        std::uint8_t driven = 0;
        std::uint8_t levels = 0;
        for (const Latched& state : latch) {
            while (d < direction.size() && direction[d].first <= state.start) {
                driven = direction[d].second;
                all.push_back({direction[d].first, driven, levels});
                ++d;
            }
            levels = state.levels;
            all.push_back({state.start, driven, levels});
        }
        for (; d < direction.size(); ++d)
            all.push_back({direction[d].first, direction[d].second, levels});
        return all;
    }

    // The levels of the states clocked out from `first` on (an index into `latch`).
    std::vector<std::uint8_t> levelsSince(std::size_t first) const {
        std::vector<std::uint8_t> levels;
        for (std::size_t i = first; i < latch.size(); ++i) levels.push_back(latch[i].levels);
        return levels;
    }

    // How long one state lasts at the rate set. Before any rate is set in bit-bang mode, the
    // chip runs at the 9600 baud libftdi's open leaves it at: 16 states a baud.
    nanoseconds statePeriod() const {
        long perSecond = 16L * 9600;
        if (baud_ > 0) {
            const long programmed = 4L * baud_;  // libftdi's factor in bit-bang mode
            const bool highSpeed =
                type == FtdiChip::H || type == FtdiChip::H2 || type == FtdiChip::H4;
            perSecond = highSpeed && programmed > 732 ? 5 * programmed : 16 * programmed;
        }
        return nanoseconds(static_cast<long>(1e9 / (static_cast<double>(perSecond) * fastBy)));
    }

    // A power glitch: the chip is back in UART mode, its pins inputs reading high or idling high.
    void resetToUart() {
        outputs_ = 0;
        inputs = 0xFF;
        direction.emplace_back(now, 0);
    }

    // ---- the bus side (FtdiBus calls land here) ----
    // The transmit buffer of each type, as FTDI's datasheets give it.
    std::size_t bufferSize() const {
        switch (type) {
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
        return 0;
    }

    int openWith(const std::string& call, int product) {
        calls.push_back(call);
        if (openFails)
            return fail(openFails->first, openFails->second);
        if (unplugged() || std::find(products.begin(), products.end(), product) == products.end())
            return fail(FtdiBus::DeviceNotFound, "device not found");
        open = true;
        baud_ = 0;
        return 0;
    }
    int setBitmode(std::uint8_t outputs, std::uint8_t mode) {
        calls.push_back("bitmode " + std::to_string(outputs) + " " + std::to_string(mode));
        if (failingCall == "bitmode" || unplugged())
            return fail(-1, "unable to configure bitbang mode. Perhaps not a BM/2232C type chip?");
        bitbang_ = mode != FtdiBus::ResetMode;
        outputs_ = outputs;
        // A control transfer: it takes effect a USB frame on, whatever the buffer still holds.
        direction.emplace_back(now + UsbFrame, bitbang_ ? outputs : 0);
        now += UsbFrame;
        return 0;
    }
    int setBaudrate(int baud) {
        calls.push_back("baud " + std::to_string(baud));
        if (failingCall == "baud" || unplugged())
            return fail(-2, "Setting new baudrate failed");
        baud_ = bitbang_ ? baud : 0;
        return 0;
    }
    int setLatencyTimer(int ms) {
        calls.push_back("latency " + std::to_string(ms));
        if (failingCall == "latency" || unplugged())
            return fail(-2, "unable to set latency timer");
        return 0;
    }
    void setTimeouts(std::chrono::milliseconds limit) {
        calls.push_back("timeouts " + std::to_string(limit.count()));
        timeout_ = limit;
    }
    int write(const std::uint8_t* bytes, int count) {
        calls.push_back("write " + std::to_string(count));
        if (!open)
            return fail(-666, "USB device unavailable");
        const nanoseconds called = now;
        const nanoseconds period = statePeriod();
        nanoseconds start = std::max(now + UsbFrame, busyUntil_);
        const std::size_t first = latch.size();
        int taken = 0;
        for (; taken < count && !unplugged(); ++taken) {
            latch.push_back({start + period * taken, bytes[taken]});
            ++statesWritten_;
        }
        busyUntil_ = start + period * taken;
        // Taken in once no more than a buffer's worth is left to clock out.
        const auto waiting = static_cast<long>(taken) - static_cast<long>(bufferSize());
        now = std::max(now + UsbFrame, start + period * std::max(waiting, 0L));
        writes.push_back({called, now, first, static_cast<std::size_t>(taken)});
        if (taken < count)
            return fail(-1, "usb bulk write failed");
        if (now - called > timeout_) {
            now = called + timeout_;
            return fail(-1, "usb bulk write failed");
        }
        return count;
    }
    int readPins(std::uint8_t& levels) {
        calls.push_back("readPins");
        if (!open)
            return fail(-2, "USB device unavailable");
        if (unplugged())
            return fail(-1, "read pins failed");
        std::uint8_t latched = 0;
        for (const Latched& state : latch)
            if (state.start <= now)
                latched = state.levels;
        levels = static_cast<std::uint8_t>((latched & outputs_) | (inputs & ~outputs_));
        return 0;
    }
    void close() {
        if (open)
            calls.push_back("close");
        open = false;
    }
    std::string errorText() const { return error_; }

  private:
    static constexpr nanoseconds UsbFrame{125'000};  // a high-speed microframe; full speed is 1 ms

    bool unplugged() const { return unplugAfter && statesWritten_ >= *unplugAfter; }
    int fail(int code, const std::string& text) {
        error_ = text;
        return code;
    }

    bool bitbang_ = false;
    std::uint8_t outputs_ = 0;
    int baud_ = 0;
    nanoseconds busyUntil_{0};
    long statesWritten_ = 0;
    std::chrono::milliseconds timeout_{5000};
    std::string error_;
};

class Bus final : public FtdiBus {
  public:
    explicit Bus(std::shared_ptr<Chip> chip) : chip_(std::move(chip)) {}
    ~Bus() override { chip_->close(); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    int openDescription(const std::string& description) override {
        return chip_->openWith("open " + description,
                               chip_->products.empty() ? -1 : chip_->products[0]);
    }
    int openIds(int vendor, int product) override {
        char text[32];
        std::snprintf(text, sizeof text, "open %04x:%04x", static_cast<unsigned>(vendor),
                      static_cast<unsigned>(product));
        return chip_->openWith(text, vendor == 0x0403 ? product : -1);
    }
    FtdiChip chip() const override { return chip_->type; }
    int setBitmode(std::uint8_t outputs, std::uint8_t mode) override {
        return chip_->setBitmode(outputs, mode);
    }
    int setBaudrate(int baud) override { return chip_->setBaudrate(baud); }
    int setLatencyTimer(int ms) override { return chip_->setLatencyTimer(ms); }
    void setTimeouts(std::chrono::milliseconds limit) override { chip_->setTimeouts(limit); }
    int write(const std::uint8_t* bytes, int count) override { return chip_->write(bytes, count); }
    int readPins(std::uint8_t& levels) override { return chip_->readPins(levels); }
    void close() override { chip_->close(); }
    std::string errorText() const override { return chip_->errorText(); }

  private:
    std::shared_ptr<Chip> chip_;
};

class Clock final : public FtdiClock {
  public:
    explicit Clock(std::shared_ptr<Chip> chip) : chip_(std::move(chip)) {}
    nanoseconds now() override { return chip_->now; }
    void sleepUntil(nanoseconds deadline) override { chip_->now = std::max(chip_->now, deadline); }

  private:
    std::shared_ptr<Chip> chip_;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace fakeftdi

// ---- the stand-in library's adapter, for processes ----

// The directory behind the libftdi stand-in (support/fakeftdi/fake_libftdi.cpp, where its files
// are described): run a program with environment() and it finds this adapter; read back what
// every process did to it. The directory is made here and left to the caller to remove.
class FakeFtdiDir : public FakeDeviceDir {
  public:
    explicit FakeFtdiDir(std::filesystem::path dir)
        : FakeDeviceDir(std::move(dir), "DRAVOK_FAKE_FTDI", "pins ") {}

    // The levels the input pins read, busy among them (bit N: pin DN).
    void inputs(std::uint8_t levels) const { write("pins-in", std::to_string(levels) + "\n"); }
    // An adapter without bit-bang mode: it opens, but its pins cannot be set up.
    void noBitbang(bool on) const { flag("no-bitbang", on); }
    // The type the adapter is from its next open: 'R' (FT232R), 'H' (FT232H) or 'X' (FT-X), and
    // how many times faster than asked it clocks its states.
    void chip(char type) const { write("chip", std::string(1, type) + "\n"); }
    void fastBy(double factor) const { write("fast-by", std::to_string(factor) + "\n"); }
    // Gone once `states` pin states have been written in all; back with replug(), as another
    // device: a handle opened before stays dead.
    void unplugAfter(long states) const { write("unplug-after", std::to_string(states) + "\n"); }
    long statesWritten() const {
        const std::string text = readText("pins-written");
        return text.empty() ? 0 : std::stol(text);
    }

    // Every pin state written, in order: the levels of D0-D7.
    std::vector<std::uint8_t> pins() const {
        std::vector<std::uint8_t> levels;
        for (const std::string& state : states())
            levels.push_back(static_cast<std::uint8_t>(std::stoi(state)));
        return levels;
    }
    // The data register bytes of the pin states, mapped back through `map`.
    std::vector<std::uint8_t> bytes(const Wiring::Map& map) const {
        return fakeftdi::dataRegisterBytes(map, pins());
    }
};
