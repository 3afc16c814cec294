// The transceiver model: the whole radio apart from any window. It owns the station's state and
// the port, and keeps the radio's rules: the tuning range and position (the slider's rules, which
// the frame sequences depend on), VFO and channel selection, band limits and channels, scan with
// its busy hold, push-to-talk with its time-out, and the frames. Driven by plain calls (an
// operator's action, the monitor tick, a client's request); every change is told through one
// notification, which the panel's windows and anything else read. No Qt; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KorvenUnit.h"
#include "Port.h"
#include "SliderRange.h"

namespace KorvenUnit {

// The RX/TX indicator beside the display.
enum class Indicator {
    None,      // nothing shown yet
    Receive,   // "RX-" on aqua
    Transmit,  // "TX-" on red
    TimedOut,  // "TOT" on red: the time-out ended the transmission
};

// The busy indicator under it.
enum class BusyLamp {
    None,   // nothing shown yet
    Clear,  // three blanks on aqua
    Busy,   // "BUSY" on yellow
};

// What a client's request came to.
enum class Outcome {
    Done,
    Invalid,  // outside what the radio or the band limits allow: nothing changed
    Refused,  // not now (transmitting, or a transmit frequency the synthesizer refuses)
    NoPort,   // the port is lost: nothing can reach the radio until it is back
};

class Transceiver {
  public:
    // What a notification says has changed; several at once are or-ed together.
    enum Change : unsigned {
        Display = 1u << 0,     // display()
        Indicators = 1u << 1,  // indicator(), busyLamp()
        Selection = 1u << 2,   // vfoSelected(), channel(), scanning()
        Slider = 1u << 3,      // sliderMin(), sliderMax(), sliderPosition()
        Monitor = 1u << 4,     // monitorEnabled(): enabling again starts a fresh period
        TxTimer = 1u << 5,     // txTimerRunning(): started at a transmission's start
        Stored = 1u << 6,      // band limits or channels changed
        Port = 1u << 7,        // portLost(): the port went away, or came back
    };
    using Listener = std::function<void(unsigned changes)>;

    // The range the slider has before anything is tuned: the synthesizer's whole divider range.
    static constexpr int InitialSliderMax = SynthMaxKhz / StepKhz;
    static constexpr std::chrono::milliseconds DefaultTxTimeout{180 * 1000};

    Transceiver();
    Transceiver(const Transceiver&) = delete;
    Transceiver& operator=(const Transceiver&) = delete;

    // ---- the outside ends ----
    // The port every write and read goes to; a disconnected port until one is given (nullptr
    // gives it too).
    void setPort(std::unique_ptr<PortIo> port);
    // The port went away in use (PortLost from a write or a read): a transmission is over, as far
    // as anything that asks is concerned, and is ended in the model; nothing is written until
    // portRestored(). The operator's controls go on changing what is tuned, so that it is tuned
    // when the port is back; a client's request that needs the port gets NoPort.
    bool portLost() const { return portLost_; }
    const std::string& portProblem() const { return portProblem_; }
    // The port is open again: the unkeyed state goes out first, then the frame of the frequency
    // the radio is on. Raises PortLost (and stays lost) when the port fails again.
    void portRestored(std::unique_ptr<PortIo> port);
    // No port could be opened (`why`), and the radio runs on a disconnected one. Nothing claims a
    // transmission the radio cannot make: PUSH TO TALK keys nothing (the indicator stays on RX-)
    // and a client's setTransmit(true) gets NoPort. `awaited`: the port may yet come (a USB
    // adapter plugged in, a GPIO chip that appears after the station started) and the station
    // opens it then; until portRestored() brings it, it counts as lost (portLost(), NoPort for
    // every client request that needs it). Otherwise (a parallel port, which does not come and
    // go) the controls go on tuning the disconnected port. setPort() or portRestored() ends it.
    void portUnavailable(const std::string& why, bool awaited);

    // Listeners hear of the changes one outermost call of the model made (an operator's action, a
    // tick, a client's request, the time-out, with every rule it ran), once, as that call returns:
    // also when it ends by an error. They read the state as it stands then.
    int addListener(Listener listener);
    void removeListener(int id);

