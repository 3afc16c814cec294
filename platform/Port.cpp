// The port backends: the kernel's ppdev driver, direct I/O instructions, the virtual radio's
// simulated port and the disconnected port, plus the trace that can sit in front of any of them.
// The pinout is in Port.h. Nothing here knows what the bytes mean; the synthesizer frame is
// built in core/.

#include "Port.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define DRAVOK_HAVE_DIRECT_IO 1
#endif

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "Error.h"
#include "FtdiPort.h"
#include "GpioPort.h"
#include "Text.h"

namespace {

// ---- clock ----

std::chrono::steady_clock::time_point programStart() {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

// Taken while the program loads, so the trace counts from process start rather than from the
// first traced byte. The function-local static above keeps it right even if another file's
// static initialiser asks for the time before this line has run.
[[maybe_unused]] const auto startAtLoad = programStart();

// ---- errors ----

constexpr const char* AcceptedForms =
    "ppdev:/dev/parportN, io:0x378, ftdi[:DEVICE], gpio[:CHIP], sim or sim:STATUSFILE";

std::string systemReason(int err) {
    return std::strerror(err);
}

// ppdev needs its kernel module loaded (the device node appears with it) and read/write access to
// the node, which udev gives to the group 'lp'. The fix goes with the reason, in the README's words.
[[noreturn]] void throwPpdevError(const std::string& what, const std::string& device, int err) {
    std::string message = what + " " + device + ": " + systemReason(err);
    if (err == EACCES || err == EPERM) {
        message += " (add your user to the group 'lp': sudo usermod -aG lp \"$USER\", then log "
                   "in again)";
    } else if (err == ENOENT || err == ENODEV || err == ENXIO) {
        message += " (is there a parallel port? 'sudo modprobe ppdev' loads its driver, which "
                   "makes /dev/parport0; without a port, --port sim runs the virtual radio)";
    }
    throw PlatformError(message);
}

// A port that was open and stops answering (a USB parallel adapter unplugged: ENODEV) is lost
// until it is opened again.
[[noreturn]] void throwPpdevLost(const std::string& what, const std::string& device, int err) {
    throw PortLost(what + " " + device + ": " + systemReason(err));
}

// ---- number parsing ----

bool startsWithHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Decimal, or hexadecimal after "0x"; the whole text must be the number, no sign, no blanks.
std::optional<unsigned long> parseUnsigned(std::string_view text) {
    int base = 10;
    if (startsWithHexPrefix(text)) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// ---- ppdev ----

// The kernel's user-space parallel port driver. The port is claimed once, exclusively, for the
// whole run: no printer driver may take it between two bytes of a frame, and claiming per
// byte would make a 130-byte frame hundreds of times slower.
class PpdevPort final : public PortIo {
  public:
    PpdevPort(std::string spec, std::string device)
        : spec_(std::move(spec)), device_(std::move(device)) {
        fd_ = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            throwPpdevError("Cannot open", device_, errno);
        }
        if (::ioctl(fd_, PPEXCL) < 0 || ::ioctl(fd_, PPCLAIM) < 0) {
            const int err = errno;
            ::close(fd_);
            throwPpdevError("Cannot claim", device_, err);
        }
    }
    ~PpdevPort() override {
        // Nothing useful can be done about a failure here; the kernel releases the port when
        // the descriptor closes anyway.
        ::ioctl(fd_, PPRELEASE);
        ::close(fd_);
    }
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    void writeData(std::uint8_t value) override {
        unsigned char byte = value;
        if (::ioctl(fd_, PPWDATA, &byte) < 0) {
            throwPpdevLost("Cannot write to", device_, errno);
        }
    }
    std::uint8_t readStatus() override {
        unsigned char byte = 0;
        if (::ioctl(fd_, PPRSTATUS, &byte) < 0) {
            throwPpdevLost("Cannot read the status of", device_, errno);
        }
        return byte;
    }
    std::string name() const override { return spec_; }

  private:
    std::string spec_;
    std::string device_;
    int fd_ = -1;
};

// ---- direct I/O ----

// Highest base whose status register (base + 1) is still a valid port number with room for
// the pair; ioperm() takes the two ports base and base + 1.
constexpr unsigned long MaxIoBase = 0xFFFD;

#ifdef DRAVOK_HAVE_DIRECT_IO
// IN and OUT instructions on the port's registers, as on the machines this radio was built
// for. Needs the I/O permission bitmap opened by ioperm(), which only root or a process with
// CAP_SYS_RAWIO gets, and a kernel that allows it at all.
class DirectIoPort final : public PortIo {
  public:
    DirectIoPort(std::string spec, unsigned short base) : spec_(std::move(spec)), base_(base) {
        if (::ioperm(base_, 2, 1) != 0) {
            const int err = errno;
            std::string message = "Cannot open " + spec_ + ": " + systemReason(err);
            if (err == EPERM) {
                message += " (direct port I/O needs root or CAP_SYS_RAWIO)";
            }
            throw PlatformError(message);
        }
    }
    ~DirectIoPort() override { ::ioperm(base_, 2, 0); }
    DirectIoPort(const DirectIoPort&) = delete;
    DirectIoPort& operator=(const DirectIoPort&) = delete;

    void writeData(std::uint8_t value) override { ::outb(value, base_); }
    std::uint8_t readStatus() override { return ::inb(static_cast<unsigned short>(base_ + 1)); }
    std::string name() const override { return spec_; }

  private:
    std::string spec_;
    unsigned short base_;
};
#endif

// `baseText` has been checked by parseSpec.
std::unique_ptr<PortIo> openDirectIo(std::string_view spec, std::string_view baseText) {
    [[maybe_unused]] const auto base = parseUnsigned(baseText).value_or(0);
#ifdef DRAVOK_HAVE_DIRECT_IO
    return std::make_unique<DirectIoPort>(std::string(spec), static_cast<unsigned short>(base));
#else
    throw PlatformError("Cannot open " + std::string(spec) +
                        ": direct port I/O is not available on this machine");
#endif
}

// ---- the virtual radio's port ----

// A status file longer than this cannot hold one byte with a little white space around it.
constexpr std::size_t MaxStatusFileSize = 64;

struct StatusRead {
    std::uint8_t value = 0;
    std::string problem;  // empty when the file held a byte
};

// The status byte the operator (or a test) put into the file as text. Whatever cannot be read
// as one byte reads as 0: the radio's busy line is simply low.
StatusRead readStatusFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {0, systemReason(errno != 0 ? errno : EIO)};
    }
    std::string text(MaxStatusFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        return {0, systemReason(errno != 0 ? errno : EIO)};
    }
    const auto got = static_cast<std::size_t>(in.gcount());
    text.resize(got);
    const auto value = got > MaxStatusFileSize
                           ? std::nullopt
                           : parseUnsigned(Text::trimmed(text, Text::AsciiSpaces));
    if (!value || *value > 0xFF) {
        return {0, "does not hold one byte (0 to 255, or 0x00 to 0xFF)"};
    }
    return {static_cast<std::uint8_t>(*value), {}};
}

