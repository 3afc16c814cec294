// The rigctld line protocol on its own: lines in, replies out, and what it asked of the rig.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Error.h"
#include "Radio.h"
#include "RigProtocol.h"

namespace {

// A rig that says what it was asked to do.
class FakeRig : public RigControl {
  public:
    // Kept in kHz, while the wire speaks Hz: 145500 here is answered as 145500000. Equal values
    // make the s query report split 0; the ValuesFollowTheRig test sets them apart to get split 1.
    std::int32_t rx = 145500, tx = 145500;
    bool vfo = true, keyed = false, dcd = false, failPort = false;
    // What channel() hands back, so it decides where "V MEM" goes: "CH 1" with this default, "CH
    // 5" once a test sets it to 5.
    int lastChannel = 1;
    RigStatus transmitAnswer = RigStatus::Ok;
    // The setters append here in call order and the getters leave it alone, so an empty list after
    // a command means that the rig was not asked to change anything.
    std::vector<std::string> calls;

    std::int32_t rxFrequencyKhz() const override { return rx; }
    std::int32_t txFrequencyKhz() const override { return tx; }
    bool vfoSelected() const override { return vfo; }
    int channel() const override { return lastChannel; }
    bool transmitting() const override { return keyed; }
    bool busy() override {
        if (failPort)
            throw PlatformError("Cannot read the status of /dev/parport0: No such device");
        return dcd;
    }
    // Whether the VFO may go there is the radio's rule: the fake refuses, as the radio does, what
    // the synthesizer cannot tune, and does nothing then.
    RigStatus setFrequencyKhz(std::int32_t khz) override {
        if (!KorvenUnit::SynthAccepts(khz))
            return RigStatus::InvalidParameter;
        calls.push_back("F " + std::to_string(khz));
        return RigStatus::Ok;
    }
    RigStatus selectVfo() override {
        calls.push_back("VFO");
        return RigStatus::Ok;
    }
    RigStatus selectChannel(int n) override {
        calls.push_back("CH " + std::to_string(n));
        return RigStatus::Ok;
    }
    RigStatus setTransmit(bool on) override {
        calls.push_back(on ? "T 1" : "T 0");
        return transmitAnswer;
    }
};

TEST(RigProtocol, CommandsRepliesAndWhatTheRigWasAsked) {
    const struct {
        std::string in;
        std::string out;
        std::vector<std::string> calls;
    } rows[] = {
        {"f\n", "145500000\n", {}},
        {"\\get_freq\n", "145500000\n", {}},
        // Off the grid by a few Hz, as WSJT-X probes: the nearest step, not a refusal.
        {"F 145500055.000000\n", "RPRT 0\n", {"F 145500"}},
        {"F  145812500\n", "RPRT 0\n", {"F 145825"}},  // Gpredict's %10.0f leaves two blanks
        {"\\set_freq 144987501\n", "RPRT 0\n", {"F 145000"}},
        {"F 135987000\n", "RPRT -1\n", {}},
        {"F 174012600\n", "RPRT -1\n", {}},
        {"F 14.5e7\n", "RPRT 0\n", {"F 145000"}},
        {"F abc\n", "RPRT -1\n", {}},
        {"F nan\n", "RPRT -1\n", {}},
        {"F\n", "RPRT -1\n", {}},
        {"m\n", "FM\n15000\n", {}},
        {"M FM 15000\n", "RPRT 0\n", {}},
        {"M USB 2400\n", "RPRT -1\n", {}},
        {"v\n", "VFOA\n", {}},
        {"V VFOA\n", "RPRT 0\n", {"VFO"}},
        {"V MEM\n", "RPRT 0\n", {"CH 1"}},
        {"V VFOB\n", "RPRT -1\n", {}},
        {"e\n", "1\n", {}},
        {"E 3\n", "RPRT 0\n", {"CH 3"}},
        {"\\set_mem 8\n", "RPRT 0\n", {"CH 8"}},
        {"E 0\n", "RPRT -1\n", {}},
        {"E 9\n", "RPRT -1\n", {}},
        {"t\n", "0\n", {}},
        {"T 1\n", "RPRT 0\n", {"T 1"}},
        {"T 3\n", "RPRT 0\n", {"T 1"}},
        {"T 0\n", "RPRT 0\n", {"T 0"}},
        {"T 4\n", "RPRT -1\n", {}},
        {"s\n", "0\nVFOA\n", {}},
        // The split is the channel's: S agrees with the state s reports and refuses any other.
        {"S 0 VFOA\n", "RPRT 0\n", {}},
        {"S 0 currVFO\n", "RPRT 0\n", {}},
        {"S 1 VFOB\n", "RPRT -1\n", {}},
        {"S 0 VFOB\n", "RPRT -1\n", {}},
        {"S x VFOA\n", "RPRT -1\n", {}},
        {"i\n", "145500000\n", {}},
        // The transmitter's mode is FM, split or not; X takes FM with any passband (-1 is
        // Hamlib's "no change") and refuses other modes as M does.
        {"x\n", "FM\n15000\n", {}},
        {"X FM -1\n", "RPRT 0\n", {}},
        {"X USB 2400\n", "RPRT -1\n", {}},
        // The radio is on, and cannot be switched off or to standby over the wire.
        {"\\set_powerstat 1\n", "RPRT 0\n", {}},
        {"\\set_powerstat 0\n", "RPRT -1\n", {}},
        {"\\set_powerstat 2\n", "RPRT -1\n", {}},
        // The level scale against 5 W, on the transmitter's range and mode only.
        {"\\power2mW 1.000 145000000 FM\n", "5000\n", {}},
        {"\\power2mW 0.300 145000000 FM\n", "1500\n", {}},
        {"\\power2mW 1.5 145000000 FM\n", "RPRT -1\n", {}},
        {"\\power2mW 1.000 430000000 FM\n", "RPRT -1\n", {}},
        {"\\mW2power 2500 145000000 FM\n", "0.500000\n", {}},
        {"\\mW2power 6000 145000000 FM\n", "RPRT -1\n", {}},
        {"\\mW2power 0 145000000 FM\n", "RPRT -1\n", {}},
        {"\\mW2power 5000 145000000 USB\n", "RPRT -1\n", {}},
        {"\\get_dcd\n", "0\n", {}},
        {"\\chk_vfo\n", "0\n", {}},
        {"\\set_vfo_opt 1\n", "RPRT 0\n", {}},
        {"\\get_powerstat\n", "1\n", {}},
        {"\\get_lock_mode\n", "0\n", {}},
        // Hamlib's library asks with the short form.
        {"_\n", "dravok: LM7001 VHF transceiver, 136-174 MHz FM, 25 kHz\n", {}},
        {"+_\n",
         "get_info:\nInfo: dravok: LM7001 VHF transceiver, 136-174 MHz FM, 25 kHz\nRPRT 0\n",
         {}},
        // Several on one line, and the extended forms.
        {"f m v\n", "145500000\nFM\n15000\nVFOA\n", {}},
        {"+f +m +v\n",
         "get_freq:\nFrequency: 145500000\nRPRT 0\nget_mode:\nMode: FM\nPassband: 15000\nRPRT 0\n"
         "get_vfo:\nVFO: VFOA\nRPRT 0\n",
         {}},
        {";\\get_freq\n", "get_freq:;Frequency: 145500000;RPRT 0\n", {}},
        {"|s\n", "get_split_vfo:|Split: 0|TX VFO: VFOA|RPRT 0\n", {}},
        {"+\\chk_vfo\n", "chk_vfo:\nChkVFO: 0\nRPRT 0\n", {}},
        {"+x\n", "get_split_mode:\nTX Mode: FM\nTX Passband: 15000\nRPRT 0\n", {}},
        {";\\mW2power 5000 145000000 FM\n",
         "mW2power: 5000 145000000 FM;Power [0.0..1.0]: 1.000000;RPRT 0\n",
         {}},
        {"+F 145500000\n", "set_freq: 145500000\nRPRT 0\n", {"F 145500"}},
        {"+E 9\n", "set_mem: 9\nRPRT -1\n", {}},
        // Line endings and blank lines.
        {"f\r\n", "145500000\n", {}},
        {"\n\r\n  \n", "", {}},
        // What is not ours: one clear error, never silence, nothing done.
        {"\\foo\n", "RPRT -4\n", {}},
        {"+\n", "RPRT -8\n", {}},  // a prefix with no command after it
        {";\n", "RPRT -8\n", {}},
        {"|\n", "RPRT -8\n", {}},
        {",\n", "RPRT -8\n", {}},
        {"f +\n", "145500000\nRPRT -8\n", {}},
        {"\\set_level RFPOWER 0.5 T 1\n", "RPRT -4\n", {}},
        {"f \\set_ant 1 T 1\n", "145500000\nRPRT -4\n", {}},
        {std::string("T 1\0\n", 5), "RPRT -8\n", {}},
        {"T 1\x01\n", "RPRT -8\n", {}},
        {"E 3 \xd0\x96\n", "RPRT -8\n", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        FakeRig rig;
        RigSession session(rig);
        EXPECT_EQ(session.receive(row.in), row.out);
        EXPECT_EQ(rig.calls, row.calls);
        EXPECT_FALSE(session.closing());
    }
}

TEST(RigProtocol, ValuesFollowTheRig) {
    FakeRig rig;
    rig.rx = 145000;
    rig.tx = 145600;
    rig.vfo = false;
    rig.lastChannel = 5;
    rig.keyed = true;
    rig.dcd = true;
    RigSession session(rig);
    EXPECT_EQ(session.receive("f\ni\ns\nv\ne\nt\n\\get_dcd\n"),
              "145000000\n145600000\n1\nVFOB\nMEM\n5\n1\n1\n");
    // On a channel that transmits elsewhere the split is on, as Hamlib 4.6 says it before X.
    EXPECT_EQ(session.receive("S 1 VFOB\nS 1 otherVFO\nS 0 VFOA\nS 1 VFOA\n"),
              "RPRT 0\nRPRT 0\nRPRT -1\nRPRT -1\n");
    rig.calls.clear();
    EXPECT_EQ(session.receive("V MEM\n"), "RPRT 0\n");
    EXPECT_EQ(rig.calls, std::vector<std::string>{"CH 5"});
}

// Told of a key-down and a key-up by this client's T, once each: not of a T 1 while keyed, a T 0
// while not, a refused T 1, or a poll.
TEST(RigProtocol, KeyingIsToldOnceEachWay) {
    struct KeyingRig : FakeRig {
        RigStatus setTransmit(bool on) override {
            const RigStatus answer = FakeRig::setTransmit(on);
            if (answer == RigStatus::Ok)
                keyed = on;
            return answer;
        }
    } rig;
    RigSession session(rig);
    std::vector<bool> told;
    session.onKeying([&](bool keyed) { told.push_back(keyed); });
    session.receive("t\nT 0\nT 1\nT 1\nt\nf\nT 0\nT 0\n");
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    rig.transmitAnswer = RigStatus::Rejected;
    session.receive("T 1\n");
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// The radio tunes one frequency, and the transmit one is the setting's own: I that names it (to
// the nearest 25 kHz step, as F takes a frequency) is agreed to, any other is a value this radio
// cannot take. A client following an uplink, as Gpredict's Duplex TRX does every second, once
// heard "not implemented" (RPRT -4). Nothing is asked of the rig either way.
TEST(RigProtocol, TheSplitFrequencyIsTheSettingsOwnTransmitFrequency) {
    const struct {
        const char* what;
        std::int32_t rx, tx;
        std::string in;
        std::string out;
    } rows[] = {
        {"the VFO", 145500, 145500, "I 145500000\n", "RPRT 0\n"},
        {"the VFO, a few Hz off the step", 145500, 145500, "I 145500055.000000\n", "RPRT 0\n"},
        {"the VFO, long form", 145500, 145500, "\\set_split_freq 145500000\n", "RPRT 0\n"},
        {"the VFO, extended form", 145500, 145500, "+I 145500000\n",
         "set_split_freq: 145500000\nRPRT 0\n"},
        {"the VFO, another frequency", 145500, 145500, "I 145525000\n", "RPRT -1\n"},
        {"a repeater channel's transmit frequency", 145600, 145000, "I 145000000\n", "RPRT 0\n"},
        {"... its receive frequency", 145600, 145000, "I 145600000\n", "RPRT -1\n"},
        {"a transmit frequency off the grid, as i gives it", 145613, 145613, "I 145613000\n",
         "RPRT 0\n"},
        {"a receive-only channel", 162550, 0, "I 0\n", "RPRT -1\n"},
        {"no number", 145500, 145500, "I abc\n", "RPRT -1\n"},
        {"no frequency", 145500, 145500, "I\n", "RPRT -1\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeRig rig;
        rig.rx = row.rx;
        rig.tx = row.tx;
        RigSession session(rig);
        EXPECT_EQ(session.receive(row.in), row.out);
        EXPECT_TRUE(rig.calls.empty());
    }
}

// The one tuning step, 25 kHz, as dump_state declares it: n answers it, N takes it and refuses
// any other step. Both were "not implemented" (RPRT -4).
TEST(RigProtocol, TheTuningStepIsTheOneDumpStateDeclares) {
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"n\n", "25000\n"},
        {"\\get_ts\n", "25000\n"},
        {"+n\n", "get_ts:\nTuning Step: 25000\nRPRT 0\n"},
        {"N 25000\n", "RPRT 0\n"},
        {"\\set_ts 25000\n", "RPRT 0\n"},
        {"+N 25000\n", "set_ts: 25000\nRPRT 0\n"},
        {"N 12500\n", "RPRT -1\n"},
        {"N 0\n", "RPRT -1\n"},
        {"N abc\n", "RPRT -1\n"},
        {"N\n", "RPRT -1\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        FakeRig rig;
        RigSession session(rig);
        EXPECT_EQ(session.receive(row.in), row.out);
        EXPECT_TRUE(rig.calls.empty());
    }
    FakeRig rig;
    RigSession session(rig);
    EXPECT_NE(session.receive("\\dump_state\n").find("\n0x20 25000\n0 0\n"), std::string::npos);
}

TEST(RigProtocol, RefusalsAndPortFailuresAreReplies) {
    FakeRig rig;
    rig.transmitAnswer = RigStatus::Rejected;
    rig.failPort = true;
    RigSession session(rig);
    // The rejected T becomes -9 and the throwing busy() becomes -6. In the extended form the
    // failed query still echoes its name but has no value line. The final f shows that the session
    // carries on after both failures.
    EXPECT_EQ(session.receive("T 1\n\\get_dcd\n+\\get_dcd\nf\n"),
              "RPRT -9\nRPRT -6\nget_dcd:\nRPRT -6\n145500000\n");
}

TEST(RigProtocol, DumpStateIsTheWholeBlock) {
    FakeRig rig;
    RigSession session(rig);
    const std::string reply = session.receive("\\dump_state\n");
    // This shows that the session sends the block unaltered. Both sides come from the same
    // function, so the literal checks below are what pin its contents.
    EXPECT_EQ(reply, rigDumpState());
    EXPECT_TRUE(reply.starts_with("1\n2\n0\n136000000 174000000 0x20 -1 -1 0x1 0x0\n"));
    EXPECT_TRUE(reply.ends_with("\ndone\n"));
    // Every range line has all seven fields.
    EXPECT_NE(reply.find("\n136000000 174000000 0x20 1000 5000 0x1 0x0\n0 0 0 0 0 0 0\n"),
              std::string::npos);
    const std::string caps = session.receive("+\\dump_caps\n");
    EXPECT_TRUE(caps.starts_with("dump_caps:\n")) << caps;
    // The newlines on both sides make this match a whole line, not part of a longer one.
    EXPECT_NE(caps.find("\nCan get VFO: Y\n"), std::string::npos) << caps;
    EXPECT_TRUE(caps.ends_with("RPRT 0\n"));
}

TEST(RigProtocol, LinesArriveInPiecesAndQuitCloses) {
    FakeRig rig;
    RigSession session(rig);
    EXPECT_EQ(session.receive("F 1455"), "");
    EXPECT_TRUE(session.partialLine());
    // Bytes have arrived but no line is complete yet, so the client does not count as having
    // spoken.
    EXPECT_FALSE(session.spoken());
    // A carriage return alone does not end a line; the reply waits for the newline in the next
    // piece.
    EXPECT_EQ(session.receive("00000\r"), "");
    EXPECT_EQ(session.receive("\nf\nT"), "RPRT 0\n145500000\n");
    EXPECT_TRUE(session.spoken());
    // Completes the "T" left over from the previous piece. The two replies belong to T 1 and q;
    // the T 0 behind q gets none and never reaches the rig.
    EXPECT_EQ(session.receive(" 1\nq\nT 0\n"), "RPRT 0\nRPRT 0\n");
    EXPECT_TRUE(session.closing());
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"F 145500", "T 1"}));  // nothing after q
}