    // ---- settings ----
    // Starts afresh from the settings file: VFO selected, nothing tuned, and the saved VFO
    // frequency known (shown and answered) before its first frame.
    void loadSettings();
    // Writes the settings file, FREQTIME from the saved VFO frequency as it stands.
    void saveSettings();
    // OFF: the VFO frequency becomes the saved one, then the file is written.
    void switchOff();
    StationState& state() { return state_; }
    const StationState& state() const { return state_; }

    // ---- the operator's controls ----
    // The first of them that comes before the first tick runs that tick's start-up tune first,
    // as a client's request does, so the tick has nothing left to undo.
    void clickChannel(int n);  // a memory button, 1 to 8
    void clickVfo();
    void setScan(bool on);  // SCAN pressed or released
    // The slider was moved (or only notified, at the same place) by the operator's hand.
    void sliderMoved(int position);
    void pttPress();    // a mouse button or a key went down on PUSH TO TALK
    void pttRelease();  // ... and up
    // The operator can no longer release the key (focus or window lost): receive now.
    void releaseTransmitter();
    // The band limits dialog's OK: the limits go into the state and onto the slider's range.
    void setBandLimits(std::int32_t freqMin, std::int32_t freqMax);
    // The channel editor's OK, field by field. A channel's new values are tuned when it is
    // selected next.
    void storeChannelName(int n, const std::string& name);
    void storeChannelFrequency(Field field, int n, std::int32_t khz);  // Field::Rx or Field::Tx

    // ---- the clock's calls ----
    void monitorTick();
    void txTimerExpired();
    void setTxTimeout(std::chrono::milliseconds limit);  // 0: never
    std::chrono::milliseconds txTimeout() const { return txTimeout_; }

    // ---- a client's requests ----
    // One that comes before the first tick runs that tick's start-up tune first, so the tick
    // has nothing left to undo.
    // Selects the VFO and tunes `khz` (a multiple of 25 kHz); Invalid outside the band limits.
    Outcome tuneVfo(std::int32_t khz);
    Outcome selectVfo();
    Outcome selectChannel(int n);
    // Keys (Refused, nothing keyed, on a transmit frequency the synthesizer refuses) or unkeys.
    Outcome setTransmit(bool on);

    // ---- what the views show ----
    const std::string& display() const { return display_; }
    // The display shows ErrorDisplay: the frequency to tune is one the synthesizer refuses. A
    // channel name that happens to read the same is still a name.
    bool displayError() const { return displayError_; }
    Indicator indicator() const { return indicator_; }
    BusyLamp busyLamp() const { return busyLamp_; }
    bool vfoSelected() const { return selected_ == 0; }
    // The channel selected, or the one selected last while the VFO is.
    int channel() const { return lastChannel_; }
    bool scanning() const { return scan_; }
    int sliderMin() const { return slider_.min; }
    int sliderMax() const { return slider_.max; }
    int sliderPosition() const { return slider_.position; }
    std::int32_t vfoStep() const { return vfoStep_; }
    std::int32_t rxFreq() const { return rxFreq_; }
    std::int32_t txFreq() const { return txFreq_; }
    bool transmitting() const { return state_.txActive; }
    bool monitorEnabled() const { return monitorEnabled_; }
    // Counts the times the monitor was enabled again after a tune had paused it: a new count in a
    // Monitor notification means the period starts afresh, though the monitor was enabled before
    // the call as after it.
    unsigned monitorPeriod() const { return monitorPeriod_; }
    bool txTimerRunning() const { return txTimerRunning_; }
    // A memory channel is selected, and what it holds differs from what is tuned (the channel
    // editor changed it): its new values are tuned when it is selected again.
    bool selectedChannelChanged() const { return !vfoSelected() && channelChanged(selected_); }

    // ---- the port lines ----
    void tuneSynth(std::int32_t freq);
    void setPtt(bool on);
    bool readBusy();  // the busy line, read from the port now; raises PortLost while it is lost
    // Asks the port whether it is still there (PortIo::checkPresent), writing nothing: the station
    // does while keyed, when nothing else reaches the port. One that has gone is lost as a write
    // that meets it loses it (a transmission ends; PortLost is raised). Nothing while it is lost.
    void checkPort();
    // At exit: a transmitter left keyed by the last byte written is unkeyed; otherwise nothing
    // is written, and the port keeps its last byte. Never throws: the byte 0 goes to the port
    // first, and what then failed comes back as text for the exit path; empty when all went well.
    std::string releaseKeyAtExit() noexcept;

