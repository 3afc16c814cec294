// The transceiver model.
#include "Transceiver.h"

#include <utility>

#include "Error.h"
#include "IntText.h"

namespace KorvenUnit {

Transceiver::Transceiver() : port_(disconnectedPort()) {}

// ---- outside ends ------------------------------------------------------------------------------

void Transceiver::setPort(std::unique_ptr<PortIo> port) {
    const Call call(*this);
    port_ = port ? std::move(port) : disconnectedPort();
    noPort_ = false;
    if (portLost_) {
        portLost_ = false;
        portProblem_.clear();
        notify(Port);
    }
}

void Transceiver::losePort(const std::string& why) {
    const bool first = !portLost_;
    portLost_ = true;
    portProblem_ = why;
    // Let go of what is left of it (a claim, a USB handle, requested lines), so that it can be
    // opened again.
    port_ = disconnectedPort();
    // Whatever the key line last held, the radio is out of reach: the transmission is over for
    // the operator, the clients and the time-out alike, and a held key keys no more.
    state_.portByte &= static_cast<std::uint8_t>(~KeyLine);
    if (state_.txActive) {
        endTransmission();
        setMonitor(true);
    }
    // Where a frame stopped, nobody knows: the frequency is tuned again when the port is back.
    txDividerLoaded_ = false;
    if (first)
        notify(Port);
}

void Transceiver::portRestored(std::unique_ptr<PortIo> port) {
    const Call call(*this);
    port_ = port ? std::move(port) : disconnectedPort();
    noPort_ = false;
    portLost_ = false;
    portProblem_.clear();
    setPtt(false);
    // Before the first tick nothing was tuned yet: the tick does it.
    if (vfoStep_ != 0) {
        state_.tuneFreq = rxFreq_;
        tuneSynth(state_.tuneFreq);
    }
    notify(Port);
}

void Transceiver::portUnavailable(const std::string& why, bool awaited) {
    const Call call(*this);
    noPort_ = true;
    if (awaited)
        losePort(why);
}

int Transceiver::addListener(Listener listener) {
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void Transceiver::removeListener(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

Transceiver::Call::~Call() noexcept(false) {
    if (--t_.callDepth_ > 0)
        return;
    if (std::uncaught_exceptions() > unwinding_) {
        // Ended by an error, which goes on to whoever shows it: the listeners still hear what
        // changed before it, and nothing of theirs may replace that error.
        try {
            t_.tell();
        } catch (...) {
        }
        return;
    }
    t_.tell();
}

void Transceiver::notify(unsigned changes) {
    untold_ |= changes;
    if (callDepth_ == 0)
        tell();
}

void Transceiver::tell() {
    const unsigned changes = std::exchange(untold_, 0u);
    if (changes == 0)
        return;
    // A listener may go away inside the notification (a window closing): work on a copy.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(changes);
}

void Transceiver::show(const std::string& text) {
    display_ = text;
    displayError_ = false;
    notify(Display);
}

void Transceiver::showError() {
    display_ = ErrorDisplay;
    displayError_ = true;
    notify(Display);
}

void Transceiver::setIndicator(Indicator i) {
    indicator_ = i;
    notify(Indicators);
}

void Transceiver::setBusyLamp(BusyLamp b) {
    busyLamp_ = b;
    notify(Indicators);
}

void Transceiver::setMonitor(bool enabled) {
    if (enabled && !monitorEnabled_)
        ++monitorPeriod_;
    monitorEnabled_ = enabled;
    notify(Monitor);
}

void Transceiver::startTxTimer() {
    txTimerRunning_ = true;
    notify(TxTimer);
}

void Transceiver::stopTxTimer() {
    if (!txTimerRunning_)
        return;
    txTimerRunning_ = false;
    notify(TxTimer);
}

void Transceiver::select(int channelOrVfo) {
    selected_ = channelOrVfo;
    if (channelOrVfo != 0)
        lastChannel_ = channelOrVfo;
    notify(Selection);
}

// ---- settings ----------------------------------------------------------------------------------

void Transceiver::loadSettings() {
    const Call call(*this);
    state_ = {};
    LoadSettings(state_);
    slider_ = {0, InitialSliderMax, 0};
    selected_ = 0, lastChannel_ = 1, scan_ = false;
    vfoStep_ = 0;
    startedUp_ = false;
    held_ = heldBlocked_ = false;
    txDividerLoaded_ = false;
    indicator_ = Indicator::None;
    busyLamp_ = BusyLamp::None;
    txTimerRunning_ = false;
    monitorEnabled_ = true;
    // The saved VFO frequency is what the radio will be on: a client asking before the first
    // tick hears it, and the display shows it, though no frame has gone out yet.
    const std::int32_t khz = state_.freqTime / StepKhz * StepKhz;
    rxFreq_ = txFreq_ = khz;
    state_.displayText = IntText::IntToStr(khz);
    displayError_ = !SynthAccepts(khz);
    display_ = displayError_ ? std::string(ErrorDisplay) : state_.displayText;
    notify(Display | Indicators | Selection | Slider | Monitor | TxTimer | Stored);
}

void Transceiver::saveSettings() {
    const Call call(*this);
    SaveSettings(state_, state_.freqTime);
}

void Transceiver::switchOff() {
    const Call call(*this);
    // Before the first tick the VFO has no step yet: the saved frequency stays as it was loaded,
    // or the next start would run from 0.
    if (vfoStep_ != 0)
        state_.freqTime = vfoStep_ * StepKhz;
    saveSettings();
}

// ---- the slider's rules ------------------------------------------------------------------------

void Transceiver::setMin(int value) {
    sliderChanged(slider_.setMin(value));
}

void Transceiver::setMax(int value) {
    sliderChanged(slider_.setMax(value));
}

void Transceiver::setPosition(int value) {
    // A position that stays where it is tells nothing.
    if (slider_.setPosition(value) == SliderRange::Moved)
        sliderChanged(SliderRange::Moved);
}

// A change the rule took is told, and then, inside the same call, a moved position retunes.
void Transceiver::sliderChanged(SliderRange::Result result) {
    if (result == SliderRange::Refused)
        return;
    notify(Slider);
    if (result == SliderRange::Moved)
        positionChanged();
}

// Every change of the position retunes, and may run again inside itself when narrowing the
// range clamps the position. A client's request never gets here while keyed (it is refused
// first), so a retune of a keyed transmitter is always the operator's: the transmission ends
// before the receive frame goes out, whichever control moved the slider.
void Transceiver::positionChanged() {
    if (state_.txActive)
        endTransmission();
    if (vfoSelected()) {
        setMin(state_.freqMin / StepKhz);
        setMax(state_.freqMax / StepKhz);
        const std::int32_t p = slider_.position;
        state_.displayText = IntText::IntToStr(p * StepKhz);
        show(state_.displayText);
        vfoStep_ = p;
        rxFreq_ = p * StepKhz;
        txFreq_ = p * StepKhz;  // the VFO works simplex
    } else {
        setMin(1);
        setMax(Channels);
        // Outside 1..8 only when the upper band limit is below one step and the minimum was
        // refused: then the channel stays as it was.
        const int n = slider_.position;
        if (n >= 1 && n <= Channels) {
            select(n);
            state_.displayText = state_.memoName[n];
            rxFreq_ = state_.memoRx[n];
            txFreq_ = state_.memoTx[n];
        }
        show(state_.displayText);
    }
    state_.tuneFreq = rxFreq_;
    tuneSynth(state_.tuneFreq);
}

bool Transceiver::channelChanged(int n) const {
    return rxFreq_ != state_.memoRx[n] || txFreq_ != state_.memoTx[n] ||
           state_.displayText != state_.memoName[n];
}

// ---- the operator's controls -------------------------------------------------------------------

template <typename Action>
void Transceiver::operatorAction(bool endsTransmission, Action action) {
    startUpFirst();
    const bool wasKeyed = state_.txActive;
    if (wasKeyed && endsTransmission)
        endTransmission();
    action();
    if (wasKeyed && !state_.txActive)
        settleOnReceive();
}

void Transceiver::endTransmission() {
    stopTxTimer();
    state_.txActive = false;
    heldBlocked_ = held_;
    setIndicator(Indicator::Receive);
}

// After a transmission has ended: the synthesizer on a receive divider and the key line low,
// whatever the action in between tuned or did not tune (the same channel again, SCAN).
void Transceiver::settleOnReceive() {
    if (txDividerLoaded_)
        tuneReceive();
    if ((state_.portByte & KeyLine) != 0)
        setPtt(false);
    setMonitor(true);
}

// The receive frame of where the radio is. When the receive frequency is one the synthesizer
// refuses no such frame exists: rather than rest unkeyed on a transmit divider, the synthesizer
// goes to receive on the frequency it transmitted on. The display already shows the error.
void Transceiver::tuneReceive() {
    state_.tuneFreq = rxFreq_;
    tuneSynth(state_.tuneFreq);  // its first byte already drops the key line
    if (txDividerLoaded_)
        loadDivider(loadedDivider_ - IfOffsetKhz / StepKhz);
}

void Transceiver::clickChannel(int n) {
    const Call call(*this);
    operatorAction(true, [this, n] {
        // The button is down before its click runs: a retune in between already sees it.
        select(n);
        setMin(1);
        setMax(Channels);
        setPosition(n);
        // Its button was down already: what the channel holds now (the editor may have changed
        // it) is tuned, and an unchanged channel sends nothing.
        if (slider_.position == n && channelChanged(n))
            positionChanged();
    });
}

void Transceiver::clickVfo() {
    const Call call(*this);
    operatorAction(true, [this] {
        select(0);
        setMin(state_.freqMin / StepKhz);
        setMax(state_.freqMax / StepKhz);
        setPosition(vfoStep_);
    });
}

void Transceiver::setScan(bool on) {
    const Call call(*this);
    auto flip = [this, on] {
        scan_ = on;
        notify(Selection);
    };
    if (on) {
        operatorAction(true, flip);
    } else {
        flip();
    }
}

void Transceiver::sliderMoved(int position) {
    const Call call(*this);
    // The operator's every scroll notification retunes, moved or not.
    operatorAction(true, [this, position] {
        slider_.setPosition(position);
        notify(Slider);
        positionChanged();
    });
}

void Transceiver::setBandLimits(std::int32_t freqMin, std::int32_t freqMax) {
    const Call call(*this);
    // New limits that leave the position where it is retune nothing: a transmission goes on.
    operatorAction(false, [this, freqMin, freqMax] {
        state_.freqMax = freqMax;
        state_.freqMin = freqMin;
        notify(Stored);
        // The slider's own rules apply: a new range wholly above the old one keeps its old
        // minimum until the change rule next runs.
        setMin(state_.freqMin / StepKhz);
        setMax(state_.freqMax / StepKhz);
    });
}

void Transceiver::storeChannelName(int n, const std::string& name) {
    const Call call(*this);
    state_.memoName[n] = name;
    notify(Stored);
}

void Transceiver::storeChannelFrequency(Field field, int n, std::int32_t khz) {
    const Call call(*this);
    (field == Field::Tx ? state_.memoTx : state_.memoRx)[n] = khz;
    notify(Stored);
}

void Transceiver::startUpTune() {
    startedUp_ = true;
    vfoStep_ = state_.freqTime / StepKhz;
    setPosition(vfoStep_);
    setIndicator(Indicator::Receive);
}

// The operator's first action, when it comes before the first tick (a memory button pressed as
// the window maps), finds the radio as that tick would leave it, as a client's request does:
// otherwise the tick's start-up tune would move the slider after the action, and a channel
// chosen would become channel 8 (the saved VFO step clamped to the channels), or the VFO the
// lower band limit. So an action that comes before the first tick gets the start-up tune first,
// then the action, and the tick has nothing left to do. Only the first action: a stored FREQTIME
// from -24 to 24 leaves the step 0, and the ticks then go on doing their start-up tune, the
// operator's later actions untouched.
void Transceiver::startUpFirst() {
    if (!startedUp_)
        startUpTune();
}

void Transceiver::monitorTick() {
    const Call call(*this);
    // A stopped monitor ticks no more (a tick already on its way when a transmission began).
    if (!monitorEnabled_)
        return;
    // Start-up tune: the slider goes to the saved VFO frequency, which tunes the radio.
    if (vfoStep_ == 0)
        startUpTune();
    // The busy line of a lost port reads nothing.
    if (portLost_)
        return;
    if (readBusy()) {
        setBusyLamp(BusyLamp::Busy);
        return;  // a busy channel holds the scan where it is
    }
    setBusyLamp(BusyLamp::Clear);
    if (scan_)
        setPosition(slider_.position == slider_.max ? slider_.min : slider_.position + 1);
}

// ---- push-to-talk ------------------------------------------------------------------------------

void Transceiver::transmitOn() {
    // Nothing can key a radio out of reach, and nothing claims to.
    if (portLost_ || noPort_)
        return;
    // Keyed already: the synthesizer holds the transmit divider and the key line is up. An
    // automatic repeat of the key held on PUSH TO TALK, or a client's second T 1, sends nothing:
    // loading the frame again would drop the key line while it goes out (the frame's bytes
    // carry it low), keying the transmitter off and on at the repeat rate.
    if (state_.txActive)
        return;
    if (scan_) {
        scan_ = false;
        notify(Selection);
    }
    state_.tuneFreq = txFreq_;
    if (!SynthAccepts(state_.tuneFreq)) {
        // No transmit divider can be loaded, so nothing is keyed, and nothing claims it is: the
        // display shows the error, the indicator, the rig server and the time-out say receive.
        tuneSynth(state_.tuneFreq);
        setMonitor(false);
        setBusyLamp(BusyLamp::Clear);
        return;
    }
    if (txTimeout_.count() > 0)
        startTxTimer();
    state_.txActive = true;
    setIndicator(Indicator::Transmit);
    tuneSynth(state_.tuneFreq);
    setPtt(state_.txActive);
    setMonitor(false);
    setBusyLamp(BusyLamp::Clear);
}

void Transceiver::transmitOff() {
    stopTxTimer();
    state_.txActive = false;
    setIndicator(Indicator::Receive);
    tuneReceive();
    setPtt(state_.txActive);
    setMonitor(true);
}

// After a transmission was ended for it (the time-out, a retune), the key or mouse button that
// was held keys nothing more, automatic repeats included: only a new press after its release.
void Transceiver::pttPress() {
    const Call call(*this);
    startUpFirst();
    held_ = true;
    if (!heldBlocked_)
        transmitOn();
}

void Transceiver::pttRelease() {
    const Call call(*this);
    held_ = false;
    if (heldBlocked_) {
        heldBlocked_ = false;  // already off; what the indicator says stays until the next press
        return;
    }
    transmitOff();
}

void Transceiver::releaseTransmitter() {
    const Call call(*this);
    if (state_.txActive)
        transmitOff();
}

void Transceiver::txTimerExpired() {
    const Call call(*this);
    if (!txTimerRunning_)
        return;
    transmitOff();
    heldBlocked_ = held_;
    setIndicator(Indicator::TimedOut);
}

void Transceiver::setTxTimeout(std::chrono::milliseconds limit) {
    txTimeout_ = limit.count() > 0 ? limit : std::chrono::milliseconds(0);
}

// ---- a client's requests -----------------------------------------------------------------------
// A client never retunes a transmitter: it stays where it was keyed. A request that changes
// nothing is still answered as done.

// A request that comes before the first tick finds the radio as that tick leaves it: tuned to
// the saved frequency. Otherwise the tick would move the slider to it after the request, undoing
// a channel the client chose, and a VFO chosen from a channel would have no step to go to.
void Transceiver::startUpForClient() {
    if (vfoStep_ == 0 && !state_.txActive)
        startUpTune();
}

Transceiver::Snapshot Transceiver::selection() const {
    return {slider_,          selected_,   lastChannel_,
            scan_,            vfoStep_,    rxFreq_,
            txFreq_,          state_.tuneFreq, display_,
            state_.displayText, displayError_};
}

void Transceiver::restore(const Snapshot& before) {
    slider_ = before.slider;
    selected_ = before.selected;
    lastChannel_ = before.lastChannel;
    scan_ = before.scan;
    vfoStep_ = before.vfoStep;
    rxFreq_ = before.rxFreq;
    txFreq_ = before.txFreq;
    state_.tuneFreq = before.tuneFreq;
    display_ = before.display;
    state_.displayText = before.displayText;
    displayError_ = before.displayError;
    notify(Display | Selection | Slider);
}

// A request that loses the port on its way is answered "no port" (RPRT -6): not done. So it is
// left undone: the selection, the slider and the frequencies go back to what they were, and the
// radio is tuned to them when the port is back, which is what the client was told. Where the
// frame stopped nobody knows; the port's return tunes again.
template <typename Request>
Outcome Transceiver::clientRequest(Request request) {
    const Snapshot before = selection();
    try {
        return request();
    } catch (const PortLost&) {
        restore(before);
        return Outcome::NoPort;
    }
}

Outcome Transceiver::tuneVfo(std::int32_t khz) {
    const Call call(*this);
    if (khz < state_.freqMin || khz > state_.freqMax || !SynthAccepts(khz))
        return Outcome::Invalid;
    if (portLost_)
        return Outcome::NoPort;
    if (state_.txActive)
        return vfoSelected() && khz / StepKhz == slider_.position ? Outcome::Done
                                                                  : Outcome::Refused;
    return clientRequest([&] {
        startUpForClient();
        if (!vfoSelected())
            clickVfo();
        setPosition(khz / StepKhz);
        return Outcome::Done;
    });
}

Outcome Transceiver::selectVfo() {
    const Call call(*this);
    if (portLost_)
        return Outcome::NoPort;
    if (state_.txActive)
        return vfoSelected() ? Outcome::Done : Outcome::Refused;
    return clientRequest([&] {
        startUpForClient();
        clickVfo();
        return Outcome::Done;
    });
}

Outcome Transceiver::selectChannel(int n) {
    const Call call(*this);
    if (n < 1 || n > Channels)
        return Outcome::Invalid;
    if (portLost_)
        return Outcome::NoPort;
    if (state_.txActive)
        return selected_ == n && !channelChanged(n) ? Outcome::Done : Outcome::Refused;
    return clientRequest([&] {
        startUpForClient();
        clickChannel(n);
        return Outcome::Done;
    });
}

Outcome Transceiver::setTransmit(bool on) {
    const Call call(*this);
    if (!on) {
        // Only a transmission is ended: a client's routine "T 0" retunes nothing.
        releaseTransmitter();
        return Outcome::Done;
    }
    if (portLost_ || noPort_)
        return Outcome::NoPort;
    return clientRequest([&] {
        // A transmit frequency the synthesizer refuses keys nothing: the client is told so.
        startUpForClient();
        if (!SynthAccepts(txFreq_))
            return Outcome::Refused;
        transmitOn();
        return Outcome::Done;
    });
}

// ---- port lines --------------------------------------------------------------------------------

// A port that goes away is told once, by the PortLost that the call meeting it raises; what is
// written afterwards goes nowhere until the port is back.
template <typename Access>
auto Transceiver::onPort(Access access) {
    try {
        return access(*port_);
    } catch (const PortLost& e) {
        losePort(e.what());
        throw;
    }
}

void Transceiver::writePort(std::uint8_t value) {
    state_.portByte = value;
    if (portLost_)
        return;
    onPort([this](PortIo& port) { port.writeData(state_.portByte); });
}

void Transceiver::endTransfer() {
    if (portLost_)
        return;
    onPort([](PortIo& port) { port.endOfTransfer(); });
}

void Transceiver::setPtt(bool on) {
    const Call call(*this);
    writePort(on ? KeyLine : 0);
    endTransfer();
}

bool Transceiver::readBusy() {
    const Call call(*this);
    if (portLost_)
        throw PortLost(portProblem_);
    return onPort([](PortIo& port) { return port.readStatus() > 0x7F; });
}

void Transceiver::checkPort() {
    const Call call(*this);
    if (portLost_)
        return;
    onPort([](PortIo& port) { port.checkPresent(); });
}

void Transceiver::tuneSynth(std::int32_t freq) {
    const Call call(*this);
    setMonitor(false);
    // The monitor runs again however this ends: a port that fails in mid-frame must not also
    // stop the busy indicator and the scan for good.
    struct RestartMonitor {
        Transceiver& t;
        ~RestartMonitor() { t.setMonitor(true); }
    } restartMonitor{*this};

    if (!SynthAccepts(freq)) {
        showError();
        return;
    }
    show(state_.displayText);
    loadDivider(dividerFor(freq, state_.txActive));
}

void Transceiver::loadDivider(std::int32_t divider) {
    // Counted as loaded from its first byte: a frame cut short by a failing port may have left
    // the synthesizer anywhere, so the next end of a transmission loads a receive divider again.
    loadedDivider_ = divider;
    txDividerLoaded_ = state_.txActive;
    for (std::uint8_t b : frameBytes(divider)) writePort(b);
    endTransfer();
}

std::string Transceiver::releaseKeyAtExit() noexcept {
    if ((state_.portByte & KeyLine) == 0 || portLost_)
        return {};
    std::string problems;
    auto attempt = [&problems](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            problems += problems.empty() ? "" : "; ";
            problems += e.what();
        }
    };
    // Each step on its own: a trace that cannot be flushed must not keep the byte from the port.
    attempt([this] { writePort(0); });
    attempt([this] { port_->endOfTransfer(); });
    return problems;
}

}  // namespace KorvenUnit