// The client ends its input (`printf ... | nc -N`): every line is answered, the last one too when
// its newline is missing, and the session closes.
TEST(RigProtocol, TheEndOfInputEndsTheLastLineAndTheSession) {
    const struct {
        std::string in;
        std::string replies;  // to receive()
        std::string atEnd;    // to endOfInput()
        std::vector<std::string> calls;
    } rows[] = {
        {"f\n", "145500000\n", "", {}},
        {"", "", "", {}},
        {"f", "", "145500000\n", {}},
        {"f\nm", "145500000\n", "FM\n15000\n", {}},
        {"F 145600000\r", "", "RPRT 0\n", {"F 145600"}},
        {"+", "", "RPRT -8\n", {}},
        {"q\nT 1", "RPRT 0\n", "", {}},  // nothing after q, the end of input included
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        FakeRig rig;
        RigSession session(rig);
        EXPECT_EQ(session.receive(row.in), row.replies);
        // The unfinished line is run here as if its newline had come, with a trailing carriage
        // return stripped as usual. After q the leftover "T 1" is thrown away instead, so nothing
        // is returned.
        EXPECT_EQ(session.endOfInput(), row.atEnd);
        EXPECT_TRUE(session.closing());
        // Whether the leftover was run or thrown away, none of it may stay buffered.
        EXPECT_FALSE(session.partialLine());
        EXPECT_EQ(rig.calls, row.calls);
    }
}

