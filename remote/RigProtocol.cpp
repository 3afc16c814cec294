// The rigctld line protocol: tokenizing, the command table, and the replies in plain and
// extended form.
#include "RigProtocol.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include "Error.h"
#include "Radio.h"
#include "RigCaps.h"
#include "Text.h"

namespace {

using KorvenUnit::SynthAccepts;
using RigCaps::HighestMw;
using RigCaps::StepKhz;

// Hamlib counts in Hz, the radio in kHz.
constexpr long long HzPerKhz = 1000;
const std::string Passband = std::to_string(RigCaps::PassbandHz);

std::string hz(std::int32_t khz) {
    return std::to_string(khz * HzPerKhz);
}

std::optional<long long> integer(std::string_view text) {
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size())
        return std::nullopt;
    return value;
}

// A number as the clients write it ("145500055.000000", "0.500"), between 0 and 1e12.
std::optional<double> number(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(value) || value < 0 ||
        value > 1e12)
        return std::nullopt;
    return value;
}

// A frequency in Hz moved to the nearest 25 kHz step: WSJT-X probes with a frequency a few Hz
// off the grid and gives up if that is refused.
std::optional<std::int32_t> stepKhz(std::string_view text) {
    const auto value = number(text);
    if (!value)
        return std::nullopt;
    const long long steps = std::llround(*value / static_cast<double>(StepKhz * HzPerKhz));
    return static_cast<std::int32_t>(steps * StepKhz);
}

// A channel whose transmit frequency is not its receive frequency is split; nothing else is.
bool split(const RigControl& rig) {
    return rig.txFrequencyKhz() != rig.rxFrequencyKhz();
}

// The radio's one mode, as M and X name it.
bool fm(std::string_view mode) {
    return Text::equalIgnoringCase(mode, RigCaps::Mode);
}

// A frequency and mode that power2mW and mW2power ask about: one the transmitter covers, as
// dump_state's transmit range says (Hamlib's library, converting by itself, refuses the rest).
bool transmits(std::string_view hz, std::string_view mode) {
    const auto value = number(hz);
    return value && SynthAccepts(*value, static_cast<double>(HzPerKhz)) && fm(mode);
}

}  // namespace

