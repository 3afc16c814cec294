// Test doubles for the radio's outside ends: a port that records what was written and answers
// reads with a settable status byte, and a listener that records what the radio told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Transceiver.h"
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

// Installs a recording port into the radio for the lifetime of the object.
class PortCapture {
  public:
    explicit PortCapture(KorvenUnit::Transceiver& radio) : radio_(radio) {
        radio_.setPort(std::make_unique<RecordingPort>(log));
    }
    ~PortCapture() { radio_.setPort(nullptr); }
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

  private:
    KorvenUnit::Transceiver& radio_;
};

// Records, from the radio's notification, what the display showed and whether the monitor ran.
class RadioRecorder {
  public:
    explicit RadioRecorder(KorvenUnit::Transceiver& radio) : radio_(radio) {
        id_ = radio_.addListener([this](unsigned changes) {
            if (changes & KorvenUnit::Transceiver::Display)
                display.push_back(radio_.display());
            // A tune pauses the monitor and enables it again within the call that tells of it:
            // a new period is recorded as that pause and restart.
            if (changes & KorvenUnit::Transceiver::Monitor) {
                if (radio_.monitorPeriod() != period_ && radio_.monitorEnabled())
                    monitor.push_back(false);
                monitor.push_back(radio_.monitorEnabled());
            }
            period_ = radio_.monitorPeriod();
        });
    }
    ~RadioRecorder() { radio_.removeListener(id_); }
    RadioRecorder(const RadioRecorder&) = delete;
    RadioRecorder& operator=(const RadioRecorder&) = delete;

    std::vector<std::string> display;
    std::vector<bool> monitor;

  private:
    KorvenUnit::Transceiver& radio_;
    int id_ = 0;
    unsigned period_ = radio_.monitorPeriod();
};
