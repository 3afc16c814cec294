// The shared text rules: each trimming rule takes away its own characters and no others, and
// case folding touches ASCII letters only. One row per text.
#include <gtest/gtest.h>

#include <string_view>

#include "Text.h"

namespace {

using namespace std::string_view_literals;

struct TrimRow {
    std::string_view text;
    std::string_view blanks;       // Text::trimmed(text, Text::Blanks): the settings file's rule
    std::string_view asciiSpaces;  // Text::trimmed(text, Text::AsciiSpaces): a status file's
    std::string_view unicode;      // Text::trimmedUnicodeSpaces(text): CHIRP's numbers
};

TEST(Text, EachTrimmingRuleTakesItsOwnCharacters) {
    const TrimRow rows[] = {
        {"", "", "", ""},
        {" \t ", "", "", ""},
        {" \t145 \t", "145", "145", "145"},
        {"\r\n0x80\v\f", "\r\n0x80\v\f", "0x80", "0x80"},
        // A no-break space (U+00A0) and an ideographic space (U+3000) are Unicode's only.
        {"\302\240145.5\343\200\200", "\302\240145.5\343\200\200", "\302\240145.5\343\200\200",
         "145.5"},
        // Bytes that are not UTF-8 are never spaces, not even a lone lead byte of one.
        {"\xA0 5 \xC2", "\xA0 5 \xC2", "\xA0 5 \xC2", "\xA0 5 \xC2"},
        {"a b", "a b", "a b", "a b"},
        // Information separators (U+001C..U+001F) are spaces to Python, not to C.
        {"\0377\034", "\0377\034", "\0377\034", "7"},
    };
    for (const TrimRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "text '" << row.text << "'");
        EXPECT_EQ(Text::trimmed(row.text, Text::Blanks), row.blanks);
        EXPECT_EQ(Text::trimmed(row.text, Text::AsciiSpaces), row.asciiSpaces);
        EXPECT_EQ(Text::trimmedUnicodeSpaces(row.text), row.unicode);
    }
}

TEST(Text, OneSidedTrimsLeaveTheOtherSide) {
    EXPECT_EQ(Text::trimmedStart("  ch 1  ", " "), "ch 1  ");
    EXPECT_EQ(Text::trimmedEnd("  ch 1 \t ", Text::Blanks), "  ch 1");
    EXPECT_EQ(Text::trimmedStart("\t 12", " "), "\t 12");  // an integer's leading tab stays
    EXPECT_EQ(Text::trimmedEnd("   ", " "), "");
}

struct CaseRow {
    std::string_view a, b;
    bool equal;
};

TEST(Text, CaseFoldingIsAsciiOnly) {
    const CaseRow rows[] = {
        {"FREQMIN", "freqmin", true},
        {"Start", "sTART", true},
        {"fm", "FM", true},
        {"VFOA", "VFO", false},
        {"[", "{", false},  // a fold by bit 5 alone would match these two
        {"@", "`", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: UTF-8, not ASCII
        {"", "", true},
    };
    for (const CaseRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "'" << row.a << "' and '" << row.b << "'");
        EXPECT_EQ(Text::equalIgnoringCase(row.a, row.b), row.equal);
    }
    EXPECT_TRUE(Text::endsWithIgnoringCase("145.500 MHz", "mhz"));
    EXPECT_TRUE(Text::endsWithIgnoringCase("145500KHZ", "khz"));
    EXPECT_FALSE(Text::endsWithIgnoringCase("hz", "mhz"));
    EXPECT_FALSE(Text::endsWithIgnoringCase("145.5 MHz ", "mhz"));
}

}  // namespace
