// The transceiver model on its own, without Qt or windows: an operator's action, a tick or a
// client's request, then the frames and the key line on the port, the display and the
// notifications.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "TempConfig.h"
#include "TestPort.h"
#include "Transceiver.h"

using KorvenUnit::Indicator;
using KorvenUnit::Outcome;
using KorvenUnit::Transceiver;

namespace {

constexpr auto rx = frame::rxDivider;
constexpr auto tx = frame::txDivider;

class Model : public ::testing::Test {
  protected:
    // The radio as the program starts it: settings read, then the first tick.
    void start(const std::string& settings = "", bool firstTick = true) {
        if (!settings.empty())
            config.write(settings);
        radio.loadSettings();
        if (firstTick)
            radio.monitorTick();
        port.clear();
        changes = 0;
    }
    std::string indicator() const {
        switch (radio.indicator()) {
            case Indicator::Receive:
                return "RX-";
            case Indicator::Transmit:
                return "TX-";
            case Indicator::TimedOut:
                return "TOT";
            case Indicator::None:
                break;
        }
        return "";
    }

    TempConfig config;
    Transceiver radio;
    PortCapture port{radio};
    unsigned changes = 0;
    int listener = radio.addListener([this](unsigned c) { changes |= c; });
};

TEST_F(Model, TheSavedFrequencyIsKnownBeforeItsFirstFrame) {
    start("[START]\nFREQTIME=145125\n", false);
    EXPECT_EQ(radio.rxFreq(), 145125);
    EXPECT_EQ(radio.display(), "145125");
    EXPECT_TRUE(port.log.written.empty());
    radio.monitorTick();
    EXPECT_EQ(port.wire(), std::vector<int>{rx(145125)});
    EXPECT_EQ(indicator(), "RX-");
}

// An operator's action on a radio at the saved 145500 kHz (limits 144000..146000, channels
// at 145000 but channel 2 receiving 145200 and transmitting 145800).
TEST_F(Model, OperatorsActions) {
    const struct {
        const char* what;
        std::function<void(Transceiver&)> before;  // its port traffic not checked
        std::function<void(Transceiver&)> action;
        std::vector<int> wire;
        std::string display;
        std::string indicator;
        unsigned mustChange;
    } rows[] = {
        {"slider one step up",
         {},
         [](Transceiver& r) { r.sliderMoved(5821); },
         {rx(145525)},
         "145525",
         "RX-",
         Transceiver::Display | Transceiver::Slider},
        {"slider notified at the same place sends again",
         {},
         [](Transceiver& r) { r.sliderMoved(5820); },
         {rx(145500)},
         "145500",
         "RX-",
         0},
        {"slider beyond the upper limit is clamped",
         {},
         [](Transceiver& r) { r.sliderMoved(6000); },
         {rx(146000)},
         "146000",
         "RX-",
         0},
        {"M3 from the VFO tunes channel 8 first",
         {},
         [](Transceiver& r) { r.clickChannel(3); },
         {rx(145000), rx(145000)},
         "ch 3",
         "RX-",
         Transceiver::Selection},
        {"M8 from the VFO: one frame",
         {},
         [](Transceiver& r) { r.clickChannel(8); },
         {rx(145000)},
         "ch 8",
         "RX-",
         Transceiver::Selection},
        {"M2 again: nothing",
         [](Transceiver& r) { r.clickChannel(2); },
         [](Transceiver& r) { r.clickChannel(2); },
         {},
         "ch 2",
         "RX-",
         0},
        {"VFO from a channel",
         [](Transceiver& r) { r.clickChannel(2); },
         [](Transceiver& r) { r.clickVfo(); },
         {rx(145500)},
         "145500",
         "RX-",
         0},
        {"push and release on a split channel",
         [](Transceiver& r) { r.clickChannel(2); },
         [](Transceiver& r) {
             r.pttPress();
             r.pttRelease();
         },
         {tx(145800), 16, rx(145200), 0},
         "ch 2",
         "RX-",
         Transceiver::TxTimer},
        {"press keys, and stops a scan",
         [](Transceiver& r) { r.setScan(true); },
         [](Transceiver& r) { r.pttPress(); },
         {tx(145500), 16},
         "145500",
         "TX-",
         Transceiver::Selection | Transceiver::Monitor},
        // ... and claims nothing: the indicator stays on receive.
        {"a refused transmit frequency keys nothing",
         [](Transceiver& r) {
             r.state().memoTx[4] = 1450;
             r.clickChannel(4);
         },
         [](Transceiver& r) { r.pttPress(); },
         {},
         "-ERROR- ",
         "RX-",
         0},
        {"band limits narrowed below the position retune",
         {},
         [](Transceiver& r) { r.setBandLimits(144000, 145250); },
         {rx(145250)},
         "145250",
         "RX-",
         Transceiver::Stored},
        {"band limits wholly above keep the position",
         {},
         [](Transceiver& r) { r.setBandLimits(147500, 150000); },
         {},
         "145500",
         "RX-",
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start("[FREQ]\nR2=145200\nR10=145800\n");
        if (row.before)
            row.before(radio);
        port.clear();
        changes = 0;
        row.action(radio);
        EXPECT_EQ(port.wire(), row.wire);
        EXPECT_EQ(radio.display(), row.display);
        EXPECT_EQ(indicator(), row.indicator);
        EXPECT_EQ(changes & row.mustChange, row.mustChange);
    }
}

TEST_F(Model, ScanStepsWrapsAndHoldsWhileBusy) {
    start("[START]\nFREQTIME=146000\n");
    radio.setScan(true);
    radio.monitorTick();
    radio.monitorTick();
    EXPECT_EQ(port.wire(), (std::vector<int>{rx(144000), rx(144025)}));
    port.clear();
    port.log.status = 0x80;
    radio.monitorTick();
    EXPECT_EQ(radio.busyLamp(), KorvenUnit::BusyLamp::Busy);
    EXPECT_TRUE(port.log.written.empty());
    port.log.status = 0;
    radio.monitorTick();
    EXPECT_EQ(port.wire(), std::vector<int>{rx(144050)});
}

// A control of the panel that retunes while a key holds the transmitter ends the transmission:
// receive divider, RX-, no time-out running, and the key still held keys nothing more.
TEST_F(Model, ARetuneFromThePanelWhileKeyedEndsTheTransmission) {
    const struct {
        const char* what;
        int keyedOn;  // the channel keyed, 0 for the VFO
        std::function<void(Transceiver&)> action;
        std::vector<int> wire;
    } rows[] = {
        {"a memory button", 0, [](Transceiver& r) { r.clickChannel(2); }, {rx(145000), rx(145200)}},
        {"the same memory button", 1, [](Transceiver& r) { r.clickChannel(1); }, {rx(145000)}},
        {"the VFO button", 1, [](Transceiver& r) { r.clickVfo(); }, {rx(145500)}},
        {"SCAN", 0, [](Transceiver& r) { r.setScan(true); }, {rx(145500)}},
        // The slider by mouse, wheel or keys: the frame went out with the transmit divider and
        // left the key line low while the radio still said it transmitted.
        {"the slider", 0, [](Transceiver& r) { r.sliderMoved(5821); }, {rx(145525)}},
        {"the slider notified where it is",
         0,
         [](Transceiver& r) { r.sliderMoved(5820); },
         {rx(145500)}},
        {"the slider on a split channel",
         2,
         [](Transceiver& r) { r.sliderMoved(1); },
         {rx(145000)}},
        {"band limits that move the position",
         0,
         [](Transceiver& r) { r.setBandLimits(144000, 145250); },
         {rx(145250)}},
        // A channel whose receive frequency the synthesizer refuses has no receive frame: it
        // receives on the frequency it transmitted on instead of resting on a transmit divider.
        {"a channel that cannot receive",
         1,
         [](Transceiver& r) { r.clickChannel(4); },
         {rx(145000)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start("[FREQ]\nR2=145200\nR10=145800\nR4=1450\nR12=145000\n");
        if (row.keyedOn != 0)
            radio.clickChannel(row.keyedOn);
        radio.pttPress();
        ASSERT_TRUE(radio.txTimerRunning());
        port.clear();
        row.action(radio);
        EXPECT_EQ(port.wire(), row.wire);
        EXPECT_EQ(port.log.written.back(), 0);
        EXPECT_FALSE(radio.transmitting());
        EXPECT_EQ(indicator(), "RX-");
        EXPECT_FALSE(radio.txTimerRunning());
        EXPECT_TRUE(radio.monitorEnabled());
        port.clear();
        radio.pttPress();  // the held key's repeat
        radio.pttRelease();
        EXPECT_TRUE(port.log.written.empty());
        radio.pttPress();  // a new press keys again
        EXPECT_EQ(port.log.written.back(), 16);
        radio.pttRelease();
    }
}

// A client keyed the transmitter (direwolf sending a packet): the band limits dialog's OK ends
// the transmission only when it retunes, and the channel editor's OK never retunes.
TEST_F(Model, DialogsWhileAClientTransmits) {
    const struct {
        const char* what;
        std::function<void(Transceiver&)> action;
        std::vector<int> wire;
        bool transmitting;
    } rows[] = {
        {"limits that move the position",
         [](Transceiver& r) { r.setBandLimits(144000, 145250); },
         {rx(145250)},
         false},
        {"limits around the position",
         [](Transceiver& r) { r.setBandLimits(145000, 146500); },
         {},
         true},
        {"the channel editor",
         [](Transceiver& r) { r.storeChannelFrequency(KorvenUnit::Field::Tx, 1, 145600); },
         {},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start();
        ASSERT_EQ(radio.setTransmit(true), Outcome::Done);
        port.clear();
        row.action(radio);
        EXPECT_EQ(port.wire(), row.wire);
        EXPECT_EQ(radio.transmitting(), row.transmitting);
        EXPECT_EQ(indicator(), row.transmitting ? "TX-" : "RX-");
        EXPECT_EQ(radio.txTimerRunning(), row.transmitting);
        radio.setTransmit(false);
    }
}

// Keyed already, a press again (the held key's automatic repeat) or a client's T 1 sends nothing:
// the key line stays up, the time-out keeps counting from the first press, and one release
// ends it all.
TEST_F(Model, KeyingWhatIsKeyedSendsNothing) {
    const struct {
        const char* what;
        std::function<void(Transceiver&)> keyAgain;
    } rows[] = {
        {"a repeat of the key held", [](Transceiver& r) { r.pttPress(); }},
        {"a client's T 1", [](Transceiver& r) { EXPECT_EQ(r.setTransmit(true), Outcome::Done); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start();
        radio.pttPress();
        EXPECT_EQ(port.wire(), (std::vector<int>{tx(145500), 16}));
        port.clear();
        for (int i = 0; i < 5; ++i) row.keyAgain(radio);
        EXPECT_TRUE(port.log.written.empty());
        EXPECT_TRUE(radio.transmitting());
        EXPECT_TRUE(radio.txTimerRunning());
        radio.pttRelease();
        EXPECT_EQ(port.wire(), (std::vector<int>{rx(145500), 0}));
        EXPECT_FALSE(radio.transmitting());
    }
}

// Push-to-talk on a transmit frequency the synthesizer refuses (CHIRP's "off", imported as 0):
// nothing is keyed, and nothing says otherwise.
TEST_F(Model, AChannelThatCannotTransmitClaimsNoTransmission) {
    start("[FREQ]\nR1=145200\nR9=0\n");
    radio.clickChannel(1);
    port.clear();
    radio.pttPress();
    EXPECT_TRUE(port.log.written.empty());
    EXPECT_EQ(radio.display(), "-ERROR- ");
    EXPECT_FALSE(radio.transmitting());
    EXPECT_EQ(indicator(), "RX-");
    EXPECT_FALSE(radio.txTimerRunning());
    EXPECT_EQ(radio.setTransmit(true), Outcome::Refused);
    radio.pttRelease();
    EXPECT_EQ(port.wire(), (std::vector<int>{rx(145200), 0}));
    EXPECT_EQ(radio.display(), "ch 1");
}

// A channel that transmits but cannot receive: the release leaves the transmit divider for the
// receive divider of the same frequency.
TEST_F(Model, AReleaseNeverLeavesATransmitDividerBehind) {
    start("[FREQ]\nR4=1450\nR12=145000\n");
    radio.clickChannel(4);
    port.clear();
    radio.pttPress();
    radio.pttRelease();
    EXPECT_EQ(port.wire(), (std::vector<int>{tx(145000), 16, rx(145000), 0}));
    EXPECT_EQ(radio.display(), "-ERROR- ");
}

// A client's request before the first tick is carried out and kept: the radio is first tuned to
// the saved frequency as that tick would, so the tick has nothing left to undo.
TEST_F(Model, AClientBeforeTheFirstTickIsNotUndoneByIt) {
    const struct {
        const char* what;
        std::function<void(Transceiver&)> requests;
        bool vfo;
        int channel;
        int rxKhz;
    } rows[] = {
        {"a channel", [](Transceiver& r) { r.selectChannel(3); }, false, 3, 145300},
        {"a channel, then the VFO",
         [](Transceiver& r) {
             r.selectChannel(1);
             r.selectVfo();
         },
         true, 1, 145500},
        {"a frequency", [](Transceiver& r) { r.tuneVfo(145600); }, true, 1, 145600},
        {"a transmission",
         [](Transceiver& r) {
             r.setTransmit(true);
             r.setTransmit(false);
         },
         true, 1, 145500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start("[FREQ]\nR3=145300\n", false);
        EXPECT_EQ(radio.rxFreq(), 145500);  // answered at once, before any frame
        row.requests(radio);
        EXPECT_EQ(radio.rxFreq(), row.rxKhz);
        radio.monitorTick();
        radio.monitorTick();
        EXPECT_EQ(radio.vfoSelected(), row.vfo);
        EXPECT_EQ(radio.channel(), row.channel);
        EXPECT_EQ(radio.rxFreq(), row.rxKhz);
        EXPECT_EQ(port.frames().empty() ? -1 : port.frames().back().divider(), rx(row.rxKhz));
    }
}

// The operator's first action before the first tick (Alt+3 as the window maps) gets what a
// client's request gets: the start-up tune first, then the action, and the tick then has nothing
// left to do. The tick's start-up tune once came after the action and moved the slider to the
// saved VFO step, which memory mode clamps to 8: M3 ended on M8, VFO on the lower band limit.
TEST_F(Model, AnOperatorBeforeTheFirstTickIsNotUndoneByIt) {
    const struct {
        const char* what;
        std::function<void(Transceiver&)> action;
        std::vector<int> wire;  // from the start to after two ticks
        bool vfo;
        int channel;
        std::string display;
        std::int32_t vfoStep = 5820;
    } rows[] = {
        // The start-up tune, then M3 as a click from the VFO sends it: channel 8, then 3.
        {"M3",
         [](Transceiver& r) { r.clickChannel(3); },
         {rx(145500), rx(145000), rx(145300)},
         false,
         3,
         "ch 3"},
        {"M8",
         [](Transceiver& r) { r.clickChannel(8); },
         {rx(145500), rx(145000)},
         false,
         8,
         "ch 8"},
        // The VFO stays where the start-up tune put it: not the lower band limit.
        {"VFO", [](Transceiver& r) { r.clickVfo(); }, {rx(145500)}, true, 1, "145500"},
        {"M3, then VFO",
         [](Transceiver& r) {
             r.clickChannel(3);
             r.clickVfo();
         },
         {rx(145500), rx(145000), rx(145300), rx(145500)},
         true,
         3,
         "145500"},
        {"push-to-talk",
         [](Transceiver& r) {
             r.pttPress();
             r.pttRelease();
         },
         {rx(145500), tx(145500), 16, rx(145500), 0},
         true,
         1,
         "145500"},
        // SCAN on before the tick: the tick is then a scan step from the saved frequency.
        {"SCAN",
         [](Transceiver& r) { r.setScan(true); },
         {rx(145500), rx(145525), rx(145550)},
         true,
         1,
         "145550",
         5822},
        {"band limits that leave the saved frequency inside",
         [](Transceiver& r) { r.setBandLimits(145000, 146000); },
         {rx(145500)},
         true,
         1,
         "145500"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start("[START]\nFREQTIME=145500\n[FREQ]\nR3=145300\n", false);
        row.action(radio);
        radio.monitorTick();
        radio.monitorTick();
        EXPECT_EQ(port.wire(), row.wire);
        EXPECT_EQ(radio.vfoSelected(), row.vfo);
        EXPECT_EQ(radio.channel(), row.channel);
        EXPECT_EQ(radio.display(), row.display);
        EXPECT_EQ(indicator(), "RX-");
        EXPECT_EQ(radio.vfoStep(), row.vfoStep);
    }
}

// A stored FREQTIME from -24 to 24 keeps its ticks as they are: the step stays 0, so each tick
// does its start-up tune again, and in memory mode selects channel 1, whatever the operator's
// first action was.
TEST_F(Model, AStepOfZeroStillTunesChannelOneOnEveryTick) {
    for (const char* freqTime : {"0", "24", "-24"}) {
        SCOPED_TRACE(freqTime);
        start(std::string("[START]\nFREQTIME=") + freqTime + "\n[FREQ]\nR1=145100\nR3=145300\n",
              false);
        // Nothing to tune at step 0; the slider still stands at 0, and narrows to channel 1 first.
        radio.clickChannel(3);
        EXPECT_EQ(port.wire(), (std::vector<int>{rx(145100), rx(145300)}));
        EXPECT_EQ(indicator(), "RX-");
        port.clear();
        radio.monitorTick();
        EXPECT_EQ(port.wire(), std::vector<int>{rx(145100)});
        EXPECT_EQ(radio.channel(), 1);
        radio.clickChannel(3);
        port.clear();
        radio.monitorTick();
        EXPECT_EQ(port.wire(), std::vector<int>{rx(145100)});
        EXPECT_EQ(radio.vfoStep(), 0);
    }
}

TEST_F(Model, AClientNeverRetunesAKeyedTransmitter) {
    const struct {
        const char* what;
        std::function<Outcome(Transceiver&)> request;
        Outcome outcome;
    } rows[] = {
        {"another frequency", [](Transceiver& r) { return r.tuneVfo(145600); }, Outcome::Refused},
        {"the same step", [](Transceiver& r) { return r.tuneVfo(145510); }, Outcome::Done},
        {"a channel", [](Transceiver& r) { return r.selectChannel(2); }, Outcome::Refused},
        {"the VFO it is on", [](Transceiver& r) { return r.selectVfo(); }, Outcome::Done},
        {"outside the band", [](Transceiver& r) { return r.tuneVfo(147000); }, Outcome::Invalid},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start();
        ASSERT_EQ(radio.setTransmit(true), Outcome::Done);
        port.clear();
        EXPECT_EQ(row.request(radio), row.outcome);
        EXPECT_TRUE(port.log.written.empty());
        EXPECT_TRUE(radio.transmitting());
        EXPECT_EQ(indicator(), "TX-");
        radio.setTransmit(false);
    }
}

TEST_F(Model, TimeOutEndsTheTransmissionAndBlocksTheHeldKey) {
    start();
    radio.pttPress();
    ASSERT_TRUE(radio.txTimerRunning());
    port.clear();
    radio.txTimerExpired();
    EXPECT_EQ(port.wire(), (std::vector<int>{rx(145500), 0}));
    EXPECT_EQ(indicator(), "TOT");
    port.clear();
    radio.pttPress();
    radio.txTimerExpired();  // a late timer after the end changes nothing
    radio.pttRelease();
    EXPECT_TRUE(port.log.written.empty());
    EXPECT_EQ(indicator(), "TOT");
}

// OFF before the first tick: the VFO has no step yet, and the frequency loaded is saved again,
// not 0, from which every later start would run.
TEST_F(Model, OffBeforeTheFirstTickKeepsTheSavedFrequency) {
    start("[START]\nFREQTIME=145125\n", false);
    radio.clickChannel(2);
    radio.switchOff();
    EXPECT_NE(config.read().find("FREQTIME=145125\n"), std::string::npos) << config.read();
}

TEST_F(Model, OffSavesTheVfoFrequencyAndChannelsGoIntoTheFile) {
    start();
    radio.sliderMoved(5830);
    radio.storeChannelName(3, "Rpt 3  ");
    radio.storeChannelFrequency(KorvenUnit::Field::Tx, 3, 145150);
    radio.switchOff();
    const std::string file = config.read();
    EXPECT_NE(file.find("FREQTIME=145750\n"), std::string::npos) << file;
    EXPECT_NE(file.find("M3=Rpt 3  \n"), std::string::npos) << file;
    EXPECT_NE(file.find("R11=145150\n"), std::string::npos) << file;
}

// The display's error is the model's state, which the views read: a refused frequency sets it,
// whatever the display said before, and a channel named like it is still a name.
TEST_F(Model, TheDisplaysErrorIsAStateNotItsText) {
    const struct {
        const char* what;
        std::function<void(Transceiver&)> action;
        std::string display;
        bool error;
    } rows[] = {
        {"a saved frequency below the band, before the first tick", [](Transceiver&) {}, "-ERROR- ",
         true},
        {"the VFO tuned into the band", [](Transceiver& r) { r.tuneVfo(145000); }, "145000", false},
        {"a channel named as the error", [](Transceiver& r) { r.clickChannel(1); }, "-ERROR- ",
         false},
        {"push-to-talk on its refused transmit frequency",
         [](Transceiver& r) {
             r.clickChannel(1);
             r.pttPress();
         },
         "-ERROR- ", true},
        {"... and released again",
         [](Transceiver& r) {
             r.clickChannel(1);
             r.pttPress();
             r.pttRelease();
         },
         "-ERROR- ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start(
            "[START]\nFREQMIN=100000\nFREQTIME=100000\n[MEMO]\nM1=\"-ERROR- \"\n"
            "[FREQ]\nR1=145200\nR9=0\n",
            false);
        row.action(radio);
        EXPECT_EQ(radio.display(), row.display);
        EXPECT_EQ(radio.displayError(), row.error);
    }
}

}  // namespace
