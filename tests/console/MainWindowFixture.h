// A fresh main window per test, on a recording port, with settings from a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "ErrorBoxes.h"
#include "KorvenUnit.h"
#include "QtPrint.h"
#include "TempConfig.h"
#include "TestPort.h"
#include "radioUnit.h"

class MainWindow : public ::testing::Test {
  protected:
    // Loads the settings (from `settings` when given) and creates and shows the window.
    void start(const std::optional<std::string>& settings = std::nullopt) {
        KorvenUnit::station = {};
        if (settings)
            config.write(*settings);
        KorvenUnit::LoadSettings();
        form = std::make_unique<TForm1>();
        form->show();
        port.clear();
    }
    // Puts the VFO at `khz` the way the operator's slider would.
    void tuneVfo(int khz) {
        form->TrackBar1->setPosition(khz / 25);
        port.clear();
    }
    void click(QWidget* w, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseClick(w, b); }
    static int rxDivider(int khz) { return (khz - 10700) / 25; }

    TempConfig config;
    PortCapture port;
    ErrorBoxes boxes;
    std::unique_ptr<TForm1> form;
};
