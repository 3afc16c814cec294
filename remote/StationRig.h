// The rig server's requests carried out on the transceiver model: what a client may ask of the
// radio is what the model allows a client (it never retunes a keyed transmitter).
#pragma once

#include "RigControl.h"
#include "Transceiver.h"

class StationRig : public RigControl {
  public:
    explicit StationRig(KorvenUnit::Transceiver& radio) : radio_(radio) {}

    std::int32_t rxFrequencyKhz() const override { return radio_.rxFreq(); }
    std::int32_t txFrequencyKhz() const override { return radio_.txFreq(); }
    bool vfoSelected() const override { return radio_.vfoSelected(); }
    int channel() const override { return radio_.channel(); }
    bool transmitting() const override { return radio_.transmitting(); }
    bool busy() override { return radio_.readBusy(); }
    RigStatus setFrequencyKhz(std::int32_t khz) override { return status(radio_.tuneVfo(khz)); }
    RigStatus selectVfo() override { return status(radio_.selectVfo()); }
    RigStatus selectChannel(int n) override { return status(radio_.selectChannel(n)); }
    RigStatus setTransmit(bool on) override { return status(radio_.setTransmit(on)); }

  private:
    static RigStatus status(KorvenUnit::Outcome o) {
        switch (o) {
            case KorvenUnit::Outcome::Done: return RigStatus::Ok;
            case KorvenUnit::Outcome::Invalid: return RigStatus::InvalidParameter;
            case KorvenUnit::Outcome::Refused: return RigStatus::Rejected;
            case KorvenUnit::Outcome::NoPort: return RigStatus::IoError;
        }
        return RigStatus::Protocol;
    }

    KorvenUnit::Transceiver& radio_;
};
