// Test doubles for the GPIO port, at its two seams:
//
//   FakeGpio        in-process chips behind GpioLines that record every request and every
//                   setting of the lines, stamped by a FakeClock; faults to order.
//   FakeGpioChipDir the directory behind the LD_PRELOAD stand-in for the kernel's GPIO
//                   character device (support/fakegpiochip/fake_gpiochip.cpp has the format):
//                   make it, set busy, absent, denied or unplugged, read the log back, hold the
//                   lines as another program would, and the environment that runs a program on
//                   it.
//
// Both map what reached the lines back to data register bytes through a wiring map, so a test
// compares them with the bytes of a frame or decodes them with the LM7001 model.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeDeviceDir.h"
#include "GpioLines.h"
#include "GpioPort.h"
#include "Wiring.h"

// The data register byte whose output levels these are: `levels[i]` is the level of line
// `offsets[i]`. Lines the map does not use are ignored.
inline std::uint8_t dataRegisterOf(const Wiring::Map& map, std::span<const int> offsets,
                                   std::span<const int> levels) {
    std::uint8_t byte = 0;
    for (std::size_t bit = 0; bit < Wiring::OutputRoles.size(); ++bit) {
        const Wiring::Pin& pin = map.pin(Wiring::OutputRoles[bit]);
        const auto at = std::find(offsets.begin(), offsets.end(), pin.number);
        if (at == offsets.end()) {
            throw std::logic_error("line " + std::to_string(pin.number) + " was not requested");
        }
        const bool level = levels[static_cast<std::size_t>(at - offsets.begin())] != 0;
        if (level != pin.activeLow) {
            byte = static_cast<std::uint8_t>(byte | (1u << bit));
        }
    }
    return byte;
}

// Time as the port sees it: every look costs a little, as a real one does, and a sleep passes
// exactly as long as asked.
class FakeClock final : public GpioClock {
  public:
    std::chrono::nanoseconds now() override { return now_ += Look; }
    void sleep(std::chrono::nanoseconds duration) override { now_ += duration; }
    // The time, without letting any pass.
    std::chrono::nanoseconds peek() const { return now_; }

    static constexpr std::chrono::nanoseconds Look{250};

  private:
    std::chrono::nanoseconds now_{1'000'000};
};

// The machine's GPIO chips, and everything that was done to their lines.
class FakeGpio final : public GpioLines {
  public:
    struct Chip {
        std::string name = "gpiochip0";
        std::string label = "pinctrl-bcm2711";
        int lines = 58;
        bool piNames = true;  // lines named GPIO0, GPIO1, ... as Raspberry Pi kernels name them
        int openError = 0;    // opening fails with this errno
        std::map<int, std::string> heldBy;  // lines another program holds, by its name
    };

    // One setting of the output lines: levels in request order, and when it happened.
    struct Set {
        std::chrono::nanoseconds at;
        std::vector<int> levels;
    };

    // One chip as a Raspberry Pi 4's header chip; a test puts others in `chips`.
    explicit FakeGpio(FakeClock& clock) : chips{Chip{}}, clock_(clock) {}

    // ---- the machine ----
    std::vector<Chip> chips;
    int listError = 0;      // listing the chips fails with this errno
    bool busyLevel = true;  // the level the input line reads
    int readError = 0;  // reads (of the busy line, and of all the lines back) fail with this errno
    int setError = ENODEV;  // sets numbered failFrom (counting from 0) up to failUntil fail
    int failFrom = INT_MAX;
    int failUntil = INT_MAX;

    // ---- what the port did ----
    std::string chipUsed;                 // the chip whose lines were requested
    std::vector<GpioLineConfig> request;  // the lines of the request as asked for, in its order
    int requests = 0;                     // requests that took their lines
    std::vector<int> outputs;             // offsets of the request's output lines, in its order
    std::vector<int> defaults;            // the physical levels they came up at
    std::chrono::nanoseconds requestedAt{};
    std::vector<Set> sets;  // the settings that reached the lines
    int setAttempts = 0;    // including those that failed
    int lineReads = 0;      // reads of all the lines back
    int input = -1;         // the input line, and its bias
    std::optional<GpioBias> bias;
    bool requested = false;  // lines held now
    int openChips = 0;       // chips open now

    // The data register bytes of the settings since request, through `map`.
    std::vector<std::uint8_t> bytes(const Wiring::Map& map) const {
        std::vector<std::uint8_t> out;
        for (const Set& set : sets) out.push_back(dataRegisterOf(map, outputs, set.levels));
        return out;
    }
    // The levels on the lines now, as a data register byte.
    std::uint8_t lines(const Wiring::Map& map) const {
        return dataRegisterOf(map, outputs, sets.empty() ? defaults : sets.back().levels);
    }

    std::vector<std::string> chipNames() override {
        if (listError != 0)
            throw GpioFault(listError);
        std::vector<std::string> names;
        for (const Chip& chip : chips) names.push_back(chip.name);
        return names;
    }
    std::unique_ptr<GpioChip> openChip(const std::string& path) override;

  private:
    friend class FakeGpioChip;
    FakeClock& clock_;
};

class FakeGpioChip final : public GpioChip {
  public:
    FakeGpioChip(FakeGpio& gpio, const FakeGpio::Chip& chip) : gpio_(gpio), chip_(chip) {
        ++gpio_.openChips;
    }
    ~FakeGpioChip() override {
        release();
        --gpio_.openChips;
    }
    FakeGpioChip(const FakeGpioChip&) = delete;
    FakeGpioChip& operator=(const FakeGpioChip&) = delete;

