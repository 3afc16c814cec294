// Model of the LM7001's serial input as this radio wires it, and the virtual radio built on it.
//
// The chip sees three lines of the data register, CE, CL and DATA (through an inverter, so a
// low DATA is a 1; the pinout is in Port.h). While CE is high, every rising edge of CL shifts in
// the level of DATA; the word clocked in is latched when CE falls. The first bit in is the lowest
// bit of the word: bits 0..13 the divider N, bits 14..23 the control bits, which this radio
// always sets to 0x17F. The toggle line goes nowhere on the chip; the key line keys the
// transmitter and must stay low while a frame is being clocked.
//
// Every way the program could get a frame wrong that the real chip would silently accept (or
// latch as a wrong frequency) is reported as a fault, so the tests and the virtual radio catch
// it instead of a transmitter on the wrong channel.

#include "Lm7001.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Radio.h"

namespace {

constexpr int WordBits = 24;  // bits of a frame; pulses beyond are counted, not kept

// Carried by a frame from CE rising until CE falls: a frame still being clocked (or one the
// program left with CE high) has not been latched and must not read as good.
constexpr const char* NotLatched = "frame not latched (CE still high)";

// The same fault on every byte of a frame is one fault.
void addFault(std::vector<std::string>& faults, std::string fault) {
    if (std::find(faults.begin(), faults.end(), fault) == faults.end()) {
        faults.push_back(std::move(fault));
    }
}

std::string hex3(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(value));
    return text;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) {
            text += "; ";
        }
        text += part;
    }
    return text;
}

}  // namespace

// Edges are judged against the previous byte. On one byte, a rising CE is taken first, so a
// clock edge on that same byte already belongs to the new frame; a falling CE finishes the
// frame, and a clock edge on that byte counts only as the fault of clocking while CE falls.
// When the key line changes on the byte that latches a frame, FrameLatched is returned and the
// key state is still updated, so the caller reads the frame together with the new key state.
Lm7001::Event Lm7001::write(std::uint8_t dataRegister) {
    const std::uint8_t previous = last_;
    last_ = dataRegister;
    if (!history_)
        strayFaults_.clear();

    const bool ceWas = previous & CE, ceNow = dataRegister & CE;
    const bool clWas = previous & CL, clNow = dataRegister & CL;
    const bool dataMoved = (previous ^ dataRegister) & DATA;
    const bool keyNow = dataRegister & KEY;

    Event event = Event::None;

    if (!ceWas && ceNow) {
        if (!history_)
            frames_.clear();
        Lm7001Frame frame;
        frame.faults.push_back(NotLatched);
        frames_.push_back(std::move(frame));
    }

    if (ceNow) {
        Lm7001Frame& frame = frames_.back();
        if (!clWas && clNow) {
            if (frame.bitCount < WordBits && !(dataRegister & DATA)) {
                frame.word |= 1u << frame.bitCount;
            }
            ++frame.bitCount;
        } else if (clWas && clNow && dataMoved) {
            // DATA must hold while the clock is high: moving it there means the groups are out
            // of step with the clock, and the chip's hold time is no longer met.
            addFault(frame.faults, frame.bitCount == 0
                                       ? std::string("data changed while clock high")
                                       : "data changed while clock high at bit " +
                                             std::to_string(frame.bitCount - 1));
        }
        if (keyNow) {
            addFault(frame.faults, "key line high during frame");
        }
    } else if (ceWas) {
        Lm7001Frame& frame = frames_.back();
        frame.faults.erase(std::find(frame.faults.begin(), frame.faults.end(), NotLatched));
        if (clNow) {
            addFault(frame.faults, "CE fell while clock high");
            if (keyNow) {
                addFault(frame.faults, "key line high during frame");
            }
        }
        if (frame.bitCount != WordBits) {
            addFault(frame.faults,
                     "word of " + std::to_string(frame.bitCount) + " bits, expected 24");
        } else if (frame.control() != Lm7001Frame::ControlBits) {
            addFault(frame.faults, "control bits " + hex3(frame.control()) + ", expected " +
                                       hex3(Lm7001Frame::ControlBits));
        }
        if (frame.ok()) {
            loadedDivider_ = frame.divider();
        }
        event = Event::FrameLatched;
    } else {
        if (!clWas && clNow) {
            strayFaults_.push_back("clock pulse while CE low");
        }
        if (clNow && keyNow) {
            strayFaults_.push_back("key line high while clock high");
        }
    }

    if (keyNow != keyed_) {
        keyed_ = keyNow;
        if (event == Event::None) {
            event = Event::KeyChanged;
        }
    }
    return event;
}

