// The GPIO character device as the GPIO port needs it: list the chips, open one, request the
// radio's six lines (five outputs and the busy input) in one request, set the five outputs at
// once, read the busy line. Plain C++: the device's ioctls stay in the adapter, so the port's
// logic and messages are tested on an in-process fake.
//
// Adapter: GpioChardev.cpp speaks the kernel's GPIO character device (/dev/gpiochipN) itself,
// through the uAPI v2 of linux/gpio.h, with no library between. libgpiod is a wrapper of that
// same interface, but its 1.6 (Debian 12, Raspberry Pi OS Bookworm) and 2.x (Debian 13, Pi OS
// Trixie) releases differ in API and soname, and each system ships only one of them; the uAPI v2
// is in every kernel since 5.10 and is the interface the kernel keeps stable. So one binary
// serves both generations of systems, and the program needs no GPIO package at all.
//
// Levels are physical here: 1 is the high level on the pin, in the port's table, its trace and
// the fakes. A line requested active-low (as the wiring map's ":low" says, so that gpioinfo shows
// the lines as they are wired) has its logical value turned into the physical level by the
// adapter, in both directions.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A call on a chip or a request failed; error() is the errno it left.
class GpioFault : public std::runtime_error {
  public:
    explicit GpioFault(int error) : std::runtime_error(std::strerror(error)), error_(error) {}
    int error() const { return error_; }

  private:
    int error_;
};

// The weak resistor the chip puts on a line; AsIs leaves the line's as it is.
enum class GpioBias { AsIs, PullUp, PullDown };

enum class GpioDirection { Input, Output };

// One line of a request, as the kernel is to configure it.
struct GpioLineConfig {
    int offset = -1;
    GpioDirection direction = GpioDirection::Input;
    int level = 0;           // an output's physical level from the moment it is requested
    bool activeLow = false;  // asserted at the low level: the wiring's ":low"
    GpioBias bias = GpioBias::AsIs;
};

// Who holds a line besides us, as gpioinfo shows it.
struct GpioLineUse {
    bool used = false;     // requested by a program or held by a kernel driver
    std::string consumer;  // the name it was requested under; may be empty
};

// One open GPIO chip. Destroying it releases whatever it requested and closes the chip.
class GpioChip {
  public:
    virtual ~GpioChip() = default;

    virtual std::string name() const = 0;   // "gpiochip0"
    virtual std::string label() const = 0;  // "pinctrl-bcm2711"
    virtual int lineCount() const = 0;
    // The kernel's name of a line ("GPIO17" on a Raspberry Pi), empty when it has none or the
    // line cannot be asked about.
    virtual std::string lineName(int offset) = 0;
    // Not used when the line cannot be asked about.
    virtual GpioLineUse lineUse(int offset) = 0;

    // Requests the lines in one request, each configured as given: the outputs are driven at
    // their levels from the moment the request takes them, with no other level in between. One
    // request at a time. Raises GpioFault (EBUSY: a line is held elsewhere).
    virtual void request(std::span<const GpioLineConfig> lines) = 0;
    // Sets every output line of the request at once: `levels` physical, one per output line in
    // request order. Raises GpioFault.
    virtual void setOutputs(std::span<const int> levels) = 0;
    // The physical level of the request's input line. Raises GpioFault.
    virtual bool readInput() = 0;
    // The physical levels of all the request's lines, outputs read back, in request order: one
    // read of them all. Raises GpioFault (ENODEV: the chip has gone).
    virtual std::vector<int> readLines() = 0;
    // Gives back the lines requested; the chip stays open.
    virtual void release() noexcept = 0;
};

// The GPIO chips of the machine.
class GpioLines {
  public:
    virtual ~GpioLines() = default;
    // The chips present, by name ("gpiochip0", ...); each is the device /dev/NAME. Raises
    // GpioFault when they cannot be listed.
    virtual std::vector<std::string> chipNames() = 0;
    // Opens the chip at a device path such as /dev/gpiochip0. Raises GpioFault (ENOTTY: the
    // device is not a GPIO chip).
    virtual std::unique_ptr<GpioChip> openChip(const std::string& path) = 0;
};

// The machine's chips through the kernel's GPIO character devices.
std::unique_ptr<GpioLines> systemGpioLines();
