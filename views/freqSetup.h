// The band limits dialog: two sliders set the upper and the lower limit of the VFO range in
// 25 kHz steps over the synthesizer's whole range, at least ten steps apart; OK hands them to the
// radio, which applies them to its tuning range at once. Created hidden at start.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QWidget>

#include "Label.h"
#include "SetupDialog.h"
#include "Timer.h"
#include "TrackBar.h"
#include "Transceiver.h"

class TForm2 : public SetupDialog {
  public:
    explicit TForm2(KorvenUnit::Transceiver& radio);

    QFrame* Panel1;
    Label* Label3;         // "frequensy"
    TrackBar* TrackBar1;   // upper limit
    Label* Label1;         // upper limit in kHz
    TrackBar* TrackBar2;   // lower limit
    Label* Label2;         // lower limit in kHz
    QPushButton* Button1;  // CANCEL
    QPushButton* Button2;  // OK
    Timer* Timer1;         // fills the sliders once, a second after start

    void Timer1Timer();
    void TrackBar1Change();
    void TrackBar2Change();
    void Button1Click();
    void Button2Click();
};
