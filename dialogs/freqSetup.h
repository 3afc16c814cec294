// The band limits dialog: two sliders set the upper and the lower limit of the VFO range in
// 25 kHz steps over the synthesizer's whole range, at least ten steps apart; OK puts them into
// the station state and onto the main window's slider, which it is handed as the toolkit's
// slider (the dialog knows nothing else of the main window). Created hidden at start.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QWidget>

#include "Label.h"
#include "Timer.h"
#include "TrackBar.h"

class TForm2 : public QWidget {
  public:
    // `mainSlider`: the main window's TrackBar1, which OK narrows to the new limits.
    explicit TForm2(TrackBar& mainSlider);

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

  private:
    TrackBar& mainSlider_;
};

extern TForm2* Form2;
