// A stand-in for libftdi1, put in front of the real library with LD_PRELOAD: one FTDI adapter
// (an FT232R unless told otherwise) in asynchronous bit-bang mode that exists as a directory of
// files. The program loads libftdi1 itself and looks each function up in the global scope, where
// this library comes first; so the program's own code, unchanged, drives this adapter, and so do
// its children (the guard process) when the environment is passed on.
//
// The directory is named by the environment variable DRAVOK_FAKE_FTDI. In it:
//
//   log           Appended by every process, one line per event, each written with one write()
//                 as it happens (numbers decimal):
//                   open DESCRIPTION            an open that worked; ftdi_usb_open(0x403, 0x6001)
//                                               logs "open i:0x0403:0x6001"
//                   open-failed DESCRIPTION CODE
//                   bitmode OUTPUTS MODE        ftdi_set_bitmode: bit N of OUTPUTS = pin DN
//                                               driven; MODE 1 bit-bang, 0 back to the UART
//                   baud N                      as given to ftdi_set_baudrate
//                   latency MS
//                   pins BYTE                   one line per state written, in order: the
//                                               levels of D0-D7 (only the driven ones show)
//                   write-failed CODE
//                   close
//   pins-in       Optional. A byte as text (decimal or 0x hex): the levels the input pins read,
//                 read afresh at every ftdi_read_pins. Missing: 0xFF, as the chip's pull-ups
//                 leave them. Output pins read back the last state written.
//   absent        If present, there is no adapter: opens fail as "device not found" (-3).
//   denied        If present, opens fail as libusb_open() without permission does (-4).
//   no-bitbang    If present, the adapter opens but has no bit-bang mode (a chip libftdi drives
//                 only as a UART): ftdi_set_bitmode fails (-1), as libftdi says it then.
//   claim         Locked (flock) by the process that has the adapter open, as the kernel claims
//                 the USB interface for it: another open meanwhile fails "unable to claim" (-5).
//                 The lock goes when the holder closes the adapter or dies. After a replug the
//                 claim is claim-N (N as in replugs): the new device's, which no handle of the old
//                 one holds.
//   unplug-after  If present, holds N: once N states have been written in all, the adapter is
//                 gone. The write that reaches N sends its states up to N and fails (-1, "usb
//                 bulk write failed"); later writes fail the same, reads fail (-1, "read pins
//                 failed"), set-up calls fail and opens find no device, until the file is
//                 removed.
//   replugs       Optional, N: the adapter has been plugged back in N times. Each time it is a
//                 new device: a handle opened before stays dead (its writes, reads and set-up
//                 calls fail as unplugged) until it is closed, as libusb's handle of a device that
//                 went away does. Removing unplug-after and counting one up here is a replug.
//   pins-written  The count of states written so far, by all processes (kept by the one holding
//                 the claim).
//   chip          Optional, read at open: the type, R (FT232R, the default), H (FT232H) or X
//                 (FT-X), as libftdi's context then says it (TYPE_R, TYPE_232H, TYPE_230X).
//   fast-by       Optional, read at open: a factor (1.5) by which the chip clocks its states
//                 faster than its baud rate says, as some FT232R chips do in bit-bang mode.
//
// Timing, as the chip's: states are clocked out of its transmit buffer (256 bytes on the FT232R,
// 1 KiB on the FT232H, 512 on the FT-X, as their datasheets give them) at the bit-bang rate of the
// baud set: on R and X 64 states a second per unit given to ftdi_set_baudrate, on H 20 (above the
// 732 that libftdi programs with the chip's 12 MHz clock); before that the power-on 9600 baud,
// 153600 states a second. ftdi_write_data returns once no more than a buffer's worth of its
// states is left to clock out, and a write waits for the one before it to make room. The pins
// read by ftdi_read_pins are the state being clocked out at that moment. Any description opens
// the one adapter.
#include <fcntl.h>
#include <ftdi.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct FakeContext {
    ftdi_context context;  // first: callers hold a pointer to it
    int claim = -1;        // the locked claim file while open
    long plugging = 0;     // the replugs count when it was opened: the device it holds
    unsigned char outputs = 0;
    double statesPerSecond = 16 * 9600;
    double fastBy = 1.0;
    // The states of the last write, clocked out one a period from `clockedFrom`; before any, the
    // latch holds `latch`. The buffer is empty at `emptyAt`.
    std::string clocked;
    long clockedFrom = 0;
    long emptyAt = 0;
    unsigned char latch = 0;
};

FakeContext* fake(ftdi_context* context) {
    return reinterpret_cast<FakeContext*>(context);
}

int fail(ftdi_context* context, int code, const char* text) {
    context->error_str = text;
    return code;
}

std::string path(const char* name) {
    const char* dir = std::getenv("DRAVOK_FAKE_FTDI");
    return std::string(dir != nullptr ? dir : "") + "/" + name;
}

bool exists(const char* name) {
    return ::access(path(name).c_str(), F_OK) == 0;
}

