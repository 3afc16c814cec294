// How often the model tells its listeners of one action: once. The windows redraw from each
// notification, so every extra one redraws the panel, writes the slider's range and position
// back, renames accessible objects and re-arms timers for nothing. Walked on the real main window
// with the rig server's protocol beside it; the frames stay what they are.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "MainWindowFixture.h"
#include "RigProtocol.h"
#include "StationRig.h"

namespace {

class Notifications : public MainWindow {
  protected:
    // The panel on the VFO at 145500 kHz, tuned, and a listener that counts.
    void begin() {
        start("[START]\nFREQTIME=145500\n");
        form->Timer1->fire();  // the start-up tune
        port.clear();
        listener = radio.addListener([this](unsigned) { ++told; });
        told = 0;
    }
    void end() { radio.removeListener(listener); }

    int told = 0;
    int listener = 0;
    StationRig rig{radio};
    RigSession session{rig};
};

TEST_F(Notifications, EachActionIsToldOnce) {
    const struct {
        const char* what;
        std::function<void()> action;
        std::vector<int> wire;
    } rows[] = {
        {"a slider step by the operator",
         [this] { QTest::keyClick(form->TrackBar1, Qt::Key_Right); },
         {5393}},
        {"a client's F",
         [this] { EXPECT_EQ(session.receive("F 145600000\n"), "RPRT 0\n"); },
         {5396}},
        {"PUSH TO TALK pressed",
         [this] { QTest::mousePress(form->Button1, Qt::LeftButton); },
         {5820, 16}},
        // Channel 8 first, as the slider narrows to the channels, then channel 3.
        {"M3 while on the VFO", [this] { click(form->SpeedButton3); },
         {5372, 5372}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        begin();
        row.action();
        EXPECT_EQ(port.wire(), row.wire);
        EXPECT_EQ(told, 1);
        end();
    }
}

}  // namespace
