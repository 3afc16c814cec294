// The channel import and export as processes, where files, locks and limits can hurt: the lock
// beside a running panel whatever the path's spelling, settings that cannot be read, input that
// never ends, a file size limit, and targets that are not regular files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "TempConfig.h"

namespace {

namespace fs = std::filesystem;

class ChannelFiles : public ::testing::Test {
  protected:
    fs::path root() const { return config.dir().parent_path(); }
    QProcessEnvironment environment(const QString& configHome) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    // Runs dravok to its end; its exit code, and what it said on standard error.
    int dravok(const QStringList& args, QString* err = nullptr,
               const QProcessEnvironment* env = nullptr, std::function<void()> inChild = {}) {
        QProcess p;
        p.setProcessEnvironment(env ? *env : environment(QString::fromStdString(root().string())));
        if (inChild)
            p.setChildProcessModifier(inChild);
        p.start(DRAVOK_BINARY, args);
        EXPECT_TRUE(p.waitForFinished(20000));
        if (err != nullptr)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1000 + p.exitCode();
    }
    std::string settings() const {
        std::ifstream in(config.file());
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempConfig config;
};

// However the settings directory is named, a running panel's lock is found: it is on the
// directory itself.
TEST_F(ChannelFiles, AnImportBesideARunningPanelIsRefusedWhateverThePathsSpelling) {
    config.write("[FREQ]\nR1=145100\n");
    const auto csv = root() / "list.csv";
    std::ofstream(csv) << "Location,Frequency\n1,145.600\n";
    const fs::path link = root().parent_path() / (root().filename().string() + "-link");
    fs::create_directory_symlink(root(), link);
    const fs::path home = root() / "home";
    fs::create_directories(home);
    fs::create_directory_symlink(root(), home / ".config");

    QProcess panel;
    panel.setProcessEnvironment(environment(QString::fromStdString(root().string())));
    panel.start(DRAVOK_BINARY, {"--port", "sim"});
    ASSERT_TRUE(panel.waitForStarted(10000));
    ASSERT_TRUE(panel.waitForReadyRead(10000));  // its first frame: it runs and holds the lock

    QProcessEnvironment viaHome = QProcessEnvironment::systemEnvironment();
    viaHome.remove("XDG_CONFIG_HOME");
    viaHome.insert("HOME", QString::fromStdString(home.string()));
    const struct {
        const char* what;
        QProcessEnvironment env;
    } rows[] = {
        {"a trailing slash", environment(QString::fromStdString(root().string() + "/"))},
        {"a symlinked directory", environment(QString::fromStdString(link.string()))},
        {"HOME/.config leading to the same place", viaHome},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QString err;
        EXPECT_EQ(dravok({"--import-channels", QString::fromStdString(csv.string())}, &err,
                         &row.env),
                  1);
        EXPECT_TRUE(err.contains("a panel is running on")) << err.toStdString();
        EXPECT_EQ(settings(), "[FREQ]\nR1=145100\n");
    }
    ::kill(static_cast<pid_t>(panel.processId()), SIGTERM);
    ASSERT_TRUE(panel.waitForFinished(10000));
    EXPECT_EQ(dravok({"--import-channels", QString::fromStdString(csv.string())}, nullptr,
                     &rows[1].env),
              0);
    fs::remove(link);
}

// A station without a screen has no OFF to switch: the refusal says how to stop it (its process
// id and SIGTERM, or the systemd user unit), after which the import goes through.
TEST_F(ChannelFiles, AnImportBesideAStationWithoutAScreenSaysHowToStopIt) {
    config.write("[FREQ]\nR1=145100\n");
    const auto csv = root() / "list.csv";
    std::ofstream(csv) << "Location,Frequency\n1,145.600\n";
    quint16 rigPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        rigPort = probe.serverPort();
    }
    QProcess station;
    QProcessEnvironment env = environment(QString::fromStdString(root().string()));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    station.setProcessEnvironment(env);
    station.start(DRAVOK_BINARY,
                  {"--headless", "--port", "sim", QString("--rigctld=%1").arg(rigPort)});
    QString said;
    for (int i = 0; i < 100 && !said.contains("listening on"); ++i) {
        station.waitForReadyRead(100);
        said += QString::fromUtf8(station.readAllStandardError());
    }
    ASSERT_TRUE(said.contains("listening on")) << said.toStdString();

