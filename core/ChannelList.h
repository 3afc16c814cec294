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
// FM, 25 kHz step, 5 W, the rest at CHIRP's defaults. Every row reads back through parseCsv: a
// receive frequency below 0, which CHIRP cannot write, goes out as 0 (an empty channel, passed
// over on the way back), and a line break in a name as a blank.
std::string exportCsv(const KorvenUnit::StationState& state);

struct Channel {
    std::string name;  // cut to seven characters and padded with blanks, as the editor stores it
    std::int32_t rxKhz = 0;
    std::int32_t txKhz = 0;  // 0 for a receive-only channel (Duplex off)
};

struct Import {
    std::array<std::optional<Channel>, KorvenUnit::Channels> channels;  // index = channel - 1
    std::vector<std::string> notes;    // what was passed over or warned about, and why
    // The names cut to seven characters, as the channel editor cuts them: which channel and
    // line, the name the file gave and the name stored.
    std::vector<std::string> cutNames;
    std::vector<std::string> badRows;  // rows that cannot be read, which line and why: passed over
    std::optional<std::string> error;  // the file as a whole cannot be read: nothing may be stored
};

// Reads a CHIRP CSV file row by row, as CHIRP's own reader does: a row that cannot be read is
// named in badRows and passed over, and the other rows are read. Columns by header name, in any
// order, unknown ones ignored and optional ones missing (only Frequency is needed); a UTF-8 byte
// order mark; quoted fields, also over several lines; line ends LF, CRLF or CR; rows whose first
// field starts with '#' are comments. Each field is UTF-8, or Windows-1251 when it is not.
// Frequencies and offsets in MHz, also with a sign or a unit (MHz, kHz, Hz) and blanks around
// them; rows of frequency 0 or none passed over. A name holding a line break or NUL, which the
// settings file cannot keep, makes its row one that cannot be read. Takes Locations 1 to 8, or
// the first eight Locations when none lies in 1 to 8; of a Location given twice, the last row.
// `error` when the file has no header or no Frequency column, or when rows cannot be read and
// none gives a channel.
Import parseCsv(std::string_view text);

// Stores the imported channels into the settings file through the settings' own save (the
// one OFF and the channel editor's OK go through): one replacement of the file, each key as the
// panel writes it, only the imported channels' keys, every other key kept. Raises PlatformError
// when the file cannot be written.
void store(const Import& import);

}  // namespace ChannelList
