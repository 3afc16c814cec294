// The transceiver model driven at random, as an operator, a clock and rig clients together would
// drive it, and held after every single call to what the radio promises on the wire: the key line
// is high exactly while the radio says it transmits, a transmit divider sits in the synthesizer
// only while it does, the receiver is where the radio says it is, and a client never moves a
// keyed transmitter. The LM7001 model decodes every byte; the seeds are fixed, so a failure
// repeats, and it prints the calls that led to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Lm7001.h"
#include "TempConfig.h"
#include "Transceiver.h"

using KorvenUnit::Field;
using KorvenUnit::Indicator;
using KorvenUnit::Outcome;
using KorvenUnit::Transceiver;

namespace {

// The synthesizer as the radio has it, fed every byte, with the radio's own word at each frame
// on whether it was transmitting then: what the frame's divider was worked out for.
class SynthPort : public PortIo {
  public:
    SynthPort(const Transceiver& radio, std::uint8_t& status) : radio_(radio), status_(status) {}
    void writeData(std::uint8_t value) override {
        ++writes;
        if (chip.write(value) == Lm7001::Event::FrameLatched) {
            lastFrameOk = chip.frames().back().ok();
            lastFrameForTransmit = radio_.transmitting();
        }
    }
    std::uint8_t readStatus() override { return status_; }
    std::string name() const override { return "synthesizer model"; }

    Lm7001 chip{false};
    long writes = 0;
    bool lastFrameOk = true;
    bool lastFrameForTransmit = false;

