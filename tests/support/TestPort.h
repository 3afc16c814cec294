// Test doubles for the core's two outside ends: a port that records what was written and
// answers reads with a settable status byte, and a main window that records what it was told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KorvenUnit.h"
#include "Lm7001.h"
#include "Port.h"
#include "Trace.h"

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
    // What the port saw since the last clear, frames as their dividers (see Trace.h).
    std::vector<int> wire() const { return ::wire(log.written); }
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
