// The GPIO port: the radio's lines on a GPIO chip through GpioLines (the kernel's GPIO character
// device). The default wiring, on a Raspberry Pi's 40-pin header (line offsets are BCM numbers):
//
//   role    line    header pin  asserted  at power-on (Pi 4)  why this line
//   CE      GPIO17  11          high      input, pull-down     held low: no stray latch
//   CL      GPIO27  13          high      input, pull-down     held low: no stray clock
//   DATA    GPIO22  15          high      input, pull-down     (the radio inverts: low = 1 bit)
//   toggle  GPIO23  16          high      input, pull-down
//   key     GPIO6   31          low       input, pull-up       keys only while driven low
//   busy    GPIO5   29          low       input, pull-up       the radio pulls it low when busy
//   ground          any of 6, 9, 14, 20, 25, 30, 34, 39 (30 sits between busy and key)
//
// Kept clear of the lines with other uses on the header: 0-1 (HAT EEPROM), 2-3 (I2C), 4 (1-Wire),
// 7-11 (SPI), 14-15 (UART), 18-21 (I2S). The pins are 3.3 V and not 5 V tolerant: the busy line
// comes through an opto or a divider unless the radio's output is open-collector. The LM7001
// takes 2.2 V as high on CE, CL and DATA, so the pins drive it directly.
//
// The six lines are one request: the outputs come up at the safe levels in it, each line flagged
// active-low as wired and the busy line with its bias, so gpioinfo shows them as the radio sees
// them. The levels the port speaks stay physical (GpioLines.h). Each data register byte is one
// setting of the five output lines: one ioctl, so the lines of a state change together. Every frame
// step changes at most one of CE, CL and DATA, so only the shortest state matters, and each state
// is held at least the wiring's hold time before the next one goes out.

#include "GpioPort.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "Error.h"

