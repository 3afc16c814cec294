// Reading what reached the port: the program's --trace file ("<microseconds> W <byte>" and
// "<microseconds> R <byte>" lines), and written bytes as the radio takes them, each frame as its
// divider decoded by the LM7001 model.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lm7001.h"

struct Trace {
    std::vector<std::uint8_t> written;   // the W lines' bytes, in order
    std::vector<long long> writtenAt;    // ... and their times, microseconds since start
    std::vector<std::uint8_t> reads;     // the R lines' bytes
    std::vector<std::string> malformed;  // lines in neither form
};

// The trace as far as its lines are whole: a last line without its newline is still being
// written by the program and is left out.
inline Trace readTrace(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    Trace trace;
    std::string line;
    while (std::getline(text, line)) {
        if (text.eof())
            break;
        std::istringstream fields(line);
        long long micros = -1;
        std::string kind;
        int value = -1;
        std::string rest;
        if (!(fields >> micros >> kind >> value) || (fields >> rest) || micros < 0 || value < 0 ||
            value > 255 || (kind != "W" && kind != "R")) {
            trace.malformed.push_back(line);
            continue;
        }
        (kind == "W" ? trace.written : trace.reads).push_back(static_cast<std::uint8_t>(value));
        if (kind == "W")
            trace.writtenAt.push_back(micros);
    }
    return trace;
}

// Each frame (130 bytes starting 0, 8) as its divider (-1 if faulty), each key-line write as its
// byte (16 or 0).
inline std::vector<int> wire(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> out;
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == 0 && i + 1 < bytes.size() && bytes[i + 1] == 8 && i + 130 <= bytes.size()) {
            const auto frames = decodeLm7001(
                {bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + 130)});
            out.push_back(frames.size() == 1 && frames[0].ok() ? frames[0].divider() : -1);
            i += 130;
        } else {
            out.push_back(bytes[i++]);
        }
    }
    return out;
}
