// The real program on the ppdev backend, end to end: `dravok --port ppdev:<mount>/parport0`
// against the FUSE port emulator, checked by what reached the emulator's data register, the
// status bytes it answered, and the program's own --trace of the same accesses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CoreFrame.h"
#include "FakeParport.h"
#include "Lm7001.h"
#include "RigClient.h"
#include "TempConfig.h"
#include "Trace.h"

namespace {

namespace fs = std::filesystem;
using fakeparport::PortLog;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint8_t KeyLine = 16;  // data bit 4: the transmitter key

class ProgramOnPpdev : public ::testing::Test {
  protected:
    void start(const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(root().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.setStandardOutputFile(QString::fromStdString((root() / "dravok.out").string()));
        program.setStandardErrorFile(QString::fromStdString((root() / "dravok.err").string()));
        program.start(DRAVOK_BINARY,
                      QStringList{"--port",
                                  QString::fromStdString("ppdev:" + port.device().string()),
                                  "--trace", QString::fromStdString(tracePath().string())} +
                          extra);
        ASSERT_TRUE(program.waitForStarted(10000));
    }
    // SIGTERM, the way a desktop session ends the program; it leaves through its normal exit.
    void terminate() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(10000)) << "the program did not end on SIGTERM";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << stderrText();
        EXPECT_EQ(program.exitCode(), 128 + SIGTERM) << stderrText();
    }
    bool running() { return !program.waitForFinished(0) && program.state() == QProcess::Running; }
    bool waitForLog(const std::function<bool(const PortLog&)>& done) {
        return port.waitForLog(done);
    }
    PortLog logAfterClose() {
        EXPECT_TRUE(waitForLog([](const PortLog& l) { return l.has("CLOSE"); }))
            << "the program never closed the device";
        return port.log();
    }
    Trace trace() const {
        Trace t = readTrace(tracePath().string());
        EXPECT_TRUE(t.malformed.empty()) << "not a trace line: " << t.malformed.front();
        return t;
    }
    std::string stderrText() const { return fakeparport::readFile(root() / "dravok.err"); }

    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
        port.unmount();
    }

    fs::path root() const { return config.dir().parent_path(); }
    fs::path tracePath() const { return root() / "trace"; }

    TempConfig config;
    fakeparport::Port port{root()};
    QProcess program;
};

// ---- the first frame -------------------------------------------------------------------------

struct StartRow {
    const char* name;
    const char* settings;  // Ostrel.ini before the start, "" for none
    int divider;           // (f - 10700) / 25 of the VFO frequency restored at start
};

void PrintTo(const StartRow& row, std::ostream* out) {
    *out << row.name;
}

class FirstFrame : public ProgramOnPpdev, public ::testing::WithParamInterface<StartRow> {};

// The first monitor tick tunes the VFO: one whole frame, byte for byte as the program traced
// it, inside one claim of the port that is released at exit; then the busy line is read.
TEST_P(FirstFrame, ReachesThePortByteForByteInsideOneClaim) {
    const StartRow& row = GetParam();
    if (*row.settings != '\0')
        config.write(row.settings);
    if (!port.mount())
        return;
    start();
    ASSERT_TRUE(waitForLog([](const PortLog& l) { return !l.reads().empty(); }))
        << "no status read reached the port";
    terminate();

    const PortLog log = logAfterClose();
    EXPECT_THAT(log.calls(), ElementsAre("OPEN", "EXCL", "CLAIM", "RELEASE", "CLOSE"));
    // Every access falls between the claim and the release.
    for (std::size_t i = 0; i < log.lines.size(); ++i) {
        if (PortLog::isTraffic(log.lines[i])) {
            EXPECT_GT(i, log.indexOf("CLAIM")) << log.lines[i];
            EXPECT_LT(i, log.indexOf("RELEASE")) << log.lines[i];
        }
    }

    const std::vector<std::uint8_t> written = log.written();
    ASSERT_EQ(written.size(), 130u) << "one frame and nothing more (nothing was keyed)";
    EXPECT_THAT(std::vector(written.begin(), written.begin() + 5), ElementsAre(0, 8, 1, 9, 1));
    EXPECT_THAT(std::vector(written.end() - 5, written.end()), ElementsAre(1, 9, 1, 8, 0));
    const std::vector<Lm7001Frame> frames = decodeLm7001(written);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].ok()) << ::testing::PrintToString(frames[0].faults);
    EXPECT_EQ(frames[0].divider(), row.divider);
    EXPECT_EQ(frames[0].control(), Lm7001Frame::ControlBits);
    EXPECT_TRUE(std::none_of(written.begin(), written.end(),
                             [](std::uint8_t b) { return (b & KeyLine) != 0; }));

    // The program's own trace saw the same accesses as the port.
    const Trace traced = trace();
    EXPECT_EQ(traced.written, written);
    EXPECT_EQ(traced.reads, log.reads());
}

