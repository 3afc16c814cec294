// What the tests keep alike of the stand-ins of the USB adapter (fakeftdi) and the GPIO chip
// (fakegpiochip): a directory of files the test writes and the stand-in reads afresh at every
// call (written in one step, so a process never reads half a file), the stand-in's log, the
// device absent or refused, unplugged and plugged back as another device, held by another
// program (an flock its stand-in respects, released when that program dies), and the environment
// that runs a program on it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class FakeDeviceDir {
  public:
    // `variable` names the directory for the stand-in; the log's lines that begin with
    // `stateLine` are the states that reached the pins or lines, the others its events.
    FakeDeviceDir(std::filesystem::path dir, std::string variable, std::string stateLine)
        : dir_(std::move(dir)), variable_(std::move(variable)), stateLine_(std::move(stateLine)) {
        std::filesystem::create_directories(dir_);
    }

    const std::filesystem::path& path() const { return dir_; }

    void absent(bool on) const { flag("absent", on); }
    void denied(bool on) const { flag("denied", on); }
    // Plugged back in as another device after unplugAfter(): what was opened before stays dead.
    void replug() const {
        write("replugs", std::to_string(replugs() + 1) + "\n");
        flag("unplug-after", false);
    }

    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::istringstream in(readText("log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The log without its state lines: opens, requests, failures, releases and closes.
    std::vector<std::string> events() const {
        std::vector<std::string> kept;
        for (const std::string& line : log())
            if (!line.starts_with(stateLine_))
                kept.push_back(line);
        return kept;
    }
    // The log's state lines, without their first word.
    std::vector<std::string> states() const {
        std::vector<std::string> kept;
        for (const std::string& line : log())
            if (line.starts_with(stateLine_))
                kept.push_back(line.substr(stateLine_.size()));
        return kept;
    }

    // Holds the device as another program would, until destroyed; under the name `consumer`
    // where the device shows who holds it.
    class Claim {
      public:
        Claim(const std::filesystem::path& file, const std::string& consumer)
            : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
            if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
                (!consumer.empty() && (::ftruncate(fd_, 0) != 0 ||
                                       ::write(fd_, consumer.data(), consumer.size()) < 0))) {
                if (fd_ >= 0)
                    ::close(fd_);
                throw std::runtime_error("cannot claim the fake device: " + file.string());
            }
        }
        ~Claim() { ::close(fd_); }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

      private:
        int fd_;
    };
    std::unique_ptr<Claim> claim(const std::string& consumer = {}) const {
        return std::make_unique<Claim>(claimFile(), consumer);
    }
    // Some process holds the device (a dead one's claim is gone once it has been reaped).
    bool claimed() const {
        try {
            Claim probe(claimFile(), {});
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    }

    // NAME=VALUE entries that run a program on this device through the stand-in at `library`.
    // AddressSanitizer wants its runtime loaded first; the stand-in comes before it, harmlessly.
    std::vector<std::string> environment(const std::string& library) const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanOptions =
            asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
        return {"LD_PRELOAD=" + library, variable_ + "=" + dir_.string(),
                "ASAN_OPTIONS=" + asanOptions + "verify_asan_link_order=0"};
    }

  protected:
    std::string readText(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write(const std::string& name, const std::string& text) const {
        const std::filesystem::path temporary = dir_ / (name + ".new");
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
        std::filesystem::rename(temporary, dir_ / name);
    }
    void flag(const std::string& name, bool on) const {
        std::error_code ec;
        if (on)
            write(name, "");
        else
            std::filesystem::remove(dir_ / name, ec);
    }
    long replugs() const {
        const std::string text = readText("replugs");
        return text.empty() ? 0 : std::stol(text);
    }
    // The claim of the device plugged in now.
    std::filesystem::path claimFile() const {
        const long n = replugs();
        return dir_ / (n == 0 ? std::string("claim") : "claim-" + std::to_string(n));
    }

    std::filesystem::path dir_;

  private:
    std::string variable_;
    std::string stateLine_;
};