    QString err;
    EXPECT_EQ(dravok({"--import-channels", QString::fromStdString(csv.string())}, &err), 1);
    const QString pid = QString::number(station.processId());
    EXPECT_TRUE(err.contains("a station without a screen is running on")) << err.toStdString();
    EXPECT_TRUE(err.contains("(process " + pid + " (")) << err.toStdString();
    EXPECT_TRUE(err.contains("'kill " + pid +
                             "' sends it SIGTERM, which unkeys it, saves its "
                             "settings and ends it"))
        << err.toStdString();
    EXPECT_TRUE(
        err.contains("'systemctl --user stop dravok' when it runs as the systemd user unit"))
        << err.toStdString();
    EXPECT_FALSE(err.contains("OFF")) << err.toStdString();
    EXPECT_TRUE(err.contains("nothing was stored")) << err.toStdString();
    EXPECT_EQ(settings(), "[FREQ]\nR1=145100\n");

    // As it says: SIGTERM ends it, and then the import stores the channel.
    ::kill(static_cast<pid_t>(station.processId()), SIGTERM);
    ASSERT_TRUE(station.waitForFinished(10000));
    EXPECT_EQ(station.exitCode(), 0);
    EXPECT_EQ(dravok({"--import-channels", QString::fromStdString(csv.string())}), 0);
    EXPECT_NE(settings().find("R1=145600"), std::string::npos) << settings();
}

// What the import prints of a row it changes: the frequency stored and the one the radio will
// tune, and a name cut to seven characters.
TEST_F(ChannelFiles, AnImportSaysWhatItStoresAndWhatTheRadioTunes) {
    const auto csv = root() / "list.csv";
    std::ofstream(csv) << "Location,Name,Frequency\n1,Repeater9,145.6125\n";
    QProcess p;
    p.setProcessEnvironment(environment(QString::fromStdString(root().string())));
    p.start(DRAVOK_BINARY, {"--import-channels", QString::fromStdString(csv.string())});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(out.toStdString(),
              "channel 1: \"Repeate\" receive 145613 kHz, transmit 145613 kHz\n"
              "channel 1 (line 2: stored anyway): receive and transmit 145.6125 MHz is not a "
              "whole kHz: stored as 145613 kHz, which the radio tunes as 145600 kHz, the 25 kHz "
              "step below it\n"
              "channel 1 (line 2: stored anyway): the name 'Repeater9' is longer than seven "
              "characters: stored as 'Repeate'\n"
              "1 channel stored in " +
                  fs::weakly_canonical(config.file()).string() + "\n");
    EXPECT_NE(settings().find("M1=Repeate\n"), std::string::npos) << settings();
    EXPECT_NE(settings().find("R1=145613\n"), std::string::npos) << settings();
}

TEST_F(ChannelFiles, ExportFromSettingsThatCannotBeReadFailsAndSaysWhy) {
    fs::create_directories(config.file());  // a directory where the file should be
    QString err;
    EXPECT_EQ(dravok({"--export-channels", "-"}, &err), 1);
    EXPECT_TRUE(err.contains("cannot read the settings file")) << err.toStdString();
    EXPECT_TRUE(err.contains("Is a directory")) << err.toStdString();
    fs::remove(config.file());
    if (::geteuid() != 0) {  // root reads whatever the mode says
        config.write("[FREQ]\nR1=145100\n");
        fs::permissions(config.file(), fs::perms::none);
        EXPECT_EQ(dravok({"--export-channels", "-"}, &err), 1);
        EXPECT_TRUE(err.contains("Permission denied")) << err.toStdString();
    }
}

TEST_F(ChannelFiles, AnImportThatNeverEndsIsRefused) {
    QString err;
    EXPECT_EQ(dravok({"--import-channels", "/dev/zero"}, &err), 1);
    EXPECT_TRUE(err.contains("too large for a channel list; nothing was stored"))
        << err.toStdString();
    EXPECT_FALSE(fs::exists(config.file()));
}

// Under a file size limit the write fails and is said; the process is not killed by SIGXFSZ.
TEST_F(ChannelFiles, AFileSizeLimitIsSaidAsAWriteThatFailed) {
    config.write("[FREQ]\nR1=145100\n");
    const auto csv = root() / "list.csv";
    std::ofstream(csv) << "Location,Frequency\n1,145.600\n";
    QString err;
    const int code = dravok({"--import-channels", QString::fromStdString(csv.string())}, &err,
                            nullptr, [] {
                                const rlimit limit{10, 10};
                                ::setrlimit(RLIMIT_FSIZE, &limit);
                            });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains("Unable to write to Ostrel.ini")) << err.toStdString();
    EXPECT_EQ(settings(), "[FREQ]\nR1=145100\n");
}

