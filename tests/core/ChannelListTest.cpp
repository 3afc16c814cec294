// Channel lists in CHIRP's CSV: what an export writes, what an import reads from the files
// CHIRP and the repeater directories make, and the round trip through the settings file.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChannelList.h"
#include "TempConfig.h"

namespace {
KorvenUnit::StationState station;
}

namespace {

class Channels : public ::testing::Test {
  protected:
    void SetUp() override { station = {}; }
    TempConfig config;
};

std::string editorPad(std::string name) {
    name.resize(7, ' ');
    return name;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    return out;
}

TEST_F(Channels, ExportWritesChirpsColumnsWithDuplexFromTheTransmitFrequency) {
    KorvenUnit::LoadSettings(station);
    station.memoName[1] = "RPT 1  ";
    station.memoRx[1] = 145600, station.memoTx[1] = 145000;  // repeater input below
    station.memoRx[2] = 145000, station.memoTx[2] = 145600;
    station.memoRx[3] = 145800, station.memoTx[3] = 435000;  // more than 70 MHz apart
    station.memoName[4] = "a,\"b\"";
    station.memoRx[5] = 1450;  // a value the panel shows as -ERROR-, exported as it is
    const std::vector<std::string> out = lines(ChannelList::exportCsv(station));
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], ChannelList::Header);
    const std::string defaults = ",,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,,,,,,,";
    EXPECT_EQ(out[1], "1,RPT 1,145.600000,-,0.600000" + defaults);
    EXPECT_EQ(out[2], "2,ch 2,145.000000,+,0.600000" + defaults);
    EXPECT_EQ(out[3], "3,ch 3,145.800000,split,435.000000" + defaults);
    EXPECT_EQ(out[4], "4,\"a,\"\"b\"\"\",145.000000,,0.000000" + defaults);
    EXPECT_EQ(out[5], "5,ch 5,1.450000,split,145.000000" + defaults);
}

TEST_F(Channels, RoundTripThroughAnEmptySettingsDirectoryKeepsAll24Values) {
    const struct {
        const char* name;
        std::int32_t rx, tx;
    } set[] = {{"RPT1", 145600, 145000},  {"Simplex", 145500, 145500}, {"ISS", 145800, 437800},
               {"Канал", 144800, 144800}, {"a,b", 146000, 146600},     {"\"q\"", 136000, 174000},
               {"x", 145025, 144425},     {"ch 8", 145000, 145000}};
    for (int n = 1; n <= 8; ++n) {
        station.memoName[n] = set[n - 1].name;
        station.memoRx[n] = set[n - 1].rx;
        station.memoTx[n] = set[n - 1].tx;
    }
    const std::string csv = ChannelList::exportCsv(station);

    station = {};
    const ChannelList::Import import = ChannelList::parseCsv(csv);
    ASSERT_FALSE(import.error) << *import.error;
    ChannelList::store(import);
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

TEST_F(Channels, ImportReadsTheFilesChirpReads) {
    const struct {
        const char* what;
        std::string csv;
        std::vector<std::tuple<int, std::string, int, int>> stored;  // channel, name, rx, tx
        std::vector<std::string> notes;                              // each a part of a note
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
         {{4, "       ", 145800, 437800}, {5, "       ", 145500, 145500}},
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
        {"locations outside 1 to 8 and repeated ones",
         "Location,Name,Frequency\n9,Far,145.1\n3,First,145.2\n3,Again,145.3\n",
         {{3, "First  ", 145200, 145200}},
         {"line 2: passed over: location 9", "line 4: passed over: channel 3"}},
        {"not whole kHz, other mode",
         "Location,Frequency,Mode\n6,145.5125,AM\n",
         {{6, "       ", 145513, 145513}},
         {"is not a whole kHz", "mode 'AM'"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import = ChannelList::parseCsv(row.csv);
        ASSERT_FALSE(import.error) << *import.error;
        std::vector<std::tuple<int, std::string, int, int>> stored;
        for (int n = 1; n <= 8; ++n) {
            if (const auto& c = import.channels[static_cast<std::size_t>(n - 1)])
                stored.emplace_back(n, c->name, c->rxKhz, c->txKhz);
        }
        EXPECT_EQ(stored, row.stored);
        std::string notes;
        for (const std::string& n : import.notes) notes += n + "\n";
        for (const std::string& part : row.notes)
            EXPECT_NE(notes.find(part), std::string::npos) << part << " in\n" << notes;
    }
}

TEST_F(Channels, ARowThatCannotBeReadStoresNothing) {
    const std::string before = "[MEMO]\nM1=keep\n[FREQ]\nR1=145100\n";
    config.write(before);
    std::string garbage;
    for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 7919) % 256);
    const struct {
        const char* what;
        std::string csv;
        const char* error;
    } rows[] = {
        {"row shorter than the header", "Location,Name,Frequency\n1,A,145.5\n2,B\n",
         "line 3: the row has 2 columns, the header 3"},
        {"frequency not a number", "Location,Frequency\n1,145.5\n2,1e2\n",
         "line 3: frequency '1e2' is not a number of MHz"},
        {"negative frequency", "Location,Frequency\n1,-145.5\n", "line 2: frequency '-145.5'"},
        {"location not a number", "Location,Frequency\nA,145.5\n", "line 2: location 'A'"},
        {"unknown duplex", "Location,Frequency,Duplex,Offset\n1,145.5,x,0.6\n",
         "line 2: duplex 'x'"},
        {"offset missing", "Location,Frequency,Duplex\n1,145.5,+\n", "line 2: offset ''"},
        {"no frequency column", "Location,Name\n1,A\n", "line 1: no Frequency column"},
        {"empty file", "", "no CSV header"},
        {"garbage", garbage, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChannelList::Import import = ChannelList::parseCsv(row.csv);
        ASSERT_TRUE(import.error);
        EXPECT_NE(import.error->find(row.error), std::string::npos) << *import.error;
    }
    EXPECT_EQ(config.read(), before);
}

TEST_F(Channels, AFiftyMegabyteDirectoryImportsItsFirstEightChannels) {
    std::string csv = std::string(ChannelList::Header) + "\n";
    for (int i = 0; csv.size() < 50'000'000; ++i) {
        csv += std::to_string(i % 1000 + 1) + ",R" + std::to_string(i) +
               ",145.500000,-,0.600000,,88.5,88.5,023,NN,023,Tone->Tone,FM,25.00,,50W,"
               "a repeater somewhere in a long directory of them,,,,\n";
    }
    const ChannelList::Import import = ChannelList::parseCsv(csv);
    ASSERT_FALSE(import.error) << *import.error;
    for (int n = 1; n <= 8; ++n) {
        ASSERT_TRUE(import.channels[static_cast<std::size_t>(n - 1)]);
        EXPECT_EQ(import.channels[static_cast<std::size_t>(n - 1)]->name,
                  editorPad("R" + std::to_string(n - 1)));
    }
    // The rows passed over are counted, not listed one by one.
    EXPECT_LE(import.notes.size(), 25u);
    EXPECT_NE(import.notes.back().find("more rows passed over"), std::string::npos);
}

}  // namespace
