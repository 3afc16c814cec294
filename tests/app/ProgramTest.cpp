// The program as a process: its command line, the virtual radio and the trace, and its exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempConfig.h"

namespace {

class Program : public ::testing::Test {
  protected:
    // Runs the program offscreen, or with no display at all when `display` is false.
    void run(const QStringList& args, bool display = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.dir().parent_path().string()));
        if (display) {
            env.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.insert("QT_QPA_PLATFORM", "xcb");
        }
        process.setProcessEnvironment(env);
        process.start(DRAVOK_BINARY, args);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Everything the program (or `other`) printed on standard output (or error) until `text`
    // appears, or ten seconds pass.
    QString waitForOutput(const QString& text) {
        return waitFor(process, text, &QProcess::readAllStandardOutput);
    }
    QString waitForError(const QString& text) {
        return waitFor(process, text, &QProcess::readAllStandardError);
    }
    static QString waitForError(QProcess& other, const QString& text) {
        return waitFor(other, text, &QProcess::readAllStandardError);
    }
    static QString waitFor(QProcess& p, const QString& text, QByteArray (QProcess::*read)()) {
        QString got;
        for (int i = 0; i < 100 && !got.contains(text); ++i) {
            p.waitForReadyRead(100);
            got += QString::fromUtf8((p.*read)());
        }
        return got;
    }
    std::string file(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    TempConfig config;
    QProcess process;
};

// The command line is read before the toolkit starts, so all of this works without a display.
TEST_F(Program, HelpVersionAndMistakesWithOrWithoutADisplay) {
    const struct {
        QStringList args;
        int exitCode;
        const char* out;  // on standard output
        const char* err;  // on standard error
    } rows[] = {
        {{"--help"}, 0, "--port SPEC", ""},
        {{"--version"}, 0, "dravok ", ""},
        {{"--frobnicate"}, 2, "", "unknown option '--frobnicate'"},
        {{"--port"}, 2, "", "--port needs a value"},
        {{"--port", "foo:bar"}, 2, "", "Unknown port 'foo:bar'"},
        {{"--port=io:0x1zz"}, 2, "", "Invalid I/O base address"},
        {{"--rigctld=host:4532"}, 2, "", "--rigctld takes PORT or ADDRESS:PORT"},
        {{"--rigctld="}, 2, "", "--rigctld takes PORT or ADDRESS:PORT"},
        {{"--tx-timeout", "-5"}, 2, "", "--tx-timeout takes a number of seconds"},
        {{"--tx-timeout=3m"}, 2, "", "--tx-timeout takes a number of seconds"},
        {{"--headless"}, 2, "", "--headless needs --rigctld"},
        {{"--port", "ftdi", "--wiring", "ce=D5,cl=D5"}, 2, "", "pin D5 is given to both ce and cl"},
        {{"--port", "gpio", "--wiring", "ce=17"}, 2, "", "Wiring: no pin for cl"},
        {{"--port", "sim", "--wiring", "@/nonexistent/map"}, 2, "",
         "--wiring applies to the ftdi and gpio ports"},
        // An empty map is a variable left unset, not the default wiring.
        {{"--port", "ftdi", "--wiring", ""}, 2, "", "--wiring needs a map"},
        {{"--port", "gpio", "--wiring="}, 2, "", "--wiring needs a map"},
    };
    for (const bool display : {true, false}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.args.join(' ').toStdString() + (display ? "" : " (no display)"));
            run(row.args, display);
            ASSERT_TRUE(process.waitForFinished(10000));
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), row.exitCode);
            const QString out = QString::fromUtf8(process.readAllStandardOutput());
            const QString err = QString::fromUtf8(process.readAllStandardError());
            EXPECT_TRUE(out.contains(row.out)) << out.toStdString();
            EXPECT_TRUE(err.contains(row.err)) << err.toStdString();
            // A mistake shows how it is done right, on standard error only.
            EXPECT_EQ(err.contains("Usage: dravok"), row.exitCode == 2) << err.toStdString();
        }
    }
}

