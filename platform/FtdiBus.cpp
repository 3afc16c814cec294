// libftdi1 behind FtdiBus, loaded when the first USB adapter is opened, and the steady clock.
//
// The program does not link libftdi: a panel on a parallel port or the virtual radio must start
// without loading libusb. The library's header gives the prototypes (decltype of each function)
// and the context's layout; the functions themselves are found at run time.
#include "FtdiBus.h"

#include <dlfcn.h>
#include <ftdi.h>

#include <mutex>
#include <optional>
#include <thread>

#include "Error.h"
#include "GlobalSymbol.h"

namespace {

// The library's soname in Debian's libftdi1-2, the package that has to be there.
constexpr const char* LibraryFile = "libftdi1.so.2";
constexpr const char* LibraryPackage = "libftdi1-2";

struct LibFtdi {
    decltype(&ftdi_new) newContext = nullptr;
    decltype(&ftdi_free) freeContext = nullptr;
    decltype(&ftdi_usb_open_string) openString = nullptr;
    decltype(&ftdi_usb_open) openIds = nullptr;
    decltype(&ftdi_usb_close) close = nullptr;
    decltype(&ftdi_set_bitmode) setBitmode = nullptr;
    decltype(&ftdi_set_baudrate) setBaudrate = nullptr;
    decltype(&ftdi_set_latency_timer) setLatencyTimer = nullptr;
    decltype(&ftdi_write_data) write = nullptr;
    decltype(&ftdi_read_pins) readPins = nullptr;
    decltype(&ftdi_get_error_string) errorString = nullptr;
};

// Loads the library once per process. A failure is not remembered: the operator may install
// the package while the program runs, and the next reconnect then finds it.
const LibFtdi& loadLibFtdi(const std::string& portName) {
    static std::mutex mutex;
    static std::optional<LibFtdi> loaded;
    const std::lock_guard lock(mutex);
    if (loaded) {
        return *loaded;
    }
    // RTLD_GLOBAL puts the library's functions into the global scope that findGlobalSymbol()
    // searches; the handle is never closed, as the functions are used until the program ends.
    if (::dlopen(LibraryFile, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        const char* why = ::dlerror();
        throw PlatformError("Cannot open " + portName +
                            ": libftdi1 is not installed (apt install " + LibraryPackage + ")" +
                            (why != nullptr ? "; " + std::string(why) : ""));
    }
    LibFtdi lib;
    std::string missing;
    findGlobalSymbol(lib.newContext, "ftdi_new", missing);
    findGlobalSymbol(lib.freeContext, "ftdi_free", missing);
    findGlobalSymbol(lib.openString, "ftdi_usb_open_string", missing);
    findGlobalSymbol(lib.openIds, "ftdi_usb_open", missing);
    findGlobalSymbol(lib.close, "ftdi_usb_close", missing);
    findGlobalSymbol(lib.setBitmode, "ftdi_set_bitmode", missing);
    findGlobalSymbol(lib.setBaudrate, "ftdi_set_baudrate", missing);
    findGlobalSymbol(lib.setLatencyTimer, "ftdi_set_latency_timer", missing);
    findGlobalSymbol(lib.write, "ftdi_write_data", missing);
    findGlobalSymbol(lib.readPins, "ftdi_read_pins", missing);
    findGlobalSymbol(lib.errorString, "ftdi_get_error_string", missing);
    if (!missing.empty()) {
        throw PlatformError("Cannot open " + portName + ": the installed " + LibraryFile +
                            " lacks " + missing + " (reinstall " + LibraryPackage + ")");
    }
    loaded = lib;
    return *loaded;
}

class LibftdiBus final : public FtdiBus {
  public:
    LibftdiBus(const LibFtdi& lib, const std::string& portName)
        : lib_(lib), context_(lib_.newContext()) {
        // ftdi_new fails only when memory or libusb_init() does.
        if (context_ == nullptr) {
            throw PlatformError("Cannot open " + portName + ": libftdi could not start libusb");
        }
    }
    ~LibftdiBus() override {
        close();
        lib_.freeContext(context_);
    }
    LibftdiBus(const LibftdiBus&) = delete;
    LibftdiBus& operator=(const LibftdiBus&) = delete;

    int openDescription(const std::string& description) override {
        return opened(lib_.openString(context_, description.c_str()));
    }
    int openIds(int vendor, int product) override {
        return opened(lib_.openIds(context_, vendor, product));
    }
    FtdiChip chip() const override {
        switch (context_->type) {
            case TYPE_R:
                return FtdiChip::R;
            case TYPE_232H:
                return FtdiChip::H;
            case TYPE_230X:
                return FtdiChip::X;
            case TYPE_2232H:
                return FtdiChip::H2;
            case TYPE_4232H:
                return FtdiChip::H4;
            default:  // TYPE_AM, TYPE_BM, TYPE_2232C
                return FtdiChip::B;
        }
    }
    int setBitmode(std::uint8_t outputs, std::uint8_t mode) override {
        return lib_.setBitmode(context_, outputs, mode);
    }
    int setBaudrate(int baud) override { return lib_.setBaudrate(context_, baud); }
    int setLatencyTimer(int milliseconds) override {
        return lib_.setLatencyTimer(context_, static_cast<unsigned char>(milliseconds));
    }
    // libftdi has no call for these: they are fields of its context, read at every transfer.
    void setTimeouts(std::chrono::milliseconds limit) override {
        context_->usb_read_timeout = static_cast<int>(limit.count());
        context_->usb_write_timeout = static_cast<int>(limit.count());
    }
    int write(const std::uint8_t* bytes, int count) override {
        return lib_.write(context_, bytes, count);
    }
    int readPins(std::uint8_t& levels) override {
        unsigned char pins = 0;
        const int result = lib_.readPins(context_, &pins);
        levels = pins;
        return result;
    }
    void close() override {
        if (open_) {
            // Its only failure is a release of the interface on a device already gone; the
            // handle is closed either way.
            lib_.close(context_);
            open_ = false;
        }
    }
    std::string errorText() const override {
        const char* text = lib_.errorString(context_);
        return text != nullptr ? text : "unknown error";
    }

  private:
    int opened(int result) {
        open_ = result == 0;
        return result;
    }

    const LibFtdi& lib_;
    ftdi_context* context_;
    bool open_ = false;
};

class SteadyFtdiClock final : public FtdiClock {
  public:
    std::chrono::nanoseconds now() override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    void sleepUntil(std::chrono::nanoseconds deadline) override {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
    }
};

}  // namespace

std::unique_ptr<FtdiBus> libftdiBus(const std::string& portName) {
    return std::make_unique<LibftdiBus>(loadLibFtdi(portName), portName);
}

std::unique_ptr<FtdiClock> steadyFtdiClock() {
    return std::make_unique<SteadyFtdiClock>();
}
