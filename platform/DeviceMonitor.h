// Word from the kernel of devices coming and going, as udev passes it on: a USB adapter plugged in
// or pulled out, a GPIO chip appearing or going away. One file descriptor, readable only when there
// is news, so that an event loop can watch it and a station whose port is there wakes for nothing.
// Plain C++: the event loop that watches the descriptor is the caller's.
#pragma once

#include <memory>
#include <string>
#include <vector>

// One device that came, went or changed.
struct DeviceEvent {
    std::string action;     // "add", "remove", "bind", "unbind", "change", ...
    std::string subsystem;  // "usb", "gpio"
};

class DeviceMonitor {
  public:
    virtual ~DeviceMonitor() = default;
    // Readable while there is news.
    virtual int fd() const = 0;
    // Everything told since the last call, oldest first; empty when nothing is. Never waits.
    virtual std::vector<DeviceEvent> events() = 0;
};

// udev's netlink monitor through libudev (libudev.so.1, Debian's libudev1), loaded on first use as
// the port libraries are, and looked up in the process's global scope so that a stand-in put in
// front with LD_PRELOAD answers instead. It hears the events udev sends once its rules have run (a
// device told of as added is ready, its permissions set), of the subsystems usb and gpio only.
// Raises PlatformError saying why when there is no such monitor (no libudev, no netlink socket).
std::unique_ptr<DeviceMonitor> udevMonitor();
