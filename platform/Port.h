// The parallel port as the program sees it: a data register it writes and a status register it
// reads, one byte at a time. Backends: the kernel's ppdev driver, direct I/O instructions, the
// virtual radio, and a disconnected port; a trace can be put in front of any of them.
//
// The radio hangs on LPT1: data register at base + 0 (written), status register at base + 1
// (read). This is the one pinout in the code; the README has it for people.
//
//   DB25 pin  register bit    line
//   2         data bit 0      LM7001 CE   (frame enable)
//   3         data bit 1      LM7001 CL   (bit clock)
//   4         data bit 2      LM7001 DATA (inverted on the wire: low is a 1 bit)
//   5         data bit 3      toggle line, high on every second byte of a group
//   6         data bit 4      transmitter key (push-to-talk), high keys
//   7 - 9     data bits 5-7   unused, always written as 0
//   11        status bit 7    BUSY; the port inverts this pin, so bit 7 reads 1 when busy
//   18 - 25   -               ground
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Wiring.h"

class PortIo {
  public:
    virtual ~PortIo() = default;
    // One byte to the data register (base address + 0).
    virtual void writeData(std::uint8_t value) = 0;
    // One byte from the status register (base address + 1).
    virtual std::uint8_t readStatus() = 0;
    // A frame or a key-line write is complete: a trace flushes here.
    virtual void endOfTransfer() {}
    // Asks the device whether it is still there, writing nothing: raises PortLost when it has gone
    // (an adapter unplugged, a GPIO chip removed) or no longer holds what it was given. A port
    // that writes nothing for a long time (a transmitter keyed) would otherwise be lost unseen.
    // Nothing to ask of a parallel port or the virtual radio.
    virtual void checkPresent() {}
    // What the port is, as the operator named it ("ppdev:/dev/parport0", "sim", ...).
    virtual std::string name() const = 0;
};

// What the virtual radio's backend tells of what is written: every byte to its data register, and
// the end of each transfer (a frame, or a key byte).
struct DataObserver {
    DataObserver() = default;
    // Every byte only.
    template <typename Written>
    DataObserver(Written onByte) : written(std::move(onByte)) {}  // NOLINT: a plain callback
    DataObserver(std::function<void(std::uint8_t)> onByte, std::function<void()> onEnd)
        : written(std::move(onByte)), transferEnded(std::move(onEnd)) {}

    std::function<void(std::uint8_t)> written;
    std::function<void()> transferEnded;
};

// Opens the port that `spec` names: "ppdev:/dev/parportN", "io:0x378", "ftdi[:DEVICE]",
// "gpio[:CHIP]", "sim" or "sim:STATUSFILE". The sim backend hands each written byte to
// `simObserver`. `wiring` is the text of a wiring map (Wiring.h) for the ftdi and gpio ports; empty
// takes their safe default. Raises PlatformError naming the device and the system's reason when
// the port cannot be opened, and Wiring::WiringError for a map that cannot be used (a usage error).
std::unique_ptr<PortIo> openPort(std::string_view spec, DataObserver simObserver,
                                 const std::string& wiring = {});

// Raises PlatformError, saying what is wrong and which forms there are, when `spec` is not one of
// the forms openPort takes. A well-formed spec may still fail to open.
void checkPortSpec(std::string_view spec);

// The board whose pins a wiring map names for a well-formed `spec`: none for the parallel port
// and the virtual radio.
std::optional<Wiring::Board> portBoard(std::string_view spec);
// The map `wiring` gives on the port `spec` (its default when empty). Raises Wiring::WiringError
// when it cannot be used there.
Wiring::Map wiringFor(std::string_view spec, const std::string& wiring);

// A port whose data register stays as the last byte left it when the program dies (a parallel
// port, an FTDI chip, GPIO lines): everything but the virtual radio.
bool holdsTheRadio(std::string_view spec);

// The kernel's subsystem, as udev names it, whose devices come and go under the port `spec`:
// "usb" for an FTDI adapter, "gpio" for a GPIO chip. None for a parallel port, direct I/O and
// the virtual radio, which are there for the whole run or not at all.
std::optional<std::string> hotplugSubsystem(std::string_view spec);

// The port when none could be opened: writes go nowhere and the status register reads 0.
std::unique_ptr<PortIo> disconnectedPort();

// Puts a trace in front of `inner`: one line per access to the file at `path`,
// "<microseconds since start> W <byte>" or "... R <byte>", decimal, flushed at every
// endOfTransfer() and every read. Raises PlatformError when the file cannot be created.
// `append`: the trace goes on at the end of the file (a port opened again after it was lost).
std::unique_ptr<PortIo> tracedPort(std::unique_ptr<PortIo> inner, const std::string& path,
                                   bool append = false);

// "ppdev:/dev/parport0" when that device exists, otherwise "sim".
std::string defaultPortSpec();

// Microseconds since the program started (the trace's clock).
std::int64_t microsecondsSinceStart();