  private:
    const Transceiver& radio_;
    std::uint8_t& status_;
};

enum class Who { Operator, Clock, Client };

struct Step {
    const char* name;
    Who who;
    int weight;
    // Makes the call with arguments drawn from `rng`, and says what it called.
    std::function<std::string(Transceiver&, std::mt19937&)> call;
};

int draw(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Frequencies that matter: inside the default band, at its edges, a split, the synthesizer's
// limits and outside them (0, CHIRP's receive-only channel, and a typing slip of 1450).
std::int32_t someKhz(std::mt19937& rng) {
    static const std::int32_t khz[] = {145000, 145500, 145600, 144000, 146000, 145010,
                                       136000, 174000, 135975, 174025, 0,      1450};
    return khz[draw(rng, 0, std::size(khz) - 1)];
}

std::string outcome(Outcome o) {
    return o == Outcome::Done ? " -> Done" : o == Outcome::Refused ? " -> Refused" : " -> Invalid";
}

const std::vector<Step>& steps() {
    static const std::vector<Step> table = {
        {"slider", Who::Operator, 8,
         [](Transceiver& r, std::mt19937& g) {
             const int p = draw(g, r.sliderMin() - 2, r.sliderMax() + 2);
             r.sliderMoved(p);
             return "sliderMoved(" + std::to_string(p) + ")";
         }},
        {"memory button", Who::Operator, 4,
         [](Transceiver& r, std::mt19937& g) {
             const int n = draw(g, 1, 8);
             r.clickChannel(n);
             return "clickChannel(" + std::to_string(n) + ")";
         }},
        {"VFO", Who::Operator, 3,
         [](Transceiver& r, std::mt19937&) {
             r.clickVfo();
             return std::string("clickVfo()");
         }},
        {"SCAN", Who::Operator, 3,
         [](Transceiver& r, std::mt19937& g) {
             const bool on = draw(g, 0, 1) == 1;
             r.setScan(on);
             return std::string(on ? "setScan(true)" : "setScan(false)");
         }},
        {"press", Who::Operator, 8,
         [](Transceiver& r, std::mt19937&) {
             r.pttPress();
             return std::string("pttPress()");
         }},
        {"release", Who::Operator, 5,
         [](Transceiver& r, std::mt19937&) {
             r.pttRelease();
             return std::string("pttRelease()");
         }},
        {"focus lost", Who::Operator, 1,
         [](Transceiver& r, std::mt19937&) {
             r.releaseTransmitter();
             return std::string("releaseTransmitter()");
         }},
        {"band limits OK", Who::Operator, 2,
         [](Transceiver& r, std::mt19937& g) {
             const std::int32_t lo = draw(g, 5440, 6950) * 25;
             const std::int32_t hi = std::min(lo + draw(g, 10, 200) * 25, 174000);
             r.setBandLimits(lo, hi);
             return "setBandLimits(" + std::to_string(lo) + ", " + std::to_string(hi) + ")";
         }},
        {"channel editor OK", Who::Operator, 2,
         [](Transceiver& r, std::mt19937& g) {
             const int n = draw(g, 1, 8);
             const Field f = draw(g, 0, 1) == 1 ? Field::Tx : Field::Rx;
             const std::int32_t khz = someKhz(g);
             r.storeChannelName(n, "ed " + std::to_string(n));
             r.storeChannelFrequency(f, n, khz);
             return "storeChannelFrequency(" + std::string(f == Field::Tx ? "Tx" : "Rx") + ", " +
                    std::to_string(n) + ", " + std::to_string(khz) + ")";
         }},
        {"tick", Who::Clock, 6,
         [](Transceiver& r, std::mt19937&) {
             r.monitorTick();
             return std::string("monitorTick()");
         }},
        {"time-out", Who::Clock, 1,
         [](Transceiver& r, std::mt19937&) {
             r.txTimerExpired();
             return std::string("txTimerExpired()");
         }},
        {"F", Who::Client, 4,
         [](Transceiver& r, std::mt19937& g) {
             const std::int32_t khz =
                 draw(g, 0, 3) == 0 ? someKhz(g) : draw(g, 5756, 5844) * 25 + draw(g, 0, 1) * 10;
             return "tuneVfo(" + std::to_string(khz) + ")" + outcome(r.tuneVfo(khz));
         }},
        {"V VFOA", Who::Client, 2,
         [](Transceiver& r, std::mt19937&) { return "selectVfo()" + outcome(r.selectVfo()); }},
        {"E", Who::Client, 3,
         [](Transceiver& r, std::mt19937& g) {
             const int n = draw(g, 0, 9);
             return "selectChannel(" + std::to_string(n) + ")" + outcome(r.selectChannel(n));
         }},
        {"T", Who::Client, 5,
         [](Transceiver& r, std::mt19937& g) {
             const bool on = draw(g, 0, 2) != 0;
             return std::string(on ? "setTransmit(true)" : "setTransmit(false)") +
                    outcome(r.setTransmit(on));
         }},
    };
    return table;
}

// A settings file drawn at random: channels that are simplex, split, receive-only, or refused
// by the synthesizer on either side, and a saved frequency inside, outside or at the band edges.
std::string someSettings(std::mt19937& rng) {
    std::ostringstream file;
    static const std::int32_t saved[] = {145500, 144000, 146000, 150000, 130000, 0, 12};
    file << "[START]\nFREQTIME=" << saved[draw(rng, 0, std::size(saved) - 1)] << "\n[FREQ]\n";
    for (int n = 1; n <= 8; ++n) {
        file << "R" << n << "=" << someKhz(rng) << "\n";
        file << "R" << n + 8 << "=" << someKhz(rng) << "\n";
    }
    return file.str();
}

// The promises, after any call. Empty when all hold, else what broke.
std::string broken(const Transceiver& r, const SynthPort& port) {
    const auto& s = r.state();
    if (!port.lastFrameOk)
        return "a frame the synthesizer cannot take";
    if (port.chip.keyed() != r.transmitting())
        return std::string("the key line is ") + (port.chip.keyed() ? "high" : "low") +
               " while transmitting() is " + (r.transmitting() ? "true" : "false");
    if (((s.portByte & KorvenUnit::KeyLine) != 0) != port.chip.keyed())
        return "portByte is not the last byte written";
    if (port.lastFrameForTransmit && !r.transmitting())
        return "a transmit divider is loaded while receiving";
    if (r.transmitting()) {
        if (port.chip.loadedDivider() != KorvenUnit::dividerFor(r.txFreq(), true))
            return "transmitting, but not on the transmit frequency";
        if (r.indicator() != Indicator::Transmit)
            return "transmitting without TX-";
        if (r.monitorEnabled())
            return "the monitor runs while transmitting";
    } else {
        if (r.indicator() == Indicator::Transmit)
            return "TX- shown while receiving";
        if (r.txTimerRunning())
            return "the time-out runs while receiving";
        // The receiver is where the radio says, once anything was tuned at all.
        if (KorvenUnit::SynthAccepts(r.rxFreq()) && port.chip.loadedDivider() >= 0 &&
            port.chip.loadedDivider() != KorvenUnit::dividerFor(r.rxFreq(), false))
            return "receiving elsewhere than rxFreq() " + std::to_string(r.rxFreq());
    }
    return {};
}

// One run: a fresh radio on settings drawn from the seed, then `calls` calls. Returns the calls
// that led to the first broken promise, or nothing.
std::string run(unsigned seed, int calls) {
    std::mt19937 rng(seed);
    TempConfig config;
    config.write(someSettings(rng));
    Transceiver radio;
    std::uint8_t status = 0;
    auto owned = std::make_unique<SynthPort>(radio, status);
    SynthPort& port = *owned;
    radio.setPort(std::move(owned));
    radio.setTxTimeout(std::chrono::milliseconds(draw(rng, 0, 1) * 180000));
    radio.loadSettings();

    const auto& table = steps();
    std::vector<int> weights;
    for (const Step& s : table) weights.push_back(s.weight);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());

    std::vector<std::string> history;
    bool held = false;     // a key or a mouse button is down on PUSH TO TALK
    bool blocked = false;  // ... and its transmission was ended for it
    for (int i = 0; i < calls; ++i) {
        if (draw(rng, 0, 9) == 0)
            status = draw(rng, 0, 1) != 0 ? 0x80 : 0x00;  // the busy line
        const Step& step = table[static_cast<std::size_t>(pick(rng))];
        const bool wasTransmitting = radio.transmitting();
        const long writesBefore = port.writes;
        history.push_back(step.call(radio, rng));

        std::string fault = broken(radio, port);
        const std::string name = step.name;
        if (fault.empty() && step.who == Who::Client && wasTransmitting && name != "T" &&
            (port.writes != writesBefore || !radio.transmitting()))
            fault = "a client's request moved a keyed transmitter";
        if (fault.empty() && name == "press" && blocked && port.writes != writesBefore)
            fault = "the held key keyed again after its transmission was ended for it";
        if (!fault.empty()) {
            std::ostringstream out;
            out << "seed " << seed << ", call " << i + 1 << ": " << fault << "\n";
            const std::size_t from = history.size() > 25 ? history.size() - 25 : 0;
            for (std::size_t h = from; h < history.size(); ++h) out << "  " << history[h] << "\n";
            return out.str();
        }
        // What the held key may still do: nothing, after anything but its own release ended
        // its transmission (a retune, the time-out; the focus lost or a client's T 0 let it key
        // again with its next repeat).
        if (name == "press")
            held = true;
        if (name == "release")
            held = blocked = false;
        if (wasTransmitting && !radio.transmitting() && held && step.who != Who::Client &&
            name != "focus lost" && name != "release")
            blocked = true;
    }
    return {};
}

TEST(TransceiverProperty, EveryCallKeepsTheKeyLineAndTheDividerHonest) {
    // More calls from the environment: DRAVOK_PROPERTY_SEEDS=200 DRAVOK_PROPERTY_CALLS=20000.
    const char* seedsText = std::getenv("DRAVOK_PROPERTY_SEEDS");
    const char* callsText = std::getenv("DRAVOK_PROPERTY_CALLS");
    const unsigned seeds = seedsText != nullptr ? static_cast<unsigned>(std::atoi(seedsText)) : 40;
    const int calls = callsText != nullptr ? std::atoi(callsText) : 1500;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        const std::string failure = run(seed, calls);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

}  // namespace