INSTANTIATE_TEST_SUITE_P(
    Start, FirstFrame,
    ::testing::Values(StartRow{"DefaultVfo", "", 5392},  // 145500 kHz
                      StartRow{"SavedVfoOddDivider", "[START]\nFREQTIME=144025\n", 5333}),
    [](const ::testing::TestParamInfo<StartRow>& row) { return std::string(row.param.name); });

// ---- the busy line ---------------------------------------------------------------------------

// The monitor reads the status register on every tick, afresh: each new status byte shows up
// in the following reads, bit 7 (busy) and the other bits alike, and changes nothing on the
// data lines.
TEST_F(ProgramOnPpdev, StatusRegisterIsReadAfreshOnEveryTick) {
    if (!port.mount())
        return;
    port.setStatus("0\n");
    start();
    ASSERT_TRUE(waitForLog([](const PortLog& l) { return !l.reads().empty(); }));

    const struct {
        const char* file;
        std::uint8_t reads;
    } rows[] = {{"0x80", 128}, {"127", 127}, {"255", 255}, {"0", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        port.setStatus(std::string(row.file) + "\n");
        EXPECT_TRUE(fakeparport::waitUntil([&] {
            const Trace t = trace();
            return !t.reads.empty() && t.reads.back() == row.reads;
        })) << "the program never read "
            << int(row.reads);
    }
    terminate();

    const PortLog log = logAfterClose();
    const std::vector<std::uint8_t> reads = log.reads();
    EXPECT_EQ(trace().reads, reads);
    // Each status byte was seen, in the order it was set.
    std::vector<std::uint8_t> seen;
    for (std::uint8_t b : reads)
        if (seen.empty() || seen.back() != b)
            seen.push_back(b);
    EXPECT_THAT(seen, ElementsAre(0, 128, 127, 255, 0));
    EXPECT_EQ(log.written().size(), 130u) << "only the start-up frame";
}

// ---- a port another driver holds ---------------------------------------------------------------

// PPCLAIM refused with EBUSY: the program gives the device back at once, never writes to it,
// and keeps running. (Its error box is a QMessageBox, which offscreen shows no one outside the
// process; the box's text is checked in PpdevPortTest.)
TEST_F(ProgramOnPpdev, ClaimedPortIsGivenBackAndNeverWritten) {
    if (!port.mount({.claimBusy = true}))
        return;
    start();
    ASSERT_TRUE(waitForLog([](const PortLog& l) { return l.has("CLOSE"); }))
        << "the program did not give the device back";
    // A while later: still running, and nothing more has reached the port.
    EXPECT_FALSE(program.waitForFinished(1000)) << stderrText();
    EXPECT_THAT(port.log().lines, ElementsAre("OPEN", "EXCL", "CLAIM EBUSY", "CLOSE"));
}

// ---- the interface going away in the middle of a frame ---------------------------------------

class WriteFailing : public ProgramOnPpdev, public ::testing::WithParamInterface<int> {};

// From byte N of the first frame on, PPWDATA fails with EIO: the port is lost. The bytes before
// it reached the port and are the frame's own; the key line was never raised; the trace holds
// exactly the bytes the port took; the device was let go at once and is opened again (every two
// seconds), where the unkeyed state is the first thing written, and refused again here.
TEST_P(WriteFailing, LetsThePortGoAndOpensItAgainWithTheKeyLineLow) {
    const int failAt = GetParam();
    const std::vector<std::uint8_t> frame = coreReceiveFrame(145500);
    ASSERT_EQ(frame.size(), 130u);
    if (!port.mount({.failWriteAt = failAt}))
        return;
    start();
    const std::string refused = "W " + std::to_string(frame[failAt - 1]) + " EIO";
    ASSERT_TRUE(waitForLog([&](const PortLog& l) { return l.calls().size() >= 10; }))
        << "the port was not opened again with the unkeyed state: "
        << ::testing::PrintToString(port.log().lines);
    EXPECT_TRUE(running()) << stderrText();
    terminate();

    const PortLog log = logAfterClose();
    const std::vector<std::uint8_t> written = log.written();
    EXPECT_THAT(written, ElementsAreArray(frame.begin(), frame.begin() + failAt - 1));
    const std::vector<std::string> calls = log.calls();
    ASSERT_GE(calls.size(), 10u) << ::testing::PrintToString(calls);
    EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 10),
                ElementsAre("OPEN", "EXCL", "CLAIM", refused, "RELEASE", "CLOSE", "OPEN", "EXCL",
                            "CLAIM", "W 0 EIO"));
    // Not one byte raised the key line, so the last one the port holds leaves it low.
    EXPECT_TRUE(std::none_of(written.begin(), written.end(),
                             [](std::uint8_t b) { return (b & KeyLine) != 0; }));
    EXPECT_EQ(trace().written, written);
    EXPECT_THAT(stderrText(), ::testing::HasSubstr("the port is lost"));
}

