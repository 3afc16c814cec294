// Profile functions on real files in a throwaway XDG_CONFIG_HOME: what a read returns, which bytes
// a write changes, and that a refused write leaves the disk as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "Profile.h"
#include "TempConfig.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* FileName = "Ostrel.ini";
constexpr const char* Fallback = "<fallback>";

std::string repeat(std::string_view piece, std::size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

class EnvVar {
  public:
    explicit EnvVar(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            saved_ = value;
        }
    }
    ~EnvVar() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

class ProfileTest : public ::testing::Test {
  protected:
    // A fresh directory; a table's rows each start from one of their own.
    void fresh() {
        temp_.reset();
        temp_.emplace();
        root_ = temp_->root();
    }
    void SetUp() override { fresh(); }

    fs::path dir() const { return temp_->dir(); }
    fs::path file() const { return temp_->file(); }

    void put(const std::string& bytes) {
        fs::create_directories(dir());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string contents() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    static std::string get(const char* section, const char* key) {
        return Profile::getPrivateProfileString(section, key, Fallback, FileName);
    }
    static bool set(const char* section, const char* key, const char* value) {
        return Profile::writePrivateProfileString(section, key, value, FileName);
    }

    // The write must fail and leave the directory exactly as it was: same entries, same file.
    void expectRefused() {
        const std::set<std::string> before = entries();
        const std::string old = fs::is_regular_file(file()) ? contents() : "";
        EXPECT_FALSE(set("Radio", "Channel", "7"));
        EXPECT_EQ(entries(), before);
        if (fs::is_regular_file(file())) {
            EXPECT_EQ(contents(), old);
        }
    }

    EnvVar savedXdg_{"XDG_CONFIG_HOME"};  // the directory test sets it by hand
    EnvVar savedHome_{"HOME"};
    std::optional<TempConfig> temp_;
    fs::path root_;
};

using ProfileDirectory = ProfileTest;
using ProfileRead = ProfileTest;
using ProfileWrite = ProfileTest;

TEST_F(ProfileDirectory, FollowsXdgConfigHomeOnlyWhenAbsolute) {
    struct Row {
        const char* xdg;  // nullptr: unset
        const char* expected;
    };
    const Row rows[] = {
        {"/cfg", "/cfg/dravok"},
        {nullptr, "/home/op/.config/dravok"},
        {"", "/home/op/.config/dravok"},
        {"relative/cfg", "/home/op/.config/dravok"},
    };
    ::setenv("HOME", "/home/op", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xdg ? row.xdg : "(unset)");
        if (row.xdg) {
            ::setenv("XDG_CONFIG_HOME", row.xdg, 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(Profile::windowsDirectory(), row.expected);
        EXPECT_EQ(Profile::resolve("Ostrel.ini"), std::string(row.expected) + "/Ostrel.ini");
        EXPECT_EQ(Profile::resolve("sub/Ostrel.ini"), "sub/Ostrel.ini");
        EXPECT_EQ(Profile::resolve("/etc/Ostrel.ini"), "/etc/Ostrel.ini");
    }
}

TEST_F(ProfileRead, MissingFileGivesFallbackAndCreatesNothing) {
    EXPECT_EQ(get("Radio", "Channel"), Fallback);
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ProfileRead, FindsSectionAndKey) {
    put("Orphan=before any section\n"
        "[Radio]\n"
        "Channel=12\n"
        "channel=13\n"
        "; Step=comment\n"
        "# Step=comment\n"
        "Empty=\n"
        "  Indented  =  yes\n"
        "NoEquals\n"
        "[ Other ]\n"
        "Step=other\n"
        "[RADIO]\n"
        "Step=25\n"
        "Channel=14\n");
    struct Row {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Row rows[] = {
        {"Radio", "Channel", "12"},       // the first of duplicates, across sections too
        {"radio", "CHANNEL", "12"},       // names match without regard to case
        {"Radio", "Step", "25"},          // a repeated section is searched after the first
        {"Other", "Step", "other"},       // blanks around a section name do not count
        {"Radio", "Indented", "yes"},     // nor around a key
        {"Radio", "Empty", ""},           // present but empty is not missing
        {"Radio", "Missing", Fallback},   //
        {"Radio", "NoEquals", Fallback},  // a line without '=' is no key
        {"Nowhere", "Channel", Fallback},
        {"", "Orphan", Fallback},  // lines before the first header belong to no section
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.key);
        EXPECT_EQ(get(row.section, row.key), row.expected);
    }
}

TEST_F(ProfileRead, TrimsBlanksAndOnePairOfQuotes) {
    struct Row {
        std::string raw;  // what follows '=' in the file
        std::string expected;
    };
    const Row rows[] = {
        {" \t145.500\t ", "145.500"},
        {"\" padded \"", " padded "},
        {"'single'", "single"},
        {"  \"x\"  ", "x"},
        {"\"\"", ""},
        {"\"\"inner\"\"", "\"inner\""},
        {"\"", "\""},
        {"\"open", "\"open"},
        {"'mixed\"", "'mixed\""},
        {"a = b", "a = b"},
        {"tail\r", "tail"},  // part of a CRLF line ending
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        put("[Radio]\nName=" + row.raw + "\n");
        EXPECT_EQ(get("Radio", "Name"), row.expected);
    }
}

TEST_F(ProfileRead, DecodesWindows1251WhenNotUtf8AndCutsAt2047Characters) {
    const std::string zhe = "\xD0\x96";  // Ж, two bytes in UTF-8
    struct Row {
        const char* what;
        std::string raw;
        std::string expected;
    };
    const Row rows[] = {
        {"utf-8 stays", "\xD0\x9A\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB",
         "\xD0\x9A\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB"},
        {"cp1251 Kanal", "\xCA\xE0\xED\xE0\xEB", "\xD0\x9A\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB"},
        {"cp1251 high half", "\xB9 5 \xA8\x88\x98",
         "\xE2\x84\x96 5 \xD0\x81\xE2\x82\xAC\xEF\xBF\xBD"},
        {"overlong is not utf-8", "\xC0\xAF", "\xD0\x90\xD0\x87"},
        {"exactly 2047", repeat("a", 2047), repeat("a", 2047)},
        {"ascii cut", repeat("a", 3000), repeat("a", 2047)},
        {"two-byte char at the limit", repeat("a", 2046) + zhe + zhe, repeat("a", 2046) + zhe},
        {"cp1251 cut", repeat("\xC0", 3000), repeat("\xD0\x90", 2047)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        put("[Radio]\nName=" + row.raw + "\n");
        EXPECT_EQ(get("Radio", "Name"), row.expected);
    }
}

TEST_F(ProfileWrite, ChangesOnlyTheOneLine) {
    struct Row {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
        const char* readBack;
    };
    const std::string keep =
        "; settings\r\n"
        "[Radio]\r\n"
        "  channel = 3 ; old\r\n"
        "Unknown=\xFF\xFE junk\r\n"
        "\r\n"
        "[Extra]\n"
        "x=1\n";
    const Row rows[] = {
        {"replace keeps the rest and the line ending", keep, "RADIO", "Channel", "12",
         "; settings\r\n"
         "[Radio]\r\n"
         "Channel=12\r\n"
         "Unknown=\xFF\xFE junk\r\n"
         "\r\n"
         "[Extra]\n"
         "x=1\n",
         "12"},
        {"new key after the section's last line, before its blank lines", keep, "radio", "Step",
         "25",
         "; settings\r\n"
         "[Radio]\r\n"
         "  channel = 3 ; old\r\n"
         "Unknown=\xFF\xFE junk\r\n"
         "Step=25\r\n"
         "\r\n"
         "[Extra]\n"
         "x=1\n",
         "25"},
        {"new section at the end, CRLF file", keep, "Memo", "M1", "145.500",
         keep + "[Memo]\r\nM1=145.500\r\n", "145.500"},
        {"key found in the repeated section", "[A]\nk=1\n[B]\n[a]\nn=2\n", "A", "N", "3",
         "[A]\nk=1\n[B]\n[a]\nN=3\n", "3"},
        {"new key goes into the first occurrence", "[A]\nk=1\n\n[B]\n[A]\nm=2\n", "A", "z", "9",
         "[A]\nk=1\nz=9\n\n[B]\n[A]\nm=2\n", "9"},
        {"section without keys", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n", "v"},
        {"unterminated last line in the section", "[A]\nk=1", "A", "m", "2", "[A]\nk=1\nm=2\n",
         "2"},
        {"unterminated last line, new section", "[A]\nk=1", "B", "m", "2", "[A]\nk=1\n[B]\nm=2\n",
         "2"},
        {"replace on an unterminated last line", "[A]\nk=1", "A", "K", "2", "[A]\nK=2", "2"},
        // A lone CR ends the last line for the reader, so it must for the writer too.
        {"lone CR ends the last line", "[A]\nk=1\r", "A", "m", "2", "[A]\nk=1\nm=2\n", "2"},
        {"lone CR, new section", "[A]\nk=1\r", "B", "m", "2", "[A]\nk=1\n[B]\nm=2\n", "2"},
        {"lone CR, CRLF file", "[A]\r\nk=1\r", "A", "m", "2", "[A]\r\nk=1\r\nm=2\r\n", "2"},
        {"replace before a lone CR", "[A]\nk=1\r", "A", "k", "2", "[A]\nk=2\r", "2"},
        {"empty file", "", "A", "k", "", "[A]\nk=\n", ""},
        {"byte order mark stays", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "a", "k", "2",
         "\xEF\xBB\xBF[A]\r\nk=2\r\n", "2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        put(row.before);
        ASSERT_TRUE(set(row.section, row.key, row.value));
        EXPECT_EQ(contents(), row.after);
        EXPECT_EQ(Profile::getPrivateProfileString(row.section, row.key, Fallback, FileName),
                  row.readBack);
    }
}

TEST_F(ProfileWrite, ValuesReadBackAsTheyWereWritten) {
    struct Row {
        std::string value;
        std::string line;  // as it lands in the file
    };
    const Row rows[] = {
        {"ch 1   ", "ch 1   "},  // trailing blanks stay plain; the reader drops them
        {"a = b", "a = b"},       {"a\rb", "a\rb"},
        {"\"open", "\"open"},     {"", ""},
        {" cd ", "\" cd \""},  // the reader would drop the leading blank
        {"\tlead", "\"\tlead\""}, {"\" cd \"", "\"\" cd \"\""},  // ... or strip the quotes
        {"'x'", "\"'x'\""},       {"\"a\"  ", "\"\"a\"  \""},
        {"ab\r", "\"ab\r\""},  // ... or take the CR for a line ending
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        put("[Radio]\nName=old\nNext=1\n");
        ASSERT_TRUE(set("Radio", "Name", row.value.c_str()));
        EXPECT_EQ(contents(), "[Radio]\nName=" + row.line + "\nNext=1\n");
        std::string expected = row.value;
        while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\t'))
            expected.pop_back();
        if (row.value.starts_with('"') || row.value.starts_with(' ') ||
            row.value.starts_with('\t') || row.value.starts_with('\''))
            expected = row.value;  // quoted: every blank survives
        const std::string once = get("Radio", "Name");
        EXPECT_EQ(once, expected);
        // Saving what was read changes nothing more.
        ASSERT_TRUE(set("Radio", "Name", once.c_str()));
        EXPECT_EQ(get("Radio", "Name"), once);
    }
}

TEST_F(ProfileWrite, ABatchLandsWholeOrNotAtAll) {
    const std::string before = "[A]\nk=1\n";
    put(before);
    ASSERT_TRUE(Profile::writePrivateProfileStrings(
        {{"A", "k", "2"}, {"B", "x", "3"}, {"a", "m", "4"}, {"b", "y", "5"}, {"A", "K", "6"}},
        FileName));
    // As one write after the other: a key given twice keeps its first place and last value.
    EXPECT_EQ(contents(), "[A]\nk=6\nm=4\n[B]\nx=3\ny=5\n");

    // A value no line can hold (it would start a key of its own) refuses the whole batch.
    put(before);
    const std::set<std::string> entriesBefore = entries();
    EXPECT_FALSE(Profile::writePrivateProfileStrings(
        {{"A", "k", "2"}, {"A", "name", "x\nFREQMIN=0"}}, FileName));
    EXPECT_FALSE(
        Profile::writePrivateProfileStrings({{"A", "k", std::string("a\0b", 3)}}, FileName));
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(entries(), entriesBefore);
}

TEST_F(ProfileWrite, CreatesDirectoryOnFirstWriteOnly) {
    EXPECT_EQ(get("Radio", "Channel"), Fallback);
    ASSERT_FALSE(fs::exists(dir()));

    ASSERT_TRUE(set("Radio", "Channel", "5"));
    struct stat st {};
    ASSERT_EQ(::stat(dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(contents(), "[Radio]\nChannel=5\n");
    EXPECT_EQ(entries(), std::set<std::string>{FileName});
}

TEST_F(ProfileWrite, KeepsPermissionsAndSymlink) {
    fs::create_directories(dir());
    const fs::path real = root_ / "real.ini";
    std::ofstream(real, std::ios::binary) << "[Radio]\nChannel=1\n";
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, file());

    ASSERT_TRUE(set("Radio", "Channel", "2"));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(contents(), "[Radio]\nChannel=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ProfileWrite, SurvivesHostileFiles) {
    std::string binary;
    for (int b = 0; b < 256; ++b) {
        binary += static_cast<char>(b);
    }
    struct Row {
        const char* what;
        std::string junk;  // sits before a well-formed [Radio] section
        const char* section;
        const char* key;
        std::string expected;
    };
    const Row rows[] = {
        {"binary bytes", binary + binary, "Radio", "A", "1"},
        {"one huge line", repeat("\xFF\x01[=;", 500000), "Radio", "A", "1"},
        {"a 100,000-character value", "[Junk]\nHuge=" + repeat("x", 100000), "Junk", "Huge",
         repeat("x", Profile::MaxValueChars)},
        {"NUL bytes", std::string("[Junk]\nNul=a\0b\n\0\0", 17), "Junk", "Nul", "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string before = row.junk + "\n[Radio]\nA=1\n";
        put(before);
        EXPECT_EQ(get(row.section, row.key), row.expected);
        EXPECT_EQ(get("Radio", "A"), "1");
        ASSERT_TRUE(set("Radio", "B", "2"));
        EXPECT_EQ(contents(), before + "B=2\n");
    }
}

// The file is read a megabyte at a time: lines, CRLF endings and keys that straddle a chunk
// boundary read and write as anywhere else.
TEST_F(ProfileWrite, LinesAcrossTheReadingChunksOfAMegabyte) {
    constexpr std::size_t Chunk = std::size_t{1} << 20;
    // Boundary after the whole line, between its CR and LF, inside the value, at '=', in the
    // key, between the previous line's CR and LF, before it.
    for (const std::size_t shift : {0, 1, 2, 9, 12, 15, 20, 21, 25}) {
        SCOPED_TRACE(shift);
        const std::string head = "[Radio]\r\n; ";
        const std::string tail = "\r\nChannel= 145500 \r\n";
        // The padding puts the boundary `shift` bytes before the end of the Channel line.
        const std::size_t target = Chunk + shift;
        const std::string pad(target - head.size() - tail.size(), 'x');
        const std::string before = head + pad + tail;
        put(before);
        EXPECT_EQ(get("Radio", "Channel"), "145500");
        ASSERT_TRUE(set("Radio", "Step", "25"));
        EXPECT_EQ(contents(), before + "Step=25\r\n");
        ASSERT_TRUE(set("radio", "channel", "7"));
        EXPECT_EQ(contents(), head + pad + "\r\nchannel=7\r\nStep=25\r\n");
    }
}

TEST_F(ProfileWrite, ASparseFileReadsAndKeepsItsHole) {
    // 8 MiB of hole (NUL bytes on reading) before the section.
    fs::create_directories(dir());
    {
        std::ofstream out(file(), std::ios::binary);
        out.seekp(8 << 20);
        out << "\n[Radio]\nChannel=1\n";
    }
    const auto size = fs::file_size(file());
    EXPECT_EQ(get("Radio", "Channel"), "1");
    ASSERT_TRUE(set("Radio", "Channel", "2"));
    EXPECT_EQ(fs::file_size(file()), size);
    EXPECT_EQ(get("Radio", "Channel"), "2");
    const std::string after = contents();
    EXPECT_EQ(after.find_first_not_of('\0'), std::size_t{8 << 20});
}

TEST_F(ProfileWrite, DirectoryInPlaceOfFileIsRefusedAndLeftAlone) {
    fs::create_directories(file() / "inside");
    EXPECT_EQ(get("Radio", "Channel"), Fallback);
    expectRefused();
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

TEST_F(ProfileWrite, FailedWriteIsRefusedAndLeavesNoTemporary) {
    // A file size limit makes write() fail part-way as a full disk would, even for root.
    const std::string old = "; keep me\n[Radio]\nChannel=1\n" + repeat("; padding\n", 100);
    put(old);
    const FileSizeLimit limit(old.size() / 2);
    expectRefused();
}

// Root too: root runs the panel for direct port I/O, and a read-only file is a statement.
TEST_F(ProfileWrite, ReadOnlyFileOrDirectoryIsRefused) {
    const struct {
        const char* what;
        bool readOnlyFile;
        bool readOnlyDirectory;
        bool throughLink;  // the settings file is a link into another directory
    } rows[] = {
        {"read-only file", true, false, false},
        {"read-only directory", false, true, false},
        {"link to a read-only file", true, false, true},
        {"link into a read-only directory", false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fresh();
        const fs::path elsewhere = root_ / "elsewhere";
        fs::create_directories(elsewhere);
        const fs::path real = row.throughLink ? elsewhere / "real.ini" : file();
        fs::create_directories(dir());
        std::ofstream(real, std::ios::binary) << "; keep me\n[Radio]\nChannel=1\n";
        if (row.throughLink)
            fs::create_symlink(real, file());
        if (row.readOnlyFile)
            ::chmod(real.c_str(), 0444);
        if (row.readOnlyDirectory)
            ::chmod(real.parent_path().c_str(), 0555);
        const std::string old = contents();
        expectRefused();
        EXPECT_EQ(contents(), old);
    }
}

TEST_F(ProfileWrite, RemovesTemporariesThatAKilledWriterLeftButNotALiveWritersOne) {
    put("[Radio]\nChannel=1\n");
    const fs::path stale = dir() / ".Ostrel.ini.AbC123";
    const fs::path live = dir() / ".Ostrel.ini.XyZ789";
    const fs::path notOurs[] = {dir() / ".Ostrel.ini.bak", dir() / ".Ostrel.ini.AbC12-",
                                dir() / ".other.ini.AbC123"};
    for (const fs::path& p : {stale, live}) std::ofstream(p) << "half a file";
    for (const fs::path& p : notOurs) std::ofstream(p) << "keep";
    // Another panel in the middle of its own save holds the lock on its temporary.
    const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    ASSERT_TRUE(set("Radio", "Channel", "2"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    for (const fs::path& p : notOurs) EXPECT_TRUE(fs::exists(p)) << p;
    ::close(liveFd);
    EXPECT_EQ(contents(), "[Radio]\nChannel=2\n");
}

}  // namespace