    std::string name() const override { return chip_.name; }
    std::string label() const override { return chip_.label; }
    int lineCount() const override { return chip_.lines; }
    std::string lineName(int offset) override {
        return chip_.piNames && offset >= 0 && offset < chip_.lines
                   ? "GPIO" + std::to_string(offset)
                   : "";
    }
    GpioLineUse lineUse(int offset) override {
        const auto held = chip_.heldBy.find(offset);
        return held == chip_.heldBy.end() ? GpioLineUse{} : GpioLineUse{true, held->second};
    }

    void request(std::span<const GpioLineConfig> lines) override {
        if (held_)
            throw GpioFault(EINVAL);
        claim(lines);
        gpio_.chipUsed = chip_.name;
        gpio_.request.assign(lines.begin(), lines.end());
        ++gpio_.requests;
        gpio_.outputs.clear();
        gpio_.defaults.clear();
        gpio_.input = -1;
        gpio_.bias.reset();
        for (const GpioLineConfig& line : lines) {
            if (line.direction == GpioDirection::Output) {
                gpio_.outputs.push_back(line.offset);
                gpio_.defaults.push_back(line.level);
            } else {
                gpio_.input = line.offset;
                gpio_.bias = line.bias;
            }
        }
        gpio_.requestedAt = gpio_.clock_.peek();
        gpio_.requested = true;
        held_ = true;
    }
    void setOutputs(std::span<const int> levels) override {
        if (!held_ || levels.size() != gpio_.outputs.size())
            throw GpioFault(EINVAL);
        const int attempt = gpio_.setAttempts++;
        if (attempt >= gpio_.failFrom && attempt < gpio_.failUntil)
            throw GpioFault(gpio_.setError);
        gpio_.sets.push_back({gpio_.clock_.peek(), {levels.begin(), levels.end()}});
    }
    bool readInput() override {
        if (!held_ || gpio_.input < 0)
            throw GpioFault(EINVAL);
        if (gpio_.readError != 0)
            throw GpioFault(gpio_.readError);
        return gpio_.busyLevel;
    }
    std::vector<int> readLines() override {
        if (!held_)
            throw GpioFault(EINVAL);
        ++gpio_.lineReads;
        if (gpio_.readError != 0)
            throw GpioFault(gpio_.readError);
        std::vector<int> levels;
        std::size_t output = 0;
        const std::vector<int>& outputs =
            gpio_.sets.empty() ? gpio_.defaults : gpio_.sets.back().levels;
        for (const GpioLineConfig& line : gpio_.request)
            levels.push_back(line.direction == GpioDirection::Output ? outputs[output++]
                                                                     : gpio_.busyLevel);
        return levels;
    }
    void release() noexcept override {
        if (held_)
            gpio_.requested = false;
        held_ = false;
    }

  private:
    // As the kernel: a line not on the chip, held elsewhere or asked for twice refuses the
    // whole request.
    void claim(std::span<const GpioLineConfig> lines) const {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const int offset = lines[i].offset;
            if (offset < 0 || offset >= chip_.lines)
                throw GpioFault(EINVAL);
            if (chip_.heldBy.contains(offset))
                throw GpioFault(EBUSY);
            for (std::size_t j = 0; j < i; ++j)
                if (lines[j].offset == offset)
                    throw GpioFault(EBUSY);
        }
    }

    FakeGpio& gpio_;
    FakeGpio::Chip chip_;
    bool held_ = false;
};

inline std::unique_ptr<GpioChip> FakeGpio::openChip(const std::string& path) {
    for (const Chip& chip : chips) {
        if (path != "/dev/" + chip.name)
            continue;
        if (chip.openError != 0)
            throw GpioFault(chip.openError);
        return std::make_unique<FakeGpioChip>(*this, chip);
    }
    throw GpioFault(ENOENT);
}

// The directory the LD_PRELOAD stand-in for the GPIO character device serves its one chip from.
class FakeGpioChipDir : public FakeDeviceDir {
  public:
    explicit FakeGpioChipDir(std::filesystem::path dir)
        : FakeDeviceDir(std::move(dir), "DRAVOK_FAKE_GPIO", "set ") {}

    void chip(const std::string& name, const std::string& label, int lines) const {
        write("chip", name + " " + label + " " + std::to_string(lines) + "\n");
    }
    void busyLevel(bool high) const { write("busy-level", high ? "1\n" : "0\n"); }
    // Sets fail (ENODEV) once `sets` have reached the lines in all, and the chip is gone; back with
    // replug(), as another device: what was opened before stays dead.
    void unplugAfter(int sets) const { write("unplug-after", std::to_string(sets) + "\n"); }

    // The data register bytes of the `set` lines, mapped back through `map`.
    std::vector<std::uint8_t> bytes(const Wiring::Map& map) const {
        std::vector<std::uint8_t> out;
        for (const std::string& state : states()) {
            std::istringstream items(state);
            std::vector<int> offsets, levels;
            for (std::string item; items >> item;) {
                const auto equals = item.find('=');
                offsets.push_back(std::stoi(item.substr(0, equals)));
                levels.push_back(std::stoi(item.substr(equals + 1)));
            }
            out.push_back(dataRegisterOf(map, offsets, levels));
        }
        return out;
    }
};
