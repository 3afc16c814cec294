// CHIRP's CSV: writing the eight channels, reading them back with CHIRP's own leniencies.
#include "ChannelList.h"

#include <algorithm>
#include <cstdlib>

#include "Error.h"
#include "IntText.h"
#include "Profile.h"
#include "Windows1251.h"

namespace ChannelList {
namespace {

using KorvenUnit::Channels;
using KorvenUnit::StepKhz;

// CHIRP writes a transmit frequency this far or farther from the receive one as "split".
constexpr std::int64_t SplitBeyondHz = 70'000'000;
constexpr std::size_t NameLength = 7;  // the channel editor's name field
constexpr std::size_t MostNotesOfAKind = 20;
// CHIRP's power-level parser refuses an empty Power, and with it every row; the transmitter
// gives 1 to 5 W, as the rig server tells its clients.
constexpr const char* Power = "5W";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// ---- Writing -------------------------------------------------------------------------------

// kHz as CHIRP's "%i.%06i" MHz.
std::string mhz(std::int64_t khz) {
    const bool negative = khz < 0;
    const std::int64_t magnitude = negative ? -khz : khz;
    std::string fraction = std::to_string((magnitude % 1000) * 1000);
    fraction.insert(0, 6 - fraction.size(), '0');
    // Appended piece by piece: GCC 12 at -O3 warns, wrongly, of an overlap in "-" + string.
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 1000);
    text += '.';
    text += fraction;
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Quoted also for a leading blank, which a spreadsheet or a lenient reader would trim otherwise.
std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos &&
        (text.empty() || !isBlank(text.front())))
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string_view withoutTrailingBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// ---- Reading -------------------------------------------------------------------------------

struct Record {
    int line = 0;  // where it starts, counted from 1
    std::vector<std::string> fields;
};

// RFC 4180 as Python's csv module reads it: quoted fields may hold commas, doubled quotes and
// line breaks. Blank lines and lines starting with '#' are no records, and neither is a record
// whose first field starts with '#': CHIRP saves its comments quoted, their quotes doubled.
// `take` gets each record in turn (the same object, refilled) and returns false to stop.
template <typename Take>
void forEachRecord(std::string_view text, Take&& take) {
    Record record;
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            i += text[i] == '\r' ? 2 : 1;
            ++line;
            continue;
        }
        if (text[i] == '#') {
            const auto end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
            ++line;
            continue;
        }
        record.line = line;
        std::size_t count = 0;
        auto field = [&]() -> std::string& {
            if (record.fields.size() <= count)
                record.fields.emplace_back();
            std::string& f = record.fields[count];
            f.clear();
            return f;
        };
        for (bool more = true; more;) {
            std::string& f = field();
            ++count;
            if (i < text.size() && text[i] == '"') {
                for (++i; i < text.size(); ++i) {
                    if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                        f += '"';
                        ++i;
                    } else if (text[i] == '"') {
                        ++i;
                        break;
                    } else {
                        line += text[i] == '\n';
                        f += text[i];
                    }
                }
            }
            // Unquoted text, or what follows a closing quote, up to the next comma or line end.
            const std::size_t end = std::min(text.find_first_of(",\n", i), text.size());
            std::size_t stop = end;
            if (stop > i && text[stop - 1] == '\r')
                --stop;
            f.append(text.substr(i, stop - i));
            i = end;
            more = i < text.size() && text[i] == ',';
            if (more)
                ++i;
        }
        record.fields.resize(count);
        if (i < text.size())
            ++i;  // the line feed
        ++line;
        if (record.fields.front().starts_with('#'))
            continue;
        if (!take(record))
            return;
    }
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return std::string(withoutTrailingBlanks(s));
}

