// The program as a process: its command line, the virtual radio and the trace, and its exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempConfig.h"

namespace {

// Runs the built program as a child process and checks it from outside, by its exit code, its
// standard output and its trace file. A test calls run() first, then waits for output or for the
// exit before it reads results. TearDown() ends a child that a failed assertion left running.
class Program : public ::testing::Test {
  protected:
    void run(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The parent is passed so that config.dir() lies inside the configuration home and the
        // child keeps away from the user's own settings.
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.dir().parent_path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(DRAVOK_BINARY, args);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Everything the program printed until `text` appears (or ten seconds pass).
    QString waitForOutput(const QString& text) {
        QString out;
        // Output is gathered across reads because one read may end inside the text.
        for (int i = 0; i < 100 && !out.contains(text); ++i) {
            process.waitForReadyRead(100);
            out += QString::fromUtf8(process.readAllStandardOutput());
        }
        return out;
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
            // The wait reaps the killed child before its QProcess is destroyed.
            process.waitForFinished();
        }
    }

    // Declared before process, so it is destroyed after it.
    TempConfig config;
    QProcess process;
};

TEST_F(Program, HelpVersionAndUnknownOptions) {
    const struct {
        QStringList args;
        int exitCode;
        const char* says;
    } rows[] = {
        {{"--help"}, 0, "--port SPEC"},
        {{"--version"}, 0, "dravok "},
        {{"--frobnicate"}, 2, ""},
        {{"--port"}, 2, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        run(row.args);
        // One QProcess serves the four rows, so a run must have ended before the next start().
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), row.exitCode);
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).contains(row.says));
    }
}

TEST_F(Program, VirtualRadioAndTraceFromTheFirstTickToSigterm) {
    const auto status = config.dir().parent_path() / "status";
    const auto trace = config.dir().parent_path() / "trace";
    // The temporary stream closes at the end of the statement, so the value is written before the
    // program starts. 0x80 is the 128 that the trace shows as read.
    std::ofstream(status) << "0x80\n";  // busy
    run({"--port", QString::fromStdString("sim:" + status.string()), "--trace",
         QString::fromStdString(trace.string())});
    // N is (145500 - 10700) / 25 = 5392.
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
        // Drops the leading number, so "17 W 0" is kept as "W 0".
        kinds.push_back(line.substr(line.find(' ') + 1));
    }
    // Indexes up to 130 are read below: 130 writes of the frame, then one read.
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