  private:
    // The outermost call of the model tells what it changed when it returns; nested calls add to
    // it. Made at the top of every call that may change the state.
    class Call {
      public:
        explicit Call(Transceiver& t) : t_(t), unwinding_(std::uncaught_exceptions()) {
            ++t_.callDepth_;
        }
        ~Call() noexcept(false);
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

      private:
        Transceiver& t_;
        int unwinding_;
    };
    void notify(unsigned changes);
    void tell();
    void show(const std::string& text);
    void showError();  // ErrorDisplay, for a frequency the synthesizer refuses
    void setIndicator(Indicator i);
    void setBusyLamp(BusyLamp b);
    void setMonitor(bool enabled);
    void startTxTimer();
    void stopTxTimer();
    void select(int channelOrVfo);

    // The slider's range rules (SliderRange): a minimum above the maximum (or a maximum below
    // the minimum) is refused; anything else clamps the position; a position that moves retunes
    // at once.
    void setMin(int value);
    void setMax(int value);
    void setPosition(int value);
    void sliderChanged(SliderRange::Result result);
    void positionChanged();  // the slider's change rule: works out the frequencies and tunes

    // One access to the port: a PortLost it raises loses the port (said once), and goes on up.
    template <typename Access>
    auto onPort(Access access);
    void writePort(std::uint8_t value);
    void endTransfer();
    void losePort(const std::string& why);
    void transmitOn();
    void transmitOff();
    // An operator's action. While keyed, a retune ends the transmission before its receive
    // frame (the change rule sees to that), and so does the action itself when
    // `endsTransmission` (the memory buttons, VFO, SCAN, the slider); afterwards the synthesizer
    // is on a receive divider and the key line low.
    template <typename Action>
    void operatorAction(bool endsTransmission, Action action);
    void endTransmission();
    void settleOnReceive();
    void tuneReceive();
    void loadDivider(std::int32_t divider);
    // What a client's request may change: the selection, the slider and what is tuned.
    struct Snapshot {
        SliderRange slider;
        int selected, lastChannel;
        bool scan;
        std::int32_t vfoStep, rxFreq, txFreq, tuneFreq;
        std::string display, displayText;
        bool displayError;
    };
    Snapshot selection() const;
    void restore(const Snapshot& before);
    // A client's request, left undone when the port goes away on its way (NoPort).
    template <typename Request>
    Outcome clientRequest(Request request);
    void startUpTune();       // the first tick's: the slider to the saved VFO frequency
    void startUpForClient();  // ... run early for a client's request that comes before it
    void startUpFirst();      // ... and for the operator's first action, when no tick came yet
    // What channel n's button selects now differs from what is tuned.
    bool channelChanged(int n) const;

    StationState state_;
    std::unique_ptr<PortIo> port_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 1;
    int callDepth_ = 0;
    unsigned untold_ = 0;  // changes of the call under way, told when it returns
    unsigned monitorPeriod_ = 0;

    SliderRange slider_{0, InitialSliderMax, 0};
    int selected_ = 0;  // 0: the VFO; else the memory channel
    int lastChannel_ = 1;
    bool scan_ = false;
    std::int32_t vfoStep_ = 0;  // VFO position in 25 kHz steps; 0 until the first tick sets it
    bool startedUp_ = false;    // a start-up tune has run (a tick's, a client's or an operator's)
    std::int32_t rxFreq_ = 0;
    std::int32_t txFreq_ = 0;
    std::string display_;
    bool displayError_ = false;
    Indicator indicator_ = Indicator::None;
    BusyLamp busyLamp_ = BusyLamp::None;
    bool monitorEnabled_ = true;
    bool txTimerRunning_ = false;
    std::chrono::milliseconds txTimeout_ = DefaultTxTimeout;
    bool held_ = false;               // a key or mouse button is down on PUSH TO TALK
    bool heldBlocked_ = false;        // ... and its transmission was ended for it: it keys no more
    std::int32_t loadedDivider_ = 0;  // the divider of the last frame sent
    bool txDividerLoaded_ = false;    // ... worked out for transmitting
    bool portLost_ = false;
    std::string portProblem_;
    bool noPort_ = false;  // no port could be opened: nothing keys
};

}  // namespace KorvenUnit
