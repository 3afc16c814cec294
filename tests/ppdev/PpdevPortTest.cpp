// The ppdev backend inside this test process, through the kernel's real ioctl path to the FUSE
// port emulator: first the emulator itself against the kernel driver's rules (the program tests
// lean on them), then the messages the backend raises, which are the error box's text.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Application.h"
#include "CoreFrame.h"
#include "Error.h"
#include "ErrorBoxes.h"
#include "FakeParport.h"
#include "KorvenUnit.h"
#include "Lm7001.h"
#include "Port.h"
#include "TempConfig.h"
#include "TestPort.h"

namespace {

using fakeparport::PortLog;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class PpdevOnFuse : public ::testing::Test {
  protected:
    std::string device() const { return port.device().string(); }
    // The log once the emulator has seen the last close (the kernel sends it after close()
    // returns).
    PortLog logAfterClose() const {
        EXPECT_TRUE(port.waitForLog([](const PortLog& l) { return l.has("CLOSE"); }))
            << "the device was never closed";
        return port.log();
    }

    TempConfig scratch;
    fakeparport::Port port{scratch.dir().parent_path()};
};

// The program relies on the emulator refusing what the kernel's ppdev refuses, or a backend
// that forgot to claim the port would pass these tests and fail on the radio.
TEST_F(PpdevOnFuse, EmulatorAnswersAsTheKernelDriverDoes) {
    if (!port.mount())
        return;
    port.setStatus("0x80\n");

    const struct Step {
        const char* what;
        unsigned long request;
        unsigned char in;
        int error;        // errno expected, 0 for success
        int out;          // byte expected back, -1 when none
        const char* log;  // the emulator's line for it
    } steps[] = {
        {"write before the claim", PPWDATA, 5, EINVAL, -1, "W 5 EINVAL"},
        {"status before the claim", PPRSTATUS, 0, EINVAL, -1, "R EINVAL"},
        {"release before the claim", PPRELEASE, 0, EINVAL, -1, "RELEASE EINVAL"},
        {"exclusive access", PPEXCL, 0, 0, -1, "EXCL"},
        {"claim", PPCLAIM, 0, 0, -1, "CLAIM"},
        {"exclusive again: late, but it is exclusive", PPEXCL, 0, 0, -1, "EXCL"},
        {"second claim", PPCLAIM, 0, EINVAL, -1, "CLAIM EINVAL"},
        {"write", PPWDATA, 21, 0, -1, "W 21"},
        {"status: the file's byte", PPRSTATUS, 0, 0, 0x80, "R 128"},
        {"release", PPRELEASE, 0, 0, -1, "RELEASE"},
        {"write after the release", PPWDATA, 7, EINVAL, -1, "W 7 EINVAL"},
    };

    const int fd = ::open(device().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::vector<std::string> expectedLog = {"OPEN"};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        unsigned char byte = step.in;
        errno = 0;
        const int result = ::ioctl(fd, step.request, &byte);  // the claim calls ignore it
        EXPECT_EQ(result, step.error == 0 ? 0 : -1);
        EXPECT_EQ(result == 0 ? 0 : errno, step.error) << std::strerror(errno);
        if (step.out >= 0) {
            EXPECT_EQ(byte, step.out);
        }
        expectedLog.push_back(step.log);
    }
    ::close(fd);
    expectedLog.push_back("CLOSE");
    EXPECT_THAT(logAfterClose().lines, ElementsAreArray(expectedLog));
}

// A port another driver holds: the message names the device and the system's reason, and the
// descriptor is given back rather than left open for the rest of the run.
TEST_F(PpdevOnFuse, ClaimRefusedNamesTheDeviceAndClosesIt) {
    if (!port.mount({.claimBusy = true}))
        return;
    std::string message;
    try {
        openPort("ppdev:" + device(), {});
        ADD_FAILURE() << "a port that cannot be claimed was opened";
    } catch (const PlatformError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "Cannot claim " + device() + ": Device or resource busy");
    EXPECT_EQ(Application::boxText(QString::fromStdString(message)).toStdString(),
              "Cannot claim " + device() + ": Device or resource busy.");
    EXPECT_THAT(logAfterClose().lines, ElementsAre("OPEN", "EXCL", "CLAIM EBUSY", "CLOSE"));
}

// The interface goes away at byte 40 of a frame, inside a handler as the monitor tick runs it:
// one error box with the device and the reason, the bytes before it on the port and none after,
// the monitor started again, the status register still read, and the port given back at the end.
TEST_F(PpdevOnFuse, WriteFailingInMidFrameIsShownOnceAndStopsTheFrame) {
    const std::vector<std::uint8_t> frame = coreReceiveFrame(145500);
    ASSERT_EQ(frame.size(), 130u);
    if (!port.mount({.failWriteAt = 40}))
        return;
    port.setStatus("0x80\n");

    {
        ErrorBoxes boxes;
        KorvenUnit::Transceiver radio;
        RadioRecorder window(radio);
        radio.setPort(openPort("ppdev:" + device(), {}));
        struct GiveBack {  // the port is closed however this block is left
            KorvenUnit::Transceiver& radio;
            ~GiveBack() { radio.setPort(nullptr); }
        } giveBack{radio};
        Application::guarded([&radio] { radio.tuneSynth(145500); });

        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].toStdString(),
                  "Cannot write to " + device() + ": Input/output error.");
        EXPECT_THAT(window.monitor, ElementsAre(false, true));
        // The port is lost and let go at once: its busy line is not read, and the device is
        // closed before the radio is.
        EXPECT_TRUE(radio.portLost());
        EXPECT_THROW(radio.readBusy(), PortLost);
        EXPECT_TRUE(port.waitForLog([](const PortLog& l) { return l.has("CLOSE"); }));
    }

    const PortLog log = logAfterClose();
    EXPECT_THAT(log.written(), ElementsAreArray(frame.begin(), frame.begin() + 39));
    EXPECT_THAT(log.calls(),
                ElementsAre("OPEN", "EXCL", "CLAIM", "W " + std::to_string(frame[39]) + " EIO",
                            "RELEASE", "CLOSE"));
    EXPECT_THAT(log.reads(), ElementsAre());
}

}  // namespace
