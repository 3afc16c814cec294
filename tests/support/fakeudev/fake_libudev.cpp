// A stand-in for the few calls of libudev that the program's device monitor makes
// (platform/DeviceMonitor.cpp), put in front of the real library with LD_PRELOAD: udev's netlink
// monitor, whose events are the lines a test writes into a FIFO. The program loads libudev itself
// and looks each function up in the global scope, where this library comes first; so its own code,
// unchanged, hears what the test says the kernel said.
//
// The directory is named by the environment variable DRAVOK_FAKE_UDEV. In it:
//
//   events   A FIFO, made by the test or by the first monitor: one line per device event,
//            "ACTION SUBSYSTEM" ("remove usb", "add gpio"). A monitor holds it open for reading
//            and writing (so that it never reads an end of file), and its descriptor is what
//            udev_monitor_get_fd gives: readable while lines wait, as the netlink socket is while
//            messages do. A test can open it for writing without waiting only while a monitor is
//            listening.
//   log      Appended, one line per call that sets the monitor up, as it is made:
//              monitor NAME          udev_monitor_new_from_netlink(udev, NAME)
//              filter SUBSYSTEM      udev_monitor_filter_add_match_subsystem_devtype
//              receiving             udev_monitor_enable_receiving
//            and one per event handed out: "event ACTION SUBSYSTEM".
//
// As libudev's: events of a subsystem no filter names are never handed out (the kernel's socket
// filter drops them), udev_monitor_receive_device never waits and gives NULL (errno EAGAIN) when
// nothing is there, and every object is freed by its last unref. Without DRAVOK_FAKE_UDEV,
// udev_new fails, as it does where it cannot start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STANDIN extern "C" __attribute__((visibility("default")))

struct udev {
    int refs = 1;
};

struct udev_monitor {
    int refs = 1;
    int fd = -1;
    bool receiving = false;
    std::vector<std::string> subsystems;
    std::string pending;  // read from the FIFO, not yet handed out
};

struct udev_device {
    int refs = 1;
    std::string action;
    std::string subsystem;
};

namespace {

std::string pathOf(const char* name) {
    const char* dir = std::getenv("DRAVOK_FAKE_UDEV");
    return std::string(dir != nullptr ? dir : "") + "/" + name;
}

// One write() with O_APPEND: lines from several processes never interleave.
void log(const std::string& line) {
    const int fd = ::open(pathOf("log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

bool wanted(const udev_monitor& monitor, const std::string& subsystem) {
    for (const std::string& s : monitor.subsystems)
        if (s == subsystem)
            return true;
    return monitor.subsystems.empty();
}

}  // namespace

// Says that the stand-in is loaded.
STANDIN int dravok_fake_udev() {
    return 1;
}

STANDIN udev* udev_new() {
    if (std::getenv("DRAVOK_FAKE_UDEV") == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    return new udev;
}

STANDIN udev* udev_unref(udev* context) {
    if (context != nullptr && --context->refs == 0)
        delete context;
    return nullptr;
}

STANDIN udev_monitor* udev_monitor_new_from_netlink(udev* context, const char* name) {
    if (context == nullptr || name == nullptr ||
        (std::strcmp(name, "udev") != 0 && std::strcmp(name, "kernel") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    log(std::string("monitor ") + name);
    const std::string fifo = pathOf("events");
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST)
        return nullptr;
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto* monitor = new udev_monitor;
    monitor->fd = fd;
    return monitor;
}

STANDIN int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* monitor,
                                                            const char* subsystem,
                                                            const char* /*devtype*/) {
    if (monitor == nullptr || subsystem == nullptr)
        return -EINVAL;
    log(std::string("filter ") + subsystem);
    monitor->subsystems.emplace_back(subsystem);
    return 0;
}

STANDIN int udev_monitor_enable_receiving(udev_monitor* monitor) {
    if (monitor == nullptr)
        return -EINVAL;
    log("receiving");
    monitor->receiving = true;
    return 0;
}

STANDIN int udev_monitor_get_fd(udev_monitor* monitor) {
    return monitor != nullptr ? monitor->fd : -EINVAL;
}

STANDIN udev_device* udev_monitor_receive_device(udev_monitor* monitor) {
    if (monitor == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    for (;;) {
        char buffer[512];
        const ssize_t got = ::read(monitor->fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        monitor->pending.append(buffer, static_cast<std::size_t>(got));
    }
    for (;;) {
        const auto end = monitor->pending.find('\n');
        if (end == std::string::npos || !monitor->receiving) {
            errno = EAGAIN;
            return nullptr;
        }
        const std::string line = monitor->pending.substr(0, end);
        monitor->pending.erase(0, end + 1);
        const auto space = line.find(' ');
        auto* device = new udev_device;
        device->action = line.substr(0, space);
        device->subsystem = space == std::string::npos ? "" : line.substr(space + 1);
        if (wanted(*monitor, device->subsystem)) {
            log("event " + line);
            return device;
        }
        delete device;
    }
}

STANDIN udev_monitor* udev_monitor_unref(udev_monitor* monitor) {
    if (monitor != nullptr && --monitor->refs == 0) {
        ::close(monitor->fd);
        delete monitor;
    }
    return nullptr;
}

STANDIN const char* udev_device_get_action(udev_device* device) {
    return device != nullptr ? device->action.c_str() : nullptr;
}

STANDIN const char* udev_device_get_subsystem(udev_device* device) {
    return device != nullptr ? device->subsystem.c_str() : nullptr;
}

STANDIN udev_device* udev_device_unref(udev_device* device) {
    if (device != nullptr && --device->refs == 0)
        delete device;
    return nullptr;
}