class SimPort final : public PortIo {
  public:
    SimPort(std::string spec, std::string statusFile, DataObserver observer)
        : spec_(std::move(spec)),
          statusFile_(std::move(statusFile)),
          observer_(std::move(observer)) {}

    void writeData(std::uint8_t value) override {
        if (observer_.written) {
            observer_.written(value);
        }
    }
    void endOfTransfer() override {
        if (observer_.transferEnded) {
            observer_.transferEnded();
        }
    }
    // Read afresh every time, so the operator can make the radio busy by editing the file while
    // the program runs. A file that cannot be read is said once on standard error (the monitor
    // reads five times a second), and again only when the reason changes after it was readable.
    std::uint8_t readStatus() override {
        if (statusFile_.empty()) {
            return 0;
        }
        errno = 0;
        const StatusRead status = readStatusFile(statusFile_);
        if (!status.problem.empty() && status.problem != reported_) {
            std::fprintf(stderr, "dravok: status file %s: %s; the radio reads as not busy\n",
                         statusFile_.c_str(), status.problem.c_str());
            std::fflush(stderr);
        }
        reported_ = status.problem;
        return status.value;
    }
    std::string name() const override { return spec_; }

  private:
    std::string spec_;
    std::string statusFile_;
    DataObserver observer_;
    std::string reported_;
};

