// LoadSettings and SaveSettings on real files in a temporary configuration directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "Error.h"
#include "FileSizeLimit.h"
#include "KorvenUnit.h"
#include "TempConfig.h"

namespace {
KorvenUnit::StationState station;
}
using namespace std::string_literals;

namespace {

class Settings : public ::testing::Test {
  protected:
    void SetUp() override { station = {}; }
    TempConfig config;
};

TEST_F(Settings, DefaultsWithoutAFileAndNothingCreated) {
    KorvenUnit::LoadSettings(station);
    EXPECT_EQ(station.freqMin, 144000);
    EXPECT_EQ(station.freqMax, 146000);
    EXPECT_EQ(station.freqTime, 145500);
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(station.memoName[n], "ch " + std::to_string(n));
        EXPECT_EQ(station.memoRx[n], 145000);
        EXPECT_EQ(station.memoTx[n], 145000);
    }
    EXPECT_FALSE(std::filesystem::exists(config.dir()));
}

TEST_F(Settings, ReadsEachKeyIntoItsField) {
    config.write(
        "[start]\nfreqmin=$21340\nFREQMAX= 0x2A300 \nFREQTIME=abc\n"
        "[MEMO]\nM1=Repeat\nM3=\nM8=\"  quoted  \"\n"
        "[FREQ]\nR1=145600\nR8=-1\nR9=145000\nR16=2147483648\n");
    KorvenUnit::LoadSettings(station);
    EXPECT_EQ(station.freqMin, 136000);
    EXPECT_EQ(station.freqMax, 172800);
    EXPECT_EQ(station.freqTime, 145500);  // does not convert: default
    EXPECT_EQ(station.memoName[1], "Repeat");
    EXPECT_EQ(station.memoName[2], "ch 2");
    EXPECT_EQ(station.memoName[3], "");  // present but empty: empty, not the default
    EXPECT_EQ(station.memoName[8], "  quoted  ");
    EXPECT_EQ(station.memoRx[1], 145600);
    EXPECT_EQ(station.memoRx[8], -1);  // out of the synthesizer's range, kept as it is
    EXPECT_EQ(station.memoTx[1], 145000);
    EXPECT_EQ(station.memoTx[8], 145000);  // out of int32: default
}

TEST_F(Settings, SaveWritesAll27KeysInOrderWithFreqTimeFromTheArgument) {
    KorvenUnit::LoadSettings(station);
    station.freqTime = 111111;
    station.memoName[2] = "RPT 2  ";
    station.memoRx[3] = 145725;
    station.memoTx[8] = 144800;
    KorvenUnit::SaveSettings(station, 145050);

    const std::string expected =
        "[START]\nFREQTIME=145050\nFREQMAX=146000\nFREQMIN=144000\n"
        "[MEMO]\nM1=ch 1\nM2=RPT 2  \nM3=ch 3\nM4=ch 4\nM5=ch 5\nM6=ch 6\nM7=ch 7\nM8=ch 8\n"
        "[FREQ]\nR1=145000\nR2=145000\nR3=145725\nR4=145000\nR5=145000\nR6=145000\nR7=145000\n"
        "R8=145000\nR9=145000\nR10=145000\nR11=145000\nR12=145000\nR13=145000\nR14=145000\n"
        "R15=145000\nR16=144800\n";
    EXPECT_EQ(config.read(), expected);

    // And it reads back as saved.
    station = {};
    KorvenUnit::LoadSettings(station);
    EXPECT_EQ(station.freqTime, 145050);
    EXPECT_EQ(station.memoName[2], "RPT 2");  // the profile functions trim blanks on reading
    EXPECT_EQ(station.memoRx[3], 145725);
    EXPECT_EQ(station.memoTx[8], 144800);
}

TEST_F(Settings, SaveKeepsEverythingElseInTheFile) {
    const std::string before =
        "; my station\r\n[FREQ]\r\nR1=146500\r\nSQUELCH=3\r\n[extra]\r\nkeep=me\r\n";
    config.write(before);
    KorvenUnit::LoadSettings(station);
    KorvenUnit::SaveSettings(station, station.freqTime);
    const std::string after = config.read();
    // New keys go after the section's last key, new sections at the end, in the file's CRLF.
    EXPECT_TRUE(
        after.starts_with("; my station\r\n[FREQ]\r\nR1=146500\r\nSQUELCH=3\r\nR2=145000\r\n"))
        << after;
    EXPECT_NE(after.find("R16=145000\r\n[extra]\r\nkeep=me\r\n[START]\r\nFREQTIME=145500\r\n"),
              std::string::npos)
        << after;
}

