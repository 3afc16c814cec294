// The radio on an FTDI USB adapter (FT232R, FT232H, FT-X) in asynchronous bit-bang mode: pins D0-D7
// are eight lines the chip sets from a byte stream, one byte per tick of its baud clock. Each data
// register byte becomes one state of the pins through the wiring map (Wiring.h), and a frame goes
// out as one USB write, clocked out by the chip at the map's hold per state.
//
// Opening never drives a keyed state: all pins are made inputs first, the safe byte is put into
// the chip's output latch, and only then are the outputs enabled, so they come up at its levels.
// Closing leaves the chip in bit-bang mode holding its last byte, as a parallel port holds its
// data register; going back to UART mode would move TXD, RTS# and DTR# under the radio.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "FtdiBus.h"
#include "Port.h"
#include "Wiring.h"

// How the chip's state clock is set for a hold: what ftdi_set_baudrate is given, how many chip
// states each data register byte takes (more than one only for holds longer than the slowest
// clock, about 340 µs), and how long each chip state lasts (rounded up to the nanosecond).
struct FtdiRate {
    int baud = 0;
    int repeat = 1;
    std::chrono::nanoseconds state{0};
};
FtdiRate ftdiRate(FtdiChip chip, int holdMicroseconds);

// Opens the adapter that `device` names, in libftdi's own forms (see ftdi_usb_open_string):
// "s:0x0403:0x6001:SERIAL" (the same adapter after every plug-in), "i:VID:PID[:N]" or
// "d:BUS/ADDR"; empty: the first FT232R (0403:6001), else FT232H (6014), else FT-X (6015).
// `portName` is the whole port text, for name() and the messages. Raises PlatformError naming the
// device and the fix: libftdi missing, no adapter, no permission, adapter in use, or a chip whose
// states come out shorter than the hold. The port:
//  - writeData() buffers; endOfTransfer() sends the buffer in one USB write and returns once the
//    last state has been clocked out (a run that grows past about 200 ms of states goes out in
//    pieces as it grows; bytes after the last endOfTransfer() may never be sent);
//  - readStatus() reads the pins; bit 7 set while the busy pin is at its busy level;
//  - checkPresent() reads the pins too, and only asks whether the adapter is there as it was left;
//  - a write or read that fails, or output pins that no longer read as written (a chip that was
//    reset), raise PortLost; the port may then be called again (and fail again) and destroyed.
std::unique_ptr<PortIo> openFtdiPort(const std::string& portName, const std::string& device,
                                     const Wiring::Map& map);

// The same over any bus and clock: the tests' fake chip.
std::unique_ptr<PortIo> openFtdiPort(const std::string& portName, const std::string& device,
                                     const Wiring::Map& map, std::unique_ptr<FtdiBus> bus,
                                     std::unique_ptr<FtdiClock> clock);
