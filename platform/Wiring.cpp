// Wiring maps: parsing the text form, and the byte-to-pins table the USB and GPIO backends use.
#include "Wiring.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "Text.h"

namespace Wiring {

namespace {

// Indexed by a Role's integer value, the same number that indexes the pin arrays and, in
// Map::level, picks the register bit. Reordering this table alone would make parse store a pin
// under the wrong role. The names are lower case because parse lower-cases a key before comparing.
constexpr std::array<std::string_view, RoleCount> RoleNames{"ce",     "cl",  "data",
                                                            "toggle", "key", "busy"};
// GPIO line offsets above this are no chip's: the kernel's own limit is far lower in practice.
constexpr int MaxGpioLine = 1023;
constexpr int FtdiPins = 8;

// A file holding a map is a few lines; anything much longer is not one.
constexpr std::size_t MaxMapFileSize = 4096;

// Takes the whole text as one decimal int or gives nothing: from_chars skips no blanks, the end
// check turns away "17x", and overflow arrives through ec.
std::optional<int> parseNumber(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < 0)
        return std::nullopt;
    return value;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Text::asciiLower(c);
    return out;
}

// "D3" or "3" on FTDI; "GPIO17" or "17" on a GPIO chip.
std::optional<int> parsePin(std::string_view text, Board board) {
    const std::string name = lower(text);
    // A view into `name`, which has to outlive it. A bare prefix such as "gpio" leaves no digits,
    // and parseNumber refuses that.
    std::string_view digits = name;
    if (board == Board::Ftdi && digits.starts_with("d"))
        digits.remove_prefix(1);
    if (board == Board::Gpio && digits.starts_with("gpio"))
        digits.remove_prefix(4);
    const auto number = parseNumber(digits);
    if (!number)
        return std::nullopt;
    // FTDI takes 0 to 7, so "D8" gives nothing. A GPIO number is only bounded roughly here;
    // Map::checkPinCount compares it with the real chip.
    if (*number >= (board == Board::Ftdi ? FtdiPins : MaxGpioLine + 1))
        return std::nullopt;
    return number;
}

std::string pinName(int number, Board board) {
    // Appended rather than prefixed: GCC 12 at -O3 takes the prefixing insert for an
    // overlapping copy and stops the optimised build (-Wrestrict).
    std::string name = board == Board::Ftdi ? "D" : "";
    name += std::to_string(number);
    return name;
}

std::string pinForms(Board board) {
    return board == Board::Ftdi ? "D0 to D7" : "a line offset such as 17 or GPIO17";
}

// Turns the file into the comma-separated form parse reads: "ce=D5 # x" followed by "cl=D6"
// becomes "ce=D5,,cl=D6,", and parse skips the empty items. Since blanks become commas too, "ce =
// D5" in a file falls into three items and is refused.
std::string readMapFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw WiringError("Cannot read the wiring file " + path + ": " + std::strerror(errno));
    // One byte more than the limit, so that a file of exactly 4096 bytes passes and a longer one
    // shows itself without being read whole.
    std::string text(MaxMapFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > MaxMapFileSize)
        throw WiringError("The wiring file " + path + " is too long to be a wiring map");
    // Comments out, and every blank or line end a separator.
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        kept += line;
        // Stands in for the line end that getline removed; without it the last item of one line
        // would run into the first of the next.
        kept += ',';
    }
    for (char& c : kept)
        if (c == ' ' || c == '\t' || c == '\r')
            c = ',';
    return kept;
}

}  // namespace

std::string_view roleName(Role role) {
    return RoleNames[static_cast<int>(role)];
}

// Takes the pins as given; parse has already settled their ranges and that no two roles share one.
Map::Map(Board board, const std::array<Pin, RoleCount>& pins, int holdMicroseconds)
    : board_(board), pins_(pins), hold_(holdMicroseconds) {}

// The electrical level for a role: its register bit, inverted when the pin is active low. With bit
// 4 set (0x10) and that role active low, the result is false, a low line.
bool Map::level(Role role, std::uint8_t dataRegister) const {
    const bool bit = ((dataRegister >> static_cast<int>(role)) & 1) != 0;
    return bit != pin(role).activeLow;
}

// Moves each output's level from its role's bit to its pin's bit, so a high output on pin 5
// contributes 0x20. The shift needs pin numbers below 64.
std::uint64_t Map::outputLevels(std::uint8_t dataRegister) const {
    std::uint64_t levels = 0;
    for (Role role : OutputRoles)
        if (level(role, dataRegister))
            levels |= std::uint64_t{1} << pin(role).number;
    return levels;
}

// Tells an output held low from a pin that is no output at all, since both read 0 in outputLevels.
std::uint64_t Map::outputMask() const {
    std::uint64_t mask = 0;
    for (Role role : OutputRoles) mask |= std::uint64_t{1} << pin(role).number;
    return mask;
}

std::uint8_t Map::status(bool busyLevel) const {
    // Bit 7 is set while the busy line is active: for an active-low pin, a low level gives 0x80
    // and a high one 0x00.
    return busyLevel != pin(Role::Busy).activeLow ? 0x80 : 0x00;
}

