// The main window: memory and VFO buttons, the display with its indicators, the tuning slider,
// OFF and HELP, the push-to-talk button and the monitor timer. Every change of the slider runs
// TrackBar1Change, which works out the frequencies and the display text and tunes the radio.
#pragma once

#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "KorvenUnit.h"
#include "Label.h"
#include "PushButton.h"
#include "RigControl.h"
#include "SpeedButton.h"
#include "Timer.h"
#include "TrackBar.h"

class QTimer;

class TForm1 : public QWidget, public KorvenUnit::MainWindowLink, public RigControl {
  public:
    TForm1();
    ~TForm1() override;

    // Controls, named as on the panel's drawing.
    SpeedButton* SpeedButton1;   // M1
    SpeedButton* SpeedButton2;   // M2
    SpeedButton* SpeedButton3;   // M3
    SpeedButton* SpeedButton4;   // M4
    SpeedButton* SpeedButton8;   // M5
    SpeedButton* SpeedButton12;  // M6
    SpeedButton* SpeedButton11;  // M7
    SpeedButton* SpeedButton10;  // M8
    SpeedButton* SpeedButton5;   // VFO
    SpeedButton* SpeedButton9;   // SCAN
    SpeedButton* SpeedButton6;   // OFF
    SpeedButton* SpeedButton7;   // HELP
    Label* Label1;               // main display
    Label* Label2;               // RX/TX indicator
    Label* Label3;               // busy indicator
    TrackBar* TrackBar1;
    PushButton* Button1;  // PUSH TO TALK
    Timer* Timer1;        // monitor, 200 ms

    // Tuning state.
    std::int32_t vfoStep = 0;  // VFO position in 25 kHz steps; 0 until the first tick sets it
    std::int32_t rxFreq = 0;
    std::int32_t txFreq = 0;

    // Handlers.
    void TrackBar1Change();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton8Click();
    void SpeedButton12Click();
    void SpeedButton11Click();
    void SpeedButton10Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void Label1Click();
    void Timer1Timer();
    void Button1MouseDown();
    void Button1KeyPress(QChar key);
    void Button1MouseUp();
    void Button1KeyUp();

    // The memory button of channel 1..8.
    SpeedButton* memoryButton(int channel) const;

    // The two setup dialogs that a click on the display opens: band limits in VFO mode, the
    // channel editor in memory mode. Created by the program entry after this window.
    void setDialogs(QWidget* bandLimits, QWidget* channelEditor);

    // Whoever ends the program hears of the main window's close here (the program entry).
    void setOnClosed(std::function<void()> handler) { onClosed_ = std::move(handler); }

    // MainWindowLink: what TuneSynth shows and how it pauses the monitor.
    void showDisplay(const std::string& text) override;
    void setMonitorEnabled(bool enabled) override;

    // A transmission, from any source, ends after this long (0: never); default 180 s.
    void setTransmitTimeout(std::chrono::milliseconds limit);

    // RigControl: the rig server's commands, through the same handlers as the operator's hand.
    std::int32_t rxFrequencyKhz() const override { return rxFreq; }
    std::int32_t txFrequencyKhz() const override { return txFreq; }
    bool vfoSelected() const override { return SpeedButton5->down(); }
    int channel() const override;
    bool transmitting() const override { return KorvenUnit::station.txActive; }
    bool busy() override;
    RigStatus setFrequencyKhz(std::int32_t khz) override;
    RigStatus selectVfo() override;
    RigStatus selectChannel(int n) override;
    RigStatus setTransmit(bool on) override;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

  private:
    // What the click of any memory button does.
    void memoryButtonClick(int channel);
    void transmitOn();
    void transmitOff();
    void buttonReleased();
    void transmitTimedOut();
    // The transmitter must never stay keyed when the operator can no longer release it.
    void releaseIfTransmitting();

    std::array<SpeedButton*, KorvenUnit::Channels> memoryButtons_{};
    SpeedButtonGroup* group1_;
    QWidget* bandLimits_ = nullptr;
    QWidget* channelEditor_ = nullptr;
    std::function<void()> onClosed_;
    int lastChannel_ = 1;
    QTimer* txTimeout_;
    int txTimeoutMs_ = 180 * 1000;
    bool held_ = false;               // a key or mouse button is down on PUSH TO TALK
    bool timedOutWhileHeld_ = false;  // ... and it has outlasted the time-out
};

extern TForm1* Form1;
