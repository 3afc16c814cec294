// The GPIO character device as the GPIO port needs it: list the chips, open one, request the
// radio's five output lines in one request and its busy line as an input, set the five at once,
// read the busy line. Plain C++: the library behind it (libgpiod) stays in its adapter, so the
// port's logic and messages are tested on an in-process fake, and a second adapter can speak
// another version of the library.
//
// Adapters:
//   GpioLinesV1.cpp  libgpiod 1.6 (Debian 12's libgpiod2 package), loaded with dlopen.
//   (libgpiod 2.x)   not written yet. It goes beside the v1 file as GpioLinesV2.cpp, defining the
//                    same systemGpioLines(), and platform/CMakeLists.txt compiles one of the two
//                    by the version pkg-config reports for libgpiod (LIBGPIOD_VERSION). v2 opens
//                    chips by path only (gpiod_chip_open), so chipNames() scans /dev for
//                    gpiochip* itself; lineName/lineUse come from gpiod_chip_get_line_info;
//                    requestOutputs builds line settings and a line config and calls
//                    gpiod_chip_request_lines once; setOutputs is gpiod_line_request_set_values.
//
// Levels are physical: 1 is the high level on the pin. Which level asserts a role is the wiring
// map's business (Wiring.h), never the library's: v1 sets active-low per request, not per line,
// so lines are always requested active-high.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A library call failed; error() is the errno it left.
class GpioFault : public std::runtime_error {
  public:
    explicit GpioFault(int error) : std::runtime_error(std::strerror(error)), error_(error) {}
    int error() const { return error_; }

  private:
    int error_;
};

// The weak resistor the chip puts on an input line.
enum class GpioBias { PullUp, PullDown };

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

    // Requests the lines as outputs in one request, driven from the start at `levels` (one per
    // offset, in the same order). Raises GpioFault.
    virtual void requestOutputs(std::span<const int> offsets, std::span<const int> levels) = 0;
    // Sets every requested output at once, `levels` in request order. Raises GpioFault.
    virtual void setOutputs(std::span<const int> levels) = 0;
    // Requests one line as an input with the given bias. Raises GpioFault.
    virtual void requestInput(int offset, GpioBias bias) = 0;
    // The level of the input line. Raises GpioFault.
    virtual bool readInput() = 0;
    // Gives back every line requested; the chip stays open.
    virtual void release() noexcept = 0;
};

// The GPIO chips of the machine.
class GpioLines {
  public:
    virtual ~GpioLines() = default;
    // The chips present, by name ("gpiochip0", ...); each is the device /dev/NAME. Raises
    // GpioFault when they cannot be listed.
    virtual std::vector<std::string> chipNames() = 0;
    // Opens the chip at a device path such as /dev/gpiochip0. Raises GpioFault.
    virtual std::unique_ptr<GpioChip> openChip(const std::string& path) = 0;
};

// The machine's chips through the libgpiod this program was built for, loaded on first use.
// Raises PlatformError when the library cannot be loaded.
std::unique_ptr<GpioLines> systemGpioLines();