// Binary junk and huge lines around the keys are the profile functions' to survive (their own
// tests); here, what they mean for the keys' values.
TEST_F(Settings, HostileValuesLoadWhatIsReadableAndSaveKeepsTheRest) {
    const std::string hugeValue(100000, '7');
    const struct {
        const char* what;
        std::string content;
        std::int32_t freqMin;
        std::string kept;  // what the save must leave as it was, at the start of the file
    } rows[] = {
        {"100000-digit value", "[START]\nFREQMIN=" + hugeValue + "\n", 144000, "[START]\n"},
        {"NUL bytes", "[START]\nFREQMIN=14\0 1000\nFREQMAX=150000\n"s, 14, "[START]\n"},
        // The name is rewritten, as UTF-8 now.
        {"cp1251", "[MEMO]\nM1=\xCA\xE0\xED\xE0\xEB\n[START]\nFREQMIN=138000\n", 138000,
         "[MEMO]\nM1=Канал\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        station = {};
        config.write(row.content);
        KorvenUnit::LoadSettings(station);
        EXPECT_EQ(station.freqMin, row.freqMin);
        station.freqMax = 147000;
        KorvenUnit::SaveSettings(station, station.freqTime);
        const std::string after = config.read();
        EXPECT_TRUE(after.starts_with(row.kept));
        station = {};
        KorvenUnit::LoadSettings(station);
        EXPECT_EQ(station.freqMax, 147000);
    }
}

TEST_F(Settings, Cp1251NameFromWindowsReadsAsCyrillic) {
    config.write("[MEMO]\nM1=\xCA\xE0\xED\xE0\xEB\nM2=\xD0\x9A\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB\n");
    KorvenUnit::LoadSettings(station);
    EXPECT_EQ(station.memoName[1], "Канал");
    EXPECT_EQ(station.memoName[2], "Канал");
}

TEST_F(Settings, DirectoryInPlaceOfTheFile) {
    std::filesystem::create_directories(config.file());
    KorvenUnit::LoadSettings(station);
    EXPECT_EQ(station.freqMin, 144000);
    try {
        KorvenUnit::SaveSettings(station, station.freqTime);
        ADD_FAILURE() << "no error raised";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "Unable to write to Ostrel.ini");
    }
    EXPECT_TRUE(std::filesystem::is_directory(config.file()));
}

TEST_F(Settings, RefusedWriteKeepsTheOldFileAndStopsTheSave) {
    const std::string before = "[START]\nFREQTIME=145500\nFREQMAX=146000\nFREQMIN=144000\n";
    config.write(before);
    KorvenUnit::LoadSettings(station);
    station.freqMax = 145000;
    station.memoName[1] = "Calling";
    try {
        // The START keys keep their length; the new [MEMO] section does not fit.
        FileSizeLimit limit(before.size() + 4);
        KorvenUnit::SaveSettings(station, 145250);
        ADD_FAILURE() << "no error raised";
    } catch (const PlatformError& e) {
        EXPECT_STREQ(e.what(), "Unable to write to Ostrel.ini");
    }
    // None of the keys landed: the file is byte for byte what it was.
    EXPECT_EQ(config.read(), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.dir()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left behind
}

}  // namespace

namespace {

// Two complete stations that differ in every key.
void fillStation(int variant) {
    station.freqMin = 140000 + variant;
    station.freqMax = 150000 + variant;
    for (int n = 1; n <= 8; ++n) {
        station.memoName[n] = (variant == 0 ? "old" : "RPT") + std::to_string(n);
        station.memoRx[n] = 145000 + 25 * n + variant;
        station.memoTx[n] = 145600 + 25 * n + variant;
    }
}

// Which of the two the loaded station is: 0, 1, or -1 for a mixture of both.
int loadedVariant(std::int32_t freqTime0) {
    station = {};
    KorvenUnit::LoadSettings(station);
    const int variant = station.freqMin - 140000;
    if (variant != 0 && variant != 1)
        return -1;
    bool whole = station.freqMax == 150000 + variant && station.freqTime == freqTime0 + variant;
    for (int n = 1; n <= 8; ++n) {
        whole = whole &&
                station.memoName[n] == (variant == 0 ? "old" : "RPT") + std::to_string(n) &&
                station.memoRx[n] == 145000 + 25 * n + variant &&
                station.memoTx[n] == 145600 + 25 * n + variant;
    }
    return whole ? variant : -1;
}

}  // namespace

