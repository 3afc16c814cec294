// The radio's fixed numbers: the LM7001's divider step, the receive offset of the first IF, the
// range the synthesizer accepts, and the number of memory channels. Everything that reasons
// about frequencies includes this, the synthesizer model among them.
#pragma once

#include <cstdint>

namespace KorvenUnit {

inline constexpr std::int32_t StepKhz = 25;          // divider step of the synthesizer
inline constexpr std::int32_t IfOffsetKhz = 10700;   // receive: the synthesizer runs this far below
inline constexpr std::int32_t SynthMinKhz = 136000;  // range the synthesizer accepts, inclusive
inline constexpr std::int32_t SynthMaxKhz = 174000;
inline constexpr int Channels = 8;

}  // namespace KorvenUnit