namespace {

// The values a command gives back, each with the label the extended form puts in front of it
// (an empty label: the value alone, as in the dump_state block).
using Values = std::vector<std::pair<std::string, std::string>>;

struct Command {
    char shortName;  // 0: long name only
    const char* longName;
    int arity;
    bool get;
    std::function<RigStatus(RigControl&, const std::vector<std::string_view>&, Values&)> run;
};

// The band in Hz, low and high, as dump_state's ranges begin.
std::string bandHz() {
    return hz(RigCaps::LowestKhz) + " " + hz(RigCaps::HighestKhz);
}

std::string caps() {
    std::string out = "Caps dump for model: 2\n";
    out += "Model name: " + std::string(RigCaps::ModelName) + "\n";
    out += "Mfg name: " + std::string(RigCaps::Maker) + "\n";
    out +=
        "Backend version: 1\n"
        "Rig type: Transceiver\n"
        "PTT type: Rig capable\n"
        "DCD type: Rig capable\n"
        "Port type: Network link\n";
    out += "Mode list: " + std::string(RigCaps::Mode) + "\n";
    out += "Tuning steps: " + hz(StepKhz) + "\n";
    out +=
        "Can set Frequency: Y\n"
        "Can get Frequency: Y\n"
        "Can set Mode: Y\n"
        "Can get Mode: Y\n"
        "Can set VFO: Y\n"
        "Can get VFO: Y\n"
        "Can set PTT: Y\n"
        "Can get PTT: Y\n"
        "Can get DCD: Y\n"
        "Can set Memory: Y\n"
        "Can get Memory: Y\n"
        "Can set Split VFO: Y\n"
        "Can get Split VFO: Y\n"
        "Can set Split Freq: Y\n"
        "Can get Split Freq: Y\n"
        "Can set Split Mode: Y\n"
        "Can get Split Mode: Y\n"
        "Can set Tuning Step: Y\n"
        "Can get Tuning Step: Y\n"
        "Can set power stat: Y\n"
        "Can get power stat: Y\n"
        "Can get power2mW: Y\n"
        "Can get mW2power: Y\n";
    return out;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.emplace_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return out;
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {'f', "get_freq", 0, true,
         [](RigControl& rig, const auto&, Values& out) {
             out.push_back({"Frequency", hz(rig.rxFrequencyKhz())});
             return RigStatus::Ok;
         }},
        {'F', "set_freq", 1, false,
         [](RigControl& rig, const auto& args, Values&) {
             // Whether the VFO may go there (the band limits, within what the synthesizer
             // tunes) is the radio's rule, checked where it lives.
             const auto khz = stepKhz(args[0]);
             if (!khz)
                 return RigStatus::InvalidParameter;
             return rig.setFrequencyKhz(*khz);
         }},
        {'m', "get_mode", 0, true,
         [](RigControl&, const auto&, Values& out) {
             out.push_back({"Mode", std::string(RigCaps::Mode)});
             out.push_back({"Passband", Passband});
             return RigStatus::Ok;
         }},
        {'M', "set_mode", 2, false,
         [](RigControl&, const auto& args, Values&) {
             return fm(args[0]) ? RigStatus::Ok : RigStatus::InvalidParameter;
         }},
        {'v', "get_vfo", 0, true,
         [](RigControl& rig, const auto&, Values& out) {
             out.push_back(
                 {"VFO", std::string(rig.vfoSelected() ? RigCaps::Vfo : RigCaps::Memory)});
             return RigStatus::Ok;
         }},
        {'V', "set_vfo", 1, false,
         [](RigControl& rig, const auto& args, Values&) {
             if (Text::equalIgnoringCase(args[0], RigCaps::Vfo))
                 return rig.selectVfo();
             if (Text::equalIgnoringCase(args[0], RigCaps::Memory))
                 return rig.selectChannel(rig.channel());
             return RigStatus::InvalidParameter;
         }},
        {'e', "get_mem", 0, true,
         [](RigControl& rig, const auto&, Values& out) {
             out.push_back({"Memory", std::to_string(rig.channel())});
             return RigStatus::Ok;
         }},
        {'E', "set_mem", 1, false,
         [](RigControl& rig, const auto& args, Values&) {
             const auto n = integer(args[0]);
             if (!n || *n < 1 || *n > RigCaps::Channels)
                 return RigStatus::InvalidParameter;
             return rig.selectChannel(static_cast<int>(*n));
         }},
        {'t', "get_ptt", 0, true,
         [](RigControl& rig, const auto&, Values& out) {
             out.push_back({"PTT", rig.transmitting() ? "1" : "0"});
             return RigStatus::Ok;
         }},
        {'T', "set_ptt", 1, false,
         [](RigControl& rig, const auto& args, Values&) {
             // 1 keys by the rig's own command, 2 and 3 by its microphone or data line: this
             // radio has one key line for all of them.
             const auto n = integer(args[0]);
             if (!n || *n < 0 || *n > 3)
                 return RigStatus::InvalidParameter;
             return rig.setTransmit(*n != 0);
         }},
        {'s', "get_split_vfo", 0, true,
         [](RigControl& rig, const auto&, Values& out) {
             const bool isSplit = split(rig);
             out.push_back({"Split", isSplit ? "1" : "0"});
             out.push_back({"TX VFO", std::string(isSplit ? RigCaps::TxVfo : RigCaps::Vfo)});
             return RigStatus::Ok;
         }},
        // The split is the channel's: a transmit frequency of its own makes it split, and nothing
        // a client says changes that. Told the state the radio is in (as s reports it), the
        // server agrees; Hamlib 4.6's set_split_mode says "S 1 VFOB" before its X, which so
        // succeeds on a channel that transmits elsewhere. Any other split is a value this radio
        // cannot take.
        {'S', "set_split_vfo", 2, false,
         [](RigControl& rig, const auto& args, Values&) {
             const auto n = integer(args[0]);
             const bool isSplit = split(rig);
             if (!n || *n != (isSplit ? 1 : 0))
                 return RigStatus::InvalidParameter;
             // Hamlib 4.6 names the transmit side otherVFO when the panel is on a channel.
             const bool txVfo = isSplit ? Text::equalIgnoringCase(args[1], RigCaps::TxVfo) ||
                                              Text::equalIgnoringCase(args[1], "otherVFO")
                                        : Text::equalIgnoringCase(args[1], RigCaps::Vfo) ||
                                              Text::equalIgnoringCase(args[1], "currVFO");
             return txVfo ? RigStatus::Ok : RigStatus::InvalidParameter;
         }},
        {'i', "get_split_freq", 0, true,
         [](RigControl& rig, const auto&, Values& out) {
             out.push_back({"TX Frequency", hz(rig.txFrequencyKhz())});
             return RigStatus::Ok;
         }},
        // The radio tunes one frequency at a time, and the transmit one is the setting's own:
        // the VFO's, or the channel's. Told the one it transmits on (to the nearest 25 kHz step,
        // as F takes a frequency), the server agrees, and nothing is sent; any other is a value
        // this radio cannot take. A client that follows an uplink (Gpredict's Duplex TRX) hears
        // that it cannot, not that the command is unknown.
        {'I', "set_split_freq", 1, false,
         [](RigControl& rig, const auto& args, Values&) {
             const auto value = number(args[0]);
             const std::int32_t tx = rig.txFrequencyKhz();
             if (!value || !SynthAccepts(tx))
                 return RigStatus::InvalidParameter;
             const bool same = std::llround(*value / static_cast<double>(HzPerKhz)) == tx ||
                               stepKhz(args[0]) == tx;
             return same ? RigStatus::Ok : RigStatus::InvalidParameter;
         }},
        // A channel's transmit frequency is on FM too: the radio has no other mode, split or not.
        {'x', "get_split_mode", 0, true,
         [](RigControl&, const auto&, Values& out) {
             out.push_back({"TX Mode", std::string(RigCaps::Mode)});
             out.push_back({"TX Passband", Passband});
             return RigStatus::Ok;
         }},
        // As M: FM with any passband (-1, "no change", from Hamlib's library included) is what
        // the transmitter does already.
        {'X', "set_split_mode", 2, false,
         [](RigControl&, const auto& args, Values&) {
             return fm(args[0]) ? RigStatus::Ok : RigStatus::InvalidParameter;
         }},
        // The one tuning step, as dump_state declares it: the slider's 25 kHz.
        {'n', "get_ts", 0, true,
         [](RigControl&, const auto&, Values& out) {
             out.push_back({"Tuning Step", hz(StepKhz)});
             return RigStatus::Ok;
         }},
        {'N', "set_ts", 1, false,
         [](RigControl&, const auto& args, Values&) {
             return number(args[0]) == static_cast<double>(StepKhz * HzPerKhz)
                        ? RigStatus::Ok
                        : RigStatus::InvalidParameter;
         }},
        {0, "get_dcd", 0, true,
         [](RigControl& rig, const auto&, Values& out) {
             out.push_back({"DCD", rig.busy() ? "1" : "0"});
             return RigStatus::Ok;
         }},
        // A plain digit: "CHKVFO 0" would send Hamlib 4.5 into VFO-argument mode.
        {0, "chk_vfo", 0, true,
         [](RigControl&, const auto&, Values& out) {
             out.push_back({"ChkVFO", "0"});
             return RigStatus::Ok;
         }},
        // VFO arguments are never used (chk_vfo says so); the option is taken and ignored.
        {0, "set_vfo_opt", 1, false,
         [](RigControl&, const auto& args, Values&) {
             return args[0] == "0" || args[0] == "1" ? RigStatus::Ok : RigStatus::InvalidParameter;
         }},
        {0, "dump_state", 0, true,
         [](RigControl&, const auto&, Values& out) {
             for (std::string& l : lines(rigDumpState())) out.push_back({"", std::move(l)});
             return RigStatus::Ok;
         }},
        {0, "dump_caps", 0, true,
         [](RigControl&, const auto&, Values& out) {
             for (std::string& l : lines(caps())) out.push_back({"", std::move(l)});
             return RigStatus::Ok;
         }},
        {0, "get_powerstat", 0, true,
         [](RigControl&, const auto&, Values& out) {
             out.push_back({"Power Status", "1"});
             return RigStatus::Ok;
         }},
        // The radio is on while anyone can talk to it, and nothing on the wire switches it off
        // or to standby: those are values it cannot take, refused as M refuses a mode it lacks
        // (RPRT -9 would say "not now" and invite a retry).
        {0, "set_powerstat", 1, false,
         [](RigControl&, const auto& args, Values&) {
             return integer(args[0]) == 1 ? RigStatus::Ok : RigStatus::InvalidParameter;
         }},
        // Hamlib's level scale, 0 to 1, against the 5 W of dump_state. Answered here rather than
        // left to the library (has_power2mW=0): 4.5's own mW2power reports every power up to
        // the top of the range as truncated (RIG_ETRUNC).
        {0, "power2mW", 3, true,
         [](RigControl&, const auto& args, Values& out) {
             const auto power = number(args[0]);
             if (!power || *power > 1 || !transmits(args[1], args[2]))
                 return RigStatus::InvalidParameter;
             out.push_back({"Power mW", std::to_string(std::llround(*power * HighestMw))});
             return RigStatus::Ok;
         }},
        {0, "mW2power", 3, true,
         [](RigControl&, const auto& args, Values& out) {
             const auto mw = integer(args[0]);
             if (!mw || *mw < 1 || *mw > HighestMw || !transmits(args[1], args[2]))
                 return RigStatus::InvalidParameter;
             out.push_back(
                 {"Power [0.0..1.0]", std::to_string(static_cast<double>(*mw) / HighestMw)});
             return RigStatus::Ok;
         }},
        {0, "get_lock_mode", 0, true,
         [](RigControl&, const auto&, Values& out) {
             out.push_back({"Locked", "0"});
             return RigStatus::Ok;
         }},
        // Hamlib's library asks with the short form, rigctl with the long one.
        {'_', "get_info", 0, true,
         [](RigControl&, const auto&, Values& out) {
             out.push_back({"Info", std::string(RigCaps::ModelName) + ": LM7001 VHF transceiver, " +
                                        std::to_string(RigCaps::LowestKhz / 1000) + "-" +
                                        std::to_string(RigCaps::HighestKhz / 1000) + " MHz " +
                                        std::string(RigCaps::Mode) + ", " +
                                        std::to_string(StepKhz) + " kHz"});
             return RigStatus::Ok;
         }},
    };
    return table;
}

