// CHIRP's CSV: writing the eight channels, reading them back with CHIRP's own leniencies, one
// column parser each and one row at a time.
#include "ChannelList.h"

#include <algorithm>
#include <cstdlib>

#include "Text.h"
#include "Windows1251.h"

namespace ChannelList {
namespace {

using KorvenUnit::Channels;
using KorvenUnit::StepKhz;

// CHIRP writes a transmit frequency this far or farther from the receive one as "split".
constexpr std::int64_t SplitBeyondHz = 70'000'000;
constexpr std::size_t NameLength = 7;  // the channel editor's name field: seven characters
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

// Quoted also for a leading blank, which a spreadsheet or a lenient reader would trim otherwise.
std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos &&
        (text.empty() || !Text::isBlank(text.front())))
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A line break in a name (a CR the settings file may hold in quotes) would make the row one the
// import refuses: it goes out as a blank.
std::string exportName(std::string_view stored) {
    std::string name(stored);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return std::string(Text::trimmedEnd(name, Text::Blanks));
}

// ---- Reading: records ----------------------------------------------------------------------

struct Record {
    int line = 0;  // where it starts, counted from 1
    std::vector<std::string> fields;
};

// The length of the line end at text[i]: LF, CRLF or a lone CR, as Python's csv module (CHIRP's
// reader) takes them, so a file from an old Mac reads too. 0 when there is none.
std::size_t lineEndAt(std::string_view text, std::size_t i) {
    if (i >= text.size())
        return 0;
    if (text[i] == '\n')
        return 1;
    if (text[i] == '\r')
        return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    return 0;
}

// RFC 4180 as Python's csv module reads it: quoted fields may hold commas, doubled quotes and
// line breaks; a quote inside an unquoted field is a character. Blank lines are no records, and
// neither is a record whose first field starts with '#', CHIRP's comments, quoted or not: a
// comment is a record like any other, so a quoted field in it may run over several lines.
// The fields are bytes as the file holds them; the separators are ASCII, which neither UTF-8
// nor Windows-1251 uses inside a character. `take` gets each record in turn (the same object,
// refilled) and returns false to stop.
template <typename Take>
void forEachRecord(std::string_view text, Take&& take) {
    Record record;
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t end = lineEndAt(text, i)) {
            i += end;
            ++line;
            continue;
        }
        record.line = line;
        std::size_t count = 0;
        for (bool more = true; more;) {
            if (record.fields.size() <= count)
                record.fields.emplace_back();
            std::string& f = record.fields[count++];
            f.clear();
            if (i < text.size() && text[i] == '"') {
                for (++i; i < text.size();) {
                    const std::size_t stop = std::min(text.find_first_of("\"\r\n", i), text.size());
                    f.append(text.substr(i, stop - i));
                    i = stop;
                    if (i == text.size())
                        break;
                    if (const std::size_t end = lineEndAt(text, i)) {
                        f.append(text.substr(i, end));
                        i += end;
                        ++line;
                    } else if (i + 1 < text.size() && text[i + 1] == '"') {
                        f += '"';
                        i += 2;
                    } else {
                        ++i;  // the closing quote
                        break;
                    }
                }
            }
            // Unquoted text, or what follows a closing quote, up to the next comma or line end.
            const std::size_t stop = std::min(text.find_first_of(",\r\n", i), text.size());
            f.append(text.substr(i, stop - i));
            i = stop;
            more = i < text.size() && text[i] == ',';
            if (more)
                ++i;
        }
        record.fields.resize(count);
        i += lineEndAt(text, i);
        ++line;
        if (record.fields.front().starts_with('#'))
            continue;
        if (!take(record))
            return;
    }
}

// ---- Reading: fields -----------------------------------------------------------------------

