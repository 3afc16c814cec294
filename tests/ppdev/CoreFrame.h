// The synthesizer frame the core builds for a frequency, as the bytes it hands to the port:
// what the ppdev path has to carry to the port unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "KorvenUnit.h"
#include "TestPort.h"

// Receive frame for `freqKhz`, written into a recording port inside this test process.
inline std::vector<std::uint8_t> coreReceiveFrame(std::int32_t freqKhz) {
    KorvenUnit::Transceiver radio;
    PortCapture capture(radio);
    radio.tuneSynth(freqKhz);
    return capture.log.written;
}
