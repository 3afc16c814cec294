// Test doubles for the core's two outside ends: a port that records what was written and
// answers reads with a settable status byte, and a main window that records what it was told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KorvenUnit.h"
#include "Lm7001.h"
#include "Port.h"

class RecordingPort : public PortIo {
  public:
    struct Log {
        std::vector<std::uint8_t> written;
        std::uint8_t status = 0;
        int reads = 0;
    };
    explicit RecordingPort(Log& log) : log_(log) {}
    void writeData(std::uint8_t value) override { log_.written.push_back(value); }
    std::uint8_t readStatus() override {
        ++log_.reads;
        return log_.status;
    }
    std::string name() const override { return "recording"; }

  private:
    Log& log_;
};

// Installs a recording port into the core for the lifetime of the object.
class PortCapture {
  public:
    PortCapture() { KorvenUnit::setPort(std::make_unique<RecordingPort>(log)); }
    ~PortCapture() { KorvenUnit::setPort(nullptr); }
    PortCapture(const PortCapture&) = delete;
    PortCapture& operator=(const PortCapture&) = delete;

    std::vector<Lm7001Frame> frames() const { return decodeLm7001(log.written); }
    std::vector<int> dividers() const {
        std::vector<int> result;
        for (const Lm7001Frame& f : frames()) result.push_back(f.ok() ? f.divider() : -1);
        return result;
    }
    // What the port saw since the last clear: each frame as its divider (-1 if faulty), each
    // key-line write as its byte (16 or 0). A frame is the 130 bytes that start 0, 8.
    std::vector<int> wire() const {
        const std::vector<std::uint8_t>& bytes = log.written;
        std::vector<int> out;
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes[i] == 0 && i + 1 < bytes.size() && bytes[i + 1] == 8 &&
                i + 130 <= bytes.size()) {
                const auto frames = decodeLm7001({bytes.begin() + static_cast<long>(i),
                                                  bytes.begin() + static_cast<long>(i + 130)});
                out.push_back(frames.size() == 1 && frames[0].ok() ? frames[0].divider() : -1);
                i += 130;
            } else {
                out.push_back(bytes[i++]);
            }
        }
        return out;
    }
    void clear() { log.written.clear(); }

    RecordingPort::Log log;
};

class RecordingMainWindow : public KorvenUnit::MainWindowLink {
  public:
    RecordingMainWindow() { KorvenUnit::setMainWindow(this); }
    ~RecordingMainWindow() override { KorvenUnit::setMainWindow(nullptr); }
    void showDisplay(const std::string& text) override { display.push_back(text); }
    void setMonitorEnabled(bool enabled) override { monitor.push_back(enabled); }

    std::vector<std::string> display;
    std::vector<bool> monitor;
};
