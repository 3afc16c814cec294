// The radio's fixed numbers: the LM7001's divider step, the receive offset of the first IF, the
// range the synthesizer accepts and the one check against it, what the display shows for a
// frequency outside it, and the number of memory channels. Everything that reasons about
// frequencies includes this, the synthesizer model and the rig server among them; it needs
// nothing but the standard library.
#pragma once

#include <cstdint>
#include <string_view>

namespace KorvenUnit {

inline constexpr std::int32_t StepKhz = 25;          // divider step of the synthesizer
inline constexpr std::int32_t IfOffsetKhz = 10700;   // receive: the synthesizer runs this far below
inline constexpr std::int32_t SynthMinKhz = 136000;  // range the synthesizer accepts, inclusive
inline constexpr std::int32_t SynthMaxKhz = 174000;
inline constexpr int Channels = 8;

// What the main display shows instead of a frequency the synthesizer refuses.
inline constexpr std::string_view ErrorDisplay = "-ERROR- ";

// Whether the synthesizer is given `freq` or the display says ErrorDisplay: in kHz, as the panel
// counts, or in a finer unit with `perKhz` of them to the kHz (the rig server's Hz, exact or not,
// with 1000). The one place the range is checked.
template <typename Freq>
constexpr bool SynthAccepts(Freq freq, Freq perKhz = 1) {
    return freq >= SynthMinKhz * perKhz && freq <= SynthMaxKhz * perKhz;
}

}  // namespace KorvenUnit
