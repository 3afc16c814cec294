// The transceiver core: station state, the settings file and the port lines.
#include "KorvenUnit.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "Error.h"
#include "IntText.h"
#include "Profile.h"

namespace KorvenUnit {

StationState station;

namespace {

MainWindowLink* mainWindow = nullptr;

std::unique_ptr<PortIo>& currentPort() {
    static std::unique_ptr<PortIo> port = disconnectedPort();
    return port;
}

// ---- settings file -------------------------------------------------------------------------

// One key of the settings file and the field it holds.
struct Setting {
    std::string section;
    std::string key;
    std::variant<std::int32_t*, std::string*> field;
    std::int32_t integerDefault = 0;
    std::string textDefault;
};

// "M3", "R16", "ch 2": a text followed by a number.
std::string numbered(std::string text, int n) {
    text += std::to_string(n);
    return text;
}

// Every key of the file, in the order LoadSettings reads them.
std::vector<Setting> settingsOf(StationState& s) {
    std::vector<Setting> keys = {
        {"START", "FREQMIN", &s.freqMin, 144000, {}},
        {"START", "FREQMAX", &s.freqMax, 146000, {}},
        {"START", "FREQTIME", &s.freqTime, 145500, {}},
    };
    for (int n = 1; n <= Channels; ++n) {
        keys.push_back({"MEMO", numbered("M", n), &s.memoName[n], 0, numbered("ch ", n)});
    }
    for (int n = 1; n <= Channels; ++n) {
        keys.push_back({"FREQ", numbered("R", n), &s.memoRx[n], 145000, {}});
    }
    for (int n = 1; n <= Channels; ++n) {
        keys.push_back({"FREQ", numbered("R", Channels + n), &s.memoTx[n], 145000, {}});
    }
    return keys;
}

// ---- synthesizer frame ---------------------------------------------------------------------
//
// The data register's lines are in Port.h. Each bit goes out as a group of five bytes that raise
// and drop the clock with the data steady; the key line (16) is low in every frame byte, so a
// frame always unkeys the transmitter.

constexpr std::array<std::uint8_t, 5> Preamble = {0, 8, 1, 9, 1};
constexpr std::array<std::uint8_t, 5> Postamble = {1, 9, 1, 8, 0};
// groupOne and groupZero keep the panel's original names, which the rest of its documents use.
constexpr std::array<std::uint8_t, 5> groupOne = {1, 9, 3, 11, 1};
constexpr std::array<std::uint8_t, 5> groupZero = {5, 13, 7, 15, 5};
// Bits 14..23 of the word, first sent first: reference divider and band outputs of the LM7001.
constexpr std::array<bool, 10> ControlBits = {true, true, true,  true, true,
                                              true, true, false, true, false};
constexpr int DividerBits = 14;
constexpr std::uint8_t KeyLine = 16;

void sendByte(std::uint8_t value) {
    station.portByte = value;
    WritePort(station.portByte);
}

void sendBytes(const std::array<std::uint8_t, 5>& bytes) {
    for (std::uint8_t b : bytes) sendByte(b);
}

void sendBit(bool one) {
    sendBytes(one ? groupOne : groupZero);
}

void setMonitor(bool enabled) {
    if (mainWindow != nullptr)
        mainWindow->setMonitorEnabled(enabled);
}

void showDisplay(const std::string& text) {
    if (mainWindow != nullptr)
        mainWindow->showDisplay(text);
}

}  // namespace

void setMainWindow(MainWindowLink* window) {
    mainWindow = window;
}

void setPort(std::unique_ptr<PortIo> port) {
    currentPort() = port ? std::move(port) : disconnectedPort();
}

PortIo& port() {
    return *currentPort();
}

void LoadSettings() {
    // One reading of the file for all 27 keys.
    const std::vector<Setting> keys = settingsOf(station);
    std::vector<Profile::Entry> wanted;
    for (const Setting& s : keys) wanted.push_back({s.section, s.key, {}});
    const auto values = Profile::getPrivateProfileStrings(wanted, SettingsFile);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Setting& s = keys[i];
        if (auto* number = std::get_if<std::int32_t*>(&s.field)) {
            **number = IntText::StrToIntDef(values[i].value_or(""), s.integerDefault);
        } else {
            *std::get<std::string*>(s.field) = values[i].value_or(s.textDefault);
        }
    }
}

void SaveSettings(std::int32_t freqTimeValue) {
    std::vector<Setting> keys = settingsOf(station);
    // The START keys go out in the opposite order: FREQTIME, FREQMAX, FREQMIN.
    std::reverse(keys.begin(), keys.begin() + 3);
    std::vector<Profile::Entry> entries;
    for (const Setting& s : keys) {
        std::string value;
        if (s.key == "FREQTIME") {
            value = IntText::IntToStr(freqTimeValue);
        } else if (auto* number = std::get_if<std::int32_t*>(&s.field)) {
            value = IntText::IntToStr(**number);
        } else {
            value = *std::get<std::string*>(s.field);
        }
        entries.push_back({s.section, s.key, std::move(value)});
    }
    // All 27 keys in one replacement of the file: a crash or a full disk in the middle of a
    // save never leaves new names beside old frequencies.
    if (!Profile::writePrivateProfileStrings(entries, SettingsFile)) {
        throw PlatformError(std::string("Unable to write to ") + SettingsFile);
    }
}

void WritePort(std::uint8_t value) {
    port().writeData(value);
}

void SetPtt(bool on) {
    station.portByte = on ? KeyLine : 0;
    WritePort(station.portByte);
    port().endOfTransfer();
}

bool ReadBusy() {
    return port().readStatus() > 0x7F;
}

bool SynthAccepts(std::int32_t freq) {
    return freq >= SynthMinKhz && freq <= SynthMaxKhz;
}

std::string ReleaseKeyAtExit() noexcept {
    if ((station.portByte & KeyLine) == 0)
        return {};
    std::string problems;
    auto attempt = [&problems](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            problems += problems.empty() ? "" : "; ";
            problems += e.what();
        }
    };
    // Each step on its own: a trace that cannot be flushed must not keep the byte from the port.
    station.portByte = 0;
    attempt([] { WritePort(station.portByte); });
    attempt([] { port().endOfTransfer(); });
    return problems;
}

void TuneSynth(std::int32_t freq) {
    setMonitor(false);
    // The monitor runs again however this ends: a port that fails in mid-frame must not also
    // stop the busy indicator and the scan for good.
    struct RestartMonitor {
        ~RestartMonitor() { setMonitor(true); }
    } restartMonitor;

    if (!SynthAccepts(freq)) {
        showDisplay("-ERROR- ");
        return;
    }
    showDisplay(station.displayText);

    // Receiving, the synthesizer runs IfOffsetKhz below the wanted frequency.
    std::int32_t n = station.txActive ? freq / StepKhz : (freq - IfOffsetKhz) / StepKhz;
    sendBytes(Preamble);
    for (int i = 0; i < DividerBits; ++i) {
        sendBit(n % 2 != 0);
        n /= 2;
    }
    for (bool bit : ControlBits) sendBit(bit);
    sendBytes(Postamble);
    port().endOfTransfer();
}

}  // namespace KorvenUnit
