// Peers other than rigctl against `dravok --headless --rigctld`: Hamlib's own client library
// through its Python binding (the library WSJT-X, fldigi and JS8Call link), and Debian's nc the
// way shell scripts use it. What the radio did is read back from the program's port trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <filesystem>
#include <optional>

#include "HeadlessStation.h"

namespace {

const QString Python = "/usr/bin/python3";
const char* const NoHamlib =
    "/usr/bin/python3 cannot import Hamlib (Debian package python3-libhamlib2 on Debian 12, "
    "python3-hamlib on Debian 13)";

// Opens the server as rig model 2 the way a program linking the library does; `say` prints what
// a call gave: the status, then the value. The script's own lines follow.
const char* const LibraryOpen = R"(
import ctypes
import sys
import Hamlib

Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
rig.set_conf("rig_pathname", "127.0.0.1:" + sys.argv[1])
rig.open()
print("open", rig.error_status)
# Every answer from the server: the library's cache would answer a get after a set itself.
Hamlib.rig_set_cache_timeout_ms(rig.rig, Hamlib.HAMLIB_CACHE_ALL, 0)

def say(call, *value):
    print(call, rig.error_status, *value, flush=True)
)";

// Selects channel 3 and tunes the VFO.
const char* const SelectAndTune = R"(
rig.set_mem(Hamlib.RIG_VFO_CURR, 3)
say("set_mem")
say("get_mem", rig.get_mem(Hamlib.RIG_VFO_CURR))
say("get_vfo", Hamlib.rig_strvfo(rig.get_vfo()))
say("get_freq", int(rig.get_freq()))
rig.set_freq(Hamlib.RIG_VFO_CURR, 145600000)
say("set_freq")
say("get_freq", int(rig.get_freq()))
rig.set_vfo(Hamlib.RIG_VFO_MEM)
say("set_vfo")
say("get_vfo", Hamlib.rig_strvfo(rig.get_vfo()))
say("get_info", (rig.get_info() or "").strip())
rig.close()
)";

// The split mode on a channel that transmits elsewhere, the power switch and the power scale.
// The binding leaves out power2mW and mW2power: they are called in the C library, as a program
// that links it calls them.
const char* const SplitModeAndPower = R"(
rig.set_mem(Hamlib.RIG_VFO_CURR, 3)
say("set_mem")
rig.set_split_mode(Hamlib.RIG_MODE_FM, -1)  # RIG_PASSBAND_NOCHANGE
say("set_split_mode FM")
rig.set_split_mode(Hamlib.RIG_MODE_USB, 2400)
say("set_split_mode USB")
mode, width = rig.get_split_mode()
say("get_split_mode", *([Hamlib.rig_strrmode(mode), width] if rig.error_status == 0 else []))
rig.set_powerstat(Hamlib.RIG_POWER_ON)
say("set_powerstat ON")
rig.set_powerstat(Hamlib.RIG_POWER_OFF)
say("set_powerstat OFF")
lib = ctypes.CDLL("libhamlib.so.4")
lib.rig_power2mW.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint), ctypes.c_float,
                             ctypes.c_double, ctypes.c_uint64]
lib.rig_mW2power.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_uint,
                             ctypes.c_double, ctypes.c_uint64]
handle = int(rig.rig.this)
mw = ctypes.c_uint(0)
status = lib.rig_power2mW(handle, ctypes.byref(mw), 1.0, 145e6, Hamlib.RIG_MODE_FM)
print("power2mW", status, mw.value)
power = ctypes.c_float(0)
status = lib.rig_mW2power(handle, ctypes.byref(power), 2500, 145e6, Hamlib.RIG_MODE_FM)
print("mW2power", status, round(power.value, 6))
rig.close()
)";

