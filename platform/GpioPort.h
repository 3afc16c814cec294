// The radio on the lines of a GPIO chip, a Raspberry Pi's header for one: "--port gpio" or
// "--port gpio:CHIP". Every data register byte becomes one setting of the five output lines at
// once, held for the wiring's hold time; the busy line answers for status bit 7. The pins are in
// GpioPort.cpp, which roles they carry in the wiring map (Wiring.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "GpioLines.h"
#include "Port.h"
#include "Wiring.h"

// The time the port holds each state by: a steady clock, and a way to let a long hold pass
// without keeping the processor busy.
class GpioClock {
  public:
    virtual ~GpioClock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// Opens the port that `port` names (the whole text, "gpio" or "gpio:CHIP": what name() says and
// the messages name). `chip` is what followed "gpio:": a device path (/dev/gpiochip0), a chip's
// name (gpiochip0, or just 0) or its label (pinctrl-bcm2711, pinctrl-rp1). Empty (bare "gpio"):
// the chip whose line 17 is named GPIO17, as Raspberry Pi kernels name the header's line 17,
// whatever number the chip got (Pi 5 kernels have called it gpiochip4 and gpiochip0).
//
// The five output lines come up at the levels of Wiring::SafeByte, in one request with the busy
// line. Raises PlatformError naming the chip and the fix when the chip cannot be found, opened or
// its lines claimed (permission, a line held by another program), and Wiring::WiringError when
// the map names a line the chip does not have. In use, a set, a read or a checkPresent() (all the
// lines read back) that fails raises PortLost; the port then stays lost (every later call raises
// it again, and nothing reaches the chip) and can still be destroyed.
std::unique_ptr<PortIo> openGpioPort(const std::string& port, const std::string& chip,
                                     const Wiring::Map& map);

// The same over the given chips and clock (the tests' fakes). `lines` is used only while
// opening; `clock` must outlive the port.
std::unique_ptr<PortIo> openGpioPort(const std::string& port, const std::string& chip,
                                     const Wiring::Map& map, GpioLines& lines, GpioClock& clock);
