// The settings file's keys, loading and saving, and the synthesizer frame.
#include "KorvenUnit.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "Error.h"
#include "IntText.h"
#include "Profile.h"

namespace KorvenUnit {

namespace {

// "M3", "R16": a name followed by a number. Appended, not "M" + string: GCC 12 at -O3 warns,
// wrongly, of an overlap in the latter.
std::string numbered(std::string text, int n) {
    text += std::to_string(n);
    return text;
}

std::vector<SettingKey> makeKeys() {
    std::vector<SettingKey> keys = {
        {"START", "FREQMIN", Field::FreqMin, 0},
        {"START", "FREQMAX", Field::FreqMax, 0},
        {"START", "FREQTIME", Field::FreqTime, 0},
    };
    for (int n = 1; n <= Channels; ++n)
        keys.push_back({"MEMO", numbered("M", n), Field::Name, n});
    for (int n = 1; n <= Channels; ++n)
        keys.push_back({"FREQ", numbered("R", n), Field::Rx, n});
    for (int n = 1; n <= Channels; ++n)
        keys.push_back({"FREQ", numbered("R", Channels + n), Field::Tx, n});
    return keys;
}

template <typename State>
auto* integerField(State& s, const SettingKey& key) {
    using Int = std::conditional_t<std::is_const_v<State>, const std::int32_t, std::int32_t>;
    switch (key.field) {
        case Field::FreqMin: return &s.freqMin;
        case Field::FreqMax: return &s.freqMax;
        case Field::FreqTime: return &s.freqTime;
        case Field::Rx: return &s.memoRx[key.channel];
        case Field::Tx: return &s.memoTx[key.channel];
        case Field::Name: break;
    }
    return static_cast<Int*>(nullptr);
}

std::int32_t integerDefault(Field field) {
    switch (field) {
        case Field::FreqMin: return 144000;
        case Field::FreqMax: return 146000;
        case Field::FreqTime: return 145500;
        default: return 145000;
    }
}

// ---- synthesizer frame ---------------------------------------------------------------------
//
// The data register's lines are in Port.h. Each bit goes out as a group of five bytes that raise
// and drop the clock with the data steady; the key line is low in every frame byte, so a frame
// always unkeys the transmitter.

constexpr std::array<std::uint8_t, 5> Preamble = {0, 8, 1, 9, 1};
constexpr std::array<std::uint8_t, 5> Postamble = {1, 9, 1, 8, 0};
// groupOne and groupZero keep the panel's original names, which the rest of its documents use.
constexpr std::array<std::uint8_t, 5> groupOne = {1, 9, 3, 11, 1};
constexpr std::array<std::uint8_t, 5> groupZero = {5, 13, 7, 15, 5};
// Bits 14..23 of the word, first sent first: reference divider and band outputs of the LM7001.
constexpr std::array<bool, 10> ControlBits = {true, true, true,  true, true,
                                              true, true, false, true, false};
constexpr int DividerBits = 14;

}  // namespace

const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> keys = makeKeys();
    return keys;
}

const SettingKey& settingKey(Field field, int channel) {
    for (const SettingKey& k : settingKeys()) {
        if (k.field == field && k.channel == channel)
            return k;
    }
    throw std::out_of_range("no such setting");
}

std::vector<SettingKey> channelKeys(int channel) {
    return {settingKey(Field::Name, channel), settingKey(Field::Rx, channel),
            settingKey(Field::Tx, channel)};
}

std::string settingText(const StationState& state, const SettingKey& key) {
    if (key.field == Field::Name)
        return state.memoName[key.channel];
    return IntText::IntToStr(*integerField(state, key));
}

void takeSetting(StationState& state, const SettingKey& key,
                 const std::optional<std::string>& text) {
    if (key.field == Field::Name) {
        state.memoName[key.channel] = text.value_or(numbered("ch ", key.channel));
    } else {
        *integerField(state, key) = IntText::StrToIntDef(text.value_or(""), integerDefault(key.field));
    }
}

void LoadSettings(StationState& state) {
    // One reading of the file for all 27 keys.
    const std::vector<SettingKey>& keys = settingKeys();
    std::vector<Profile::Entry> wanted;
    for (const SettingKey& k : keys) wanted.push_back({k.section, k.key, {}});
    const auto values = Profile::getPrivateProfileStrings(wanted, SettingsFile);
    for (std::size_t i = 0; i < keys.size(); ++i) takeSetting(state, keys[i], values[i]);
}

void SaveSettings(const StationState& state, std::int32_t freqTimeValue) {
    std::vector<SettingKey> keys = settingKeys();
    // The START keys go out in the opposite order: FREQTIME, FREQMAX, FREQMIN.
    std::reverse(keys.begin(), keys.begin() + 3);
    StationState saved = state;
    saved.freqTime = freqTimeValue;
    // All 27 keys in one replacement of the file: a crash or a full disk in the middle of a
    // save never leaves new names beside old frequencies.
    SaveSettings(saved, keys);
}

void SaveSettings(const StationState& state, const std::vector<SettingKey>& keys) {
    std::vector<Profile::Entry> entries;
    for (const SettingKey& k : keys) entries.push_back({k.section, k.key, settingText(state, k)});
    if (!Profile::writePrivateProfileStrings(entries, SettingsFile))
        throw PlatformError(std::string("Unable to write to ") + SettingsFile);
}

std::int32_t dividerFor(std::int32_t freq, bool transmit) {
    return transmit ? freq / StepKhz : (freq - IfOffsetKhz) / StepKhz;
}

std::array<std::uint8_t, FrameLength> frameBytes(std::int32_t divider) {
    std::array<std::uint8_t, FrameLength> bytes{};
    std::size_t at = 0;
    auto put = [&](const std::array<std::uint8_t, 5>& group) {
        for (std::uint8_t b : group) bytes[at++] = b;
    };
    put(Preamble);
    std::int32_t n = divider;
    for (int i = 0; i < DividerBits; ++i) {
        put(n % 2 != 0 ? groupOne : groupZero);
        n /= 2;
    }
    for (bool bit : ControlBits) put(bit ? groupOne : groupZero);
    put(Postamble);
    return bytes;
}

}  // namespace KorvenUnit