// A field as UTF-8, and whether it had to be read as Windows-1251.
struct Field {
    std::string_view text;
    bool windows1251 = false;
};

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A frequency in Hz, which may be negative. CHIRP writes MHz with six decimals ("145.500000"),
// and reads a number without a point as MHz too ("145"), a sign before it ("+145.500"), and a
// unit after one blank exactly as " MHz" or " kHz". Repeater directories and spreadsheets also
// write "145.500mhz", "145500000 Hz" or seven decimals and more, all of which CHIRP refuses;
// they still say one frequency, so they are read (digits below 1 Hz dropped). Nothing when the
// text is no such number.
std::optional<std::int64_t> hertz(std::string_view text) {
    std::string_view t = Text::trimmedUnicodeSpaces(text);
    std::size_t decimals = 6;  // the digits after the point that are still whole Hz
    if (Text::endsWithIgnoringCase(t, "mhz") || Text::endsWithIgnoringCase(t, "khz")) {
        decimals = Text::endsWithIgnoringCase(t, "mhz") ? 6 : 3;
        t = Text::trimmedUnicodeSpaces(t.substr(0, t.size() - 3));
    } else if (Text::endsWithIgnoringCase(t, "hz")) {
        decimals = 0;
        t = Text::trimmedUnicodeSpaces(t.substr(0, t.size() - 2));
    }
    const bool negative = t.starts_with('-');
    if (negative || t.starts_with('+'))
        t.remove_prefix(1);
    const auto dot = t.find('.');
    std::string_view whole = t.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? "" : t.substr(dot + 1);
    if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction))
        return std::nullopt;
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    // Below 10^15 Hz in every unit, which keeps the sums far inside 64 bits.
    if (whole.size() + decimals > 15)
        return std::nullopt;
    std::int64_t hz = 0;
    for (const char c : whole) hz = hz * 10 + (c - '0');
    for (std::size_t k = 0; k < decimals; ++k)
        hz = hz * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
    return negative ? -hz : hz;
}

// A whole number with an optional sign, as Python's int() reads a Location.
std::optional<long long> wholeNumber(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !allDigits(text))
        return std::nullopt;
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    if (text.size() > 18)
        return std::nullopt;  // no list has that many channels
    long long n = 0;
    for (const char c : text) n = n * 10 + (c - '0');
    return negative ? -n : n;
}

// ---- Reading: the column table ---------------------------------------------------------------

// What a row of the file says, column by column; then, once it holds a channel, the channel.
struct Row {
    int line = 0;
    std::optional<long long> location;
    std::string name;  // without the trailing blanks; a leading blank is the operator's
    bool nameWindows1251 = false;
    bool frequencyGiven = false;
    std::int64_t rxHz = 0;
    std::string duplex;
    std::int64_t offsetHz = 0;  // an empty Offset, or none, is 0 as in CHIRP
    std::string tone, mode;
    // The channel made of it.
    std::int64_t txHz = 0;
    const char* receiveOnly = nullptr;  // why it has no transmit frequency, when it has none
    Channel channel;
};

// Reads one field into the row; why it cannot, when it cannot. Each parser reads its column as
// CHIRP's own reader does (a failure there makes the row one that cannot be read), and no
// more: what a row must be to become a channel of this radio (a duplex it knows, a name the
// settings file keeps) is decided once it holds a frequency, so that an empty row is passed over
// whatever its name, as CHIRP does.
using Parse = std::optional<std::string> (*)(const Field& field, Row& row);

std::optional<std::string> parseLocation(const Field& field, Row& row) {
    const std::string_view t = Text::trimmedUnicodeSpaces(field.text);
    if (t.empty())
        return std::nullopt;  // refused only when the row holds a channel
    row.location = wholeNumber(t);
    if (!row.location)
        return "location '" + std::string(field.text) + "' is not a number";
    return std::nullopt;
}

std::optional<std::string> parseName(const Field& field, Row& row) {
    row.name = Text::trimmedEnd(field.text, Text::Blanks);
    row.nameWindows1251 = field.windows1251;
    return std::nullopt;
}

// A column of MHz that CHIRP reads as 0 when it is empty, and refuses below 0 (`what` names it
// in why not): the frequency and the offset.
std::optional<std::string> megahertz(const Field& field, const char* what, std::int64_t& hz) {
    const auto read = Text::trimmedUnicodeSpaces(field.text).empty()
                          ? std::optional<std::int64_t>(0)
                          : hertz(field.text);
    if (!read)
        return std::string(what) + " '" + std::string(field.text) + "' is not a number of MHz";
    if (*read < 0)
        return std::string(what) + " '" + std::string(field.text) + "' lies below 0";
    hz = *read;
    return std::nullopt;
}

std::optional<std::string> parseFrequency(const Field& field, Row& row) {
    // A row passed over for want of a frequency says it had none, not that it had frequency 0.
    row.frequencyGiven = !Text::trimmedUnicodeSpaces(field.text).empty();
    return megahertz(field, "frequency", row.rxHz);
}

