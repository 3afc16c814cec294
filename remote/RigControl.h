// What the rig server needs of the radio: the few reads and actions that Hamlib's network
// protocol asks for. StationRig carries them out on the transceiver model; every call runs on
// the thread that owns the model.
#pragma once

#include <cstdint>

// Hamlib's status codes, as the RPRT lines carry them.
enum class RigStatus : int {
    Ok = 0,
    InvalidParameter = -1,  // RIG_EINVAL
    NotImplemented = -4,    // RIG_ENIMPL
    IoError = -6,           // RIG_EIO: the port failed
    Protocol = -8,          // RIG_EPROTO
    Rejected = -9,          // RIG_ERJCTED
};

class RigControl {
  public:
    virtual ~RigControl() = default;

    // Receive and transmit frequency of the VFO setting or the channel selected now, kHz.
    virtual std::int32_t rxFrequencyKhz() const = 0;
    virtual std::int32_t txFrequencyKhz() const = 0;
    // The VFO is selected (else a memory channel).
    virtual bool vfoSelected() const = 0;
    // The memory channel selected now, or the one selected last while the VFO is (1 to 8).
    virtual int channel() const = 0;
    virtual bool transmitting() const = 0;
    // The radio's busy line, read from the port now.
    virtual bool busy() = 0;

    // Selects the VFO as its button does, then tunes it to `khz`, a multiple of 25 kHz.
    // InvalidParameter, and nothing changes, outside the band limits or the synthesizer's range;
    // Rejected, and nothing is sent, when it would retune a keyed transmitter.
    virtual RigStatus setFrequencyKhz(std::int32_t khz) = 0;
    // The VFO button's click (Rejected while transmitting on a channel).
    virtual RigStatus selectVfo() = 0;
    // The memory button of channel `n`; InvalidParameter outside 1 to 8, Rejected when it would
    // retune a keyed transmitter.
    virtual RigStatus selectChannel(int n) = 0;
    // Transmit-on as a press on PUSH TO TALK (Rejected, and nothing keyed, when the transmit
    // frequency is one the synthesizer refuses), or transmit-off.
    virtual RigStatus setTransmit(bool on) = 0;
};
