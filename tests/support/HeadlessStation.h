// The radio without a screen as a process: `dravok --headless --port sim --trace FILE
// --rigctld=PORT` on a free port, with no display, no platform named, settings in a scratch
// directory, started once it listens and its first tick has tuned; what reached the port is read
// back from the trace.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <filesystem>

#include "TempConfig.h"
#include "Trace.h"

class HeadlessStation : public ::testing::Test {
  protected:
    void start(const QStringList& extra = {}) {
        {
            QTcpServer probe;  // a free port for this run
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            rigPort = probe.serverPort();
        }
        const auto root = config.dir().parent_path();
        trace = root / "trace";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(root.string()));
        // Nothing to show on: no display, no platform named, and Qt says which plugins it loads.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        env.insert("QT_DEBUG_PLUGINS", "1");
        program.setProcessEnvironment(env);
        program.start(DRAVOK_BINARY, QStringList{"--headless", "--port", "sim", "--trace",
                                                 QString::fromStdString(trace.string()),
                                                 QString("--rigctld=%1").arg(rigPort)} +
                                         extra);
        ASSERT_TRUE(program.waitForStarted(10000));
        for (int i = 0; i < 100 && !err.contains("listening on"); ++i) {
            program.waitForReadyRead(100);
            err += QString::fromUtf8(program.readAllStandardError());
        }
        ASSERT_TRUE(err.contains(QString("listening on 127.0.0.1:%1").arg(rigPort)))
            << err.toStdString();
        // The first monitor tick tunes the saved VFO frequency, as the panel's does.
        for (int i = 0; i < 100 && readTrace(trace.string()).written.size() < 130; ++i)
            QThread::msleep(50);
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished();
            }
        }
    }
    std::vector<int> wire() const { return ::wire(readTrace(trace.string()).written); }

    TempConfig config;
    QProcess program;
    QString err;  // what it said on standard error until it listened
    quint16 rigPort = 0;
    std::filesystem::path trace;
};