// Throws for the first role whose pin lies outside 0 to pinCount - 1. It is separate from parse,
// which knows the board but not the chip's line count.
void Map::checkPinCount(int pinCount, const std::string& chipName) const {
    for (int r = 0; r < RoleCount; ++r) {
        if (pins_[r].number >= pinCount) {
            throw WiringError("Wiring: " + std::string(RoleNames[r]) + "=" +
                              pinName(pins_[r].number, board_) + " is not a line of " + chipName +
                              ", which has " + std::to_string(pinCount) + " (0 to " +
                              std::to_string(pinCount - 1) + ")");
        }
    }
}

// Written in the syntax parse reads, with active high left implicit. The FTDI defaults give
// "ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low,hold=50".
std::string Map::text() const {
    std::string out;
    for (int r = 0; r < RoleCount; ++r) {
        out += std::string(RoleNames[r]) + "=" + pinName(pins_[r].number, board_);
        if (pins_[r].activeLow)
            out += ":low";
        out += ",";
    }
    return out + "hold=" + std::to_string(hold_);
}

// Pins are listed in RoleNames order, followed by the hold time.
Map defaults(Board board) {
    if (board == Board::Ftdi) {
        return Map(board,
                   {Pin{5, false}, Pin{6, false}, Pin{2, false}, Pin{4, false}, Pin{3, true},
                    Pin{7, true}},
                   50);
    }
    return Map(board,
               {Pin{17, false}, Pin{27, false}, Pin{22, false}, Pin{23, false}, Pin{6, true},
                Pin{5, true}},
               5);
}

Map parse(std::string_view text, Board board) {
    // Declared outside the branch because `text`, and every item cut from it, views this string
    // until parsing ends.
    std::string owned;
    if (text.starts_with("@")) {
        owned = readMapFile(std::string(text.substr(1)));
        text = owned;
    }
    std::array<std::optional<Pin>, RoleCount> pins;
    std::optional<int> hold;
    std::size_t start = 0;
    // At the end of the text `start` becomes size + 1, which stops the loop. Empty text passes
    // once as an empty item and then fails below for want of pins.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        const std::string_view item = Text::trimmed(text.substr(start, comma - start), " \t");
        start = comma + 1;
        if (item.empty())
            continue;
        const auto equals = item.find('=');
        if (equals == std::string_view::npos)
            throw WiringError("Wiring: '" + std::string(item) + "' is not role=pin");
        const std::string key = lower(item.substr(0, equals));
        std::string_view value = item.substr(equals + 1);
        if (key == "hold") {
            const auto us = parseNumber(value);
            if (hold)
                throw WiringError("Wiring: hold is given twice");
            if (!us || *us < MinHoldMicroseconds || *us > MaxHoldMicroseconds) {
                throw WiringError("Wiring: hold=" + std::string(value) + " is not " +
                                  std::to_string(MinHoldMicroseconds) + " to " +
                                  std::to_string(MaxHoldMicroseconds) + " microseconds");
            }
            hold = *us;
            continue;
        }
        int role = 0;
        while (role < RoleCount && RoleNames[role] != key) ++role;
        if (role == RoleCount) {
            throw WiringError("Wiring: unknown role '" + std::string(item.substr(0, equals)) +
                              "' (roles: ce, cl, data, toggle, key, busy, and hold=)");
        }
        if (pins[role])
            throw WiringError("Wiring: " + key + " is given twice");
        bool activeLow = false;
        // Without a suffix the pin is active high, the same as ":high". "D3:low" sets activeLow
        // and leaves "D3" for parsePin.
        if (const auto colon = value.find(':'); colon != std::string_view::npos) {
            const std::string level = lower(value.substr(colon + 1));
            if (level != "low" && level != "high") {
                throw WiringError("Wiring: " + key + "=" + std::string(value) +
                                  ": the level after ':' is low or high");
            }
            activeLow = level == "low";
            value = value.substr(0, colon);
        }
        const auto number = parsePin(value, board);
        if (!number) {
            throw WiringError("Wiring: " + key + "=" + std::string(value) + " is not a pin (" +
                              pinForms(board) + ")");
        }
        // Compares numbers, not spellings, so "ce=D5,cl=5" is refused on FTDI. This role's own
        // slot is still empty here and cannot match itself.
        for (int other = 0; other < RoleCount; ++other) {
            if (pins[other] && pins[other]->number == *number) {
                throw WiringError("Wiring: pin " + pinName(*number, board) + " is given to both " +
                                  std::string(RoleNames[other]) + " and " + key);
            }
        }
        pins[role] = Pin{*number, activeLow};
    }
    std::array<Pin, RoleCount> complete;
    // Every role must be given; pins are never filled in from the defaults, as the hold time is.
    for (int role = 0; role < RoleCount; ++role) {
        if (!pins[role])
            throw WiringError("Wiring: no pin for " + std::string(RoleNames[role]));
        complete[role] = *pins[role];
    }
    return Map(board, complete, hold.value_or(defaults(board).holdMicroseconds()));
}

}  // namespace Wiring
