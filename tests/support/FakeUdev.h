// The directory behind the libudev stand-in (support/fakeudev/fake_libudev.cpp, where its files
// are described): a program run with environment() hears from it, as from udev, the devices this
// test says came or went, and its log says how the program set its monitor up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class FakeUdevDir {
  public:
    explicit FakeUdevDir(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        ::mkfifo((dir_ / "events").c_str(), 0600);
    }

    const std::filesystem::path& path() const { return dir_; }

    // Tells the program's monitor that a device of `subsystem` ("usb", "gpio") saw `action`
    // ("add", "remove"). False when no monitor listens.
    bool send(const std::string& action, const std::string& subsystem) const {
        const int fd = ::open((dir_ / "events").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const std::string line = action + " " + subsystem + "\n";
        const bool written =
            ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        return written;
    }
    // A monitor has the events open: the program is listening.
    bool listening() const {
        const int fd = ::open((dir_ / "events").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    std::vector<std::string> log() const {
        std::ifstream in(dir_ / "log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // NAME=VALUE entries that run a program on this monitor, with the stand-in at `library` added
    // to the libraries already preloaded (`preloaded`, which may be empty).
    std::vector<std::string> environment(const std::string& library,
                                         const std::string& preloaded = {}) const {
        return {"LD_PRELOAD=" + (preloaded.empty() ? library : preloaded + ":" + library),
                "DRAVOK_FAKE_UDEV=" + dir_.string()};
    }

  private:
    std::filesystem::path dir_;
};