// ---- disconnected ----

class DisconnectedPort final : public PortIo {
  public:
    void writeData(std::uint8_t) override {}
    std::uint8_t readStatus() override { return 0; }
    std::string name() const override { return "disconnected"; }
};

// ---- trace ----

// One line per access. The bytes of a frame go out in a burst with no delay between them, so
// a line costs a copy into the stdio buffer and nothing more; the buffer reaches the file only
// at the end of a frame or key write and at every read, which is where a person watching the
// trace wants to see it. If the file cannot be written (disk full, ...) that is reported once
// and the trace stops; the port itself goes on working.
class TracedPort final : public PortIo {
  public:
    TracedPort(std::unique_ptr<PortIo> inner, const std::string& path, bool append)
        : inner_(std::move(inner)), path_(path) {
        file_ = std::fopen(path_.c_str(), append ? "ae" : "we");  // "e": close on exec
        if (file_ == nullptr) {
            throw PlatformError("Cannot create trace file " + path_ + ": " + systemReason(errno));
        }
        std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
    }
    ~TracedPort() override {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    TracedPort(const TracedPort&) = delete;
    TracedPort& operator=(const TracedPort&) = delete;

    void writeData(std::uint8_t value) override {
        inner_->writeData(value);
        record('W', value);
    }
    std::uint8_t readStatus() override {
        const std::uint8_t value = inner_->readStatus();
        record('R', value);
        flush();
        return value;
    }
    void endOfTransfer() override {
        inner_->endOfTransfer();
        flush();
    }
    // Not a register access: nothing to trace.
    void checkPresent() override { inner_->checkPresent(); }
    std::string name() const override { return inner_->name(); }

  private:
    void record(char direction, std::uint8_t value) {
        if (file_ == nullptr) {
            return;
        }
        std::fprintf(file_, "%lld %c %u\n", static_cast<long long>(microsecondsSinceStart()),
                     direction, static_cast<unsigned>(value));
    }
    void flush() {
        if (file_ == nullptr) {
            return;
        }
        errno = 0;
        if (std::fflush(file_) == 0 && std::ferror(file_) == 0) {
            return;
        }
        const int err = errno != 0 ? errno : EIO;
        std::fclose(file_);
        file_ = nullptr;
        throw PlatformError("Cannot write trace file " + path_ + ": " + systemReason(err) +
                            " (tracing stopped)");
    }

    std::unique_ptr<PortIo> inner_;
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace

namespace {

enum class PortKind { Ppdev, DirectIo, Ftdi, Gpio, Sim };

struct ParsedSpec {
    PortKind kind;
    std::string argument;  // device, base address, chip or status file
};

ParsedSpec parseSpec(std::string_view spec) {
    constexpr std::string_view ppdevPrefix = "ppdev:";
    constexpr std::string_view ioPrefix = "io:";
    constexpr std::string_view simPrefix = "sim:";

    if (spec == "sim") {
        return {PortKind::Sim, {}};
    }
    if (spec.starts_with(simPrefix) && spec.size() > simPrefix.size()) {
        return {PortKind::Sim, std::string(spec.substr(simPrefix.size()))};
    }
    if (spec.starts_with(ppdevPrefix) && spec.size() > ppdevPrefix.size()) {
        return {PortKind::Ppdev, std::string(spec.substr(ppdevPrefix.size()))};
    }
    for (auto [name, kind] : {std::pair{std::string_view("ftdi"), PortKind::Ftdi},
                              std::pair{std::string_view("gpio"), PortKind::Gpio}}) {
        if (spec == name) {
            return {kind, {}};
        }
        if (spec.starts_with(name) && spec.size() > name.size() + 1 && spec[name.size()] == ':') {
            return {kind, std::string(spec.substr(name.size() + 1))};
        }
    }
    if (spec.starts_with(ioPrefix)) {
        const std::string_view baseText = spec.substr(ioPrefix.size());
        const auto base = parseUnsigned(baseText);
        if (!base || *base > MaxIoBase) {
            throw PlatformError("Invalid I/O base address '" + std::string(baseText) + "' in '" +
                                std::string(spec) +
                                "': give it in hex with 0x (io:0x378) or in decimal, at most "
                                "0xFFFD");
        }
        return {PortKind::DirectIo, std::string(baseText)};
    }
    throw PlatformError("Unknown port '" + std::string(spec) + "': use " + AcceptedForms);
}

}  // namespace

void checkPortSpec(std::string_view spec) {
    parseSpec(spec);
}

std::optional<Wiring::Board> portBoard(std::string_view spec) {
    switch (parseSpec(spec).kind) {
        case PortKind::Ftdi: return Wiring::Board::Ftdi;
        case PortKind::Gpio: return Wiring::Board::Gpio;
        default: return std::nullopt;
    }
}

Wiring::Map wiringFor(std::string_view spec, const std::string& wiring) {
    const auto board = portBoard(spec);
    if (!board) {
        throw Wiring::WiringError("--wiring applies to the ftdi and gpio ports, not to '" +
                                  std::string(spec) + "'");
    }
    return wiring.empty() ? Wiring::defaults(*board) : Wiring::parse(wiring, *board);
}

bool holdsTheRadio(std::string_view spec) {
    return parseSpec(spec).kind != PortKind::Sim;
}

std::optional<std::string> hotplugSubsystem(std::string_view spec) {
    switch (parseSpec(spec).kind) {
        case PortKind::Ftdi:
            return "usb";
        case PortKind::Gpio:
            return "gpio";
        default:
            return std::nullopt;
    }
}

std::unique_ptr<PortIo> openPort(std::string_view spec, DataObserver simObserver,
                                 const std::string& wiring) {
    const ParsedSpec parsed = parseSpec(spec);
    if (!wiring.empty() && !portBoard(spec)) {
        wiringFor(spec, wiring);  // raises: the map belongs to no pins here
    }
    switch (parsed.kind) {
        case PortKind::Sim:
            return std::make_unique<SimPort>(std::string(spec), parsed.argument,
                                             std::move(simObserver));
        case PortKind::Ppdev:
            return std::make_unique<PpdevPort>(std::string(spec), parsed.argument);
        case PortKind::DirectIo:
            return openDirectIo(spec, parsed.argument);
        case PortKind::Ftdi:
            return openFtdiPort(std::string(spec), parsed.argument, wiringFor(spec, wiring));
        case PortKind::Gpio:
            return openGpioPort(std::string(spec), parsed.argument, wiringFor(spec, wiring));
    }
    throw PlatformError("Unknown port '" + std::string(spec) + "'");
}

std::unique_ptr<PortIo> disconnectedPort() {
    return std::make_unique<DisconnectedPort>();
}

std::unique_ptr<PortIo> tracedPort(std::unique_ptr<PortIo> inner, const std::string& path,
                                   bool append) {
    return std::make_unique<TracedPort>(std::move(inner), path, append);
}

std::string defaultPortSpec() {
    std::error_code ec;
    return std::filesystem::exists("/dev/parport0", ec) ? "ppdev:/dev/parport0" : "sim";
}

std::int64_t microsecondsSinceStart() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 programStart())
        .count();
}
