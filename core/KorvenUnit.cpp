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

// The settings-file object: lives only inside one load or one save. Every call goes to the
// profile functions, which read (and for writes, replace) the file each time.
class IniFile {
  public:
    explicit IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) const {
        return Profile::getPrivateProfileString(section, key, fallback, fileName_);
    }
    std::int32_t readInteger(const std::string& section, const std::string& key,
                             std::int32_t fallback) const {
        return IntText::StrToIntDef(readString(section, key, ""), fallback);
    }
    void writeString(const std::string& section, const std::string& key,
                     const std::string& value) const {
        if (!Profile::writePrivateProfileString(section, key, value, fileName_)) {
            throw PlatformError("Unable to write to " + fileName_);
        }
    }
    void writeInteger(const std::string& section, const std::string& key,
                      std::int32_t value) const {
        writeString(section, key, IntText::IntToStr(value));
    }

  private:
    std::string fileName_;
};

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
// Data register as the frame drives it (see Port.h for the DB25 pins):
//   bit 0 (1)  CE, frame enable      bit 1 (2)  CL, bit clock
//   bit 2 (4)  DATA, low for a 1     bit 3 (8)  toggle line      bit 4 (16) transmitter key
// The key line is low in every frame byte, so a frame always unkeys the transmitter.

constexpr std::array<std::uint8_t, 5> Preamble = {0, 8, 1, 9, 1};
constexpr std::array<std::uint8_t, 5> Postamble = {1, 9, 1, 8, 0};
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
    const IniFile ini(SettingsFile);
    for (const Setting& s : settingsOf(station)) {
        if (auto* number = std::get_if<std::int32_t*>(&s.field)) {
            **number = ini.readInteger(s.section, s.key, s.integerDefault);
        } else {
            *std::get<std::string*>(s.field) = ini.readString(s.section, s.key, s.textDefault);
        }
    }
}

void SaveSettings(std::int32_t freqTimeValue) {
    const IniFile ini(SettingsFile);
    std::vector<Setting> keys = settingsOf(station);
    // The START keys go out in the opposite order: FREQTIME, FREQMAX, FREQMIN.
    std::reverse(keys.begin(), keys.begin() + 3);
    for (const Setting& s : keys) {
        if (s.key == "FREQTIME") {
            ini.writeInteger(s.section, s.key, freqTimeValue);
        } else if (auto* number = std::get_if<std::int32_t*>(&s.field)) {
            ini.writeInteger(s.section, s.key, **number);
        } else {
            ini.writeString(s.section, s.key, *std::get<std::string*>(s.field));
        }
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

void ReleaseKeyAtExit() {
    if ((station.portByte & KeyLine) != 0)
        SetPtt(false);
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