const Command* find(std::string_view token) {
    for (const Command& c : commands()) {
        if (token.starts_with('\\')
                ? token.substr(1) == c.longName
                : token.size() == 1 && token[0] == c.shortName && c.shortName != 0)
            return &c;
    }
    return nullptr;
}

bool isQuit(std::string_view token) {
    return token == "q" || token == "Q" || token == "\\quit";
}

// A line may hold only printable ASCII and blanks: anything else is not a command of ours, and
// is refused as a whole rather than guessed at.
bool printable(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b >= 0x7F)
            return false;
    }
    return true;
}

std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && Text::isBlank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !Text::isBlank(text[i])) ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::string rprt(RigStatus status) {
    return "RPRT " + std::to_string(static_cast<int>(status)) + "\n";
}

}  // namespace

std::string rigDumpState() {
    // The band, the step and the filter are the radio's own numbers; the rest is fixed.
    const std::string band = bandHz();
    std::string out =
        "1\n"                               // protocol version
        "2\n"                               // rig model: NET rigctl
        "0\n";                              // ITU region
    const std::string mode(RigCaps::ModeBit);
    out += band + " " + mode + " -1 -1 0x1 0x0\n";  // receive: FM on VFO A
    out += "0 0 0 0 0 0 0\n";
    out += band + " " + mode + " " + std::to_string(RigCaps::LowestMw) + " " +
           std::to_string(HighestMw) + " 0x1 0x0\n";  // transmit, 1 to 5 W
    out += "0 0 0 0 0 0 0\n";
    out += mode + " " + hz(StepKhz) + "\n";  // tuning step
    out += "0 0\n";
    out += mode + " " + Passband + "\n";  // filter
    out +=
        "0 0\n"
        "0\n"                             // max RIT
        "0\n"                             // max XIT
        "0\n"                             // max IF shift
        "0\n"                             // announces
        "\n"                              // preamplifiers
        "\n"                              // attenuators
        "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n"  // functions, levels, parameters
        "vfo_ops=0x0\n"
        "ptt_type=0x1\n"
        // RIG_TARGETABLE_MODE: the mode is the same on either side of a split (FM), so Hamlib
        // 4.6 may ask x and X for the transmit side directly; without it, it would try to swap
        // VFOs to read the split mode, which this radio cannot, and give up.
        "targetable_vfo=0x2\n"
        // Hamlib's library then refuses set_vfo without asking, so that its clients do not
        // switch the panel to the VFO at will; they select channels with set_mem (E n).
        "has_set_vfo=0\n"
        "has_get_vfo=1\n"
        "has_set_freq=1\n"
        "has_get_freq=1\n"
        "timeout=1000\n"
        "done\n";
    return out;
}