TEST_F(Settings, AKillDuringASaveLeavesTheOldFileOrTheNewOneNeverAMixture) {
    // A settings file with some bulk, so a save takes long enough to be killed in the middle.
    std::string bulk = "[LOG]\n";
    for (int i = 0; i < 20000; ++i) bulk += "line" + std::to_string(i) + "=some text of a log\n";
    fillStation(0);
    config.write(bulk);
    const auto began = std::chrono::steady_clock::now();
    KorvenUnit::SaveSettings(station, 145000);
    const auto oneSave = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - began)
                             .count();
    ASSERT_EQ(loadedVariant(145000), 0);

    for (int run = 0; run < 40; ++run) {
        const int next = 1 - loadedVariant(145000);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fillStation(next);
            for (;;) {
                KorvenUnit::SaveSettings(station, 145000 + next);
            }
        }
        // Kill it at a different moment each run, spread over the time of a save or two.
        usleep(static_cast<useconds_t>(200 + oneSave * ((run * 37) % 64) / 32));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const int found = loadedVariant(145000);
        ASSERT_NE(found, -1) << "run " << run << ": a mixture of old and new keys";
    }
    // The leftovers of killed saves go at the next save.
    fillStation(0);
    KorvenUnit::SaveSettings(station, 145000);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.dir()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(config.read().starts_with(bulk));
}

TEST_F(Settings, WhatASaveWritesLoadsAgainAsItWasHeld) {
    // Names as the channel editor hands them, and values a hand-edited file can give.
    config.write("[MEMO]\nM1=ch 1\nM2=\" cd \"\nM3='\"q\"'\nM4=\"\tTAB\"\n");
    KorvenUnit::LoadSettings(station);
    const std::string loaded[] = {"ch 1", " cd ", "\"q\"", "\tTAB"};
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(station.memoName[n], loaded[n - 1]);
    station.memoName[5] = "ch 5   ";  // the editor's seven places
    KorvenUnit::SaveSettings(station, station.freqTime);
    const std::string file = config.read();
    EXPECT_NE(file.find("\nM1=ch 1\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\nM5=ch 5   \n"), std::string::npos) << file;
    for (int save = 0; save < 3; ++save) {
        SCOPED_TRACE(save);
        station = {};
        KorvenUnit::LoadSettings(station);
        for (int n = 1; n <= 4; ++n) EXPECT_EQ(station.memoName[n], loaded[n - 1]);
        EXPECT_EQ(station.memoName[5], "ch 5");
        KorvenUnit::SaveSettings(station, station.freqTime);
    }
}

TEST_F(Settings, ALastLineEndedByALoneCrKeepsItsKey) {
    config.write(
        "[START]\r\nFREQMIN=144000\r\n[MEMO]\r\nM1=a\r\n[FREQ]\r\nR1=145100\r\nR2=145200\r");
    KorvenUnit::LoadSettings(station);
    ASSERT_EQ(station.memoRx[2], 145200);
    KorvenUnit::SaveSettings(station, station.freqTime);
    station = {};
    KorvenUnit::LoadSettings(station);
    EXPECT_EQ(station.memoRx[1], 145100);
    EXPECT_EQ(station.memoRx[2], 145200);
    EXPECT_EQ(station.memoRx[3], 145000);
    EXPECT_NE(config.read().find("R2=145200\r\nR3=145000\r\n"), std::string::npos);
}

TEST_F(Settings, LoadingReadsTheFileOnce) {
    config.write("[START]\nFREQMIN=140000\n");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: the kernel folds a repeated event into the one before it.
    ASSERT_GE(inotify_add_watch(watch, config.file().c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    KorvenUnit::LoadSettings(station);
    EXPECT_EQ(station.freqMin, 140000);
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            opens += (event->mask & IN_OPEN) != 0;
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(opens, 1);
}
