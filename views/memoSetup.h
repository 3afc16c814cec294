// The memory channel editor: a grid of 24 masked fields, name, receive and transmit frequency of
// each of the eight channels. OK hands them to the radio, which stores them and writes the
// settings file; CANCEL hides the editor and has the fields refilled a second later.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "MaskEdit.h"
#include "SetupDialog.h"
#include "Timer.h"
#include "Transceiver.h"

class TForm3 : public SetupDialog {
  public:
    explicit TForm3(KorvenUnit::Transceiver& radio);

    QPushButton* Button1;  // OK
    QPushButton* Button2;  // CANCEL
    QFrame* Panel1;
    std::array<QLabel*, 11> StaticTexts{};  // StaticText1 .. StaticText11 at [n - 1]
    std::array<MaskEdit*, 24> MaskEdits{};  // MaskEdit1 .. MaskEdit24 at [n - 1]
    Timer* Timer1;                          // fills the fields, a second after start or CANCEL

    // The fields of channel 1..8.
    MaskEdit* nameField(int channel) const {
        return MaskEdits.at(static_cast<std::size_t>(channel - 1));
    }
    MaskEdit* rxField(int channel) const {
        return MaskEdits.at(static_cast<std::size_t>(channel + 7));
    }
    MaskEdit* txField(int channel) const {
        return MaskEdits.at(static_cast<std::size_t>(channel + 15));
    }

    void Timer1Timer();
    void Button1Click();
    void Button2Click();
};