// A number kept as text in a file; `fallback` when the file is missing or holds none.
long readNumber(const char* name, long fallback) {
    std::FILE* file = std::fopen(path(name).c_str(), "re");
    if (file == nullptr)
        return fallback;
    char text[64] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = '\0';
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    return end == text ? fallback : value;
}

void writeNumber(const char* name, long value) {
    const std::string text = std::to_string(value) + "\n";
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto ignored = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// One write() with O_APPEND: lines from several processes never interleave.
void log(const std::string& lines) {
    const int fd = ::open(path("log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto ignored = ::write(fd, lines.data(), lines.size());
    ::close(fd);
}

// How many more states can be written before the adapter is unplugged; -1: no limit.
long statesLeft() {
    if (!exists("unplug-after"))
        return -1;
    const long left = readNumber("unplug-after", 0) - readNumber("pins-written", 0);
    return left > 0 ? left : 0;
}

bool unplugged() {
    return statesLeft() == 0;
}

long replugs() {
    return readNumber("replugs", 0);
}

// The adapter a handle holds is gone: unplugged now, or unplugged and plugged back in since the
// handle was opened, which makes it another device.
bool gone(const FakeContext* device) {
    return unplugged() || device->plugging != replugs();
}

std::string claimFile(long plugging) {
    return plugging == 0 ? "claim" : "claim-" + std::to_string(plugging);
}

long monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

void sleepUntil(long deadline) {
    const timespec time{deadline / 1'000'000'000, deadline % 1'000'000'000};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &time, nullptr) == EINTR) {
    }
}

// The type the "chip" file names, and its transmit buffer.
ftdi_chip_type chipType() {
    std::FILE* file = std::fopen(path("chip").c_str(), "re");
    if (file == nullptr)
        return TYPE_R;
    const int letter = std::fgetc(file);
    std::fclose(file);
    return letter == 'H' ? TYPE_232H : letter == 'X' ? TYPE_230X : TYPE_R;
}

long transmitBuffer(const ftdi_context* context) {
    return context->type == TYPE_232H ? 1024 : context->type == TYPE_230X ? 512 : 256;
}

double factor(const char* name) {
    std::FILE* file = std::fopen(path(name).c_str(), "re");
    if (file == nullptr)
        return 1.0;
    double value = 1.0;
    if (std::fscanf(file, "%lf", &value) != 1 || value <= 0)
        value = 1.0;
    std::fclose(file);
    return value;
}

long statePeriod(const FakeContext* device) {
    return static_cast<long>(1e9 / (device->statesPerSecond * device->fastBy));
}

int openAs(ftdi_context* context, const std::string& description) {
    FakeContext* device = fake(context);
    int code = 0;
    const char* text = "all fine";
    if (std::getenv("DRAVOK_FAKE_FTDI") == nullptr) {
        code = -3;
        text = "device not found (DRAVOK_FAKE_FTDI is not set)";
    } else if (exists("absent") || unplugged()) {
        code = -3;
        text = "device not found";
    } else if (exists("denied")) {
        code = -4;
        text = "usb_open() failed";
    } else {
        const long plugging = replugs();
        const int claim =
            ::open(path(claimFile(plugging).c_str()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (claim < 0 || ::flock(claim, LOCK_EX | LOCK_NB) != 0) {
            if (claim >= 0)
                ::close(claim);
            code = -5;
            text = "unable to claim usb device. Make sure the default FTDI driver is not in use";
        } else {
            device->claim = claim;
            device->plugging = plugging;
            device->statesPerSecond = 16 * 9600;
            device->fastBy = factor("fast-by");
            device->clocked.clear();
            device->emptyAt = 0;
            context->type = chipType();
            context->bitbang_enabled = 0;
        }
    }
    log(code == 0 ? "open " + description + "\n"
                  : "open-failed " + description + " " + std::to_string(code) + "\n");
    return fail(context, code, text);
}

bool isOpen(ftdi_context* context) {
    return fake(context)->claim >= 0;
}

}  // namespace

extern "C" {

ftdi_context* ftdi_new(void) {
    auto* device = new FakeContext{};
    device->context.usb_read_timeout = 5000;
    device->context.usb_write_timeout = 5000;
    device->context.type = TYPE_R;
    device->context.error_str = "";
    return &device->context;
}

int ftdi_usb_close(ftdi_context* context) {
    if (context == nullptr)
        return -3;
    FakeContext* device = fake(context);
    if (device->claim >= 0) {
        ::close(device->claim);
        device->claim = -1;
        log("close\n");
    }
    return 0;
}

// As libftdi's: the handle closes without a close event (the interface is not released).
void ftdi_free(ftdi_context* context) {
    if (context == nullptr)
        return;
    FakeContext* device = fake(context);
    if (device->claim >= 0)
        ::close(device->claim);
    delete device;
}

int ftdi_usb_open_string(ftdi_context* context, const char* description) {
    if (context == nullptr)
        return -12;
    return openAs(context, description);
}

int ftdi_usb_open(ftdi_context* context, int vendor, int product) {
    if (context == nullptr)
        return -11;
    char description[32];
    std::snprintf(description, sizeof description, "i:0x%04x:0x%04x", static_cast<unsigned>(vendor),
                  static_cast<unsigned>(product));
    return openAs(context, description);
}

int ftdi_set_bitmode(ftdi_context* context, unsigned char bitmask, unsigned char mode) {
    if (context == nullptr)
        return -2;
    if (!isOpen(context))
        return fail(context, -2, "USB device unavailable");
    if (gone(fake(context)) || exists("no-bitbang")) {
        return fail(context, -1,
                    "unable to configure bitbang mode. Perhaps not a BM/2232C type chip?");
    }
    log("bitmode " + std::to_string(bitmask) + " " + std::to_string(mode) + "\n");
    fake(context)->outputs = bitmask;
    context->bitbang_mode = mode;
    context->bitbang_enabled = mode != BITMODE_RESET;
    return 0;
}

int ftdi_set_baudrate(ftdi_context* context, int baudrate) {
    if (context == nullptr)
        return -3;
    if (!isOpen(context))
        return fail(context, -3, "USB device unavailable");
    if (baudrate <= 0)
        return fail(context, -1, "Silly baudrate <= 0.");
    if (gone(fake(context)))
        return fail(context, -2, "Setting new baudrate failed");
    log("baud " + std::to_string(baudrate) + "\n");
    // libftdi programs four times the rate in bit-bang mode. A full-speed chip ticks at 16 times
    // the programmed rate; a high-speed one, on the 12 MHz clock libftdi picks above 732, at 5.
    const double programmed = (context->bitbang_enabled ? 4.0 : 1.0) * baudrate;
    const bool fastClock = context->type == TYPE_232H && programmed > 732;
    fake(context)->statesPerSecond = (fastClock ? 5.0 : 16.0) * programmed;
    context->baudrate = baudrate;
    return 0;
}

int ftdi_set_latency_timer(ftdi_context* context, unsigned char latency) {
    if (context == nullptr)
        return -3;
    if (latency < 1)
        return fail(context, -1, "latency out of range. Only valid for 1-255");
    if (!isOpen(context))
        return fail(context, -3, "USB device unavailable");
    if (gone(fake(context)))
        return fail(context, -2, "unable to set latency timer");
    log("latency " + std::to_string(latency) + "\n");
    return 0;
}

int ftdi_write_data(ftdi_context* context, const unsigned char* buf, int size) {
    if (context == nullptr)
        return -666;
    if (!isOpen(context))
        return fail(context, -666, "USB device unavailable");
    FakeContext* device = fake(context);
    const long left = device->plugging != replugs() ? 0 : statesLeft();
    const int sent = left < 0 || left >= size ? size : static_cast<int>(left);
    std::string lines;
    for (int i = 0; i < sent; ++i) lines += "pins " + std::to_string(buf[i]) + "\n";
    if (sent < size)
        lines += "write-failed -1\n";
    log(lines);
    if (sent > 0) {
        writeNumber("pins-written", readNumber("pins-written", 0) + sent);
        // Clocked out after what the buffer still holds; taken in once at most a buffer's worth
        // of it is left.
        const long period = statePeriod(device);
        const long start = std::max(monotonicNow(), device->emptyAt);
        if (!device->clocked.empty())
            device->latch = static_cast<unsigned char>(device->clocked.back());
        device->clocked.assign(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(sent));
        device->clockedFrom = start;
        device->emptyAt = start + period * sent;
        sleepUntil(device->emptyAt - period * std::min<long>(sent, transmitBuffer(context)));
    }
    return sent < size ? fail(context, -1, "usb bulk write failed") : size;
}

int ftdi_read_pins(ftdi_context* context, unsigned char* pins) {
    if (context == nullptr)
        return -2;
    if (!isOpen(context))
        return fail(context, -2, "USB device unavailable");
    if (gone(fake(context)))
        return fail(context, -1, "read pins failed");
    const FakeContext* device = fake(context);
    const auto inputs = static_cast<unsigned char>(readNumber("pins-in", 0xFF));
    // The state on the pins now: the last one clocked out so far.
    unsigned char latch = device->latch;
    const long now = monotonicNow();
    if (!device->clocked.empty() && now >= device->clockedFrom) {
        const long index = std::min<long>((now - device->clockedFrom) / statePeriod(device),
                                          static_cast<long>(device->clocked.size()) - 1);
        latch = static_cast<unsigned char>(device->clocked[static_cast<std::size_t>(index)]);
    }
    *pins = static_cast<unsigned char>((latch & device->outputs) | (inputs & ~device->outputs));
    return 0;
}

const char* ftdi_get_error_string(ftdi_context* context) {
    return context != nullptr ? context->error_str : "ftdi context invalid";
}

}  // extern "C"
