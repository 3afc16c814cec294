// The rig server driving the real main window: a command does what the operator's hand would,
// checked on the frames that reached the port and on what the window shows. The same through
// real sockets is tested with the rig server itself (tests/remote/sockets).
#include <gtest/gtest.h>

#include <QApplication>

#include "MainWindowFixture.h"
#include "RigProtocol.h"
#include "StationRig.h"

namespace {

class RigCommands : public MainWindow {
  protected:
    void SetUp() override {
        start("[START]\nFREQTIME=145500\n[FREQ]\nR3=145250\nR11=145850\nR1=146000\nR9=180000\n");
        form->Timer1->fire();
        port.clear();
    }
};

TEST_F(RigCommands, EachCommandGoesThroughThePanelsOwnHandlers) {
    const struct {
        const char* what;
        std::string before;  // sent first, its port traffic not checked
        std::string line;
        std::string reply;
        std::vector<int> wire;
        const char* display;
    } rows[] = {
        {"tune the VFO", "", "F 145600000\n", "RPRT 0\n", {5396}, "145600"},
        {"same step: nothing sent", "", "F 145500055.000000\n", "RPRT 0\n", {}, "145500"},
        {"outside the band limits", "", "F 146025000\n", "RPRT -1\n", {}, "145500"},
        // Narrowing the slider to the channels clamps it to 8 first, as a click does.
        {"memory channel", "", "E 3\n", "RPRT 0\n", {5372, 5382}, "ch 3"},
        {"back to the VFO from a channel",
         "E 3\n",
         "F 145000000\n",
         "RPRT 0\n",
         {5392, 5372},
         "145000"},
        {"V VFOA is the VFO button", "E 3\n", "V VFOA\n", "RPRT 0\n", {5392}, "145500"},
        {"V MEM selects the last channel",
         "E 3\nV VFOA\n",
         "V MEM\n",
         "RPRT 0\n",
         {5372, 5382},
         "ch 3"},
        {"transmit and receive",
         "",
         "T 1\nt\nT 0\nt\n",
         "RPRT 0\n1\nRPRT 0\n0\n",
         {5820, 16, 5392, 0},
         "145500"},
        {"split channel",
         "E 3\n",
         "T 1\ni\ns\n",
         "RPRT 0\n145850000\n1\nVFOB\n",
         {5834, 16},
         "ch 3"},
        {"T 0 while not transmitting retunes nothing", "", "T 0\n", "RPRT 0\n", {}, "145500"},
        // The panel would key a refused transmit frequency on the receive divider; a client
        // is told no and nothing goes out.
        {"refused transmit frequency", "E 1\n", "T 1\nt\n", "RPRT -9\n0\n", {}, "ch 1"},
        // A keyed transmitter stays where it was keyed: a retune is refused and nothing is sent.
        {"F while transmitting", "T 1\n", "F 145600000\nt\n", "RPRT -9\n1\n", {}, "145500"},
        {"E while transmitting", "T 1\n", "E 2\nt\n", "RPRT -9\n1\n", {}, "145500"},
        {"V MEM while transmitting", "T 1\n", "V MEM\nt\n", "RPRT -9\n1\n", {}, "145500"},
        {"the same step while transmitting", "T 1\n", "F 145500000\n", "RPRT 0\n", {}, "145500"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        StationRig control(radio);
        RigSession rig(control);
        rig.receive(row.before);
        port.clear();
        EXPECT_EQ(rig.receive(row.line), row.reply);
        EXPECT_EQ(port.wire(), row.wire);
        EXPECT_EQ(form->Label1->text(), row.display);
        EXPECT_TRUE(boxes.shown.empty());  // a command never opens an error box
    }
}

// Before the first tick nothing is tuned, yet the saved frequency is what the radio stands on.
TEST_F(MainWindow, TheSavedFrequencyIsAnsweredAndShownBeforeTheFirstFrame) {
    start("[START]\nFREQTIME=145250\n");
    StationRig control(radio);
    RigSession rig(control);
    EXPECT_EQ(rig.receive("f\n"), "145250000\n");
    EXPECT_EQ(form->Label1->text(), "145250");
    EXPECT_TRUE(port.log.written.empty());
}

TEST_F(RigCommands, BusyLineAndModeFollowTheRadio) {
    StationRig control(radio);
    RigSession rig(control);
    port.log.status = 0x80;
    EXPECT_EQ(rig.receive("\\get_dcd\nv\n"), "1\nVFOA\n");
    port.log.status = 0x7F;
    EXPECT_EQ(rig.receive("\\get_dcd\nE 2\nv\ne\n"), "0\nRPRT 0\nMEM\n2\n");
    EXPECT_TRUE(form->SpeedButton2->down());
}

}  // namespace
