// Hamlib's own client against the running program: Debian's rigctl, as WSJT-X, fldigi and
// direwolf use it through libhamlib ("Hamlib NET rigctl", model 2), driving the virtual radio.
// What the radio did is read back from the program's port trace.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempConfig.h"
#include "Trace.h"

namespace {

class Rigctl : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("rigctl").isEmpty())
            GTEST_SKIP() << "rigctl (Debian package libhamlib-utils) is not installed";
        {
            QTcpServer probe;  // a free port for this run
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            rigPort = probe.serverPort();
        }
        const auto root = config.dir().parent_path();
        status = root / "status";
        trace = root / "trace";
        std::ofstream(status) << "0\n";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(root.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(DRAVOK_BINARY, {"--port", QString::fromStdString("sim:" + status.string()),
                                      "--trace", QString::fromStdString(trace.string()),
                                      QString("--rigctld=%1").arg(rigPort)});
        ASSERT_TRUE(program.waitForStarted(10000));
        QString err;
        for (int i = 0; i < 100 && !err.contains("listening on"); ++i) {
            program.waitForReadyRead(100);
            err += QString::fromUtf8(program.readAllStandardError());
        }
        ASSERT_TRUE(err.contains(QString("listening on 127.0.0.1:%1").arg(rigPort)))
            << err.toStdString();
        // The first monitor tick tunes the saved VFO frequency, 145500 kHz.
        for (int i = 0; i < 100 && writes().size() < 130; ++i) pause(100);
        ASSERT_EQ(dividers(), std::vector<int>{5392});
        seen = writes().size();
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            program.waitForFinished(10000);
        }
    }
    static void pause(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

    // One run of rigctl with its own connection: what it printed, and its debug output.
    struct Run {
        QString out;
        QString debug;
        int exitCode;
    };
    Run rigctl(const QStringList& command) {
        QProcess client;
        client.start(
            "rigctl",
            QStringList{"-vvvv", "-m", "2", "-r", QString("127.0.0.1:%1").arg(rigPort)} + command);
        EXPECT_TRUE(client.waitForFinished(20000));
        // With -v the client names the rig it opened on standard output; the rest is the reply.
        QString out = QString::fromUtf8(client.readAllStandardOutput());
        out.remove(
            QRegularExpression("^Opened rig model [^\n]*\n", QRegularExpression::MultilineOption));
        return {out, QString::fromUtf8(client.readAllStandardError()), client.exitCode()};
    }

    // The version of Hamlib that rigctl is, "4.5" or "4.6".
    static std::string hamlibVersion() {
        QProcess client;
        client.start("rigctl", {"--version"});
        client.waitForFinished(20000);
        const QStringList words = QString::fromUtf8(client.readAllStandardOutput()).split(' ');
        const std::string version = words.size() >= 3 ? words[2].trimmed().toStdString() : "";
        return version.substr(0, version.rfind('.'));
    }

    std::vector<std::uint8_t> writes() const { return readTrace(trace.string()).written; }
    // Frames as their dividers, key-line writes as their byte, since byte `from`.
    std::vector<int> dividers(std::size_t from = 0) const {
        const std::vector<std::uint8_t> all = writes();
        return wire({all.begin() + static_cast<long>(std::min(from, all.size())), all.end()});
    }

    TempConfig config;
    QProcess program;
    quint16 rigPort = 0;
    std::filesystem::path status, trace;
    std::size_t seen = 0;
};

TEST_F(Rigctl, TunesKeysAndReadsBackThroughHamlibsOwnClient) {
    const struct {
        QStringList command;
        const char* out;
        std::vector<int> wire;
    } rows[] = {
        {{"F", "145600000"}, "", {5396}},
        {{"f"}, "145600000\n", {}},
        {{"T", "1"}, "", {5824, 16}},
        {{"t"}, "1\n", {}},
        {{"T", "0"}, "", {5396, 0}},
        {{"E", "3"}, "", {5372, 5372}},  // the slider narrows to the channels first, as a click
        {{"v"}, "MEM\n", {}},
        {{"e"}, "3\n", {}},
        {{"m"}, "FM\n15000\n", {}},
        {{"get_dcd"}, "0\n", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command.join(' ').toStdString());
        const Run run = rigctl(row.command);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.toStdString(), row.out);
        EXPECT_EQ(dividers(seen), row.wire);
        seen = writes().size();
        // Hamlib found nothing wrong with what it was told.
        for (const QString& line : run.debug.split('\n')) {
            EXPECT_FALSE(line.contains(
                QRegularExpression("error|warning", QRegularExpression::CaseInsensitiveOption)))
                << line.toStdString();
        }
    }
    std::ofstream(status) << "0x80\n";
    EXPECT_EQ(rigctl({"get_dcd"}).out.toStdString(), "1\n");
}

// A repeater on channel 3 (receive 145600, transmit 145000 kHz), as the panel starts on it.
class RigctlOnARepeater : public Rigctl {
  protected:
    void SetUp() override {
        config.write("[FREQ]\nR3=145600\nR11=145000\n");
        Rigctl::SetUp();
    }
};

// The transmit frequency and the tuning step as this radio has them, through Hamlib's own client:
// I agrees to the transmit frequency of the setting and refuses any other (Invalid parameter,
// not "Feature not implemented", which Gpredict's Duplex TRX met every second), n answers the
// 25 kHz step that dump_state declares and N takes it alone. Nothing of it reaches the port.
// Hamlib 4.6 sends I and i only to a rig whose frequency is targetable per VFO, which this one,
// tuning one frequency, does not claim: it turns the split on (S 1 otherVFO, which the repeater
// channel agrees to), then gives up by itself (Feature not available), and a fresh rigctl
// answers i itself with 0.
TEST_F(RigctlOnARepeater, TheSplitFrequencyAndTheTuningStepAreTheRadiosOwn) {
    const bool sendsI = hamlibVersion() == "4.5";
    const struct {
        QStringList command;
        const char* out;
        const char* error;  // the library's word for the server's refusal, or none
        std::vector<int> wire;
    } rows[] = {
        {{"n"}, "25000\n", nullptr, {}},
        {{"N", "25000"}, "", nullptr, {}},
        {{"N", "12500"}, "", "Invalid parameter", {}},
        {{"I", "145600000"}, "", "Invalid parameter", {}},  // the VFO transmits on 145500
        {{"E", "3"}, "", nullptr, {5372, 5396}},            // channel 8 as the slider narrows
        {{"I", "145000000"}, "", sendsI ? nullptr : "Feature not available", {}},
        {{"I", "146000000"}, "", sendsI ? "Invalid parameter" : "Feature not available", {}},
        {{"i"}, sendsI ? "145000000\n" : "0\n", nullptr, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command.join(' ').toStdString());
        const Run run = rigctl(row.command);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(dividers(seen), row.wire);
        seen = writes().size();
        // rigctl says a refusal on standard output, after the debug lines it held back.
        const QString said = run.out + run.debug;
        EXPECT_FALSE(said.contains("Feature not implemented")) << said.toStdString();
        if (row.error != nullptr) {
            EXPECT_TRUE(run.out.endsWith(QString(row.error) + "\n\n")) << said.toStdString();
            continue;
        }
        EXPECT_EQ(run.out.toStdString(), row.out);
        for (const QString& line : run.debug.split('\n')) {
            EXPECT_FALSE(line.contains(
                QRegularExpression("error|warning", QRegularExpression::CaseInsensitiveOption)))
                << line.toStdString();
        }
    }
}

}  // namespace
