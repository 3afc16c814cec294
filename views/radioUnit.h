// The main window, a view of the transceiver model: memory and VFO buttons, the display with its
// indicators, the tuning slider, OFF and HELP, the push-to-talk button, and the monitor timer that
// is the radio's clock. The operator's events go to the radio; the window redraws from what the
// radio says has changed.
#pragma once

#include <QWidget>
#include <array>
#include <chrono>
#include <functional>

#include "Label.h"
#include "PushButton.h"
#include "RadioClock.h"
#include "SpeedButton.h"
#include "Timer.h"
#include "TrackBar.h"
#include "Transceiver.h"
#include "WindowKeys.h"

class TForm1 : public QWidget {
  public:
    explicit TForm1(KorvenUnit::Transceiver& radio);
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

    // Handlers: each hands the operator's event to the radio.
    void TrackBar1Change();
    // M1 to M8 (SpeedButton1 to 4, then 8, 12, 11 and 10): one handler, told the channel.
    void memoryButtonClick(int channel);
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

    // Whether the port was opened: the title says when it was not, and when it is waited for (the
    // radio has it as lost until it comes).
    void setPortConnected(bool connected);
    // Started without --port on a machine without a parallel port: the radio is the virtual one,
    // which the title says rather than leave the operator believing the radio is driven.
    void setVirtualRadioForWantOfAPort(bool yes);

  protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    // Draws what the radio says has changed.
    void redraw(unsigned changes);
    void showPortInTitle();
    // What a screen reader says of the display: the state and the frequency or channel.
    QString displaySpeech() const;
    // What is announced of a change of the display, given what it now says and whether that
    // changed; empty for nothing.
    QString announcement(const QString& speech, bool renamed);
    // The keys that reach every control without a mouse; none of them keys the transmitter.
    void addKeys();
    // What channel n holds, as the channel editor stored it.
    struct StoredChannel {
        int n = 0;
        std::string name;
        std::int32_t rx = 0, tx = 0;
        bool operator==(const StoredChannel&) const = default;
    };
    StoredChannel storedChannel(int n) const;

    KorvenUnit::Transceiver& radio_;
    int listener_ = 0;
    std::array<SpeedButton*, KorvenUnit::Channels> memoryButtons_{};
    SpeedButtonGroup* group1_;
    QWidget* bandLimits_ = nullptr;
    QWidget* channelEditor_ = nullptr;
    std::function<void()> onClosed_;
    RadioClock* clock_;  // Timer1 and the transmit time-out, following the radio
    WindowKeys keys_;
    // What was last announced of the transmitter and the scan.
    bool keyed_ = false;
    std::chrono::steady_clock::time_point keyedAt_;
    bool scanning_ = false;
    bool portConnected_ = true;
    bool virtualRadioForWantOfAPort_ = false;
    // What the channel selected held at the last change: an OK that changes it is said once.
    StoredChannel stored_;
};