// An option whose value may be left out takes it after '=': written after a blank, as other
// programs take values, the value was "unknown option '4532'" and nothing more. Now the mistake
// names the form that works.
TEST_F(Program, AnOptionalValueAfterABlankIsRefusedNamingTheFormThatWorks) {
    const struct {
        QStringList args;
        const char* err;
    } rows[] = {
        {{"--rigctld", "4532"},
         "dravok: unknown option '4532': --rigctld takes its value after '=' (--rigctld=4532)\n"},
        {{"--headless", "--rigctld", "127.0.0.1:4533", "--port", "sim"},
         "dravok: unknown option '127.0.0.1:4533': --rigctld takes its value after '=' "
         "(--rigctld=127.0.0.1:4533)\n"},
        // Another option after it is that option, and a word after a value given is no value.
        {{"--rigctld=4532", "4533"}, "dravok: unknown option '4533'\n"},
        {{"--port", "sim", "4532"}, "dravok: unknown option '4532'\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        run(row.args, false);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 2);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(err.startsWith(row.err)) << err.toStdString();
        EXPECT_TRUE(err.contains("Usage: dravok")) << err.toStdString();
    }
    // The help says it where the option is.
    run({"--help"}, false);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput())
                    .contains("The value goes after '=' (--rigctld=4532)"));
}

// The panel with nothing to show it on once ended in Qt's abort (status 134, and "Reinstalling
// the application may fix this problem"). Now it says what is wrong and the way out, and exits 1;
// a platform named in QT_QPA_PLATFORM that starts (offscreen, as the tests use it) still runs it.
TEST_F(Program, ThePanelWithoutADisplaySaysSoAndTheWayOut) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> env;  // nullptr: unset
        const char* says;
    } rows[] = {
        {"no display at all",
         {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}},
         "dravok: there is no display to show the panel on (DISPLAY and WAYLAND_DISPLAY are not "
         "set); 'dravok --headless --rigctld' runs the radio without one"},
        {"DISPLAY empty, xcb named",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", "xcb"}},
         "dravok: there is no display to show the panel on"},
        // A display no X server answers on (nothing listens there in a test's environment).
        {"a display no server answers",
         {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", "xcb"}},
         "dravok: the panel cannot be shown on a display (QT_QPA_PLATFORM=xcb): could not connect "
         "to display :97; 'dravok --headless --rigctld' runs the radio without one"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (std::string(row.what) == "a display no server answers" &&
            std::filesystem::exists("/tmp/.X11-unix/X97"))
            continue;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.dir().parent_path().string()));
        for (const auto& [name, value] : row.env) {
            if (value == nullptr)
                env.remove(name);
            else
                env.insert(name, value);
        }
        process.setProcessEnvironment(env);
        process.start(DRAVOK_BINARY, {"--port", "sim"});
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);  // no abort
        EXPECT_EQ(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(err.contains(row.says)) << err.toStdString();
        EXPECT_FALSE(err.contains("Reinstalling")) << err.toStdString();
        EXPECT_EQ(process.readAllStandardOutput(), "");  // nothing was tuned
        EXPECT_FALSE(std::filesystem::exists(config.file()));
    }

    // Offscreen, with no display either, the panel runs.
    run({"--port", "sim"});
    const QString out = waitForOutput("N=5392 receive 145500 kHz");
    EXPECT_TRUE(out.contains("N=5392 receive 145500 kHz")) << out.toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);
}

// A second panel without a display, beside a station that holds the settings: the refusal on
// standard error, where its error box cannot be shown, and exit 1.
TEST_F(Program, ASecondPanelWithoutADisplaySaysWhoHoldsTheSettings) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    run({"--headless", "--port", "sim", QString("--rigctld=%1").arg(port)}, false);
    ASSERT_TRUE(waitForError("listening on").contains("listening on"));
    QProcess panel;
    QProcessEnvironment env = process.processEnvironment();
    env.remove("QT_QPA_PLATFORM");
    panel.setProcessEnvironment(env);
    panel.start(DRAVOK_BINARY, {"--port", "sim"});
    ASSERT_TRUE(panel.waitForFinished(10000));
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.exitCode(), 1);
    const QString err = QString::fromUtf8(panel.readAllStandardError());
    EXPECT_TRUE(err.contains(QString("are in use by process %1 (").arg(process.processId())))
        << err.toStdString();
    EXPECT_TRUE(err.contains("only one dravok may run on them")) << err.toStdString();
    EXPECT_FALSE(err.contains("Reinstalling")) << err.toStdString();
}

