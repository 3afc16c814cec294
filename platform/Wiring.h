// Which pin of a USB adapter (FTDI bit-bang) or a GPIO chip carries each line of the radio, and at
// which level it is asserted. The rest of the program speaks the parallel port's registers
// (Port.h): a data register byte whose bits 0-4 are CE, CL, DATA, the toggle line and the key,
// and a status register whose bit 7 is set while the radio is busy. A map turns each data
// register byte into the levels of the output pins, and the level of the busy pin into the
// status byte, so the frames, the model and the trace stay the same on every backend.
//
// The text form, as --wiring takes it (or @FILE, a file holding it):
//
//   ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low,hold=50
//
// Every role once; ":low" asserts the role at the low level (the key pulls an opto's LED to
// ground; busy reads low while the radio is busy). For DATA the asserted level is the one the
// parallel port drives for a data register bit of 1. hold= is the shortest time each state is
// held on the pins, in microseconds. In a file, blanks, new lines and '#' comments may stand
// between the items.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Wiring {

enum class Role : int { Ce, Cl, Data, Toggle, Key, Busy };
constexpr int RoleCount = 6;
// The output roles, in the order of their data register bits 0 to 4.
constexpr std::array<Role, 5> OutputRoles{Role::Ce, Role::Cl, Role::Data, Role::Toggle, Role::Key};

// "ce", "cl", "data", "toggle", "key", "busy".
std::string_view roleName(Role role);

enum class Board {
    Ftdi,  // pins D0 to D7 of an FT232R, FT232H or FT-X in asynchronous bit-bang mode
    Gpio,  // lines of a GPIO chip, by their offset (the BCM number on a Raspberry Pi)
};

// A wiring map that cannot be used: a usage error (the program exits 2 saying this text).
class WiringError : public std::runtime_error {
  public:
    explicit WiringError(const std::string& message) : std::runtime_error(message) {}
};

struct Pin {
    int number = -1;         // D0-D7 as 0-7 on FTDI; the line offset on a GPIO chip
    bool activeLow = false;  // asserted at the low level
};

// Shortest and longest hold a map may ask for: states shorter than 5 µs are not known to reach
// the synthesizer safely, and 10 ms a state would make a frame take more than a second.
constexpr int MinHoldMicroseconds = 5;
constexpr int MaxHoldMicroseconds = 10000;

class Map {
  public:
    Map(Board board, const std::array<Pin, RoleCount>& pins, int holdMicroseconds);

    Board board() const { return board_; }
    const Pin& pin(Role role) const { return pins_[static_cast<int>(role)]; }
    int holdMicroseconds() const { return hold_; }

    // The levels of the output pins for a data register byte: bit N is the level of pin N.
    // Bits of pins that are not outputs are 0.
    std::uint64_t outputLevels(std::uint8_t dataRegister) const;
    // The pins driven as outputs (CE, CL, DATA, toggle, key): bit N for pin N.
    std::uint64_t outputMask() const;
    // The status register byte for the level read on the busy pin: bit 7 set while busy.
    std::uint8_t status(bool busyLevel) const;
    // The level of one output role's pin for a data register byte.
    bool level(Role role, std::uint8_t dataRegister) const;

    // Raises WiringError naming the role when a pin is not below `pinCount` (the lines a chip
    // has, known only once it is open).
    void checkPinCount(int pinCount, const std::string& chipName) const;

    // The text form: what parse() takes back.
    std::string text() const;

  private:
    Board board_;
    std::array<Pin, RoleCount> pins_;
    int hold_;
};

// The data register byte that leaves the radio safe: CE and CL low, nothing clocked, the key
// released. Written at open and by the guard, whatever the wiring.
constexpr std::uint8_t SafeByte = 0;

// The safe wiring of each board (see the README's wiring tables):
//   FTDI: ce=D5,cl=D6,data=D2,toggle=D4,key=D3:low,busy=D7:low,hold=50
//   GPIO: ce=17,cl=27,data=22,toggle=23,key=6:low,busy=5:low,hold=5
Map defaults(Board board);

// Parses the text form; "@FILE" reads it from FILE. Raises WiringError saying what is wrong: an
// unknown role or pin, a role named twice or missing, a pin used twice, a hold out of range, a
// pin the board does not have (FTDI: D0-D7; GPIO: offsets up to 1023, the chip checked at open).
Map parse(std::string_view text, Board board);

}  // namespace Wiring