std::vector<Lm7001Frame> decodeLm7001(const std::vector<std::uint8_t>& bytes) {
    Lm7001 chip;
    for (const std::uint8_t byte : bytes) {
        chip.write(byte);
    }
    return chip.frames();
}

// Says what the radio does after each byte that changes anything: the frequency follows from
// the loaded divider and the key line (receive: the synthesizer runs 10700 kHz below the
// wanted frequency; transmit: on it). Each line is flushed, since the reader is usually another
// program on the other end of a pipe.
namespace {

std::string transmitting(int divider) {
    return "transmit " + std::to_string(divider * KorvenUnit::StepKhz) + " kHz";
}

std::string receiving(int divider) {
    return "receive " + std::to_string(divider * KorvenUnit::StepKhz + KorvenUnit::IfOffsetKhz) +
           " kHz";
}

}  // namespace

void VirtualRadio::sayRelease(bool frameFollows) {
    if (!releasePending_)
        return;
    releasePending_ = false;
    if (frameFollows)
        out_ << "PTT off" << std::endl;
    else if (chip_.loadedDivider() < 0)
        out_ << "PTT off (no divider loaded)" << std::endl;
    else
        out_ << "PTT off " << receiving(chip_.loadedDivider()) << std::endl;
}

void VirtualRadio::sayPendingAsReceive() {
    sayRelease(false);
    if (pending_ < 0)
        return;
    out_ << "N=" << pending_ << ' ' << receiving(pending_) << std::endl;
    pending_ = -1;
}

void VirtualRadio::settle() {
    sayPendingAsReceive();
}

void VirtualRadio::write(std::uint8_t dataRegister) {
    const Lm7001::Event event = chip_.write(dataRegister);

    const auto onAir = [this](int divider) {
        return chip_.keyed() ? transmitting(divider) : receiving(divider);
    };

    // The key going up right after an unkeyed frame: that divider was loaded to transmit on.
    if (event == Lm7001::Event::KeyChanged && chip_.keyed() && pending_ >= 0) {
        out_ << "N=" << pending_ << ' ' << transmitting(pending_) << " once keyed" << std::endl;
        pending_ = -1;
    } else if (event == Lm7001::Event::FrameLatched) {
        sayRelease(true);
        sayPendingAsReceive();
    } else if (event != Lm7001::Event::None) {
        sayPendingAsReceive();
    }

    if (event == Lm7001::Event::FrameLatched) {
        const Lm7001Frame& frame = chip_.frames().back();
        if (frame.ok() && !chip_.keyed()) {
            pending_ = frame.divider();
        } else if (frame.ok()) {
            out_ << "N=" << frame.divider() << ' ' << onAir(frame.divider()) << std::endl;
        } else {
            out_ << "frame error: " << joined(frame.faults) << std::endl;
        }
    } else if (event == Lm7001::Event::KeyChanged) {
        // Released: said once it is known whether a new frame follows (the end of a
        // transmission loads the receive divider right away), which then says what the radio
        // receives, rather than the transmit divider it is about to replace.
        if (!chip_.keyed()) {
            releasePending_ = true;
            return;
        }
        out_ << "PTT on ";
        if (chip_.loadedDivider() < 0) {
            out_ << "(no divider loaded)" << std::endl;
        } else {
            out_ << onAir(chip_.loadedDivider()) << std::endl;
        }
    }

    // The chip keeps no history here: what it holds is this byte's.
    if (!chip_.strayFaults().empty())
        sayPendingAsReceive();
    for (const std::string& fault : chip_.strayFaults()) out_ << "line error: " << fault << std::endl;
}