// A port that cannot be opened: the error box names it, the reason and what to do about it (as
// the README says it), and the same words go to standard error for whoever started the panel
// from a terminal.
TEST_F(Program, APortThatCannotBeOpenedIsSaidNamingItAndTheReason) {
    const auto missing = config.dir().parent_path() / "parport9";
    run({"--port", QString::fromStdString("ppdev:" + missing.string())});
    const QString line = QString::fromStdString(
        "dravok: Cannot open " + missing.string() +
        ": No such file or directory (is there a parallel port? 'sudo modprobe ppdev' loads its "
        "driver, which makes /dev/parport0; without a port, --port sim runs the virtual "
        "radio)\n");
    const QString err = waitForError(line);
    EXPECT_TRUE(err.contains(line)) << err.toStdString();
}

// A rig server port that is taken: said with the address, the port and the system's reason, and
// the panel runs on without the server.
TEST_F(Program, ARigServerPortInUseIsSaidAndThePanelRunsOn) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    run({"--port", "sim", QString("--rigctld=127.0.0.1:%1").arg(taken.serverPort())});
    const QString line =
        QString("dravok: Cannot listen on 127.0.0.1 port %1: ").arg(taken.serverPort());
    const QString err = waitForError(line);
    EXPECT_TRUE(err.contains(line + "The bound address is already in use.")) << err.toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);
}

// The rig server and Qt Network come from a module of their own, loaded only for --rigctld: a
// panel that serves no clients starts without Qt Network and the libraries it brings.
TEST_F(Program, QtNetworkIsLoadedOnlyForTheRigServer) {
    const auto mapped = [this] {
        return file("/proc/" + std::to_string(process.processId()) + "/maps");
    };
    run({"--port", "sim"});
    waitForOutput("N=5392 receive 145500 kHz");
    QTest::qWait(300);  // past the first frame, where the rig server would start
    ASSERT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(mapped().find("libQt6Network"), std::string::npos);
    process.kill();
    process.waitForFinished();

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    run({"--port", "sim", QString("--rigctld=127.0.0.1:%1").arg(port)});
    const QString err = waitForError("listening on");
    ASSERT_TRUE(err.contains(QString("listening on 127.0.0.1:%1").arg(port))) << err.toStdString();
    const std::string maps = mapped();
    EXPECT_NE(maps.find("/rigserver.so"), std::string::npos);
    EXPECT_NE(maps.find("libQt6Network"), std::string::npos);
}

// A program without its rig server module (a broken install): said with the path and the
// system's reason; --headless cannot start, the panel runs on without the server.
TEST_F(Program, AMissingRigServerModuleIsSaid) {
    const auto dir = config.dir().parent_path() / "bin";
    std::filesystem::create_directory(dir);
    const auto program = dir / "dravok";
    std::filesystem::copy_file(DRAVOK_BINARY, program);
    const QString line = "dravok: Cannot load the rig server: ";
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "--headless" : "panel");
        QStringList args{"--port", "sim", "--rigctld=127.0.0.1:4599"};
        if (headless)
            args << "--headless";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.dir().parent_path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(QString::fromStdString(program.string()), args);
        ASSERT_TRUE(process.waitForStarted(10000));
        const QString err = waitForError(line);
        EXPECT_TRUE(err.contains(line)) << err.toStdString();
        EXPECT_TRUE(err.contains("rigserver.so: cannot open shared object file"))
            << err.toStdString();
        if (headless) {
            if (process.state() != QProcess::NotRunning) {
                ASSERT_TRUE(process.waitForFinished(10000));
            }
            EXPECT_EQ(process.exitCode(), 1);
        } else {
            QTest::qWait(100);
            EXPECT_EQ(process.state(), QProcess::Running);
            process.kill();
            process.waitForFinished();
        }
    }
}