std::optional<std::string> parseDuplex(const Field& field, Row& row) {
    row.duplex = Text::trimmedUnicodeSpaces(field.text);
    return std::nullopt;
}

std::optional<std::string> parseOffset(const Field& field, Row& row) {
    return megahertz(field, "offset", row.offsetHz);
}

std::optional<std::string> parseTone(const Field& field, Row& row) {
    row.tone = Text::trimmedUnicodeSpaces(field.text);
    return std::nullopt;
}

std::optional<std::string> parseMode(const Field& field, Row& row) {
    row.mode = Text::trimmedUnicodeSpaces(field.text);
    return std::nullopt;
}

// The columns this radio reads; every other one (Power, the tone frequencies, DTCS, Comment, the
// D-STAR calls) is passed over, since the radio has one power and sends no tone.
struct Column {
    std::string_view header;
    Parse parse;
};
constexpr Column Columns[] = {
    {"Location", parseLocation}, {"Name", parseName},     {"Frequency", parseFrequency},
    {"Duplex", parseDuplex},     {"Offset", parseOffset}, {"Tone", parseTone},
    {"Mode", parseMode},
};

// ---- Reading: rows into channels -----------------------------------------------------------

// A frequency in Hz as the whole kHz the settings file holds, rounded half away from zero.
std::optional<std::int32_t> wholeKhz(std::int64_t hz) {
    const std::int64_t k = hz >= 0 ? (hz + 500) / 1000 : -((-hz + 500) / 1000);
    if (k < INT32_MIN || k > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(k);
}

// Makes the channel of a row that holds a frequency; why it cannot, when it cannot.
std::optional<std::string> makeChannel(Row& row, bool hasLocationColumn) {
    if (hasLocationColumn && !row.location)
        return std::string("no location");
    if (row.name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return std::string(
            "the name holds a line break or NUL, which the settings file cannot keep");
    const std::string& d = row.duplex;
    if (d == "+" || d == "-") {
        row.txHz = d == "+" ? row.rxHz + row.offsetHz : row.rxHz - row.offsetHz;
    } else if (d == "split") {
        row.txHz = row.offsetHz;
        // CHIRP's split to 0 Hz transmits nowhere: receive only, as the settings file keeps it.
        if (row.txHz == 0)
            row.receiveOnly = "split with no transmit frequency";
    } else if (d == "off") {
        row.receiveOnly = "Duplex off";
    } else if (d.empty()) {
        row.txHz = row.rxHz;
    } else {
        return "duplex '" + d + "' is none of '', +, -, split, off";
    }
    const auto rx = wholeKhz(row.rxHz);
    const auto tx = wholeKhz(row.txHz);
    if (!rx || !tx)
        return std::string("the frequency lies beyond what the settings file holds");
    row.channel.rxKhz = *rx;
    // No transmit frequency at all, rather than the receive one: a weather or marine channel
    // must never be keyed. The synthesizer refuses 0, so push-to-talk keys nothing on it.
    row.channel.txKhz = row.receiveOnly ? 0 : *tx;
    return std::nullopt;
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

// Hz as MHz with the digits it has, at least three decimals: 145612500 as "145.6125", 145610000
// as "145.610": the frequency as the file gave it, not rounded to what was stored.
std::string exactMhz(std::int64_t hz) {
    const bool negative = hz < 0;
    const std::int64_t magnitude = negative ? -hz : hz;
    std::string fraction = std::to_string(magnitude % 1'000'000);
    fraction.insert(0, 6 - fraction.size(), '0');
    while (fraction.size() > 3 && fraction.back() == '0') fraction.pop_back();
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 1'000'000);
    text += '.';
    text += fraction;
    return text;
}

// What is said of a stored channel's frequency that the panel will not tune as written: what is
// stored, and what the radio tunes of it (the synthesizer's divider counts 25 kHz steps, so a
// frequency between two steps is tuned at the step below it).
void frequencyWarnings(std::int64_t hz, std::int32_t k, const char* what,
                       std::vector<std::string>& out) {
    const bool wholeKhz = hz % 1000 == 0;
    const bool accepted = KorvenUnit::SynthAccepts(k);
    const bool onGrid = k % StepKhz == 0;
    if (!wholeKhz || (accepted && !onGrid)) {
        std::string note = std::string(what) + " " + exactMhz(hz) + " MHz is " +
                           (wholeKhz ? "off the " + std::to_string(StepKhz) + " kHz grid"
                                     : std::string("not a whole kHz")) +
                           ": stored as " + std::to_string(k) + " kHz";
        if (accepted && onGrid)
            note += ", which the radio tunes as it is";
        else if (accepted)
            note += ", which the radio tunes as " + std::to_string(k / StepKhz * StepKhz) +
                    " kHz, the " + std::to_string(StepKhz) + " kHz step below it";
        out.push_back(note);
    }
    if (!accepted)
        out.push_back(std::string(what) + " " + mhz(k) + " MHz lies outside " +
                      std::to_string(KorvenUnit::SynthMinKhz / 1000) + " to " +
                      std::to_string(KorvenUnit::SynthMaxKhz / 1000) +
                      " MHz: the panel will show " + std::string(KorvenUnit::ErrorDisplay) +
                      "on it");
}

// Characters, not bytes, of a UTF-8 text.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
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

// Every row that holds a channel, kept or not, to say at the end why one was not.
struct Seen {
    int line = 0;
    std::optional<long long> location;
};

}  // namespace

std::string exportCsv(const KorvenUnit::StationState& state) {
    std::string out = std::string(Header) + "\r\n";
    for (int n = 1; n <= Channels; ++n) {
        // CHIRP has no frequency below 0 (it would read "-0.500000" as 0.5 MHz): such a channel
        // goes out empty, and CHIRP and the import pass it over.
        const std::int64_t rx = std::max(state.memoRx[n], 0);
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
        out += std::to_string(n) + "," + csvField(exportName(state.memoName[n])) + "," + mhz(rx) +
               "," + duplex + "," + offset + ",,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,," +
               Power + ",,,,,\r\n";
    }
    return out;
}

Import parseCsv(std::string_view text) {
    Import result;
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());

    // Per field, not per file: a list kept in UTF-8 and touched once by an old Windows tool holds
    // both, and one Windows-1251 byte must not garble every other name. A field that is UTF-8
    // is taken as it is, so the names are cut by characters and stored as UTF-8.
    bool sawUtf8 = false;  // a field beyond ASCII that is UTF-8
    std::string decoded;
    auto utf8 = [&](const std::string& raw) {
        if (Text::isValidUtf8(raw)) {
            sawUtf8 =
                sawUtf8 || std::any_of(raw.begin(), raw.end(), [](char c) { return c & 0x80; });
            return Field{raw, false};
        }
        decoded = Text::fromWindows1251(raw);
        return Field{decoded, true};
    };

    struct Present {
        std::size_t index;
        Parse parse;
    };
    std::vector<Present> columns;  // in the header's order, as CHIRP reads them
    std::size_t headerSize = 0;
    int headerLine = 0;
    bool hasLocationColumn = false;

    // Every row is read (one that cannot be read is named and passed over), but only the rows
    // that may become channels are kept: the last of each Location 1 to 8, as in CHIRP, and the
    // first eight Locations, each with its last row.
    std::vector<Row> firstRows;
    std::array<std::optional<Row>, Channels> located;
    std::vector<Seen> seen;
    Notes empty(result.notes);
    Notes bad(result.badRows);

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
            headerSize = record.fields.size();
            for (const Column& column : Columns) {
                for (std::size_t k = 0; k < headerSize; ++k) {
                    if (Text::trimmedUnicodeSpaces(utf8(record.fields[k]).text) == column.header) {
                        columns.push_back({k, column.parse});
                        break;
                    }
                }
            }
            std::sort(columns.begin(), columns.end(),
                      [](const Present& a, const Present& b) { return a.index < b.index; });
            auto has = [&](Parse parse) {
                return std::any_of(columns.begin(), columns.end(),
                                   [&](const Present& c) { return c.parse == parse; });
            };
            hasLocationColumn = has(parseLocation);
            if (!has(parseFrequency))
                result.error =
                    at(record.line) + "no Frequency column: this is not a CHIRP channel list";
            return !result.error;
        }
        const std::string where = at(record.line);
        auto cannot = [&](const std::string& why) {
            bad.add(where + "cannot be read: " + why);
            return true;
        };
        if (record.fields.size() < headerSize)
            return cannot("the row has " + std::to_string(record.fields.size()) +
                          " columns, the header " + std::to_string(headerSize));
        Row row;
        row.line = record.line;
        for (const Present& column : columns) {
            if (const auto why = column.parse(utf8(record.fields[column.index]), row))
                return cannot(*why);
        }
        if (row.rxHz == 0) {
            empty.add(where + "passed over: " +
                      (row.frequencyGiven ? "frequency 0" : "no frequency") + ", an empty channel");
            return true;
        }
        if (const auto why = makeChannel(row, hasLocationColumn))
            return cannot(*why);
        seen.push_back({row.line, row.location});
        const std::optional<std::size_t> first = firstRowOf(row.location);
        if (!inRange(row.location) && !first && firstRows.size() >= Channels)
            return true;
        row.channel.name = editorName(row.name);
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
    bad.close("rows that cannot be read");

    std::vector<int> keptLines;
    bool windows1251 = false;
    auto keep = [&](int n, const Row& row) {
        result.channels[static_cast<std::size_t>(n - 1)] = row.channel;
        keptLines.push_back(row.line);
        const std::string channel = "channel " + std::to_string(n);
        if (row.receiveOnly)
            result.notes.push_back(at(row.line) + channel + " is receive-only (" + row.receiveOnly +
                                   "): stored with no transmit frequency; push-to-talk will not "
                                   "key it");
        std::vector<std::string> warnings;
        // A simplex channel's one frequency is said once.
        const bool simplex = !row.receiveOnly && row.txHz == row.rxHz;
        frequencyWarnings(row.rxHz, row.channel.rxKhz, simplex ? "receive and transmit" : "receive",
                          warnings);
        if (!row.receiveOnly && !simplex)
            frequencyWarnings(row.txHz, row.channel.txKhz, "transmit", warnings);
        if (!row.tone.empty())
            warnings.push_back("tone mode '" + row.tone + "': the radio sends no tone");
        if (!row.mode.empty() && row.mode != "FM" && row.mode != "NFM")
            warnings.push_back("mode '" + row.mode + "': the radio works FM only");
        // In a file of both, the names that were not UTF-8 are the ones to check.
        if (row.nameWindows1251 && sawUtf8)
            warnings.push_back("the name is not UTF-8: read as Windows-1251");
        windows1251 = windows1251 || row.nameWindows1251;
        for (const std::string& w : warnings)
            result.notes.push_back(channel + " (" + at(row.line) + "stored anyway): " + w);
        // Blanks at the end were trimmed as the name was read: what goes is more of the name.
        if (characters(row.name) > NameLength)
            result.cutNames.push_back(channel + " (" + at(row.line) + "stored anyway): the name '" +
                                      row.name + "' is longer than seven characters: stored as '" +
                                      std::string(Text::trimmedEnd(row.channel.name, " ")) + "'");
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
    if (windows1251 && !sawUtf8)
        result.notes.insert(result.notes.begin(), "the file is not UTF-8: read as Windows-1251");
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
    // Rows were refused and not one gave a channel: the file is not what it claims to be, and
    // storing nothing while saying nothing went wrong would hide it.
    const bool anyChannel = std::any_of(result.channels.begin(), result.channels.end(),
                                        [](const auto& c) { return c.has_value(); });
    if (!result.badRows.empty() && !anyChannel)
        result.error = "no row could be read as a channel";
    return result;
}

void store(const Import& import) {
    // Only the imported channels' keys: the band limits, the VFO frequency and the other
    // channels stay in the file as they were written, whatever they hold.
    KorvenUnit::StationState imported;
    std::vector<KorvenUnit::SettingKey> keys;
    for (int n = 1; n <= Channels; ++n) {
        if (const auto& c = import.channels[static_cast<std::size_t>(n - 1)]) {
            imported.memoName[n] = c->name;
            imported.memoRx[n] = c->rxKhz;
            imported.memoTx[n] = c->txKhz;
            const std::vector<KorvenUnit::SettingKey> channel = KorvenUnit::channelKeys(n);
            keys.insert(keys.end(), channel.begin(), channel.end());
        }
    }
    KorvenUnit::SaveSettings(imported, keys);
}

}  // namespace ChannelList
