// The integer text conversion, lenient and strict, as one table.
#include <gtest/gtest.h>

#include <optional>

#include "Error.h"
#include "IntText.h"

namespace {

// A text and the one outcome expected from all three conversions. An empty optional means failure,
// which parse returns as it is, StrToIntDef turns into its default and StrToInt raises as a
// PlatformError.
struct Row {
    const char* text;
    std::optional<std::int32_t> value;  // nothing: does not convert
};

// A prefix switches to hexadecimal: 0x21340 is 2 * 65536 + 4928 = 136000. Eight hex digits fill
// all 32 bits and are read as signed, so 0xffffffff gives -1, while a decimal number beyond either
// int32 limit is refused.
const Row rows[] = {
    {"145500", 145500},
    {"+145500", 145500},
    {"   145500", 145500},
    {"-1", -1},
    {"-0", 0},
    {"000145500", 145500},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"0x21340", 136000},
    {"0X21340", 136000},
    {"$21340", 136000},
    {"x21340", 136000},
    {"X21340", 136000},
    {"$aBcD", 0xABCD},
    {"0xffffffff", -1},
    {"0x80000000", INT32_MIN},
    {"0x0000000012345678", 0x12345678},  // leading zeros are not significant
    {"  $7f", 127},
    // does not convert
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"x", std::nullopt},
    {"abc", std::nullopt},
    {"145500 ", std::nullopt},  // nothing may follow the digits
    {"145500x", std::nullopt},
    {"\t145500", std::nullopt},  // only spaces are skipped
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"-0x10", std::nullopt},  // no sign before a prefix
    {"+$10", std::nullopt},
    {"0x123456789", std::nullopt},  // nine significant digits
    {"0xfg", std::nullopt},
    {"1 2", std::nullopt},
    {"00x10", std::nullopt},
    {"1e5", std::nullopt},
};

TEST(IntText, ConvertsByTheOneRule) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("text '") + row.text + "'");
        EXPECT_EQ(IntText::parse(row.text), row.value);
        // No row has the value 144000, so getting it back can only mean that the default was used.
        EXPECT_EQ(IntText::StrToIntDef(row.text, 144000), row.value.value_or(144000));
        if (row.value) {
            EXPECT_EQ(IntText::StrToInt(row.text), *row.value);
        } else {
            // The message is compared as well as the type. An exception of another type is not
            // caught here and fails the test.
            try {
                IntText::StrToInt(row.text);
                ADD_FAILURE() << "no error raised";
            } catch (const PlatformError& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("'") + row.text + "' is not a valid integer value");
            }
        }
    }
}

TEST(IntText, WritesPlainSignedDecimal) {
    EXPECT_EQ(IntText::IntToStr(145000), "145000");
    EXPECT_EQ(IntText::IntToStr(0), "0");
    EXPECT_EQ(IntText::IntToStr(-25), "-25");
    // The magnitude 2147483648 does not fit an int32, so negating the value in that type before
    // writing its digits would overflow.
    EXPECT_EQ(IntText::IntToStr(INT32_MIN), "-2147483648");
}

}  // namespace
