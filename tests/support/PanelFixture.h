// What every test of the panel's windows starts from: settings in a temporary directory, a port
// that records what reaches it, and the error boxes recorded instead of shown. The window
// fixtures (the main window alone; all three windows) build on it.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <optional>
#include <string>

#include "ErrorBoxes.h"
#include "KorvenUnit.h"
#include "QtPrint.h"
#include "TempConfig.h"
#include "TestPort.h"

class PanelFixture : public ::testing::Test {
  protected:
    // A fresh station, loaded from `settings` when given (else from no file at all).
    void loadSettings(const std::optional<std::string>& settings) {
        KorvenUnit::station = {};
        if (settings)
            config.write(*settings);
        KorvenUnit::LoadSettings();
    }
    static void click(QWidget* w, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseClick(w, b); }
    static int rxDivider(int khz) { return (khz - 10700) / 25; }

    TempConfig config;
    PortCapture port;
    ErrorBoxes boxes;
};