// The tuning step that dump_state declares, read and set; the transmit frequency of the VFO
// (145500 kHz) agreed to, another refused. set_split_freq 145500000 equals the frequency the
// library knows already, so it may answer it itself; 145600000 reaches the server.
const char* const StepAndSplitFrequency = R"(
say("get_ts", rig.get_ts(Hamlib.RIG_VFO_CURR))
rig.set_ts(Hamlib.RIG_VFO_CURR, 25000)
say("set_ts 25000")
rig.set_ts(Hamlib.RIG_VFO_CURR, 12500)
say("set_ts 12500")
rig.set_split_freq(Hamlib.RIG_VFO_CURR, 145600000)
say("set_split_freq 145600000")
rig.set_split_freq(Hamlib.RIG_VFO_CURR, 145500000)
say("set_split_freq 145500000")
rig.close()
)";

class Peers : public HeadlessStation {
  protected:
    void start() {
        HeadlessStation::start();
        ASSERT_EQ(wire(), std::vector<int>{5392});  // 145500 kHz
    }

    // The version of Hamlib's library the binding loads, "4.5" or "4.6".
    static std::string hamlibVersion() {
        QProcess check;
        check.start(Python, {"-c", "import Hamlib; print(Hamlib.cvar.hamlib_version.split()[1])"});
        check.waitForFinished(20000);
        const std::string version =
            QString::fromUtf8(check.readAllStandardOutput()).trimmed().toStdString();
        return version.substr(0, version.rfind('.'));
    }

    static bool hamlibMissing() {
        QProcess check;
        check.start(Python, {"-c", "import Hamlib"});
        return !check.waitForFinished(20000) || check.exitStatus() != QProcess::NormalExit ||
               check.exitCode() != 0;
    }

    // What `command` printed with `input` on its standard input, once it has ended of itself.
    static std::optional<QString> output(const QString& command, const QStringList& args,
                                         const QByteArray& input = {}) {
        QProcess client;
        client.start(command, args);
        if (!client.waitForStarted(10000))
            return std::nullopt;
        client.write(input);
        client.closeWriteChannel();
        if (!client.waitForFinished(20000)) {
            client.kill();
            client.waitForFinished();
            return std::nullopt;
        }
        const QString err = QString::fromUtf8(client.readAllStandardError());
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        return QString::fromUtf8(client.readAllStandardOutput());
    }
};

// \dump_state says has_set_vfo=0, so that the library's clients never switch the panel to the
// VFO on their own: they select channels with set_mem, and set_vfo is refused by the library
// before anything is sent. Channel 3 stands on 145000 kHz (divider 5372, twice: the slider
// narrows to the channels first, as a click does) in a fresh configuration; set_freq selects the
// VFO as its button does (145500 kHz, 5392), then tunes it to 145600 kHz (5396). Hamlib 4.5 asks
// the panel for the VFO and the frequency after set_mem. 4.6 answers them from its cache, its
// time-out of 0 notwithstanding, whenever its Morse thread holds its lock at that moment: then
// they are what it knew before set_mem.
TEST_F(Peers, HamlibsLibrarySelectsChannelsWithSetMemAndRefusesSetVfoItself) {
    if (hamlibMissing())
        GTEST_SKIP() << NoHamlib;
    start();
    const auto out =
        output(Python, {"-c", QString(LibraryOpen) + SelectAndTune, QString::number(rigPort)});
    ASSERT_TRUE(out.has_value()) << "the script did not finish";
    const auto expected = [](const char* afterSetMem) {
        return std::string("open 0\n"
                           "set_mem 0\n"
                           "get_mem 0 3\n") +
               afterSetMem +
               "set_freq 0\n"
               "get_freq 0 145600000\n"
               "set_vfo -11\n"  // RIG_ENAVAIL, from the library itself
               "get_vfo 0 VFOA\n"
               "get_info 0 dravok: LM7001 VHF transceiver, 136-174 MHz FM, 25 kHz\n";
    };
    const std::string asked = expected("get_vfo 0 MEM\nget_freq 0 145000000\n");
    const std::string cached = expected("get_vfo 0 VFOA\nget_freq 0 145500000\n");
    if (hamlibVersion() == "4.5")
        EXPECT_EQ(out->toStdString(), asked);
    else
        EXPECT_THAT(out->toStdString(), ::testing::AnyOf(asked, cached));
    // Had set_vfo reached the server, V MEM would have gone back to channel 3 after the VFO.
    EXPECT_EQ(wire(), (std::vector<int>{5392, 5372, 5372, 5392, 5396}));
}