TEST(RigProtocol, AnOverlongLineClosesTheConnection) {
    FakeRig rig;
    RigSession session(rig);
    // Exactly the limit and without a newline: still accepted and held. The bytes after it take
    // the line over the limit.
    const std::string almost(RigSession::MaxLineLength, 'f');
    EXPECT_EQ(session.receive(almost), "");
    EXPECT_FALSE(session.closing());
    // One error for the whole line, then the close. The "T 1" is the tail of the overlong line and
    // must not be taken for a command of its own.
    EXPECT_EQ(session.receive("T 1\n"), "RPRT -8\n");
    EXPECT_TRUE(session.closing());
    EXPECT_TRUE(rig.calls.empty());
}

// A fuzz run over the parser: random pieces of commands, numbers, separators and raw bytes, cut
// at random places. Whatever comes in, every reply is whole lines, the rig is only asked for
// what the table allows, and a line never grows past its limit. Runs under the sanitizers too.
TEST(RigProtocol, FuzzedInputKeepsTheProtocolWhole) {
    const std::vector<std::string> pieces = {"f",
                                             "F",
                                             "m",
                                             "M",
                                             "v",
                                             "V",
                                             "e",
                                             "E",
                                             "t",
                                             "T",
                                             "s",
                                             "i",
                                             "x",
                                             "X",
                                             "q",
                                             "\\set_powerstat",
                                             "\\power2mW",
                                             "\\mW2power",
                                             "\\get_dcd",
                                             "\\chk_vfo",
                                             "\\dump_state",
                                             "\\dump_caps",
                                             "\\set_freq",
                                             "+",
                                             ";",
                                             "|",
                                             ",",
                                             " ",
                                             "  ",
                                             "\t",
                                             "\n",
                                             "\r\n",
                                             "\r",
                                             "145500000",
                                             "145500055.000000",
                                             "-1",
                                             "1e308",
                                             "nan",
                                             "VFOA",
                                             "MEM",
                                             "FM",
                                             "0",
                                             "1",
                                             "9",
                                             "99999999999999999999",
                                             std::string(1, '\0'),
                                             "\xff",
                                             "\x7f",
                                             "\\",
                                             std::string(700, 'x')};
    // A fixed seed, and plain remainders of the generator's output, whose sequence the standard
    // defines, so a failing run comes back the same each time.
    std::mt19937 random(20261215);
    for (int run = 0; run < 3000; ++run) {
        FakeRig rig;
        RigSession session(rig);
        std::string input;
        // From 0 to 39 pieces; with 0 the input is empty and the loop below does not run.
        const int count = static_cast<int>(random() % 40);
        for (int k = 0; k < count; ++k) input += pieces[random() % pieces.size()];
        std::size_t pos = 0;
        while (pos < input.size() && !session.closing()) {
            // From 1 to 64 bytes, but no more than is left: with 10 bytes remaining and a draw of
            // 42, the cut is 10. Cuts therefore fall inside commands and numbers, and pos always
            // moves on.
            const std::size_t cut = std::min(input.size() - pos, std::size_t(1 + random() % 64));
            const std::string reply = session.receive(std::string_view(input).substr(pos, cut));
            pos += cut;
            // An empty reply is normal while no line has been completed.
            ASSERT_TRUE(reply.empty() || reply.back() == '\n') << reply;
        }
        for (const std::string& call : rig.calls) {
            // Frequencies within 136000 to 174000 kHz all begin with 1, so the prefix is a first
            // sieve; the exact range and step are checked below.
            const bool allowed = call == "VFO" || call == "T 0" || call == "T 1" ||
                                 call.starts_with("CH ") || call.starts_with("F 1");
            ASSERT_TRUE(allowed) << call;
            if (call.starts_with("F ")) {
                const int khz = std::stoi(call.substr(2));
                // For example 145500055.000000 must arrive as 145500, a multiple of 25, while
                // 1e308 and nan must not get this far.
                ASSERT_TRUE(khz >= 136000 && khz <= 174000 && khz % 25 == 0) << call;
            }
        }
    }
}

}  // namespace