namespace {

using namespace std::chrono_literals;
using Wiring::OutputRoles;
using Wiring::Role;

constexpr int OutputCount = static_cast<int>(OutputRoles.size());
// The data register bits the output roles use (0-4); bits 5-7 are not wired.
constexpr int OutputPatterns = 1 << OutputCount;

// Raspberry Pi kernels name the header's lines after their BCM number where they have no special
// use (GPIO17 at offset 17; an I2C or SPI line is named SDA1, SPI_CE0_N, ...), on whichever chip
// carries the header. The offset is checked with the name: the wiring speaks BCM numbers as
// offsets, so a chip with a GPIO17 somewhere else is not the header.
constexpr int HeaderProbeLine = 17;
constexpr const char* HeaderProbeName = "GPIO17";

constexpr const char* NamingHelp =
    "name the chip as gpio:gpiochipN, gpio:/dev/gpiochipN or gpio:LABEL; gpiodetect lists them";
constexpr const char* GroupHint = " (add your user to the group 'gpio' and log in again)";

std::string reason(int error) {
    return std::strerror(error);
}

bool permissionError(int error) {
    return error == EACCES || error == EPERM;
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// ---- finding the chip ----

// What was seen while looking through the chips, for the message when none would do.
struct ChipSurvey {
    std::vector<std::string> seen;  // "gpiochip0 'pinctrl-bcm2711' (58 lines)"
    int error = 0;                  // the first chip that could not be opened, and why
    std::string errorChip;

    std::string list() const {
        if (seen.empty() && error == 0) {
            return "there are no GPIO chips here";
        }
        std::string text = "GPIO chips here:";
        for (const std::string& chip : seen) {
            text += (&chip == &seen.front() ? " " : ", ") + chip;
        }
        if (error != 0) {
            text += (seen.empty() ? " " : ", ") + errorChip + " (" + reason(error) + ")";
        }
        return text;
    }
};

std::vector<std::string> chipNames(const std::string& port, GpioLines& lines) {
    try {
        return lines.chipNames();
    } catch (const GpioFault& fault) {
        throw PlatformError("Cannot list the GPIO chips for " + port + ": " + fault.what() +
                            (permissionError(fault.error()) ? GroupHint : ""));
    }
}

// Opens the chips one by one and keeps the first that `wanted` takes.
template <typename Wanted>
std::unique_ptr<GpioChip> findChip(const std::string& port, GpioLines& lines, Wanted wanted,
                                   ChipSurvey& survey) {
    for (const std::string& name : chipNames(port, lines)) {
        std::unique_ptr<GpioChip> chip;
        try {
            chip = lines.openChip("/dev/" + name);
        } catch (const GpioFault& fault) {
            if (survey.error == 0) {
                survey.error = fault.error();
                survey.errorChip = name;
            }
            continue;
        }
        if (wanted(*chip)) {
            return chip;
        }
        survey.seen.push_back(name + " '" + chip->label() + "' (" +
                              std::to_string(chip->lineCount()) + " lines)");
    }
    return nullptr;
}

// The chips that are here, for a message; nothing when they cannot even be listed.
std::string chipList(const std::string& port, GpioLines& lines) {
    ChipSurvey survey;
    try {
        findChip(
            port, lines, [](GpioChip&) { return false; }, survey);
    } catch (const PlatformError&) {
        return {};
    }
    return "; " + survey.list();
}

// None of the chips would do. A chip that could not be opened for want of permission may well
// have been the one, so that is what the operator hears about first.
[[noreturn]] void throwNotFound(const std::string& port, const std::string& what,
                                const ChipSurvey& survey) {
    if (permissionError(survey.error)) {
        throw PlatformError("Cannot open GPIO chip /dev/" + survey.errorChip + " for " + port +
                            ": " + reason(survey.error) + GroupHint);
    }
    throw PlatformError("Cannot open " + port + ": " + what + " (" + survey.list() + "; " +
                        NamingHelp + ")");
}

std::unique_ptr<GpioChip> openHeaderChip(const std::string& port, GpioLines& lines) {
    ChipSurvey survey;
    auto chip = findChip(
        port, lines,
        [](GpioChip& c) {
            return c.lineCount() > HeaderProbeLine &&
                   c.lineName(HeaderProbeLine) == HeaderProbeName;
        },
        survey);
    if (!chip) {
        throwNotFound(port, "no GPIO chip here has a Raspberry Pi's header (line 17 named GPIO17)",
                      survey);
    }
    return chip;
}

std::unique_ptr<GpioChip> openChipByLabel(const std::string& port, const std::string& label,
                                          GpioLines& lines) {
    ChipSurvey survey;
    auto chip = findChip(
        port, lines, [&](GpioChip& c) { return c.label() == label; }, survey);
    if (!chip) {
        throwNotFound(port, "no GPIO chip is named or labelled '" + label + "'", survey);
    }
    return chip;
}

[[noreturn]] void throwOpenError(const std::string& port, const std::string& path, GpioLines& lines,
                                 int error) {
    std::string message = "Cannot open GPIO chip " + path + " for " + port + ": " + reason(error);
    if (permissionError(error)) {
        message += GroupHint;
    } else if (error == ENOENT) {
        message += std::string(" (") + NamingHelp + chipList(port, lines) + ")";
    } else if (error == ENOTTY) {
        // The chip-info ioctl's answer from a device that is not a GPIO chip.
        message += " (" + path + " is not a GPIO chip; " + NamingHelp + ")";
    }
    throw PlatformError(message);
}

std::unique_ptr<GpioChip> openNamedChip(const std::string& port, const std::string& chip,
                                        GpioLines& lines) {
    std::string path;
    if (chip.find('/') != std::string::npos) {
        path = chip;
    } else if (allDigits(chip)) {
        path = "/dev/gpiochip" + chip;
    } else if (chip.starts_with("gpiochip") && allDigits(chip.substr(8))) {
        path = "/dev/" + chip;
    } else {
        return openChipByLabel(port, chip, lines);
    }
    try {
        return lines.openChip(path);
    } catch (const GpioFault& fault) {
        throwOpenError(port, path, lines, fault.error());
    }
}

// ---- the port ----

class SteadyClock final : public GpioClock {
  public:
    std::chrono::nanoseconds now() override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    void sleep(std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

// A hold longer than this sleeps through most of it: hold=10000 would otherwise keep a
// processor spinning for a second and more per frame, the only one of a Pi Zero. The last
// stretch is spun, since a sleep may overrun by tens of microseconds.
constexpr std::chrono::nanoseconds SleepAbove = 200us;
constexpr std::chrono::nanoseconds SpinLast = 100us;

class GpioPort final : public PortIo {
  public:
    GpioPort(std::string port, std::unique_ptr<GpioChip> chip, const Wiring::Map& map,
             GpioClock& clock)
        : port_(std::move(port)),
          chip_(std::move(chip)),
          chipName_(chip_->name()),
          map_(map),
          clock_(clock),
          hold_(std::chrono::microseconds(map.holdMicroseconds())) {
        map_.checkPinCount(chip_->lineCount(), chipName_);
        for (int byte = 0; byte < OutputPatterns; ++byte) {
            for (int i = 0; i < OutputCount; ++i) {
                levels_[byte][i] = map_.level(OutputRoles[i], static_cast<std::uint8_t>(byte));
            }
        }
        // One request, the outputs' first values the safe levels: the lines turn from inputs
        // into outputs already at them, with no moment at another level in between.
        std::array<GpioLineConfig, OutputCount + 1> lines{};
        for (int i = 0; i < OutputCount; ++i) {
            const Wiring::Pin pin = map_.pin(OutputRoles[i]);
            lines[i] = {pin.number, GpioDirection::Output, levels_[Wiring::SafeByte][i],
                        pin.activeLow, GpioBias::AsIs};
        }
        // The bias holds the busy line at its idle level: an open-collector or opto output only
        // pulls towards busy, and a line with nothing on it (cable out, radio off) reads "not
        // busy" instead of floating. Not busy is the harmless reading: a busy one would hold
        // the scan on one channel for ever. The chip's resistor (about 50 kOhm) is weak enough
        // for a driven output to override.
        const Wiring::Pin busy = map_.pin(Role::Busy);
        lines[OutputCount] = {busy.number, GpioDirection::Input, 0, busy.activeLow,
                              busy.activeLow ? GpioBias::PullUp : GpioBias::PullDown};
        try {
            chip_->request(lines);
        } catch (const GpioFault& fault) {
            std::array<int, OutputCount + 1> offsets{};
            for (std::size_t i = 0; i < lines.size(); ++i) offsets[i] = lines[i].offset;
            throwClaimError(offsets, fault.error());
        }
        lastSet_ = clock_.now();
    }
    GpioPort(const GpioPort&) = delete;
    GpioPort& operator=(const GpioPort&) = delete;
    // chip_ gives the lines back and closes the chip. The lines keep their last levels or turn
    // into inputs, as the kernel's driver does it; the program unkeys before it gets here.
    ~GpioPort() override = default;

    void writeData(std::uint8_t value) override {
        throwIfLost();
        waitOutHold();
        try {
            chip_->setOutputs(levels_[value % OutputPatterns]);
        } catch (const GpioFault& fault) {
            lose("cannot set its lines", fault.error());
        }
        // From the moment the ioctl returned: the state is on the lines by then.
        lastSet_ = clock_.now();
    }

    std::uint8_t readStatus() override {
        throwIfLost();
        bool level = false;
        try {
            level = chip_->readInput();
        } catch (const GpioFault& fault) {
            lose("cannot read its busy line", fault.error());
        }
        return map_.status(level);
    }

    // Nothing is buffered: every byte went out as it was written.
    void endOfTransfer() override {}

    // Every line read back in one ioctl: a chip that has gone answers ENODEV. What the outputs
    // read back is not held against them: on many chips it is the pin's own level, which a load
    // on the line may pull.
    void checkPresent() override {
        throwIfLost();
        try {
            chip_->readLines();
        } catch (const GpioFault& fault) {
            lose("cannot read its lines back", fault.error());
        }
    }

    std::string name() const override { return port_; }

  private:
    void waitOutHold() {
        const auto until = lastSet_ + hold_;
        for (auto left = until - clock_.now(); left > 0ns; left = until - clock_.now()) {
            if (left > SleepAbove) {
                clock_.sleep(left - SpinLast);
            }
        }
    }

    void throwIfLost() const {
        if (!lost_.empty()) {
            throw PortLost(lost_);
        }
    }

    // A set or a read failed: the chip went away (ENODEV) or no longer does what it is asked.
    // One attempt puts the outputs at the safe levels, for a chip that still answers: a
    // transmitter keyed at the failure must not stay keyed, and Raspberry Pi kernels keep
    // released lines driven. Then every line is given back; nothing reaches the chip again.
    [[noreturn]] void lose(const std::string& what, int error) {
        lost_ = "Lost " + port_ + " (GPIO chip " + chipName_ + "): " + what + ": " + reason(error);
        if (error == ENODEV) {
            lost_ += " (the chip has gone)";
        }
        try {
            chip_->setOutputs(levels_[Wiring::SafeByte]);
        } catch (const GpioFault&) {
            // Gone for good: nothing more to do for it.
        }
        chip_->release();
        throw PortLost(lost_);
    }

    [[noreturn]] void throwClaimError(std::span<const int> offsets, int error) {
        std::string lines;
        for (const int offset : offsets) {
            lines += (lines.empty() ? "" : ", ") + std::to_string(offset);
        }
        std::string message = "Cannot claim " +
                              std::string(offsets.size() > 1 ? "lines " : "line ") + lines +
                              " of GPIO chip " + chipName_ + " for " + port_ + ": " + reason(error);
        if (error == EBUSY) {
            message += " (" + whoHolds(offsets) + ": see gpioinfo)";
        } else if (permissionError(error)) {
            message += GroupHint;
        }
        throw PlatformError(message);
    }

    // The first of the lines that someone else holds, and under which name.
    std::string whoHolds(std::span<const int> offsets) {
        for (const int offset : offsets) {
            const GpioLineUse use = chip_->lineUse(offset);
            if (use.used) {
                std::string text =
                    "line " + std::to_string(offset) + " is in use by another program";
                return use.consumer.empty() ? text : text + " (\"" + use.consumer + "\")";
            }
        }
        return "a line is in use by another program";
    }

    std::string port_;
    std::unique_ptr<GpioChip> chip_;
    std::string chipName_;
    Wiring::Map map_;
    GpioClock& clock_;
    std::chrono::nanoseconds hold_;
    // The physical line levels for each pattern of data register bits 0-4, in the order of the
    // output roles (the request's order).
    std::array<std::array<int, OutputCount>, OutputPatterns> levels_{};
    std::chrono::nanoseconds lastSet_{};
    std::string lost_;  // why the port is lost; empty while it works
};

}  // namespace

std::unique_ptr<PortIo> openGpioPort(const std::string& port, const std::string& chip,
                                     const Wiring::Map& map, GpioLines& lines, GpioClock& clock) {
    std::unique_ptr<GpioChip> opened =
        chip.empty() ? openHeaderChip(port, lines) : openNamedChip(port, chip, lines);
    return std::make_unique<GpioPort>(port, std::move(opened), map, clock);
}

std::unique_ptr<PortIo> openGpioPort(const std::string& port, const std::string& chip,
                                     const Wiring::Map& map) {
    const std::unique_ptr<GpioLines> lines = systemGpioLines();
    static SteadyClock clock;
    return openGpioPort(port, chip, map, *lines, clock);
}
