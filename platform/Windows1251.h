// Text encodings for settings files that may come from Windows: whether bytes are well-formed
// UTF-8, and Windows-1251 (the Cyrillic code page of the panel's original machines) as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Text {

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, surrogates or values above
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

bool isValidUtf8(std::string_view s);

// Windows-1251 bytes as UTF-8; the one unassigned byte, 0x98, becomes U+FFFD.
std::string fromWindows1251(std::string_view s);

}  // namespace Text
