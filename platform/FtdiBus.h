// The few libftdi1 calls the USB adapter backend makes, behind an interface of plain C++: the
// backend (FtdiPort.h) runs on libftdi in the program and on a fake chip in the tests. No libftdi
// type appears here, so nothing that includes this header needs libftdi's headers or library.
//
// Every call answers as libftdi does: 0 (a write: the number of bytes sent) when it worked, a
// negative libftdi code when not, and errorText() then says why in libftdi's words.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The FTDI chips whose bit-bang clock or buffer differs. Full-speed chips, whose state clock is
// 48 MHz over the baud divisor: R, the FT232R (and FT245R); X, the FT-X series (FT230X, FT231X,
// FT234XD...); B, the older FT232AM, FT232BM and FT2232C/D. High-speed chips, 60 MHz over the
// divisor once libftdi picks their 12 MHz baud clock: H, the FT232H; H2, a channel of the FT2232H;
// H4, a channel of the FT4232H. Each has a transmit buffer of its own size (FtdiPort.cpp).
enum class FtdiChip { R, H, X, B, H2, H4 };

class FtdiBus {
  public:
    // libftdi's bit modes this backend uses. Reset hands the pins back to the UART; it is here so
    // the tests can say it is never sent, not to be sent.
    static constexpr std::uint8_t ResetMode = 0x00;    // BITMODE_RESET
    static constexpr std::uint8_t BitbangMode = 0x01;  // BITMODE_BITBANG, asynchronous

    // libftdi's codes the backend tells apart (the ftdi_usb_open_* family).
    static constexpr int DeviceNotFound = -3;
    static constexpr int CannotOpen = -4;  // libusb_open failed: nearly always permissions
    static constexpr int CannotClaim = -5;
    static constexpr int NoPermission = -8;  // the kernel driver could not be detached
    static constexpr int BadDescription = -11;

    virtual ~FtdiBus() = default;

    // ftdi_usb_open_string: "s:0x0403:0x6001:SERIAL", "i:VID:PID[:N]" or "d:BUS/ADDR".
    virtual int openDescription(const std::string& description) = 0;
    // ftdi_usb_open: the first chip with these USB ids.
    virtual int openIds(int vendor, int product) = 0;
    // The chip found by the last successful open.
    virtual FtdiChip chip() const = 0;
    // ftdi_set_bitmode: `outputs` has bit N set for pin DN driven, the others are inputs.
    virtual int setBitmode(std::uint8_t outputs, std::uint8_t mode) = 0;
    // ftdi_set_baudrate: in bit-bang mode libftdi programs four times `baud`.
    virtual int setBaudrate(int baud) = 0;
    virtual int setLatencyTimer(int milliseconds) = 0;
    // How long one USB write or read may take before libftdi gives up (its default is 5 s).
    virtual void setTimeouts(std::chrono::milliseconds limit) = 0;
    // ftdi_write_data: one bulk write; each byte becomes one state of the pins D0-D7.
    virtual int write(const std::uint8_t* bytes, int count) = 0;
    // ftdi_read_pins: the levels on D0-D7 now, outputs included.
    virtual int readPins(std::uint8_t& levels) = 0;
    // ftdi_usb_close. Never a BITMODE_RESET first: the pins stay as they were last driven.
    virtual void close() = 0;
    // ftdi_get_error_string: libftdi's words for the last failure.
    virtual std::string errorText() const = 0;
};

// The time the backend waits on: the program's steady clock, or a test's fake one.
class FtdiClock {
  public:
    virtual ~FtdiClock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    virtual void sleepUntil(std::chrono::nanoseconds deadline) = 0;
};

// libftdi1, loaded on first use (dlopen of libftdi1.so.2), so that a panel on a parallel port
// never loads USB libraries. Each function is looked up in the process's global scope, so a
// stand-in put in front with LD_PRELOAD answers instead of the library. Raises PlatformError
// naming `portName` and the package to install when the library cannot be loaded.
std::unique_ptr<FtdiBus> libftdiBus(const std::string& portName);

// std::chrono::steady_clock, sleeping with the thread.
std::unique_ptr<FtdiClock> steadyFtdiClock();
