// The bytes of an LM7001 frame as the radio's wiring needs them, written out here by hand once
// for every test that checks frames byte by byte: an oracle kept apart from the code it checks.
// The bits go out first-bit-first, each as a group of five bytes, between a fixed preamble and
// postamble; the ten control bits follow the 14 divider bits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace frame {

// The divider the synthesizer takes for a channel in kHz, in 25 kHz steps: on receive the local
// oscillator sits 10.7 MHz (the intermediate frequency) below the channel, on transmit on it.
constexpr int rxDivider(int khz) {
    return (khz - 10700) / 25;
}
constexpr int txDivider(int khz) {
    return khz / 25;
}

using Bytes = std::vector<std::uint8_t>;

inline const Bytes Preamble{0, 8, 1, 9, 1};
inline const Bytes Postamble{1, 9, 1, 8, 0};
inline const Bytes GroupOne{1, 9, 3, 11, 1};
inline const Bytes GroupZero{5, 13, 7, 15, 5};
inline const std::vector<int> ControlBitsSent{1, 1, 1, 1, 1, 1, 1, 0, 1, 0};

// The 24 bits of a word in the order they are sent: the divider's 14, then the control bits.
inline std::vector<int> wordBits(int divider) {
    std::vector<int> bits;
    for (int i = 0; i < 14; ++i) bits.push_back((divider >> i) & 1);
    bits.insert(bits.end(), ControlBitsSent.begin(), ControlBitsSent.end());
    return bits;
}

inline Bytes groups(const std::vector<int>& bits) {
    Bytes bytes;
    for (const int bit : bits) {
        const Bytes& group = bit ? GroupOne : GroupZero;
        bytes.insert(bytes.end(), group.begin(), group.end());
    }
    return bytes;
}

// A whole frame of the given bits, in sending order.
inline Bytes ofBits(const std::vector<int>& bits) {
    Bytes bytes = Preamble;
    const Bytes body = groups(bits);
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.insert(bytes.end(), Postamble.begin(), Postamble.end());
    return bytes;
}

inline Bytes forDivider(int divider) {
    return ofBits(wordBits(divider));
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace frame