std::string RigSession::receive(std::string_view bytes) {
    std::string out;
    while (!bytes.empty() && !closing_) {
        const auto newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (pending_.size() + piece.size() > MaxLineLength) {
            // Nobody's command is this long: a client gone wrong, or not a client at all.
            pending_.clear();
            out += rprt(RigStatus::Protocol);
            closing_ = true;
            break;
        }
        pending_ += piece;
        if (newline == std::string_view::npos)
            break;
        bytes.remove_prefix(newline + 1);
        std::string text = std::move(pending_);
        pending_.clear();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        spoken_ = true;
        out += line(text);
    }
    return out;
}

std::string RigSession::endOfInput() {
    std::string out;
    if (!closing_ && !pending_.empty()) {
        // `printf 'f' | nc -N` ends its only line with the input: Hamlib's own server answers it
        // too. Its length was held to the limit as it came in.
        std::string text = std::move(pending_);
        pending_.clear();
        if (text.back() == '\r')
            text.pop_back();
        spoken_ = true;
        out = line(text);
    }
    pending_.clear();
    closing_ = true;
    return out;
}

std::string RigSession::line(std::string_view text) {
    if (!printable(text))
        return rprt(RigStatus::Protocol);
    std::string out;
    const std::vector<std::string_view> words = tokens(text);
    for (std::size_t i = 0; i < words.size() && !closing_;) {
        std::string_view word = words[i++];
        // The extended form: '+' puts each reply line on a line of its own, ';' '|' ','
        // separate them with that character.
        std::optional<char> separator;
        if (word.front() == '+' || word.front() == ';' || word.front() == '|' ||
            word.front() == ',') {
            separator = word.front() == '+' ? '\n' : word.front();
            word.remove_prefix(1);
            if (word.empty()) {
                // A prefix with no command after it: Hamlib's own server waits for more, and
                // the client for a reply, until its time-out.
                if (i == words.size()) {
                    out += rprt(RigStatus::Protocol);
                    break;
                }
                word = words[i++];
            }
        }
        if (isQuit(word)) {
            // Hamlib's client waits for this before it closes its end.
            out += rprt(RigStatus::Ok);
            closing_ = true;
            break;
        }
        const Command* command = find(word);
        if (command == nullptr) {
            // Its arguments cannot be told from the next command: the rest of the line goes.
            out += rprt(RigStatus::NotImplemented);
            break;
        }
        std::vector<std::string_view> args;
        for (int a = 0; a < command->arity && i < words.size(); ++a) args.push_back(words[i++]);

        RigStatus status = RigStatus::InvalidParameter;
        Values values;
        if (static_cast<int>(args.size()) == command->arity) {
            const bool keyedBefore = rig_.transmitting();
            try {
                status = command->run(rig_, args, values);
            } catch (const PlatformError&) {
                // The port failed under the command: the client hears it, the panel goes on.
                status = RigStatus::IoError;
            }
            if (keying_ && command->shortName == 'T' && rig_.transmitting() != keyedBefore)
                keying_(!keyedBefore);
        }

        if (separator) {
            out += command->longName;
            out += ':';
            for (std::string_view a : args) {
                out += ' ';
                out += a;
            }
            out += *separator;
            if (status == RigStatus::Ok) {
                for (const auto& [label, value] : values) {
                    if (!label.empty()) {
                        out += label;
                        out += ": ";
                    }
                    out += value;
                    out += *separator;
                }
            }
            out += rprt(status);
        } else if (command->get && status == RigStatus::Ok) {
            // A get answers its values alone; a set answers RPRT.
            for (const auto& value : values) {
                out += value.second;
                out += '\n';
            }
        } else {
            out += rprt(status);
        }
    }
    return out;
}