// Whether `text` ends with `unit`, written in lower case, in any case.
bool endsWithUnit(std::string_view text, std::string_view unit) {
    if (text.size() < unit.size())
        return false;
    text.remove_prefix(text.size() - unit.size());
    return std::equal(unit.begin(), unit.end(), text.begin(), [](char u, char c) {
        return u == (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
}

// A frequency as CHIRP writes it, in MHz ("145.500000"), or without a decimal point ("145"),
// in Hz. CHIRP's parser also takes a unit after the number ("145.500 MHz", "145500 kHz",
// "145500000 Hz", in any case), so this does too. Nothing when it is not such a number.
std::optional<std::int64_t> hertz(std::string_view text) {
    std::string t = trimmed(text);
    std::size_t decimals = 6;  // the digits after the point that are still whole Hz
    if (endsWithUnit(t, "mhz") || endsWithUnit(t, "khz")) {
        decimals = endsWithUnit(t, "mhz") ? 6 : 3;
        t = trimmed(std::string_view(t).substr(0, t.size() - 3));
    } else if (endsWithUnit(t, "hz")) {
        decimals = 0;
        t = trimmed(std::string_view(t).substr(0, t.size() - 2));
    }
    const auto dot = t.find('.');
    const std::string whole = t.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : t.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Below 1000 GHz in every unit, which keeps the sums far inside 64 bits.
    if ((whole.empty() && fraction.empty()) || whole.size() > 12 - decimals || !digits(whole) ||
        !digits(fraction) || fraction.size() > 9)
        return std::nullopt;
    std::int64_t scale = 1;
    for (std::size_t k = 0; k < decimals; ++k) scale *= 10;
    const std::int64_t hz = whole.empty() ? 0 : std::stoll(whole) * scale;
    std::string below = fraction.substr(0, std::min(decimals, fraction.size()));
    below.append(decimals - below.size(), '0');
    return hz + (below.empty() ? 0 : std::stoll(below));
}

// The first seven characters (not bytes) of a name, padded with blanks to seven, as the channel
// editor's name field gives it back.
std::string editorName(std::string_view name) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size() && chars < NameLength; ++chars) {
        std::size_t length = 1;
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0xF0)
            length = 4;
        else if (b >= 0xE0)
            length = 3;
        else if (b >= 0xC0)
            length = 2;
        out += name.substr(i, length);
        i += length;
    }
    out.append(NameLength - chars, ' ');
    return out;
}

std::string at(int line) {
    return "line " + std::to_string(line) + ": ";
}

// A few notes of one kind, then how many more.
class Notes {
  public:
    explicit Notes(std::vector<std::string>& out) : out_(out) {}
    void add(std::string note) {
        if (++count_ <= MostNotesOfAKind)
            out_.push_back(std::move(note));
    }
    void close(const std::string& what) {
        if (count_ > MostNotesOfAKind)
            out_.push_back("... and " + std::to_string(count_ - MostNotesOfAKind) + " more " +
                           what);
    }

  private:
    std::vector<std::string>& out_;
    std::size_t count_ = 0;
};

struct Row {
    int line = 0;
    std::optional<long long> location;
    Channel channel;
    bool receiveOnly = false;  // Duplex off
    std::vector<std::string> warnings;
};

// Every row that holds a channel, kept or not, to say at the end why one was not.
struct Seen {
    int line = 0;
    std::optional<long long> location;
};

}  // namespace

std::string exportCsv(const KorvenUnit::StationState& state) {
    std::string out = std::string(Header) + "\r\n";
    for (int n = 1; n <= Channels; ++n) {
        const std::int64_t rx = state.memoRx[n];
        const std::int64_t tx = state.memoTx[n];
        std::string duplex, offset = mhz(0);
        // A transmit frequency the panel will not key goes out as what it is: receive only.
        if (!KorvenUnit::SynthAccepts(state.memoTx[n])) {
            duplex = "off";
        } else if (std::llabs(tx - rx) * 1000 >= SplitBeyondHz) {
            duplex = "split";
            offset = mhz(tx);
        } else if (tx != rx) {
            duplex = tx > rx ? "+" : "-";
            offset = mhz(std::llabs(tx - rx));
        }
        out += std::to_string(n) + "," + csvField(withoutTrailingBlanks(state.memoName[n])) + "," +
               mhz(rx) + "," + duplex + "," + offset +
               ",,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,," + Power + ",,,,,\r\n";
    }
    return out;
}

