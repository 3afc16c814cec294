// The parallel port as the program sees it: a data register it writes and a status register it
// reads, one byte at a time. Backends: the kernel's ppdev driver, direct I/O instructions, the
// virtual radio, and a disconnected port; a trace can be put in front of any of them.
//
// LPT1 pinout of the lines this radio uses (DB25):
//   data bit 0  pin 2   LM7001 CE   (frame enable)
//   data bit 1  pin 3   LM7001 CL   (bit clock)
//   data bit 2  pin 4   LM7001 DATA (inverted on the wire: low is a 1 bit)
//   data bit 3  pin 5   toggle line, high on every second byte of a group
//   data bit 4  pin 6   transmitter key (push-to-talk), high keys
//   status bit 7 pin 11 BUSY, inverted by the port: register bit 7 set when the radio is busy
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class PortIo {
  public:
    virtual ~PortIo() = default;
    // One byte to the data register (base address + 0).
    virtual void writeData(std::uint8_t value) = 0;
    // One byte from the status register (base address + 1).
    virtual std::uint8_t readStatus() = 0;
    // A frame or a key-line write is complete: a trace flushes here.
    virtual void endOfTransfer() {}
    // What the port is, as the operator named it ("ppdev:/dev/parport0", "sim", ...).
    virtual std::string name() const = 0;
};

// Called by the virtual radio's backend with every byte written to its data register.
using DataObserver = std::function<void(std::uint8_t)>;

// Opens the port that `spec` names: "ppdev:/dev/parportN", "io:0x378", "sim" or
// "sim:STATUSFILE". The sim backend hands each written byte to `simObserver`. Raises
// PlatformError naming the device and the system's reason when the port cannot be opened.
std::unique_ptr<PortIo> openPort(std::string_view spec, DataObserver simObserver);

// Raises PlatformError, saying what is wrong and which forms there are, when `spec` is not one of
// the forms openPort takes. A well-formed spec may still fail to open.
void checkPortSpec(std::string_view spec);

// The port when none could be opened: writes go nowhere and the status register reads 0.
std::unique_ptr<PortIo> disconnectedPort();

// Puts a trace in front of `inner`: one line per access to the file at `path`,
// "<microseconds since start> W <byte>" or "... R <byte>", decimal, flushed at every
// endOfTransfer() and every read. Raises PlatformError when the file cannot be created.
std::unique_ptr<PortIo> tracedPort(std::unique_ptr<PortIo> inner, const std::string& path);

// "ppdev:/dev/parport0" when that device exists, otherwise "sim".
std::string defaultPortSpec();

// Microseconds since the program started (the trace's clock).
std::int64_t microsecondsSinceStart();
