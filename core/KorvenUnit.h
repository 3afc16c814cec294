// The transceiver core: the station state shared by every window, the settings file
// "Ostrel.ini", and the only code that touches the radio (port lines and synthesizer frame).
// One instance per process, used from the GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Port.h"
#include "Radio.h"

namespace KorvenUnit {

inline constexpr const char* SettingsFile = "Ostrel.ini";

// Values of channels 1..8, indexed by channel number as the operator counts them.
template <typename T>
class PerChannel {
  public:
    T& operator[](int channel) { return values_.at(static_cast<std::size_t>(channel - 1)); }
    const T& operator[](int channel) const {
        return values_.at(static_cast<std::size_t>(channel - 1));
    }

  private:
    std::array<T, Channels> values_{};
};

struct StationState {
    // Persisted in the settings file.
    std::int32_t freqMin = 0;   // lower limit of the VFO range, kHz
    std::int32_t freqMax = 0;   // upper limit of the VFO range, kHz
    std::int32_t freqTime = 0;  // VFO frequency restored after start, kHz
    PerChannel<std::string> memoName;
    PerChannel<std::int32_t> memoRx;  // receive frequency of each channel, kHz
    PerChannel<std::int32_t> memoTx;  // transmit frequency of each channel, kHz
    // Live.
    std::int32_t tuneFreq = 0;  // the frequency last handed to TuneSynth
    std::string displayText;    // what the main display shows for an accepted frequency
    std::uint8_t portByte = 0;  // copy of the last byte written to the data register
    bool txActive = false;      // transmitting: TuneSynth uses the transmit divider
};

extern StationState station;

// The two things TuneSynth needs of the main window: its display and its monitor timer.
class MainWindowLink {
  public:
    virtual ~MainWindowLink() = default;
    virtual void showDisplay(const std::string& text) = 0;  // Form1.Label1
    virtual void setMonitorEnabled(bool enabled) = 0;       // Form1.Timer1
};

// The main window registers itself here while it exists; nullptr otherwise.
void setMainWindow(MainWindowLink* window);

// The port every write and read goes to. Starts as a disconnected port.
void setPort(std::unique_ptr<PortIo> port);
PortIo& port();

// Settings file.
void LoadSettings();
void SaveSettings(std::int32_t freqTimeValue);

// Port lines and synthesizer frame.
void WritePort(std::uint8_t value);
void SetPtt(bool on);
bool ReadBusy();
void TuneSynth(std::int32_t freq);
// Whether TuneSynth loads a divider for `freq` (136000 to 174000 kHz) or shows "-ERROR- ".
bool SynthAccepts(std::int32_t freq);
// At exit: a transmitter left keyed by the last byte written is unkeyed; otherwise nothing is
// written, and the port keeps its last byte. Never throws: the byte 0 goes to the port first,
// and what then failed (a port write, a trace that cannot be flushed) comes back as text for
// the exit path to report; empty when all went well.
std::string ReleaseKeyAtExit() noexcept;

}  // namespace KorvenUnit
