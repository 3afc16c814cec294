// udev's netlink monitor, through libudev loaded at run time.
//
// The program does not link libudev: a panel on a parallel port or the virtual radio never needs
// it. The few calls made here are libudev's stable C interface (libudev.h, whose structures are
// opaque), declared here as they are there, so that the build needs no libudev headers.
#include "DeviceMonitor.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "Error.h"
#include "GlobalSymbol.h"

namespace {

struct udev;
struct udev_monitor;
struct udev_device;

// The soname in Debian's libudev1.
constexpr const char* LibraryFile = "libudev.so.1";
constexpr const char* LibraryPackage = "libudev1";

// The events udev sends out once its rules have run ("kernel" would be the kernel's own, which
// come before the device node is made and its permissions set).
constexpr const char* EventSource = "udev";
// An FTDI adapter's device and its interfaces; a GPIO chip.
constexpr const char* Subsystems[] = {"usb", "gpio"};

struct LibUdev {
    udev* (*newContext)() = nullptr;
    udev* (*unrefContext)(udev*) = nullptr;
    udev_monitor* (*newMonitor)(udev*, const char*) = nullptr;
    int (*matchSubsystem)(udev_monitor*, const char*, const char*) = nullptr;
    int (*enableReceiving)(udev_monitor*) = nullptr;
    int (*monitorFd)(udev_monitor*) = nullptr;
    udev_device* (*receive)(udev_monitor*) = nullptr;
    udev_monitor* (*unrefMonitor)(udev_monitor*) = nullptr;
    const char* (*action)(udev_device*) = nullptr;
    const char* (*subsystem)(udev_device*) = nullptr;
    udev_device* (*unrefDevice)(udev_device*) = nullptr;
};

// Loaded once per process; a failure is not remembered (the package may be installed later).
const LibUdev& loadLibUdev() {
    static std::mutex mutex;
    static std::optional<LibUdev> loaded;
    const std::lock_guard lock(mutex);
    if (loaded)
        return *loaded;
    // The handle is never closed: the functions are used until the program ends.
    const bool opened = ::dlopen(LibraryFile, RTLD_NOW | RTLD_GLOBAL) != nullptr;
    const char* why = opened ? nullptr : ::dlerror();
    LibUdev lib;
    std::string missing;
    findGlobalSymbol(lib.newContext, "udev_new", missing);
    findGlobalSymbol(lib.unrefContext, "udev_unref", missing);
    findGlobalSymbol(lib.newMonitor, "udev_monitor_new_from_netlink", missing);
    findGlobalSymbol(lib.matchSubsystem, "udev_monitor_filter_add_match_subsystem_devtype",
                     missing);
    findGlobalSymbol(lib.enableReceiving, "udev_monitor_enable_receiving", missing);
    findGlobalSymbol(lib.monitorFd, "udev_monitor_get_fd", missing);
    findGlobalSymbol(lib.receive, "udev_monitor_receive_device", missing);
    findGlobalSymbol(lib.unrefMonitor, "udev_monitor_unref", missing);
    findGlobalSymbol(lib.action, "udev_device_get_action", missing);
    findGlobalSymbol(lib.subsystem, "udev_device_get_subsystem", missing);
    findGlobalSymbol(lib.unrefDevice, "udev_device_unref", missing);
    if (!missing.empty()) {
        if (!opened) {
            throw PlatformError(std::string("libudev is not installed (apt install ") +
                                LibraryPackage + ")" +
                                (why != nullptr ? "; " + std::string(why) : ""));
        }
        throw PlatformError(std::string("the installed ") + LibraryFile + " lacks " + missing +
                            " (reinstall " + LibraryPackage + ")");
    }
    loaded = lib;
    return *loaded;
}

std::string systemReason(const char* call) {
    return std::string(call) + ": " + std::strerror(errno != 0 ? errno : EIO);
}

class UdevMonitor final : public DeviceMonitor {
  public:
    explicit UdevMonitor(const LibUdev& lib) : lib_(lib) {
        errno = 0;
        context_ = lib_.newContext();
        if (context_ == nullptr)
            throw PlatformError("cannot start libudev: " + systemReason("udev_new"));
        errno = 0;
        monitor_ = lib_.newMonitor(context_, EventSource);
        if (monitor_ == nullptr) {
            const std::string why = systemReason("udev_monitor_new_from_netlink");
            lib_.unrefContext(context_);
            throw PlatformError("cannot listen to udev: " + why);
        }
        for (const char* subsystem : Subsystems) {
            if (lib_.matchSubsystem(monitor_, subsystem, nullptr) < 0)
                fail("udev_monitor_filter_add_match_subsystem_devtype");
        }
        if (lib_.enableReceiving(monitor_) < 0)
            fail("udev_monitor_enable_receiving");
        fd_ = lib_.monitorFd(monitor_);
        if (fd_ < 0)
            fail("udev_monitor_get_fd");
    }
    ~UdevMonitor() override {
        lib_.unrefMonitor(monitor_);
        lib_.unrefContext(context_);
    }
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    int fd() const override { return fd_; }

    // The monitor's socket does not block: receiving gives nothing once all is read.
    std::vector<DeviceEvent> events() override {
        std::vector<DeviceEvent> told;
        while (udev_device* device = lib_.receive(monitor_)) {
            const char* action = lib_.action(device);
            const char* subsystem = lib_.subsystem(device);
            told.push_back(
                {action != nullptr ? action : "", subsystem != nullptr ? subsystem : ""});
            lib_.unrefDevice(device);
        }
        return told;
    }

  private:
    [[noreturn]] void fail(const char* call) {
        const std::string why = systemReason(call);
        lib_.unrefMonitor(monitor_);
        lib_.unrefContext(context_);
        throw PlatformError("cannot listen to udev: " + why);
    }

    const LibUdev& lib_;
    udev* context_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<DeviceMonitor> udevMonitor() {
    return std::make_unique<UdevMonitor>(loadLibUdev());
}