// The first byte, one in the divider bits, and the frame's last byte.
INSTANTIATE_TEST_SUITE_P(AtByte, WriteFailing, ::testing::Values(1, 40, 130),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return "Byte" + std::to_string(row.param);
                         });

}  // namespace

// ---- the program killed while keyed ------------------------------------------------------------

// A client keys the transmitter (T 1), and the program dies by SIGKILL: no exit path runs, and
// the port holds the key line high. The guard the program started sees its pipe close without
// the clean-exit word, opens the port once the dead program's claim is gone and writes the safe
// byte: the key line is low again well within a second.
TEST_F(ProgramOnPpdev, KilledWhileKeyedTheGuardUnkeysWithinASecond) {
    if (!port.mount())
        return;
    const int rigPort = freeLocalPort();
    start({"--headless", QString("--rigctld=%1").arg(rigPort)});
    RigClient client(rigPort);
    ASSERT_TRUE(client.connected()) << stderrText();
    ASSERT_EQ(client.ask("T 1"), "RPRT 0");
    ASSERT_TRUE(waitForLog([](const PortLog& l) {
        const auto w = l.written();
        return !w.empty() && (w.back() & KeyLine) != 0;
    })) << "never keyed";

    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    program.waitForFinished(10000);
    ASSERT_TRUE(waitForLog([](const PortLog& l) {
        const auto w = l.written();
        return (w.back() & KeyLine) == 0;
    })) << ::testing::PrintToString(port.log().lines);
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, std::chrono::seconds(1));
    EXPECT_EQ(port.log().written().back(), 0) << "the safe byte: key released, CE and CL low";
    // The guard's own claim: opened after the program's ended, and given back. The emulator
    // logs the close once the descriptor is gone, a moment after the guard's last call.
    EXPECT_TRUE(waitForLog([](const PortLog& l) { return l.calls().back() == "CLOSE"; }))
        << ::testing::PrintToString(port.log().calls());
}

// A clean end (SIGTERM) unkeys through the program's own exit path; its guard ends with it and
// opens nothing.
TEST_F(ProgramOnPpdev, ACleanEndDismissesTheGuard) {
    if (!port.mount())
        return;
    const int rigPort = freeLocalPort();
    start({"--headless", QString("--rigctld=%1").arg(rigPort)});
    RigClient client(rigPort);
    ASSERT_EQ(client.ask("T 1"), "RPRT 0");
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0) << stderrText();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::string> calls = port.log().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OPEN"), 1)
        << ::testing::PrintToString(calls);
    EXPECT_EQ(port.log().written().back() & KeyLine, 0);
}