// A row that cannot be read is named on standard error and passed over, and the other rows are
// stored; a file of which no row gives a channel stores nothing and fails.
TEST_F(ChannelFiles, AnImportNamesTheRowsItCannotReadAndStoresTheOthers) {
    const std::string before = "[FREQ]\nR1=145100\n";
    const auto csv = root() / "list.csv";
    const std::string oops =
        "list.csv: line 3: cannot be read: frequency 'oops' is not a number of MHz\n";
    const struct {
        const char* what;
        const char* csv;
        int code;
        std::vector<std::string> says;  // each a part of standard error
        const char* r1;                 // channel 1's receive frequency in the settings afterwards
    } rows[] = {
        {"one bad row of two", "Location,Frequency\n1,145.5\n2,oops\n", 0, {oops}, "R1=145500"},
        {"no row to read",
         "Location,Frequency\n1,\n2,oops\n",
         1,
         {oops, "list.csv: no row could be read as a channel; nothing was stored\n"},
         "R1=145100"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        config.write(before);
        std::ofstream(csv) << row.csv;
        QString err;
        EXPECT_EQ(dravok({"--import-channels", QString::fromStdString(csv.string())}, &err),
                  row.code);
        for (const std::string& part : row.says)
            EXPECT_TRUE(err.contains(QString::fromStdString(part))) << err.toStdString();
        EXPECT_NE(settings().find(row.r1), std::string::npos) << settings();
    }
}

// A device or a pipe takes the list as it is written; only a regular file is replaced.
TEST_F(ChannelFiles, ExportToDevicesAndPipes) {
    EXPECT_EQ(dravok({"--export-channels", "/dev/null"}), 0);
    const auto fifo = root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] {
        std::ifstream in(fifo);
        std::ostringstream s;
        s << in.rdbuf();
        read = s.str();
    });
    QString err;
    EXPECT_EQ(dravok({"--export-channels", QString::fromStdString(fifo.string())}, &err), 0)
        << err.toStdString();
    reader.join();
    EXPECT_TRUE(read.starts_with("Location,Name,Frequency,")) << read;
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// The virtual radio's reader goes away (`dravok --port sim | head -1`): the panel goes on, a
// client still retunes it, and it still ends as it should.
TEST_F(ChannelFiles, APanelWhoseOutputIsClosedRunsOn) {
    quint16 rigPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        rigPort = probe.serverPort();
    }
    QProcess panel, head;
    panel.setProcessEnvironment(environment(QString::fromStdString(root().string())));
    panel.setStandardOutputProcess(&head);
    head.start("head", {"-n", "1"});
    panel.start(DRAVOK_BINARY, {"--port", "sim", QString("--rigctld=%1").arg(rigPort)});
    ASSERT_TRUE(panel.waitForStarted(10000));
    ASSERT_TRUE(head.waitForFinished(10000));  // it had its line, the first frame's
    EXPECT_EQ(head.readAllStandardOutput(), "N=5392 receive 145500 kHz\n");

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, rigPort);
    ASSERT_TRUE(client.waitForConnected(10000));
    client.write("F 145600000\nF 145625000\nf\n");  // each frame's line meets the closed pipe
    std::string replies;
    for (int i = 0; i < 100 && std::count(replies.begin(), replies.end(), '\n') < 3; ++i) {
        client.waitForReadyRead(100);
        replies += client.readAll().toStdString();
    }
    EXPECT_EQ(replies, "RPRT 0\nRPRT 0\n145625000\n");
    EXPECT_EQ(panel.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(panel.processId()), SIGTERM);
    ASSERT_TRUE(panel.waitForFinished(10000));
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.exitCode(), 128 + SIGTERM);
}

}  // namespace