// Channel lists: export while a panel runs (it only reads the file), import refused while it
// runs (its next OFF would save its own channels over them), then taken once it has ended.
TEST_F(Program, ChannelListsBesideARunningPanel) {
    config.write("[MEMO]\nM2=Local\n[FREQ]\nR2=145250\nR10=145850\n");
    const auto csv = config.dir().parent_path() / "channels.csv";
    std::ofstream(csv) << "Location,Name,Frequency,Duplex,Offset\n2,RPT2,145.600000,-,0.600000\n";
    run({"--port", "sim"});
    waitForOutput("N=5392 receive 145500 kHz");

    QProcess other;
    QProcessEnvironment env = process.processEnvironment();
    other.setProcessEnvironment(env);
    other.start(DRAVOK_BINARY, {"--export-channels", "-"});
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(other.readAllStandardOutput())
                    .contains("\r\n2,Local,145.250000,+,0.600000,"));

    other.start(DRAVOK_BINARY, {"--import-channels", QString::fromStdString(csv.string())});
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(other.exitCode(), 1);
    const QString refused = QString::fromUtf8(other.readAllStandardError());
    EXPECT_TRUE(refused.contains("a panel is running on")) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QString("(process %1 (").arg(process.processId())))
        << refused.toStdString();
    EXPECT_EQ(file(config.file()), "[MEMO]\nM2=Local\n[FREQ]\nR2=145250\nR10=145850\n");

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    other.start(DRAVOK_BINARY, {"--import-channels", QString::fromStdString(csv.string())});
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(other.readAllStandardOutput())
                    .contains("channel 2: \"RPT2\" receive 145600 kHz, transmit 145000 kHz"));
    EXPECT_EQ(file(config.file()), "[MEMO]\nM2=RPT2   \n[FREQ]\nR2=145600\nR10=145000\n");
}

// One station per settings file: two would each save over the other. A second radio without a
// screen, or a second panel, is refused naming the process that holds the settings, and neither
// touches the file; once the first has ended, another starts.
TEST_F(Program, OneStationPerSettingsFile) {
    const std::string settings = "[START]\nFREQTIME=145100\n";
    config.write(settings);
    auto freePort = [] {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : quint16(0);
    };
    const QStringList headless = {"--headless", "--port", "sim"};
    run(headless + QStringList{QString("--rigctld=%1").arg(freePort())}, false);
    ASSERT_TRUE(waitForError("listening on").contains("listening on"));
    const QString holder = QString("dravok: The settings in %1 are in use by process %2 (")
                               .arg(QString::fromStdString(config.dir().string()))
                               .arg(process.processId());

    QProcess second;
    QProcessEnvironment env = process.processEnvironment();
    second.setProcessEnvironment(env);
    second.start(DRAVOK_BINARY, headless + QStringList{QString("--rigctld=%1").arg(freePort())});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    const QString refused = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(refused.contains(holder + DRAVOK_BINARY " --headless")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("only one dravok may run on them")) << refused.toStdString();

    // The panel says it in its error box (its OK, then exit 1, is seen on a real X server) and
    // on standard error, and tunes nothing.
    QProcess panel;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    panel.setProcessEnvironment(env);
    panel.start(DRAVOK_BINARY, {"--port", "sim"});
    const QString said = waitForError(panel, "only one dravok");
    EXPECT_TRUE(said.contains(holder)) << said.toStdString();
    QTest::qWait(400);  // two ticks' time: a panel that ran would have tuned by now
    EXPECT_EQ(panel.readAllStandardOutput(), "");
    panel.kill();
    panel.waitForFinished();
    EXPECT_EQ(file(config.file()), settings);

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    second.start(DRAVOK_BINARY, headless + QStringList{QString("--rigctld=%1").arg(freePort())});
    const QString started = waitForError(second, "listening on");
    EXPECT_TRUE(started.contains("listening on")) << started.toStdString();
    second.kill();
    second.waitForFinished();
}

