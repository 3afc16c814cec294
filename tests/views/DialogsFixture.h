// The three windows as the program entry creates them, on a recording port, with settings from
// a temporary directory; the main window's first tick has run.
#pragma once

#include <memory>

#include "PanelFixture.h"
#include "freqSetup.h"
#include "memoSetup.h"
#include "radioUnit.h"

class Dialogs : public PanelFixture {
  protected:
    void start(const std::optional<std::string>& settings = std::nullopt, bool firstTick = true) {
        form3.reset();
        form2.reset();
        form1.reset();
        loadSettings(settings);
        form1 = std::make_unique<TForm1>(radio);
        form1->show();
        form2 = std::make_unique<TForm2>(radio);
        form3 = std::make_unique<TForm3>(radio);
        form1->setDialogs(form2.get(), form3.get());
        if (firstTick)
            form1->Timer1->fire();
        port.clear();
    }

    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm3> form3;
};