Import parseCsv(std::string_view text) {
    Import result;
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());
    // Old Windows tools save in the code page, as the settings file may be; read it as such, so
    // that a name is cut by characters and stored as UTF-8.
    std::string decoded;
    if (!Text::isValidUtf8(text)) {
        decoded = Text::fromWindows1251(text);
        text = decoded;
        result.notes.push_back("the file is not UTF-8: read as Windows-1251");
    }
    std::vector<std::string> headerFields;
    int headerLine = 0;
    std::optional<std::size_t> location, name, frequency, duplex, offset, tone, mode;

    // Every row is read (one that cannot be read stops the import), but only the rows that may
    // become channels are kept: the last of each Location 1 to 8, as in CHIRP, and the first
    // eight Locations, each with its last row.
    std::vector<Row> firstRows;
    std::array<std::optional<Row>, Channels> located;
    std::vector<Seen> seen;
    Notes empty(result.notes);

    auto inRange = [](const std::optional<long long>& l) { return l && *l >= 1 && *l <= Channels; };
    auto firstRowOf = [&](const std::optional<long long>& l) -> std::optional<std::size_t> {
        const auto it = std::find_if(firstRows.begin(), firstRows.end(),
                                     [&](const Row& r) { return l && r.location == l; });
        return it == firstRows.end() ? std::nullopt
                                     : std::optional<std::size_t>(it - firstRows.begin());
    };

    forEachRecord(text, [&](const Record& record) {
        if (headerLine == 0) {
            headerLine = record.line;
            for (const std::string& f : record.fields) headerFields.push_back(trimmed(f));
            auto column = [&](std::string_view n) -> std::optional<std::size_t> {
                const auto it = std::find(headerFields.begin(), headerFields.end(), n);
                return it == headerFields.end()
                           ? std::nullopt
                           : std::optional<std::size_t>(it - headerFields.begin());
            };
            location = column("Location"), name = column("Name"), frequency = column("Frequency"),
            duplex = column("Duplex"), offset = column("Offset"), tone = column("Tone"),
            mode = column("Mode");
            if (!frequency)
                result.error =
                    at(record.line) + "no Frequency column: this is not a CHIRP channel list";
            return !result.error;
        }
        const std::string where = at(record.line);
        auto fail = [&](std::string why) {
            result.error = where + std::move(why);
            return false;
        };
        if (record.fields.size() < headerFields.size())
            return fail("the row has " + std::to_string(record.fields.size()) +
                        " columns, the header " + std::to_string(headerFields.size()));
        auto get = [&](const std::optional<std::size_t>& c) {
            return c ? trimmed(record.fields[*c]) : std::string();
        };
        Row row;
        row.line = record.line;
        const std::string f = get(frequency);
        const auto rxHz = f.empty() ? std::optional<std::int64_t>(0) : hertz(f);
        if (!rxHz)
            return fail("frequency '" + f + "' is not a number of MHz");
        if (location) {
            const std::string l = get(location);
            const auto n = IntText::parse(l);
            if (!n || l.find_first_not_of("0123456789") != std::string::npos)
                return fail("location '" + l + "' is not a number");
            row.location = *n;
        }
        // A blank before a name is the operator's; the ones after it are the editor's padding.
        const std::string_view rawName =
            name ? withoutTrailingBlanks(record.fields[*name]) : std::string_view();
        if (rawName.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
            return fail("the name holds a line break or NUL, which the settings file cannot keep");
        if (*rxHz == 0) {
            empty.add(where + "passed over: " + (f.empty() ? "no frequency" : "frequency 0") +
                      ", an empty channel");
            return true;
        }
        std::int64_t txHz = *rxHz;
        const std::string d = get(duplex);
        if (d == "+" || d == "-" || d == "split") {
            const auto off = hertz(get(offset));
            if (!off)
                return fail("offset '" + get(offset) + "' is not a number of MHz");
            txHz = d == "split" ? *off : d == "+" ? *rxHz + *off : *rxHz - *off;
        } else if (!d.empty() && d != "off") {
            return fail("duplex '" + d + "' is none of '', +, -, split, off");
        }
        seen.push_back({row.line, row.location});
        const std::optional<std::size_t> first = firstRowOf(row.location);
        if (!inRange(row.location) && !first && firstRows.size() >= Channels)
            return true;
        // Whole kHz, as the settings file holds them.
        auto khz = [&](std::int64_t hz, const char* what) {
            const std::int64_t k = (hz + 500) / 1000;
            if (hz % 1000 != 0)
                row.warnings.push_back(std::string(what) + " " + mhz(hz / 1000) +
                                       "... MHz is not a whole kHz: stored as " +
                                       std::to_string(k) + " kHz");
            if (k < KorvenUnit::SynthMinKhz || k > KorvenUnit::SynthMaxKhz)
                row.warnings.push_back(std::string(what) + " " + mhz(k) +
                                       " MHz lies outside 136 to 174 MHz: the panel will show "
                                       "-ERROR- on it");
            else if (k % StepKhz != 0)
                row.warnings.push_back(std::string(what) + " " + mhz(k) +
                                       " MHz is off the 25 kHz grid: the synthesizer tunes the "
                                       "step below it");
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(k, INT32_MIN, INT32_MAX));
        };
        row.channel.rxKhz = khz(*rxHz, "receive");
        // No transmit frequency at all, rather than the receive one: a weather or marine channel
        // must never be keyed. The synthesizer refuses 0, so push-to-talk keys nothing on it.
        row.receiveOnly = d == "off";
        row.channel.txKhz = row.receiveOnly ? 0 : khz(txHz, "transmit");
        if (const std::string t = get(tone); !t.empty())
            row.warnings.push_back("tone mode '" + t + "': the radio sends no tone");
        if (const std::string m = get(mode); !m.empty() && m != "FM" && m != "NFM")
            row.warnings.push_back("mode '" + m + "': the radio works FM only");
        row.channel.name = editorName(rawName);
        if (inRange(row.location))
            located[static_cast<std::size_t>(*row.location - 1)] = row;
        if (first)
            firstRows[*first] = std::move(row);
        else if (firstRows.size() < Channels)
            firstRows.push_back(std::move(row));
        return true;
    });
    if (result.error)
        return result;
    if (headerLine == 0) {
        result.error = "the file holds no CSV header";
        return result;
    }
    empty.close("empty channels passed over");

    std::vector<int> keptLines;
    auto keep = [&](int n, const Row& row) {
        result.channels[static_cast<std::size_t>(n - 1)] = row.channel;
        keptLines.push_back(row.line);
        if (row.receiveOnly)
            result.notes.push_back(at(row.line) + "channel " + std::to_string(n) +
                                   " is receive-only (Duplex off): stored with no transmit "
                                   "frequency; push-to-talk will not key it");
        for (const std::string& w : row.warnings)
            result.notes.push_back("channel " + std::to_string(n) + " (" + at(row.line) +
                                   "stored anyway): " + w);
    };
    const bool byLocation =
        std::any_of(located.begin(), located.end(), [](const auto& r) { return r.has_value(); });
    if (byLocation) {
        for (int n = 1; n <= Channels; ++n) {
            if (const auto& row = located[static_cast<std::size_t>(n - 1)])
                keep(n, *row);
        }
    } else if (!firstRows.empty()) {
        result.notes.push_back(
            "no Location lies in 1 to 8: the first eight rows are taken as channels 1 to 8");
        for (std::size_t k = 0; k < firstRows.size(); ++k)
            keep(static_cast<int>(k + 1), firstRows[k]);
    }
    Notes passed(result.notes);
    for (const Seen& s : seen) {
        if (std::find(keptLines.begin(), keptLines.end(), s.line) != keptLines.end())
            continue;
        // A later row of the same Location, which CHIRP too keeps instead of this one.
        std::optional<int> lastLine;
        if (byLocation && inRange(s.location))
            lastLine = located[static_cast<std::size_t>(*s.location - 1)]->line;
        else if (const auto first = firstRowOf(s.location); !byLocation && first)
            lastLine = firstRows[*first].line;
        if (lastLine)
            passed.add(at(s.line) + "passed over: replaced by line " + std::to_string(*lastLine) +
                       ", which gives Location " + std::to_string(*s.location) +
                       " again (the last row of a Location wins)");
        else if (byLocation)
            passed.add(at(s.line) + "passed over: location " +
                       (s.location ? std::to_string(*s.location) : "none") +
                       " is not one of the radio's channels 1 to 8");
        else
            passed.add(at(s.line) + "passed over: the radio has eight channels");
    }
    passed.close("rows passed over");
    return result;
}

void store(const Import& import) {
    std::vector<Profile::Entry> entries;
    for (int n = 1; n <= Channels; ++n) {
        if (const auto& c = import.channels[n - 1]) {
            KorvenUnit::StationState s;
            s.memoName[n] = c->name;
            s.memoRx[n] = c->rxKhz;
            s.memoTx[n] = c->txKhz;
            for (auto field : {KorvenUnit::Field::Name, KorvenUnit::Field::Rx, KorvenUnit::Field::Tx}) {
                const KorvenUnit::SettingKey& k = KorvenUnit::settingKey(field, n);
                entries.push_back({k.section, k.key, KorvenUnit::settingText(s, k)});
            }
        }
    }
    if (!Profile::writePrivateProfileStrings(entries, KorvenUnit::SettingsFile))
        throw PlatformError(std::string("Unable to write to ") + KorvenUnit::SettingsFile);
}

}  // namespace ChannelList
