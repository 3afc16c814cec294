// The station's persistent state and the settings file "Ostrel.ini" that holds it, with the one
// table of its keys; and the synthesizer frame as bytes for the data register. The radio's rules
// and the port itself belong to the transceiver model (Transceiver.h), which owns a StationState.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    std::int32_t tuneFreq = 0;  // the frequency last handed to the synthesizer
    std::string displayText;    // what the main display shows for an accepted frequency
    std::uint8_t portByte = 0;  // copy of the last byte written to the data register
    bool txActive = false;      // transmitting: the synthesizer gets the transmit divider
};

// ---- the settings file's keys ----------------------------------------------------------------

enum class Field { FreqMin, FreqMax, FreqTime, Name, Rx, Tx };

// One key of the settings file and the field of StationState it holds.
struct SettingKey {
    std::string section;
    std::string key;
    Field field;
    int channel;  // 1..8 for the channel keys, 0 for the START keys
};

// Every key, in the order they are read: FREQMIN, FREQMAX, FREQTIME, M1..M8, R1..R8, R9..R16.
const std::vector<SettingKey>& settingKeys();
// The key of `field` (of `channel` for the channel fields).
const SettingKey& settingKey(Field field, int channel = 0);
// The keys of one channel: its name (Mn), receive (Rn) and transmit frequency (R8+n).
std::vector<SettingKey> channelKeys(int channel);
// The key's value as the file holds it: integers in decimal, names as they are.
std::string settingText(const StationState& state, const SettingKey& key);
// Takes the file's text for `key` (nothing when the key is absent): an integer that does not
// convert, or an absent key, takes the key's default; a name present but empty stays empty.
void takeSetting(StationState& state, const SettingKey& key, const std::optional<std::string>& text);

// Reads all 27 keys in one pass; a missing file gives the defaults, and nothing is created.
void LoadSettings(StationState& state);
// Writes all 27 keys in one replacement of the file, FREQTIME from `freqTimeValue`. Raises
// PlatformError "Unable to write to Ostrel.ini" and leaves the file as it was when it cannot.
void SaveSettings(const StationState& state, std::int32_t freqTimeValue);
// Writes `keys` of `state`, in their order, as SaveSettings writes them, in one replacement of
// the file that keeps every other key and line as it was; the same error when it cannot.
void SaveSettings(const StationState& state, const std::vector<SettingKey>& keys);

// ---- the synthesizer frame ---------------------------------------------------------------------

inline constexpr std::size_t FrameLength = 130;
inline constexpr std::uint8_t KeyLine = 16;  // data bit 4: high keys the transmitter

// The divider for `freq`: receiving, the synthesizer runs IfOffsetKhz below it.
std::int32_t dividerFor(std::int32_t freq, bool transmit);
// The 130 bytes that load `divider` into the LM7001, in the order they go to the data register.
std::array<std::uint8_t, FrameLength> frameBytes(std::int32_t divider);

}  // namespace KorvenUnit
