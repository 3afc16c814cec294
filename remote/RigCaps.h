// What the radio can do, as the rig server tells Hamlib's clients, stated once: \dump_state,
// \dump_caps, \get_info, the power conversions, the tuning-step answers and the mode answers all
// read it. The band, the step and the channels are the radio's own numbers (core/Radio.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "Radio.h"

namespace RigCaps {

// The band: what the synthesizer tunes, receiving and transmitting.
inline constexpr std::int32_t LowestKhz = KorvenUnit::SynthMinKhz;
inline constexpr std::int32_t HighestKhz = KorvenUnit::SynthMaxKhz;
// The one tuning step: the slider's.
inline constexpr std::int32_t StepKhz = KorvenUnit::StepKhz;
// The one mode, by name and by Hamlib's mode bit (RIG_MODE_FM), and its passband.
inline constexpr std::string_view Mode = "FM";
inline constexpr std::string_view ModeBit = "0x20";
inline constexpr std::int32_t PassbandHz = 15000;
// The transmitter's power range, mW: its one power is 5 W, which Hamlib's level scale of 0 to 1
// reaches at 1.
inline constexpr long long LowestMw = 1000;
inline constexpr long long HighestMw = 5000;
// The memory channels, 1 to Channels, and the names of the VFO and of memory mode.
inline constexpr int Channels = KorvenUnit::Channels;
inline constexpr std::string_view Vfo = "VFOA";
inline constexpr std::string_view TxVfo = "VFOB";  // the transmit side of a split channel
inline constexpr std::string_view Memory = "MEM";
// Who it is, for \dump_caps and \get_info.
inline constexpr std::string_view ModelName = "dravok";
inline constexpr std::string_view Maker = "homebrew LM7001";

}  // namespace RigCaps
