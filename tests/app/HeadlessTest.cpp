// The radio without a screen: `dravok --headless --rigctld` as a process with no display at all,
// driven by Debian's rigctl and by a plain socket, ended by SIGTERM; what it did is read from its
// port trace and its settings file.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HeadlessStation.h"
#include "KorvenUnit.h"
#include "RigClient.h"

namespace {

class Headless : public HeadlessStation {
  protected:
    int rigctl(const QStringList& command, QString* out = nullptr) {
        QProcess client;
        client.start("rigctl",
                     QStringList{"-m", "2", "-r", QString("127.0.0.1:%1").arg(rigPort)} + command);
        EXPECT_TRUE(client.waitForFinished(20000));
        if (out != nullptr)
            *out = QString::fromUtf8(client.readAllStandardOutput());
        return client.exitCode();
    }
    std::string settings() const {
        std::ifstream in(config.file());
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Headless, RigctlDrivesItAndSigtermUnkeysSavesAndEndsIt) {
    if (QStandardPaths::findExecutable("rigctl").isEmpty())
        GTEST_SKIP() << "rigctl (Debian package libhamlib-utils) is not installed";
    start();
    ASSERT_EQ(wire(), std::vector<int>{5392});  // 145500 kHz
    EXPECT_EQ(rigctl({"F", "145600000"}), 0);
    EXPECT_EQ(rigctl({"T", "1"}), 0);
    QString out;
    EXPECT_EQ(rigctl({"t"}, &out), 0);
    EXPECT_EQ(out, "1\n");
    EXPECT_EQ(wire(), (std::vector<int>{5392, 5396, 5824, 16}));

    // Ended while keyed: the receive frame and the byte 0, then the settings as OFF saves them.
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(wire(), (std::vector<int>{5392, 5396, 5824, 16, 5396, 0}));
    EXPECT_EQ(readTrace(trace.string()).written.back(), 0);
    EXPECT_NE(settings().find("FREQTIME=145600\n"), std::string::npos) << settings();
    // No window system was asked for: no platform plugin was loaded.
    err += QString::fromUtf8(program.readAllStandardError());
    EXPECT_FALSE(err.contains("/platforms/")) << err.toStdString();
}

// A parallel port that cannot be opened is not waited for (it does not come and go), and the radio
// runs on as before, tuning the disconnected port (the trace shows it); but nothing claims a
// transmission: a client's T 1 is refused with RPRT -6, `t` says 0, and no byte keys.
TEST_F(Headless, AParallelPortThatCannotBeOpenedKeysNothing) {
    const auto missing = config.dir().parent_path() / "parport9";
    start({"--port", QString::fromStdString("ppdev:" + missing.string())});
    EXPECT_TRUE(err.contains("Cannot open " + QString::fromStdString(missing.string())))
        << err.toStdString();
    RigClient client(rigPort);
    EXPECT_EQ(client.ask("T 1"), "RPRT -6");
    EXPECT_EQ(client.ask("t"), "0");
    EXPECT_EQ(client.ask("F 145600000"), "RPRT 0");
    EXPECT_EQ(client.ask("T 1"), "RPRT -6");
    EXPECT_EQ(wire(), (std::vector<int>{5392, 5396}));
    for (const int byte : readTrace(trace.string()).written)
        EXPECT_EQ(byte & KorvenUnit::KeyLine, 0);
}

// A coarse timer may fire 5 % early; the time-out never comes before its setting, and ends the
// transmission within 20 ms of it.
TEST_F(Headless, TheTimeOutEndsTheTransmissionOnTime) {
    start({"--tx-timeout", "1"});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, rigPort);
    ASSERT_TRUE(client.waitForConnected(10000));
    client.write("T 1\n");
    ASSERT_TRUE(client.waitForReadyRead(10000));
    EXPECT_EQ(client.readAll(), "RPRT 0\n");
    QThread::msleep(1300);
    const Trace t = readTrace(trace.string());
    // The key byte 16, then the receive frame whose first byte drops it.
    auto keyed = std::find(t.written.begin(), t.written.end(), 16);
    ASSERT_NE(keyed, t.written.end());
    const auto at = static_cast<std::size_t>(keyed - t.written.begin());
    ASSERT_LT(at + 1, t.written.size()) << "never unkeyed";
    const long long held = t.writtenAt[at + 1] - t.writtenAt[at];
    EXPECT_GE(held, 1000000);
    EXPECT_LT(held, 1020000);
    EXPECT_EQ(t.written.back(), 0);
}

// The virtual radio says a transmit divider as what it is for, not as the 156 MHz receiver the
// same divider would be with the key released.
TEST_F(Headless, TheVirtualRadioSaysTheTransmitDividerAsTransmit) {
    start();
    RigClient client(rigPort);
    EXPECT_EQ(client.ask("T 1"), "RPRT 0");
    EXPECT_EQ(client.ask("T 0"), "RPRT 0");
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    const std::string out = QString::fromUtf8(program.readAllStandardOutput()).toStdString();
    EXPECT_EQ(out,
              "N=5392 receive 145500 kHz\n"
              "N=5820 transmit 145500 kHz once keyed\n"
              "PTT on transmit 145500 kHz\n"
              "PTT off\n"
              "N=5392 receive 145500 kHz\n");
}

// The journal of a station nobody watches says who keyed and released the transmitter, one line
// each, and the time-out with the length of the transmission it ended; a T 1 while keyed, T 0
// while not, and the polling of t and f say nothing.
TEST_F(Headless, StandardErrorSaysWhoKeyedAndTheTimeOut) {
    start({"--tx-timeout", "1"});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, rigPort);
    ASSERT_TRUE(client.waitForConnected(10000));
    const auto ask = [&](const char* lines, int replies) {
        client.write(lines);
        QByteArray got;
        while (got.count('\n') < replies && client.waitForReadyRead(10000)) got += client.readAll();
    };
    ask("t\nf\nT 0\nT 1\nT 1\nt\nT 0\n", 7);
    ask("T 1\n", 1);
    QThread::msleep(1300);  // the time-out ends this one
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    err += QString::fromUtf8(program.readAllStandardError());
    const std::string who = "127.0.0.1:" + std::to_string(client.localPort());
    std::vector<std::string> said;
    for (const QString& line : err.split('\n')) {
        if (line.contains("transmitter") || line.contains("time-out"))
            said.push_back(line.toStdString());
    }
    ASSERT_EQ(said.size(), 4u) << err.toStdString();
    EXPECT_EQ(said[0], "dravok: rig client " + who + " keyed the transmitter");
    EXPECT_EQ(said[1], "dravok: rig client " + who + " released the transmitter");
    EXPECT_EQ(said[2], "dravok: rig client " + who + " keyed the transmitter");
    EXPECT_TRUE(said[3].starts_with("dravok: transmit time-out: the transmission ended after 1."))
        << said[3];
}

}  // namespace
