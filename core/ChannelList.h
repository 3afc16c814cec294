// The eight memory channels as CHIRP's CSV, the channel list that repeater directories export
// and other radios' programming tools read and write: export from the station state, import
// into the settings file. No Qt here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvenUnit.h"

namespace ChannelList {

// The columns CHIRP writes, in its order.
inline constexpr const char* Header =
    "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,"
    "RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE";

// Channels 1 to 8 of `state` as a CSV file: name without trailing blanks, receive frequency in
// MHz, duplex and offset from the transmit frequency (`off` when the synthesizer refuses it),
// FM, 25 kHz step, 5 W, the rest at CHIRP's defaults.
std::string exportCsv(const KorvenUnit::StationState& state);

struct Channel {
    std::string name;  // cut to seven characters and padded with blanks, as the editor stores it
    std::int32_t rxKhz = 0;
    std::int32_t txKhz = 0;  // 0 for a receive-only channel (Duplex off)
};

struct Import {
    std::array<std::optional<Channel>, KorvenUnit::Channels> channels;  // index = channel - 1
    std::vector<std::string> notes;    // what was passed over or warned about, and why
    std::optional<std::string> error;  // a row that cannot be read: nothing may be stored
};

// Reads a CHIRP CSV file: columns by header name, in any order, optional ones missing; a UTF-8
// byte order mark, or Windows-1251 when the file is not UTF-8; quoted fields; '#' comment lines
// and rows whose first field starts with '#'; frequencies with a unit (MHz, kHz, Hz); rows of
// frequency 0 or none passed over. Takes Locations 1 to 8, or the first eight Locations when none
// lies in 1 to 8; of a Location given twice, the last row. A name with a line feed or NUL, which
// the settings file cannot hold, makes the row one that cannot be read.
Import parseCsv(std::string_view text);

// Stores the imported channels into the settings file in one replacement, each key as the
// panel writes it, every other key kept. Raises PlatformError when the file cannot be written.
void store(const Import& import);

}  // namespace ChannelList
