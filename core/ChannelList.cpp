// CHIRP's CSV: writing the eight channels, reading them back with CHIRP's own leniencies.
#include "ChannelList.h"

#include <algorithm>
#include <cstdlib>

#include "Error.h"
#include "IntText.h"
#include "Profile.h"

namespace ChannelList {
namespace {

using KorvenUnit::Channels;
using KorvenUnit::StepKhz;

// CHIRP writes a transmit frequency this far or farther from the receive one as "split".
constexpr std::int64_t SplitBeyondHz = 70'000'000;
constexpr std::size_t NameLength = 7;  // the channel editor's name field
constexpr std::size_t MostNotesOfAKind = 20;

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

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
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
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ---- Reading -------------------------------------------------------------------------------

struct Record {
    int line = 0;  // where it starts, counted from 1
    std::vector<std::string> fields;
};

// RFC 4180 as Python's csv module reads it: quoted fields may hold commas, doubled quotes and
// line breaks. Blank lines and lines starting with '#' are no records. `take` gets each record
// in turn (the same object, refilled) and returns false to stop.
template <typename Take>
void forEachRecord(std::string_view text, Take&& take) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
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
        if (!take(record))
            return;
    }
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return std::string(withoutTrailingBlanks(s));
}

// A frequency in MHz as CHIRP writes it ("145.500000"), or without a decimal point ("145"),
// in Hz. Nothing when it is not such a number.
std::optional<std::int64_t> hertz(std::string_view text) {
    const std::string t = trimmed(text);
    const auto dot = t.find('.');
    const std::string whole = t.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : t.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if ((whole.empty() && fraction.empty()) || whole.size() > 6 || !digits(whole) ||
        !digits(fraction) || fraction.size() > 9)
        return std::nullopt;
    std::int64_t hz = whole.empty() ? 0 : std::stoll(whole) * 1'000'000;
    std::string micro = fraction.substr(0, std::min<std::size_t>(6, fraction.size()));
    micro.append(6 - micro.size(), '0');
    return hz + std::stoll(micro);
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
    std::vector<std::string> warnings;
};

}  // namespace

std::string exportCsv(const KorvenUnit::StationState& state) {
    std::string out = std::string(Header) + "\r\n";
    for (int n = 1; n <= Channels; ++n) {
        const std::int64_t rx = state.memoRx[n];
        const std::int64_t tx = state.memoTx[n];
        std::string duplex, offset = mhz(0);
        if (std::llabs(tx - rx) * 1000 >= SplitBeyondHz) {
            duplex = "split";
            offset = mhz(tx);
        } else if (tx != rx) {
            duplex = tx > rx ? "+" : "-";
            offset = mhz(std::llabs(tx - rx));
        }
        out += std::to_string(n) + "," + csvField(withoutTrailingBlanks(state.memoName[n])) + "," +
               mhz(rx) + "," + duplex + "," + offset +
               ",,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,,,,,,,\r\n";
    }
    return out;
}

Import parseCsv(std::string_view text) {
    Import result;
    std::vector<std::string> headerFields;
    int headerLine = 0;
    std::optional<std::size_t> location, name, frequency, duplex, offset, tone, mode;

    // Every row is read (one that cannot be read stops the import), but only the rows that may
    // become channels are kept: the first eight, and the first of each Location 1 to 8.
    std::vector<Row> firstRows;
    std::array<std::optional<Row>, Channels> located;
    std::vector<std::pair<int, std::optional<long long>>> others;  // line, location
    Notes empty(result.notes);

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
        const auto rxHz = hertz(get(frequency));
        if (!rxHz)
            return fail("frequency '" + get(frequency) + "' is not a number of MHz");
        if (location) {
            const std::string l = get(location);
            const auto n = IntText::parse(l);
            if (!n || l.find_first_not_of("0123456789") != std::string::npos)
                return fail("location '" + l + "' is not a number");
            row.location = *n;
        }
        if (*rxHz == 0) {
            empty.add(where + "passed over: frequency 0, an empty channel");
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
        const bool mayBeChannel =
            firstRows.size() < Channels ||
            (row.location && *row.location >= 1 && *row.location <= Channels &&
             !located[static_cast<std::size_t>(*row.location - 1)]);
        if (!mayBeChannel) {
            others.emplace_back(row.line, row.location);
            return true;
        }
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
        row.channel.txKhz = d == "off" ? row.channel.rxKhz : khz(txHz, "transmit");
        if (const std::string t = get(tone); !t.empty())
            row.warnings.push_back("tone mode '" + t + "': the radio sends no tone");
        if (const std::string m = get(mode); !m.empty() && m != "FM" && m != "NFM")
            row.warnings.push_back("mode '" + m + "': the radio works FM only");
        row.channel.name = editorName(get(name));
        if (row.location && *row.location >= 1 && *row.location <= Channels &&
            !located[static_cast<std::size_t>(*row.location - 1)])
            located[static_cast<std::size_t>(*row.location - 1)] = row;
        else
            others.emplace_back(row.line, row.location);
        if (firstRows.size() < Channels)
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

    auto keep = [&](int n, const Row& row) {
        result.channels[static_cast<std::size_t>(n - 1)] = row.channel;
        for (const std::string& w : row.warnings)
            result.notes.push_back("channel " + std::to_string(n) + " (" + at(row.line) +
                                   "stored anyway): " + w);
    };
    Notes passed(result.notes);
    const bool byLocation =
        std::any_of(located.begin(), located.end(), [](const auto& r) { return r.has_value(); });
    if (byLocation) {
        for (int n = 1; n <= Channels; ++n) {
            if (const auto& row = located[static_cast<std::size_t>(n - 1)])
                keep(n, *row);
        }
        std::sort(others.begin(), others.end());
        for (const auto& [line, loc] : others) {
            const bool repeated = loc && *loc >= 1 && *loc <= Channels;
            passed.add(at(line) + "passed over: " +
                       (repeated
                            ? "channel " + std::to_string(*loc) + " was given on an earlier line"
                            : "location " + (loc ? std::to_string(*loc) : "none") +
                                  " is not one of the radio's channels 1 to 8"));
        }
    } else if (!firstRows.empty()) {
        result.notes.push_back(
            "no Location lies in 1 to 8: the first eight rows are taken as channels 1 to 8");
        for (std::size_t k = 0; k < firstRows.size(); ++k)
            keep(static_cast<int>(k + 1), firstRows[k]);
        for (const auto& [line, loc] : others) {
            if (std::none_of(firstRows.begin(), firstRows.end(),
                             [line = line](const Row& r) { return r.line == line; }))
                passed.add(at(line) + "passed over: the radio has eight channels");
        }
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
