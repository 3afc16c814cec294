// Channel lists in CHIRP's CSV: what an export writes, what an import reads from the files
// CHIRP and the repeater directories make, row by row, and the round trip through the settings
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "ChannelList.h"
#include "TempConfig.h"

namespace {
// One station shared by the fixture and the tests below. It outlives each test's fixture object,
// so what one test leaves here would reach the next if nothing cleared it. Tests also clear it
// between a store and a load, so that what they compare can only have come from the settings file.
KorvenUnit::StationState station;
}

namespace {

// GoogleTest builds a new fixture object for each test, so each test gets its own TempConfig, and
// a channel list stored by one test is not loaded by another.
class Channels : public ::testing::Test {
  protected:
    // Runs after the members are built and before the test body. The reset is needed because
    // station is not a member and keeps its values between tests.
    void SetUp() override { station = {}; }
    TempConfig config;
};

// Cuts or pads to seven places, as the channel editor stores names: "R42" becomes "R42" and four
// blanks. It counts bytes, so it suits ASCII names only; a Cyrillic letter takes two bytes in
// UTF-8 and would come out too short or cut in half.
std::string editorPad(std::string name) {
    name.resize(7, ' ');
    return name;
}

using Stored = std::vector<std::tuple<int, std::string, int, int>>;  // channel, name, rx, tx

// Turns an import into a list that compares with a single EXPECT_EQ. Channels without a value are
// left out, and the order is by channel number, not by the order of the rows in the file.
Stored storedOf(const ChannelList::Import& import) {
    Stored stored;
    for (int n = 1; n <= 8; ++n) {
        // Channels count from 1 and the array from 0, so channel 8 is element 7. The name is taken
        // with its padding, which is why the expected names below end in blanks.
        if (const auto& c = import.channels[static_cast<std::size_t>(n - 1)])
            stored.emplace_back(n, c->name, c->rxKhz, c->txKhz);
    }
    return stored;
}

// Splits at every comma and knows nothing of quotes, so it is right only for rows whose fields
// hold no comma. Empty fields are kept, which lets a test count columns.
std::vector<std::string> fields(const std::string& line) {
    // Starts with one empty field: a line without commas gives one field, and a trailing comma
    // gives an empty last one. "a,,b," gives four.
    std::vector<std::string> out(1);
    for (const char c : line) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Splits the text an export makes at CR LF. A lone CR or LF does not end a line, and text after
// the last CR LF is dropped, so a last row without its line end would be missing from the count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The position found in the condition is used by the body and then by the step, which skips
    // the two characters of the line end. The search stops at the first find that fails.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Each channel set here takes another branch of the Duplex choice: lower, higher, refused by the
// synthesizer, equal, and too far apart for an offset. The expected rows spell out every column,
// so a change to a fixed column shows here too.
TEST_F(Channels, ExportWritesChirpsColumnsWithDuplexFromTheTransmitFrequency) {
    // Loading first gives every channel its default values. The rows for channels 2, 4 and 5 rely
    // on them: the name "ch 2", 145000 kHz on the receive side of channel 4 and on the transmit
    // side of channel 5.
    KorvenUnit::LoadSettings(station);
    // The blanks at the end are padding and must not reach the CSV: the field is written as RPT 1.
    station.memoName[1] = "RPT 1  ";
    // 145000 - 145600 is -600 kHz, written as Duplex - with Offset 0.600000. The sign goes in
    // Duplex and the offset itself stays positive; channel 2 is the same pair turned round and
    // gives +.
    station.memoRx[1] = 145600, station.memoTx[1] = 145000;  // repeater input below
    station.memoRx[2] = 145000, station.memoTx[2] = 145600;
    station.memoRx[3] = 145800, station.memoTx[3] = 435000;  // the synthesizer refuses it
    // A comma or quote in a name forces quotes round the field, and each quote inside is doubled.
    // Receive and transmit stay equal here, so Duplex is empty and Offset 0.
    station.memoName[4] = "a,\"b\"";
    station.memoRx[5] = 1450;  // a value the panel shows as -ERROR-, exported as it is
    const std::vector<std::string> out = lines(ChannelList::exportCsv(station));
    // The header and eight channels. It is an ASSERT because the lines below index into the list
    // and would read past its end if rows were missing.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], ChannelList::Header);
    // CHIRP refuses a row with an empty Power: the transmitter's 5 W goes in every row.
    const std::string defaults = ",,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,,5W,,,,,";
    EXPECT_EQ(out[1], "1,RPT 1,145.600000,-,0.600000" + defaults);
    EXPECT_EQ(out[2], "2,ch 2,145.000000,+,0.600000" + defaults);
    // Once split; a transmit frequency the panel will not key now goes out receive-only.
    EXPECT_EQ(out[3], "3,ch 3,145.800000,off,0.000000" + defaults);
    EXPECT_EQ(out[4], "4,\"a,\"\"b\"\"\",145.000000,,0.000000" + defaults);
    EXPECT_EQ(out[5], "5,ch 5,1.450000,split,145.000000" + defaults);
}

// The 24 values are name, receive and transmit for eight channels. The names are chosen to strain
// the CSV: Cyrillic letters, a comma, quotes, an inner blank and a full seven characters. Each
// transmit frequency lies within 136 to 174 MHz, because others would come back as 0.
TEST_F(Channels, RoundTripThroughAnEmptySettingsDirectoryKeepsAll24Values) {
    // The split channel listens on UHF and transmits in band: one whose transmit frequency the
    // synthesizer refuses goes out as Duplex off and comes back with none.
    const struct {
        const char* name;
        std::int32_t rx, tx;
    } set[] = {{"RPT1", 145600, 145000},  {"Simplex", 145500, 145500}, {"ISS", 437800, 145800},
               {"Канал", 144800, 144800}, {"a,b", 146000, 146600},     {"\"q\"", 136000, 174000},
               {"x", 145025, 144425},     {"ch 8", 145000, 145000}};
    // The station's arrays are used from index 1, the table from 0.
    for (int n = 1; n <= 8; ++n) {
        station.memoName[n] = set[n - 1].name;
        station.memoRx[n] = set[n - 1].rx;
        station.memoTx[n] = set[n - 1].tx;
    }
    // Kept for the last check: a second export, made from what was loaded, must give the same text
    // byte for byte.
    const std::string csv = ChannelList::exportCsv(station);

    // Cleared before the import, so nothing below can pass on values left over from the export.
    station = {};
    const ChannelList::Import import = ChannelList::parseCsv(csv);
    ASSERT_FALSE(import.error) << *import.error;
    ChannelList::store(import);
    // Cleared again between the store and the load: from here on the settings file is the only
    // source of the values.
    station = {};
    KorvenUnit::LoadSettings(station);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // Stored as the channel editor stores names, seven places with blanks at the end.
        std::string name = station.memoName[n];
        while (name.ends_with(' ')) name.pop_back();
        EXPECT_EQ(name, set[n - 1].name);
        EXPECT_EQ(station.memoRx[n], set[n - 1].rx);
        EXPECT_EQ(station.memoTx[n], set[n - 1].tx);
    }
    EXPECT_EQ(ChannelList::exportCsv(station), csv);  // the blanks go again on the way out
}

// Each case is a whole file. Three worked ones: 156.05 MHz with - and 4.6 gives transmit 151450
// kHz; split takes Offset as the transmit frequency itself, so 437.8 is stored though it lies out
// of band; and 145.5125 MHz, half way between two whole kHz, is rounded up to 145513.
TEST_F(Channels, ImportReadsTheFilesChirpReads) {
    const struct {
        const char* what;
        std::string csv;
        Stored stored;
        std::vector<std::string> notes;  // each a part of a note
    } rows[] = {
        {"minimal file",
         "Location,Frequency\n2,145.5\n3,146\n",
         {{2, "       ", 145500, 145500}, {3, "       ", 146000, 146000}},
         {}},
        {"CHIRP's own row, long name, tone",
         "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,"
         "RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\n"
         "1,SEA 01 PORT,156.050000,-,4.600000,Tone,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,,50W,"
         "Port Operations and Commercial,,,,\n",
         {{1, "SEA 01 ", 156050, 151450}},
         {"channel 1 (line 2: stored anyway): tone mode 'Tone'"}},
        {"split and off, columns in another order",
         "Frequency,Offset,Duplex,Location\n145.800000,437.800000,split,4\n145.5,9,off,5\n",
         // off is receive-only: no transmit frequency, where it once took the receive one.
         {{4, "       ", 145800, 437800}, {5, "       ", 145500, 0}},
         {"437.800000 MHz lies outside 136 to 174 MHz"}},
        {"byte order mark, CRLF, comments, quotes, empty rows",
         "\xEF\xBB\xBF# exported by a repeater directory\r\nLocation,Name,Frequency\r\n"
         "# the local ones\r\n1,\"Hill, \"\"north\"\"\",145.6\r\n\r\n2,Empty,0.000000\r\n",
         {{1, "Hill, \"", 145600, 145600}},
         {"line 6: passed over: frequency 0, an empty channel"}},
        {"no location in 1 to 8: the first eight rows",
         "Location,Name,Frequency\n100,A,145.1\n101,B,145.2\n0,C,145.3\n",
         {{1, "A      ", 145100, 145100},
          {2, "B      ", 145200, 145200},
          {3, "C      ", 145300, 145300}},
         {"the first eight rows are taken"}},
        // Of a repeated Location the last row wins, as in CHIRP; the first once did.
        {"locations outside 1 to 8 and repeated ones",
         "Location,Name,Frequency\n9,Far,145.1\n3,First,145.2\n3,Again,145.3\n",
         {{3, "Again  ", 145300, 145300}},
         {"line 2: passed over: location 9", "line 3: passed over: replaced by line 4"}},
        {"not whole kHz, other mode",
         "Location,Frequency,Mode\n6,145.5125,AM\n",
         {{6, "       ", 145513, 145513}},
         {"is not a whole kHz", "mode 'AM'"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import = ChannelList::parseCsv(row.csv);
        ASSERT_FALSE(import.error) << *import.error;
        EXPECT_EQ(storedOf(import), row.stored);
        // The notes are joined and searched for each part, so a case names only the words that
        // matter to it. Notes a case does not list pass unremarked here; later tests compare the
        // whole list.
        std::string notes;
        for (const std::string& n : import.notes) notes += n + "\n";
        for (const std::string& part : row.notes)
            EXPECT_NE(notes.find(part), std::string::npos) << part << " in\n" << notes;
    }
}

// A frequency the radio will not tune as the file wrote it is said with what is stored and what
// the radio tunes of it: 145.6125 MHz (a 12.5 kHz channel) is stored as 145613 kHz and tuned at
// 145600 kHz, where the note once gave the stored figure alone ("145.612000...") and left the
// operator to find out that the radio tunes another. A name longer than seven characters is said
// as it is cut; it once went without a word.
TEST_F(Channels, AnImportSaysWhatItStoresWhatTheRadioTunesAndWhichNamesItCuts) {
    const std::string anyway = "channel 1 (line 2: stored anyway): ";
    // The tuned figure is the stored kHz rounded down to a multiple of 25: 145613 / 25 is 5824 and
    // a remainder, and 5824 * 25 is 145600. Rounding to whole kHz comes first, so 145.5004 MHz
    // lands on 145500, which is on the grid. When both sides are the same one note covers them; a
    // repeater gets one for each.
    const struct {
        const char* what;
        std::string row;  // Location,Name,Frequency,Duplex,Offset
        Stored stored;
        std::vector<std::string> notes;
        std::vector<std::string> cutNames;
    } rows[] = {
        {"a 12.5 kHz channel",
         "1,,145.6125,,",
         {{1, "       ", 145613, 145613}},
         {anyway + "receive and transmit 145.6125 MHz is not a whole kHz: stored as 145613 kHz, "
                   "which the radio tunes as 145600 kHz, the 25 kHz step below it"},
         {}},
        {"a whole kHz off the grid",
         "1,,145.610,,",
         {{1, "       ", 145610, 145610}},
         {anyway + "receive and transmit 145.610 MHz is off the 25 kHz grid: stored as 145610 "
                   "kHz, which the radio tunes as 145600 kHz, the 25 kHz step below it"},
         {}},
        {"not a whole kHz, rounded onto the grid",
         "1,,145.5004,,",
         {{1, "       ", 145500, 145500}},
         {anyway + "receive and transmit 145.5004 MHz is not a whole kHz: stored as 145500 kHz, "
                   "which the radio tunes as it is"},
         {}},
        {"a repeater, each side said",
         "1,,145.6125,-,0.6",
         {{1, "       ", 145613, 145013}},
         {anyway + "receive 145.6125 MHz is not a whole kHz: stored as 145613 kHz, which the "
                   "radio tunes as 145600 kHz, the 25 kHz step below it",
          anyway + "transmit 145.0125 MHz is not a whole kHz: stored as 145013 kHz, which the "
                   "radio tunes as 145000 kHz, the 25 kHz step below it"},
         {}},
        {"a long name",
         "1,SEA 01 PORT,145.5,,",
         {{1, "SEA 01 ", 145500, 145500}},
         {},
         {anyway + "the name 'SEA 01 PORT' is longer than seven characters: stored as 'SEA 01'"}},
        {"a long Cyrillic name",
         "1,Ретранслятор,145.5,,",
         {{1, "Ретранс", 145500, 145500}},
         {},
         {anyway + "the name 'Ретранслятор' is longer than seven characters: stored as "
                   "'Ретранс'"}},
        {"seven characters, and blanks after them",
         "1,\"ЩЁЛКОВО   \",145.5,,",
         {{1, "ЩЁЛКОВО", 145500, 145500}},
         {},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import =
            ChannelList::parseCsv("Location,Name,Frequency,Duplex,Offset\n" + row.row + "\n");
        ASSERT_FALSE(import.error) << *import.error;
        // Names are cut by characters, not bytes: the stored Cyrillic names are seven letters and
        // fourteen bytes. Blanks at the end do not make a name too long, so the ten characters of
        // the last case lose three blanks and bring no message.
        EXPECT_EQ(storedOf(import), row.stored);
        EXPECT_EQ(import.notes, row.notes);
        // Cut names have a list of their own, apart from the frequency notes. Both lists are
        // compared whole, so a message in the wrong list or one too many fails the case.
        EXPECT_EQ(import.cutNames, row.cutNames);
    }
}

// CHIRP reads a file row by row: a row it cannot read is passed over and the others are read.
TEST_F(Channels, ARowThatCannotBeReadIsNamedAndTheOthersAreRead) {
    // The same reason serves LF, CR LF and NUL. The whole name is judged before it is cut: in
    // "Repeater" LF "North" the line feed is the ninth character and would not survive the cut,
    // yet the row is refused.
    const std::string why =
        ": cannot be read: the name holds a line break or NUL, which the settings file cannot keep";
    std::string ninth = "Location,Name,Frequency\n";
    for (int n = 1; n <= 9; ++n) ninth += std::to_string(n) + ",ch,145.5\n";
    ninth += "10,\"two\nlines\",145.5\n";
    Stored eight;
    for (int n = 1; n <= 8; ++n) eight.emplace_back(n, "ch     ", 145500, 145500);
    const Stored first = {{1, "A      ", 145500, 145500}};
    // A message gives the line where its row starts, even when a quoted name runs on to the next.
    // The NUL is added as std::string(1, '\0') because a string literal converted to std::string
    // would end there. In the case beyond the settings file, 2147484 MHz is 2147484000 kHz, just
    // above the 2147483647 that 32 bits hold.
    const struct {
        const char* what;
        std::string csv;
        Stored stored;
        std::vector<std::string> badRows;
    } rows[] = {
        {"row shorter than the header",
         "Location,Name,Frequency\n1,A,145.5\n2,B\n",
         first,
         {"line 3: cannot be read: the row has 2 columns, the header 3"}},
        {"frequency not a number",
         "Location,Name,Frequency\n1,A,145.5\n2,B,1e2\n",
         first,
         {"line 3: cannot be read: frequency '1e2' is not a number of MHz"}},
        {"a unit no one writes",
         "Location,Name,Frequency\n2,B,145.5 GHz\n1,A,145.5\n",
         first,
         {"line 2: cannot be read: frequency '145.5 GHz' is not a number of MHz"}},
        {"negative frequency",
         "Location,Name,Frequency\n1,A,145.5\n2,B,-145.5\n",
         first,
         {"line 3: cannot be read: frequency '-145.5' lies below 0"}},
        {"negative offset",
         "Location,Name,Frequency,Duplex,Offset\n1,A,145.5,,\n2,B,145.5,-,-0.6\n",
         first,
         {"line 3: cannot be read: offset '-0.6' lies below 0"}},
        {"location not a number",
         "Location,Name,Frequency\nA,B,145.5\n1,A,145.5\n",
         first,
         {"line 2: cannot be read: location 'A' is not a number"}},
        {"no location",
         "Location,Name,Frequency\n1,A,145.5\n,B,145.6\n",
         first,
         {"line 3: cannot be read: no location"}},
        {"unknown duplex",
         "Location,Name,Frequency,Duplex\n1,A,145.5,\n2,B,145.5,x\n",
         first,
         {"line 3: cannot be read: duplex 'x' is none of '', +, -, split, off"}},
        {"beyond the settings file",
         "Location,Name,Frequency\n1,A,145.5\n2,B,2147484.000000\n",
         first,
         {"line 3: cannot be read: the frequency lies beyond what the settings file holds"}},
        {"line feed in a name",
         "Location,Name,Frequency\n1,A,145.5\n2,\"Hill\nNorth\",145.6\n",
         first,
         {"line 3" + why}},
        {"CRLF in a name",
         "Location,Name,Frequency\r\n2,\"Hill\r\nN\",145.6\r\n1,A,145.5\r\n",
         first,
         {"line 2" + why}},
        {"NUL in a name",
         "Location,Name,Frequency\n1,A,145.5\n2,Hi" + std::string(1, '\0') + "ll,145.5\n",
         first,
         {"line 3" + why}},
        {"past the seventh character",
         "Location,Name,Frequency\n1,A,145.5\n2,\"Repeater\nNorth\",145.5\n",
         first,
         {"line 3" + why}},
        {"a row past the eight channels", ninth, eight, {"line 11" + why}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import = ChannelList::parseCsv(row.csv);
        // A row that cannot be read is no error of the file: error stays empty as long as some
        // other row gives a channel.
        EXPECT_FALSE(import.error) << import.error.value_or("");
        EXPECT_EQ(storedOf(import), row.stored);
        EXPECT_EQ(import.badRows, row.badRows);
    }
}

// An error for the whole file is set only when nothing can be taken from it: no header, no
// Frequency column, or no row that gives a channel.
TEST_F(Channels, AFileWithNoRowToReadStoresNothing) {
    std::string garbage;
    // Bytes that look random but are the same in every run. 7919 is odd, so the products run
    // through all 256 byte values in every 256 steps, NUL, quotes, commas and line ends among
    // them.
    for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 7919) % 256);
    const struct {
        const char* what;
        std::string csv;
        std::string error;
        std::vector<std::string> badRows;
    } rows[] = {
        {"no frequency column",
         "Location,Name\n1,A\n",
         "line 1: no Frequency column: this is not a CHIRP channel list",
         {}},
        {"empty file", "", "the file holds no CSV header", {}},
        {"garbage", garbage, "line 1: no Frequency column: this is not a CHIRP channel list", {}},
        {"every row refused, one empty",
         "Location,Frequency\n1,145.5 GHz\n2,\n3,oops\n",
         "no row could be read as a channel",
         {"line 2: cannot be read: frequency '145.5 GHz' is not a number of MHz",
          "line 4: cannot be read: frequency 'oops' is not a number of MHz"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import = ChannelList::parseCsv(row.csv);
        EXPECT_EQ(import.error.value_or(""), row.error);
        EXPECT_EQ(storedOf(import), Stored{});
        EXPECT_EQ(import.badRows, row.badRows);
    }
}

// Files CHIRP reads that this import once refused whole or misread.
TEST_F(Channels, ImportReadsWhatChirpReadsRowByRow) {
    // The no-break space in UTF-8, two bytes. It has to be trimmed as a blank is, or neither the
    // Location nor the Frequency would read as a number.
    const std::string nbsp = "\xC2\xA0";
    const std::string tver1251 = "\xD2\xE2\xE5\xF0\xFC";  // Тверь
    const struct {
        const char* what;
        std::string csv;
        Stored stored;
        std::vector<std::string> notes;
        std::vector<std::string> badRows;
    } rows[] = {
        {"CR line ends",
         "Location,Name,Frequency\r1,A,145.5\r\r2,\"B\",145.6\r",
         {{1, "A      ", 145500, 145500}, {2, "B      ", 145600, 145600}},
         {},
         {}},
        {"+ with an empty Offset",
         "Location,Frequency,Duplex,Offset\n1,145.5,+,\n",
         {{1, "       ", 145500, 145500}},
         {},
         {}},
        {"- with no Offset column",
         "Location,Frequency,Duplex\n1,145.5,-\n",
         {{1, "       ", 145500, 145500}},
         {},
         {}},
        {"a frequency with its sign",
         "Location,Frequency,Duplex,Offset\n1,+145.500,-,+0.6\n",
         {{1, "       ", 145500, 144900}},
         {},
         {}},
        {"a Location with its sign",
         "Location,Frequency\n+1,145.5\n",
         {{1, "       ", 145500, 145500}},
         {},
         {}},
        {"a trailing no-break space",
         "Location,Frequency\n1" + nbsp + ",145.500" + nbsp + "\n",
         {{1, "       ", 145500, 145500}},
         {},
         {}},
        {"an unquoted comment whose quoted field runs over two lines",
         "Location,Name,Frequency\n# west,\"Hill\nand dale\"\n1,A,145.5\n",
         {{1, "A      ", 145500, 145500}},
         {},
         {}},
        {"a line feed in the name of an empty row",
         "Location,Name,Frequency\n1,\"two\nlines\",\n2,B,145.5\n",
         {{2, "B      ", 145500, 145500}},
         {"line 2: passed over: no frequency, an empty channel"},
         {}},
        {"a line feed in one name",
         "Location,Name,Frequency\n1,\"Hill\nNorth\",145.5\n2,B,145.6\n",
         {{2, "B      ", 145600, 145600}},
         {},
         {"line 2: cannot be read: the name holds a line break or NUL, which the settings file "
          "cannot keep"}},
        {"a NUL in one name",
         "Location,Name,Frequency\n1,B,145.6\n2,Hi" + std::string(1, '\0') + ",145.5\n",
         {{1, "B      ", 145600, 145600}},
         {},
         {"line 3: cannot be read: the name holds a line break or NUL, which the settings file "
          "cannot keep"}},
        {"UTF-8 names and one Windows-1251 name",
         "Location,Name,Frequency\n1,Москва,145.5\n2," + tver1251 + ",145.6\n3,Псков,145.7\n",
         {{1, "Москва ", 145500, 145500},
          {2, "Тверь  ", 145600, 145600},
          {3, "Псков  ", 145700, 145700}},
         {"channel 2 (line 3: stored anyway): the name is not UTF-8: read as Windows-1251"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import = ChannelList::parseCsv(row.csv);
        EXPECT_FALSE(import.error) << import.error.value_or("");
        EXPECT_EQ(storedOf(import), row.stored);
        EXPECT_EQ(import.notes, row.notes);
        EXPECT_EQ(import.badRows, row.badRows);
    }
}

// Whatever the settings file holds, the export writes a row the import reads: the same channel,
// or one CHIRP cannot express, written as an empty channel that both pass over.
TEST_F(Channels, TheExportWritesOnlyRowsTheImportReads) {
    // The edges of what 32 bits of kHz can hold. A receive frequency below 0 goes out as 0.000000,
    // which the import passes over; INT32_MAX goes out as 2147483.647000 and comes back whole. A
    // negative transmit frequency comes back as 0, and a CR in a name as a blank.
    const struct {
        const char* what;
        std::string name;
        std::int32_t rx, tx;
        const char* frequency;  // as the export writes it
        Stored stored;
    } cases[] = {
        {"receive below 0", "neg", -500, 145000, "0.000000", {}},
        {"the lowest receive frequency", "low", INT32_MIN, 145000, "0.000000", {}},
        {"the highest receive frequency",
         "high",
         INT32_MAX,
         145000,
         "2147483.647000",
         {{1, "high   ", INT32_MAX, 145000}}},
        {"transmit below 0", "tx", 145500, -600, "145.500000", {{1, "tx     ", 145500, 0}}},
        {"a CR in the name",
         "a\rb",
         145500,
         145500,
         "145.500000",
         {{1, "a b    ", 145500, 145500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No settings are loaded here, so channels 2 to 8 hold no defaults. They must not appear
        // in the import, and the expected list names channel 1 at most.
        station = {};
        station.memoName[1] = c.name;
        station.memoRx[1] = c.rx, station.memoTx[1] = c.tx;
        const std::string csv = ChannelList::exportCsv(station);
        EXPECT_EQ(fields(lines(csv).at(1)).at(2), c.frequency);
        const ChannelList::Import import = ChannelList::parseCsv(csv);
        EXPECT_FALSE(import.error) << import.error.value_or("");
        // Not one exported row may be refused, not even those of the channels this test leaves
        // empty.
        EXPECT_EQ(import.badRows, std::vector<std::string>{});
        EXPECT_EQ(storedOf(import), c.stored);
    }
}

// Shows that a very large file is read to its end and that the messages stay few. Stopping once
// eight channels are filled would be wrong, since a later row may replace any of them.
TEST_F(Channels, AFiftyMegabyteDirectoryImportsItsFirstEightChannels) {
    std::string csv = std::string(ChannelList::Header) + "\n";
    // Each Location 1 to 8 comes back hundreds of times: the channel is its last row, as CHIRP
    // keeps it, where the import once took the first.
    int last[8] = {};
    for (int i = 0; csv.size() < 50'000'000; ++i) {
        // Locations run from 1 to 1000 and start again, so i % 1000 below 8 is Location 1 to 8.
        // The entry is overwritten each time round and ends as the number of the last such row,
        // for example 1003 after 3 for Location 4.
        if (i % 1000 < 8)
            last[i % 1000] = i;
        csv += std::to_string(i % 1000 + 1) + ",R" + std::to_string(i) +
               ",145.500000,-,0.600000,,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,,50W,"
               "a repeater somewhere in a long directory of them,,,,\n";
    }
    const ChannelList::Import import = ChannelList::parseCsv(csv);
    ASSERT_FALSE(import.error) << *import.error;
    for (int n = 1; n <= 8; ++n) {
        ASSERT_TRUE(import.channels[static_cast<std::size_t>(n - 1)]);
        // The row number is in the name, which tells which of the many rows was kept. At about 130
        // bytes a row there are fewer than 400000 rows, so R and six digits still fit in seven
        // places.
        EXPECT_EQ(import.channels[static_cast<std::size_t>(n - 1)]->name,
                  editorPad("R" + std::to_string(last[n - 1])));
    }
    // The rows passed over are counted, not listed one by one.
    EXPECT_LE(import.notes.size(), 25u);
    // The last note stands for the rows that got no note of their own.
    EXPECT_NE(import.notes.back().find("more rows passed over"), std::string::npos);
}

// The limits of the synthesizer belong to the range: 136000 and 174000 kHz keep their offsets of
// 9.6 and 29 MHz, while one 25 kHz step outside, 135975 or 174025, gives off. Only the transmit
// side decides this: 1450 kHz on receive is written as it is.
TEST_F(Channels, ExportWritesAPowerChirpParsesAndOffWhereTheSynthesizerWillNotTransmit) {
    const std::vector<std::string> header = fields(ChannelList::Header);
    // The column is looked up in the header, so the check below follows Power if columns are
    // moved.
    const auto power =
        static_cast<std::size_t>(std::find(header.begin(), header.end(), "Power") - header.begin());
    const std::string rest = ",,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,,5W,,,,,";
    const struct {
        const char* what;
        std::int32_t rx, tx;
        const char* row;  // up to Offset
    } cases[] = {
        {"simplex", 145500, 145500, "1,x,145.500000,,0.000000"},
        {"lowest transmit frequency", 145600, 136000, "1,x,145.600000,-,9.600000"},
        {"highest transmit frequency", 145000, 174000, "1,x,145.000000,+,29.000000"},
        {"no transmit frequency", 162550, 0, "1,x,162.550000,off,0.000000"},
        {"one step below the synthesizer", 145500, 135975, "1,x,145.500000,off,0.000000"},
        {"one step above the synthesizer", 145500, 174025, "1,x,145.500000,off,0.000000"},
        {"UHF, once split", 145800, 435000, "1,x,145.800000,off,0.000000"},
        {"receive refused, transmit kept", 1450, 145000, "1,x,1.450000,split,145.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        station = {};
        station.memoName[1] = "x";
        station.memoRx[1] = c.rx, station.memoTx[1] = c.tx;
        const std::vector<std::string> out = lines(ChannelList::exportCsv(station));
        ASSERT_EQ(out.size(), 9u);
        EXPECT_EQ(out[1], c.row + rest);
        // Starts at 1 to leave out the header. The channels that were never set are checked as
        // well: an empty channel still needs every column and a Power.
        for (std::size_t n = 1; n < out.size(); ++n) {
            const std::vector<std::string> row = fields(out[n]);
            // Checked before the index below is used, as a short row would have no such field.
            ASSERT_EQ(row.size(), header.size()) << out[n];
            EXPECT_EQ(row[power], "5W") << out[n];
        }
    }
}

// A transmit frequency of 0 is how a receive-only channel is stored. Duplex off gives it even when
// the row has an Offset, and so does split without one, as the Offset would have been the transmit
// frequency. The message gives the reason in brackets, which tells the two apart.
TEST_F(Channels, ImportStoresAReceiveOnlyChannelWithNoTransmitFrequency) {
    const std::string receiveOnly =
        "channel 1 is receive-only (Duplex off): stored with no transmit frequency; push-to-talk "
        "will not key it";
    const struct {
        const char* what;
        std::string csv;
        Stored stored;
        std::vector<std::string> notes;
    } rows[] = {
        {"CHIRP's own row",
         std::string(ChannelList::Header) +
             "\n1,WX 1,162.550000,off,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,,50W,"
             "NOAA,,,,\n",
         {{1, "WX 1   ", 162550, 0}},
         {"line 2: " + receiveOnly}},
        {"a repeater's offset given all the same",
         "Location,Frequency,Duplex,Offset\n3,145.6,off,0.600000\n",
         {{3, "       ", 145600, 0}},
         {"line 2: channel 3 is receive-only (Duplex off): stored with no transmit frequency; "
          "push-to-talk will not key it"}},
        {"no Location, no Offset",
         "Frequency,Duplex\n# marine\n156.800,off\n",
         {{1, "       ", 156800, 0}},
         {"no Location lies in 1 to 8: the first eight rows are taken as channels 1 to 8",
          "line 3: " + receiveOnly}},
        {"split with no Offset: CHIRP's transmit frequency 0",
         "Location,Frequency,Duplex\n2,145.5,split\n",
         {{2, "       ", 145500, 0}},
         {"line 2: channel 2 is receive-only (split with no transmit frequency): stored with no "
          "transmit frequency; push-to-talk will not key it"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import = ChannelList::parseCsv(row.csv);
        ASSERT_FALSE(import.error) << *import.error;
        EXPECT_EQ(storedOf(import), row.stored);
        EXPECT_EQ(import.notes, row.notes);
    }

    // Through the settings file to the panel, which then keys nothing on it.
    ChannelList::store(ChannelList::parseCsv(rows[0].csv));
    // SetUp cleared the station and nothing has set it since, so the values checked next come from
    // the file just stored.
    KorvenUnit::LoadSettings(station);
    EXPECT_EQ(station.memoTx[1], 0);
    // The link between the stored 0 and the panel: the synthesizer does not accept 0, and for the
    // same reason the export below writes the channel as off again.
    EXPECT_FALSE(KorvenUnit::SynthAccepts(station.memoTx[1]));
    EXPECT_NE(ChannelList::exportCsv(station).find("1,WX 1,162.550000,off,0.000000,"),
              std::string::npos);
}

TEST_F(Channels, ImportReadsTheRowsCurrentChirpReads) {
    // The common end of the messages about repeated Locations. The number before it is the one the
    // file gives, such as 100, even where that row is stored as channel 1.
    const std::string replaced = " again (the last row of a Location wins)";
    const struct {
        const char* what;
        std::string csv;
        Stored stored;
        std::vector<std::string> notes;
    } rows[] = {
        {"comment row as CHIRP saves it, before the header",
         "\"# said \"\"hello\"\"\"\nLocation,Frequency\n1,145.5\n",
         {{1, "       ", 145500, 145500}},
         {}},
        {"comment rows among the channels, one over two lines",
         "Location,Name,Frequency\n\"# one, \"\"two\"\"\",,\n1,A,145.5\n\"# three\nfour\"\n2,B,0\n",
         {{1, "A      ", 145500, 145500}},
         {"line 6: passed over: frequency 0, an empty channel"}},
        {"empty frequency",
         "Location,Name,Frequency\n1,A,\n2,B,145.5\n3,C, \n",
         {{2, "B      ", 145500, 145500}},
         {"line 2: passed over: no frequency, an empty channel",
          "line 4: passed over: no frequency, an empty channel"}},
        {"frequencies with their unit",
         "Location,Frequency,Duplex,Offset\n1,145.500 MHz,,\n2,145.6mhz,-,0.6 MHz\n"
         "3,145700 kHz,+,600 KHZ\n4,145800000 Hz,,\n5,145.9MHz,split,146 MHz\n",
         {{1, "       ", 145500, 145500},
          {2, "       ", 145600, 145000},
          {3, "       ", 145700, 146300},
          {4, "       ", 145800, 145800},
          {5, "       ", 145900, 146000}},
         {}},
        {"a Location given three times",
         "Location,Name,Frequency\n1,First,145.1\n2,Other,145.2\n1,Second,145.3\n1,Last,145.4\n",
         {{1, "Last   ", 145400, 145400}, {2, "Other  ", 145200, 145200}},
         {"line 2: passed over: replaced by line 5, which gives Location 1" + replaced,
          "line 4: passed over: replaced by line 5, which gives Location 1" + replaced}},
        {"a Location given twice among the first eight rows",
         "Location,Name,Frequency\n100,A,145.1\n101,B,145.2\n100,C,145.3\n",
         {{1, "C      ", 145300, 145300}, {2, "B      ", 145200, 145200}},
         {"no Location lies in 1 to 8: the first eight rows are taken as channels 1 to 8",
          "line 2: passed over: replaced by line 4, which gives Location 100" + replaced}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import = ChannelList::parseCsv(row.csv);
        ASSERT_FALSE(import.error) << *import.error;
        EXPECT_EQ(storedOf(import), row.stored);
        EXPECT_EQ(import.notes, row.notes);
    }
}

// Blanks at the end of a name are padding and are dropped on export, but those in front belong to
// the name. The export puts quotes round such a field, and the import must keep the blank inside
// them.
TEST_F(Channels, ALeadingBlankInANameSurvivesExportAndImport) {
    const struct {
        const char* name;  // as the channel editor stores it, seven characters
        const char* field;
    } names[] = {
        {" cd    ", "\" cd\""},
        {"   abc ", "\"   abc\""},
        {" a b c ", "\" a b c\""},
        {" Канал ", "\" Канал\""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        station = {};
        station.memoName[1] = n.name;
        station.memoRx[1] = station.memoTx[1] = 145500;
        const std::string csv = ChannelList::exportCsv(station);
        // A find that returns 0 means the line starts with this text, so the quotes and the
        // missing end blanks are both checked.
        EXPECT_EQ(lines(csv).at(1).find("1," + std::string(n.field) + ",145.500000,"), 0u);

        const ChannelList::Import import = ChannelList::parseCsv(csv);
        ASSERT_FALSE(import.error) << *import.error;
        // Channel 1 must hold a value before the next line reads through it.
        ASSERT_TRUE(import.channels[0]);
        EXPECT_EQ(import.channels[0]->name, n.name);
        ChannelList::store(import);
        // Clears the station so that the name, with its blanks in front and at the end, has to
        // come back from the settings file.
        station = {};
        KorvenUnit::LoadSettings(station);
        EXPECT_EQ(station.memoName[1], n.name);
        EXPECT_EQ(lines(ChannelList::exportCsv(station)).at(1), lines(csv).at(1));
    }
}

// When the text as a whole is not UTF-8, one note speaks for the file and none for single names.
// The cut comes after the change of encoding: the twelve letters take one byte each in
// Windows-1251 and two in UTF-8, and seven letters are kept either way.
TEST_F(Channels, AWindows1251FileIsReadAsCyrillicAndItsNamesCutToSevenCharacters) {
    const std::string windows1251 = "the file is not UTF-8: read as Windows-1251";
    const struct {
        const char* what;
        std::string name;  // as the file holds it
        std::string stored;
        std::vector<std::string> notes;
    } rows[] = {
        {"long name", "\xD0\xE5\xF2\xF0\xE0\xED\xF1\xEB\xFF\xF2\xEE\xF0", "Ретранс", {windows1251}},
        {"short name", "\xCA\xE0\xED\xE0\xEB", "Канал  ", {windows1251}},
        {"the upper half's signs", "\xB9 5 \xA8", "№ 5 Ё  ", {windows1251}},
        {"UTF-8 stays as it is", "Ретранслятор", "Ретранс", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import =
            ChannelList::parseCsv("Location,Name,Frequency\n1," + row.name + ",145.5\n");
        ASSERT_FALSE(import.error) << *import.error;
        // The brackets round Stored are needed: the preprocessor does not group by braces, so the
        // commas inside would otherwise split the macro's arguments.
        EXPECT_EQ(storedOf(import), (Stored{{1, row.stored, 145500, 145500}}));
        // The UTF-8 case expects no notes although its name is cut, because cut names are reported
        // in cutNames.
        EXPECT_EQ(import.notes, row.notes);
    }
}

}  // namespace
