// Integer text conversion: the one rule by which text becomes an int32, in the settings file and
// in the channel editor. Decimal with an optional sign, or hexadecimal after "$", "x", "X", "0x"
// or "0X" (at most eight significant digits, taken as a 32-bit two's-complement pattern).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace IntText {

// The value of `text`, or nothing when it does not convert.
std::optional<std::int32_t> parse(std::string_view text);

// Lenient form: `fallback` when the text does not convert.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);

// Strict form: raises PlatformError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

// Signed decimal text, no leading zeros, no separators.
std::string IntToStr(std::int32_t value);

}  // namespace IntText