// The library's last corners, call by call: on a repeater channel (receive 145600, transmit
// 145000 kHz) the transmit mode is FM (the passband left as it is), which Hamlib 4.6 sets only
// after turning the split on (S 1 VFOB, which that channel is); the radio is on and stays on, and
// the power scale is the 5 W of dump_state, answered by the server (the library's own mW2power
// would call 2500 mW truncated). None but the channel reaches the port.
TEST_F(Peers, HamlibsLibraryGetsTheSplitModeAndThePowerOfThisRadio) {
    if (hamlibMissing())
        GTEST_SKIP() << NoHamlib;
    config.write("[FREQ]\nR3=145600\nR11=145000\n");
    start();
    const auto out =
        output(Python, {"-c", QString(LibraryOpen) + SplitModeAndPower, QString::number(rigPort)});
    ASSERT_TRUE(out.has_value()) << "the script did not finish";
    EXPECT_EQ(out->toStdString(),
              "open 0\n"
              "set_mem 0\n"
              "set_split_mode FM 0\n"
              "set_split_mode USB -1\n"
              "get_split_mode 0 FM 15000\n"
              "set_powerstat ON 0\n"
              "set_powerstat OFF -1\n"
              "power2mW 0 5000\n"
              "mW2power 0 0.5\n");
    // The channel only: channel 8's 145000 kHz as the slider narrows, then channel 3's 145600.
    EXPECT_EQ(wire(), (std::vector<int>{5392, 5372, 5396}));
}

// The tuning step through the library, as a program that links it asks: get_ts answers the 25 kHz
// of dump_state, set_ts takes it and refuses any other step (both were RIG_ENIMPL, -4); the
// transmit frequency is the VFO's own. Hamlib 4.6's set_split_freq turns the split on first
// (S 1 VFOB), which the VFO, transmitting where it receives, refuses: there the call fails, as
// one naming another frequency does. Nothing reaches the port.
TEST_F(Peers, HamlibsLibraryReadsAndSetsTheTuningStep) {
    if (hamlibMissing())
        GTEST_SKIP() << NoHamlib;
    start();
    const auto out = output(
        Python, {"-c", QString(LibraryOpen) + StepAndSplitFrequency, QString::number(rigPort)});
    ASSERT_TRUE(out.has_value()) << "the script did not finish";
    EXPECT_EQ(out->toStdString(),
              "open 0\n"
              "get_ts 0 25000\n"
              "set_ts 25000 0\n"
              "set_ts 12500 -1\n"  // RIG_EINVAL
              "set_split_freq 145600000 -1\n"
              "set_split_freq 145500000 " +
                  std::string(hamlibVersion() == "4.5" ? "0" : "-1") + "\n");
    EXPECT_EQ(wire(), std::vector<int>{5392});
}

// `printf ... | nc -N` ends its input and then reads: every line is answered, the last one too
// when its newline is missing, and the server closes, which is what ends nc. Many times over, so
// that a reply lost now and then shows.
TEST_F(Peers, ShellScriptsThroughNcGetEveryReply) {
    const QString nc = QStandardPaths::findExecutable("nc.openbsd");
    if (nc.isEmpty())
        GTEST_SKIP() << "nc.openbsd (Debian package netcat-openbsd) is not installed";
    start();
    const struct {
        const char* lines;
        const char* reply;
    } rows[] = {
        {"F 145600000\n", "RPRT 0\n"},
        {"f\nm\nv\n", "145600000\nFM\n15000\nVFOA\n"},
        {"f", "145600000\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        for (int run = 0; run < 20; ++run) {
            const auto out = output(nc, {"-N", "127.0.0.1", QString::number(rigPort)}, row.lines);
            ASSERT_TRUE(out.has_value()) << "nc did not end: run " << run;
            ASSERT_EQ(out->toStdString(), row.reply) << "run " << run;
        }
    }
    EXPECT_EQ(wire(), (std::vector<int>{5392, 5396}));
}

}  // namespace