// A row that cannot be read is passed over and the others are stored; a file where no row gives
// a channel stores nothing, and says which line and why.
TEST_F(Program, AnImportThatCannotBeReadStoresNothingAndSaysWhere) {
    const std::string before = "[FREQ]\nR1=145100\n";
    config.write(before);
    const auto csv = config.dir().parent_path() / "bad.csv";
    std::ofstream(csv) << "Location,Frequency\n1,\n2,oops\n";
    run({"--import-channels", QString::fromStdString(csv.string())});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(
        err.contains("bad.csv: line 3: cannot be read: frequency 'oops' is not a number of "
                     "MHz\n"))
        << err.toStdString();
    EXPECT_TRUE(err.contains("bad.csv: no row could be read as a channel; nothing was stored"))
        << err.toStdString();
    EXPECT_EQ(file(config.file()), before);
}

// The virtual radio's busy line comes from a file; one that does not give a byte reads as "not
// busy", and the operator is told once which file it is, not five times a second.
TEST_F(Program, AStatusFileThatGivesNoByteIsSaidOnceNamingIt) {
    const auto root = config.dir().parent_path();
    const struct {
        const char* what;
        const char* content;  // nullptr: no file; "/": a directory in its place
        const char* says;
    } rows[] = {
        {"missing", nullptr, "No such file or directory"},
        {"garbage", "busy\n", "does not hold one byte"},
        {"out of range", "300\n", "does not hold one byte"},
        {"a directory", "/", "Is a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto status = root / (std::string("status-") + row.what);
        if (row.content != nullptr && std::string(row.content) == "/") {
            std::filesystem::create_directory(status);
        } else if (row.content != nullptr) {
            std::ofstream(status) << row.content;
        }
        run({"--port", QString::fromStdString("sim:" + status.string())});
        // Wait for five monitor ticks, each of which reads the busy line.
        waitForOutput("N=5392 receive 145500 kHz");
        QTest::qWait(1100);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(10000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString line =
            QString::fromStdString("dravok: status file " + status.string() + ": ") + row.says;
        EXPECT_EQ(err.count(QString::fromStdString(status.string())), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(line)) << err.toStdString();
    }
}

TEST_F(Program, VirtualRadioAndTraceFromTheFirstTickToSigterm) {
    const auto status = config.dir().parent_path() / "status";
    const auto trace = config.dir().parent_path() / "trace";
    std::ofstream(status) << "0x80\n";  // busy
    run({"--port", QString::fromStdString("sim:" + status.string()), "--trace",
         QString::fromStdString(trace.string())});
    const QString out = waitForOutput("N=5392 receive 145500 kHz");
    EXPECT_TRUE(out.contains("N=5392 receive 145500 kHz")) << out.toStdString();

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM) << process.readAllStandardError().toStdString();

    // One frame, then a status read on that same tick, each line in the trace's format.
    std::istringstream lines(file(trace));
    std::string line;
    std::vector<std::string> kinds;
    const QRegularExpression format("^\\d+ [WR] \\d{1,3}$");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(format.match(QString::fromStdString(line)).hasMatch()) << line;
        kinds.push_back(line.substr(line.find(' ') + 1));
    }
    ASSERT_GE(kinds.size(), 131u);
    EXPECT_EQ(kinds[0], "W 0");
    EXPECT_EQ(kinds[129], "W 0");
    EXPECT_EQ(kinds[130], "R 128");
    // Closing by a signal saves nothing, and nothing keyed the transmitter, so nothing more
    // was written at exit.
    EXPECT_FALSE(std::filesystem::exists(config.file()));
    EXPECT_EQ(
        std::count_if(kinds.begin(), kinds.end(), [](const std::string& k) { return k[0] == 'W'; }),
        130);
}

}  // namespace
