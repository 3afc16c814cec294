// A fresh main window per test, on a recording port, with settings from a temporary directory.
#pragma once

#include <memory>

#include "PanelFixture.h"
#include "radioUnit.h"

class MainWindow : public PanelFixture {
  protected:
    // Loads the settings (from `settings` when given) and creates and shows the window.
    void start(const std::optional<std::string>& settings = std::nullopt) {
        form.reset();
        loadSettings(settings);
        form = std::make_unique<TForm1>(radio);
        form->show();
        port.clear();
    }
    // Puts the VFO at `khz` the way the operator's slider would.
    void tuneVfo(int khz) {
        form->TrackBar1->setPosition(khz / 25);
        port.clear();
    }

    std::unique_ptr<TForm1> form;
};
