// Hamlib's rigctld line protocol, one session per client connection, without Qt: bytes in,
// replies out, every command carried out through RigControl.
//
// What the clients need (WSJT-X, fldigi, direwolf, CQRLOG, Gpredict through "Hamlib NET rigctl"):
// lines end in "\n" (a "\r" before it is ignored, and the end of input ends a last line);
// several commands may share a line; a get answers its value lines, a set answers "RPRT n"; the
// extended form (a leading '+', or ';' '|' ',' whose character then separates the reply's lines)
// echoes the long command name, labels each value and ends with "RPRT n"; an unknown command
// answers "RPRT -4", and a prefix without a command "RPRT -8", never silence, since a client
// would wait for its time-out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "RigControl.h"

class RigSession {
  public:
    // Longest line a client may send; past it the connection is closed.
    static constexpr std::size_t MaxLineLength = 1024;

    explicit RigSession(RigControl& rig) : rig_(rig) {}

    // Told when a command of this client keys the transmitter (true) or releases it (false): a
    // change only, never a T 1 while keyed or a poll. The station says it on standard error, so
    // the journal shows who keyed.
    void onKeying(std::function<void(bool keyed)> told) { keying_ = std::move(told); }

    // Takes bytes as they came from the client and returns the replies to every line they
    // completed, in one piece (one reply is never split across writes). A part of a line waits
    // for the rest.
    std::string receive(std::string_view bytes);

    // The client has ended its input (a half-close, as `nc -N` and scripts do): the replies to
    // a last line that came without its newline, answered as a whole line. Closing from here on.
    std::string endOfInput();

    // The client said q, sent a line longer than MaxLineLength, or ended its input: close once
    // the reply is out.
    bool closing() const { return closing_; }
    // Part of a line waits for its end.
    bool partialLine() const { return !pending_.empty(); }
    // The client has sent at least one whole line.
    bool spoken() const { return spoken_; }

  private:
    std::string line(std::string_view text);

    RigControl& rig_;
    std::function<void(bool)> keying_;
    std::string pending_;
    bool closing_ = false;
    bool spoken_ = false;
};

// What rigctl asks for when it opens a connection: ranges, modes, steps and the capability
// flags. A block that stops short leaves Hamlib's client waiting for its time-out.
std::string rigDumpState();
