// The small text rules that several layers share, each in one place: which characters count as
// blanks or spaces, trimming them, and ASCII case folding. The trimming rules differ on purpose
// and stay apart: the settings file and CSV trim blanks, a status file the C locale's white
// space, and CHIRP's numbers what Python's str.strip() takes away. Plain C++, header only.
#pragma once

#include <cstddef>
#include <string_view>

#include "Windows1251.h"

namespace Text {

// Blanks as the settings file, CSV fields and rigctld's lines know them.
inline constexpr std::string_view Blanks = " \t";
// White space as isspace() has it in the C locale.
inline constexpr std::string_view AsciiSpaces = " \t\n\v\f\r";

constexpr bool isBlank(char c) {
    return Blanks.find(c) != std::string_view::npos;
}

// `s` without any of `chars` at its start, at its end, or at both. What is left is always a
// piece of `s`, empty or not.
constexpr std::string_view trimmedStart(std::string_view s, std::string_view chars) {
    const std::size_t first = s.find_first_not_of(chars);
    return s.substr(first == std::string_view::npos ? s.size() : first);
}

constexpr std::string_view trimmedEnd(std::string_view s, std::string_view chars) {
    const std::size_t last = s.find_last_not_of(chars);
    return s.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

constexpr std::string_view trimmed(std::string_view s, std::string_view chars) {
    return trimmedEnd(trimmedStart(s, chars), chars);
}

// What Python's str.strip() takes away, and so what CHIRP tolerates around a number: ASCII blanks
// and line breaks, and Unicode's spaces, a spreadsheet's no-break space among them.
constexpr bool isUnicodeSpace(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at s[i].
constexpr char32_t codePoint(std::string_view s, std::size_t i, std::size_t length) {
    const auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
    };
    if (length == 1)
        return b(0);
    char32_t cp = b(0) & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (b(k) & 0x3F);
    return cp;
}

// `s` (UTF-8) without Unicode's spaces around it, as str.strip() leaves it. Bytes that are not
// UTF-8 are never spaces.
inline std::string_view trimmedUnicodeSpaces(std::string_view s) {
    while (!s.empty()) {
        const std::size_t length = utf8SequenceLength(s, 0);
        if (length == 0 || !isUnicodeSpace(codePoint(s, 0, length)))
            break;
        s.remove_prefix(length);
    }
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        const std::size_t length = utf8SequenceLength(s, start);
        if (length != s.size() - start || !isUnicodeSpace(codePoint(s, start, length)))
            break;
        s.remove_suffix(length);
    }
    return s;
}

// ASCII case folding: names of sections, keys, modes and units, which are ASCII words; any
// other byte is compared as it is.
constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

constexpr bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace Text
