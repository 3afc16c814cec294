// The transmitter's guard. A parallel port, an FTDI chip and GPIO lines all hold the last byte
// they were given when the program that drives them dies, so a program killed (SIGKILL, the OOM
// killer, a crash) while keyed would leave the transmitter on the air until someone walks to the
// radio, and the time-out cannot run in a dead process. So dravok starts a small process of its
// own beside every real port, `dravok --guard`, which holds nothing but the reading end of a pipe.
// When the pipe closes without the clean-exit word, the program died: the guard waits until the
// port can be opened again (the dead program's claim goes with its last descriptor), writes the
// safe byte (key released, CE and CL low) and ends. With nothing on its standard input (as a
// systemd unit's ExecStopPost= runs it) it does the same at once.
#pragma once

#include <string>

#include "Options.h"

class Guard {
  public:
    Guard() = default;
    // Closes the pipe: without dismiss() first, the guard takes the radio to the safe state.
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Starts the guard for the port `spec` with the wiring map `wiring` (may be empty), which it
    // holds from then on: the text of the map, never a file to read once the program has died
    // (the file may be gone or changed by then, and the key wired as it was). Returns
    // the reason when it could not be started, empty when it runs.
    std::string start(const std::string& spec, const std::string& wiring);
    // The program has unkeyed the radio and is ending: the guard ends without touching the port.
    void dismiss();

  private:
    int pipe_ = -1;
};

// The --guard mode: waits on standard input, then unkeys as above. 0 when the port was left safe
// or needed nothing (the virtual radio, a clean exit), 1 when the port could not be reached.
int runGuard(const Options& options);
