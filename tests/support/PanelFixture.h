// What every test of the panel's windows starts from: settings in a temporary directory, the
// radio on a port that records what reaches it, and the error boxes recorded instead of shown. The window
// fixtures (the main window alone; all three windows) build on it.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <optional>
#include <string>

#include "ErrorBoxes.h"
#include "FrameBytes.h"
#include "Transceiver.h"
#include "QtPrint.h"
#include "TempConfig.h"
#include "TestPort.h"

class PanelFixture : public ::testing::Test {
  protected:
    // A fresh radio, loaded from `settings` when given (else from no file at all).
    void loadSettings(const std::optional<std::string>& settings) {
        if (settings)
            config.write(*settings);
        radio.loadSettings();
    }
    static void click(QWidget* w, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseClick(w, b); }
    static constexpr auto rxDivider = frame::rxDivider;

    TempConfig config;
    KorvenUnit::Transceiver radio;
    KorvenUnit::StationState& station = radio.state();
    PortCapture port{radio};
    ErrorBoxes boxes;
};
