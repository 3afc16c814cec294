// Integer text conversion, lenient and strict.
#include "IntText.h"

#include "Error.h"
#include "Text.h"

namespace IntText {
namespace {

// Converts text to an int32 and back. parse drops leading spaces, chooses hexadecimal or decimal
// by prefix, and hands the rest to a helper that rejects the whole text at the first bad
// character. StrToIntDef and StrToInt both go through it and differ only in what a failure
// becomes: the fallback or a PlatformError.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> parseHex(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        // Leading zeros are not counted, so "$0000000001" gives 1, while a ninth significant digit
        // is refused before the shift could push the top bits out.
        if (significant > 0 || d != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(value);  // the bit pattern: "ffffffff" is -1
}

std::optional<std::int32_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is one above INT32_MAX because the sign is applied later: "-2147483648" must
        // pass here, and "2147483648" fails the range check below.
        if (value > 2147483648LL)
            return std::nullopt;  // keeps the accumulator small
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::int32_t> parse(std::string_view text) {
    // Only the space character counts as leading blank; a tab does not.
    text = Text::trimmedStart(text, " ");
    // A sign is accepted only in decimal: "-$10" matches no prefix and fails at the '$', and
    // "$-10" fails in parseHex.
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix))
            return parseHex(text.substr(prefix.size()));
    }
    return parseDecimal(text);
}

// Trailing blanks do not convert either, so "12 " yields the fallback, not 12.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
    return parse(text).value_or(fallback);
}

std::int32_t StrToInt(std::string_view text) {
    if (auto value = parse(text))
        return *value;
    throw PlatformError("'" + std::string(text) + "' is not a valid integer value");
}

std::string IntToStr(std::int32_t value) {
    return std::to_string(value);
}

}  // namespace IntText
