// The program on the USB and GPIO ports, end to end: `dravok --headless --rigctld --port gpio`
// (or ftdi) with the kernel's GPIO character device (or libftdi) replaced by a stand-in that keeps
// its lines in a directory of files (tests/support/fakegpiochip, fakeftdi), and libudev by one
// whose monitor hears what the test says the kernel said (tests/support/fakeudev). A rig client
// keys and tunes; what reached the pins, mapped back through the wiring to data register bytes, is
// what is checked: the key line after the program is killed while keyed, and the port unplugged
// and plugged back in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QThread>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeFtdi.h"
#include "FakeGpio.h"
#include "FakeUdev.h"
#include "FrameBytes.h"
#include "KorvenUnit.h"
#include "RigClient.h"
#include "TempConfig.h"
#include "Trace.h"
#include "Wiring.h"

namespace {

namespace fs = std::filesystem;
using KorvenUnit::KeyLine;

constexpr auto rx = frame::rxDivider;

// One backend's stand-in, as the test needs it: the environment that runs the program on it, the
// bytes that reached its pins, and the adapter unplugged (after the pin states written so far)
// and plugged back in.
struct Device {
    explicit Device(Wiring::Board board) : map(Wiring::defaults(board)) {}
    virtual ~Device() = default;
    virtual QString spec() const = 0;
    // What udev calls the kind of device it is.
    virtual std::string subsystem() const = 0;
    virtual std::vector<std::string> environment() const = 0;
    virtual std::vector<std::uint8_t> bytes() const = 0;
    // Gone once `more` pin states have followed those written so far.
    virtual void unplugAfter(long more) const = 0;
    void unplugNow() const { unplugAfter(0); }
    virtual void replug() const = 0;
    // Not there, or not to be opened: no such device, no permission, held by another program
    // (until the holder is let go), or (an FTDI adapter) no bit-bang mode; false when this kind
    // of port has no such thing.
    virtual void absent(bool on) const = 0;
    virtual void denied(bool on) const = 0;
    virtual std::shared_ptr<void> heldElsewhere() const = 0;
    virtual bool noBitbang(bool) const { return false; }

    // The map the radio's lines are wired by: the default one unless a test moves them.
    Wiring::Map map;
};

struct GpioDevice : Device {
    explicit GpioDevice(const fs::path& dir) : Device(Wiring::Board::Gpio), chip(dir) {}
    QString spec() const override { return "gpio"; }
    std::string subsystem() const override { return "gpio"; }
    std::vector<std::string> environment() const override {
        return chip.environment(FAKE_GPIOCHIP);
    }
    std::vector<std::uint8_t> bytes() const override { return chip.bytes(map); }
    void unplugAfter(long more) const override {
        int count = 0;
        std::ifstream(chip.path() / "set-count") >> count;
        chip.unplugAfter(count + static_cast<int>(more));
    }
    void replug() const override { chip.replug(); }
    void absent(bool on) const override { chip.absent(on); }
    void denied(bool on) const override { chip.denied(on); }
    std::shared_ptr<void> heldElsewhere() const override { return chip.claim("gpioset"); }

    FakeGpioChipDir chip;
};

struct FtdiDevice : Device {
    explicit FtdiDevice(const fs::path& dir) : Device(Wiring::Board::Ftdi), adapter(dir) {}
    QString spec() const override { return "ftdi"; }
    std::string subsystem() const override { return "usb"; }
    std::vector<std::string> environment() const override {
        return adapter.environment(FAKE_LIBFTDI);
    }
    std::vector<std::uint8_t> bytes() const override { return adapter.bytes(map); }
    void unplugAfter(long more) const override {
        adapter.unplugAfter(adapter.statesWritten() + more);
    }
    void replug() const override { adapter.replug(); }
    void absent(bool on) const override { adapter.absent(on); }
    void denied(bool on) const override { adapter.denied(on); }
    std::shared_ptr<void> heldElsewhere() const override { return adapter.claim(); }
    bool noBitbang(bool on) const override {
        adapter.noBitbang(on);
        return true;
    }

    FakeFtdiDir adapter;
};

struct Row {
    const char* name;
    std::function<std::unique_ptr<Device>(const fs::path&)> make;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class OnHardwarePort : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override { device = GetParam().make(root() / "device"); }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    }
    fs::path root() const { return config.dir().parent_path(); }

    // Starts the radio without a screen on the device, and waits for its first frame (or, when
    // the port is not to be opened, until it listens).
    void start(const QStringList& options = {}, bool opens = true) {
        rigPort = freeLocalPort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(root().string()));
        for (const std::string& entry : device->environment()) {
            const auto equals = entry.find('=');
            env.insert(QString::fromStdString(entry.substr(0, equals)),
                       QString::fromStdString(entry.substr(equals + 1)));
        }
        // udev's word comes from the test alone, never from the machine's own devices.
        for (const std::string& entry :
             udev.environment(FAKE_LIBUDEV, env.value("LD_PRELOAD").toStdString())) {
            const auto equals = entry.find('=');
            env.insert(QString::fromStdString(entry.substr(0, equals)),
                       QString::fromStdString(entry.substr(equals + 1)));
        }
        program.setProcessEnvironment(env);
        program.setStandardErrorFile(QString::fromStdString((root() / "dravok.err").string()));
        program.start(DRAVOK_BINARY, QStringList{"--headless", QString("--rigctld=%1").arg(rigPort),
                                                 "--port", device->spec()} +
                                         options);
        ASSERT_TRUE(program.waitForStarted(10000));
        if (!opens) {
            ASSERT_TRUE(waitFor([&] { return said("listening on"); })) << stderrText();
            return;
        }
        ASSERT_TRUE(waitFor([&] { return ::wire(device->bytes()).size() >= 1; }))
            << "no first frame: " << stderrText();
    }
    std::string stderrText() const {
        std::ifstream in(root() / "dravok.err");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    bool keyed() const {
        const auto b = device->bytes();
        return !b.empty() && (b.back() & KeyLine) != 0;
    }

    bool said(const std::string& text) const {
        return stderrText().find(text) != std::string::npos;
    }

    TempConfig config;
    std::unique_ptr<Device> device;
    FakeUdevDir udev{root() / "udev"};
    QProcess program;
    int rigPort = 0;
};

// Keyed by a client, then SIGKILL: the guard that the program started puts the pins in the safe
// state (key released, CE and CL low) within a second of the death.
TEST_P(OnHardwarePort, KilledWhileKeyedTheGuardUnkeysWithinASecond) {
    start();
    RigClient client(rigPort);
    ASSERT_EQ(client.ask("T 1"), "RPRT 0") << stderrText();
    ASSERT_TRUE(waitFor([&] { return keyed(); })) << stderrText();

    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    program.waitForFinished(10000);
    ASSERT_TRUE(waitFor([&] { return !keyed(); })) << stderrText();
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, std::chrono::seconds(1));
    EXPECT_EQ(device->bytes().back(), Wiring::SafeByte);
}

// Started with --wiring @FILE, keyed, then the file removed, or changed to a key that is active
// high: killed, the guard releases the key by the map the station ran, which it has held since
// it started, and never reads the file.
TEST_P(OnHardwarePort, TheGuardUnkeysByTheMapItStartedWith) {
    for (const std::string change : {"removed", "edited"}) {
        SCOPED_TRACE("the wiring file " + change);
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
        device = GetParam().make(root() / ("device-" + change));
        // A moved map: the key and DATA swap pins, so that the default map would drive the key.
        std::array<Wiring::Pin, Wiring::RoleCount> pins{};
        for (int r = 0; r < Wiring::RoleCount; ++r) pins[r] = device->map.pin(Wiring::Role(r));
        std::swap(pins[static_cast<int>(Wiring::Role::Key)],
                  pins[static_cast<int>(Wiring::Role::Data)]);
        pins[static_cast<int>(Wiring::Role::Key)].activeLow = true;
        pins[static_cast<int>(Wiring::Role::Data)].activeLow = false;
        device->map = Wiring::Map(device->map.board(), pins, device->map.holdMicroseconds());
        const fs::path file = root() / ("wiring-" + change);
        std::ofstream(file) << "# the radio's lines\n" << device->map.text() << "\n";

        start({"--wiring", QString::fromStdString("@" + file.string())});
        RigClient client(rigPort);
        ASSERT_EQ(client.ask("T 1"), "RPRT 0") << stderrText();
        ASSERT_TRUE(waitFor([&] { return keyed(); })) << stderrText();
        if (change == "removed") {
            fs::remove(file);
        } else {
            // The key active high instead: its safe level would key the radio as it is wired.
            pins[static_cast<int>(Wiring::Role::Key)].activeLow = false;
            std::ofstream(file, std::ios::trunc)
                << Wiring::Map(device->map.board(), pins, device->map.holdMicroseconds()).text()
                << "\n";
        }

        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        program.waitForFinished(10000);
        ASSERT_TRUE(waitFor([&] { return !keyed(); })) << stderrText();
        EXPECT_EQ(device->bytes().back(), Wiring::SafeByte);
        // Said once the byte is out.
        EXPECT_TRUE(waitFor([&] {
            return stderrText().find("left in the safe state") != std::string::npos;
        })) << stderrText();
        EXPECT_THAT(stderrText(), ::testing::Not(::testing::HasSubstr("wiring file")));
    }
}

// Unplugged while keyed, three states into the receive frame of the client's T 0: the request
// that met it gets RPRT -6, the radio no longer says it transmits, and the program says so once,
// however many retries fail. Plugged back in, within the two seconds of a retry and a margin, the
// unkeyed state goes out and then the receive frame of the frequency the radio is on.
TEST_P(OnHardwarePort, UnpluggedWhileKeyedThenPluggedBackIn) {
    start();
    RigClient client(rigPort);
    ASSERT_EQ(client.ask("F 145100000"), "RPRT 0") << stderrText();
    ASSERT_EQ(client.ask("T 1"), "RPRT 0");
    ASSERT_TRUE(waitFor([&] { return keyed(); }));

    device->unplugAfter(3);
    EXPECT_EQ(client.ask("T 0"), "RPRT -6");
    EXPECT_EQ(client.ask("t"), "0");
    EXPECT_EQ(client.ask("F 145200000"), "RPRT -6");
    EXPECT_EQ(client.ask("f"), "145100000");
    QThread::msleep(2500);  // a retry or more while still unplugged: nothing said again
    const std::string said = stderrText();
    std::size_t lost = 0;
    for (std::size_t at = said.find("the port is lost"); at != std::string::npos;
         at = said.find("the port is lost", at + 1))
        ++lost;
    EXPECT_EQ(lost, 1u) << said;

    const std::size_t before = device->bytes().size();
    device->replug();
    auto sinceReplug = [&] {
        const auto all = device->bytes();
        return std::vector<std::uint8_t>(all.begin() + static_cast<long>(before), all.end());
    };
    // Until a whole frame has followed (a divider in the wire, where key bytes are 0 or 16).
    ASSERT_TRUE(waitFor(
        [&] {
            const auto w = ::wire(sinceReplug());
            return std::any_of(w.begin(), w.end(), [](int v) { return v > KeyLine; });
        },
        std::chrono::seconds(5)))
        << stderrText();
    const std::vector<std::uint8_t> back = sinceReplug();
    // The unkeyed state (after whatever safe state opening the port puts out), then the frame.
    const std::vector<int> wire = ::wire(back);
    EXPECT_EQ(wire.back(), rx(145100)) << ::testing::PrintToString(wire);
    EXPECT_THAT(std::vector<int>(wire.begin(), wire.end() - 1), ::testing::Each(0));
    EXPECT_EQ(client.ask("F 145200000"), "RPRT 0");
    EXPECT_THAT(stderrText(), ::testing::HasSubstr("is back"));
}

// Keyed, then unplugged with nothing written since (the key held for minutes, as a client may):
// the station finds it out itself, reading the port back, and the transmission ends as a failed
// write ends it. `t` answers 0 without any request having written, what needs the port is
// refused, it is said once, and nothing more reaches the pins.
TEST_P(OnHardwarePort, UnpluggedWhileKeyedTheTransmissionEndsWithoutAWrite) {
    start();
    RigClient client(rigPort);
    ASSERT_EQ(client.ask("T 1"), "RPRT 0") << stderrText();
    ASSERT_TRUE(waitFor([&] { return keyed(); }));
    const std::size_t sent = device->bytes().size();

    device->unplugNow();
    ASSERT_TRUE(waitFor([&] { return client.ask("t") == "0"; })) << stderrText();
    EXPECT_THAT(stderrText(), ::testing::HasSubstr("the port is lost"));
    EXPECT_EQ(client.ask("F 145200000"), "RPRT -6");
    EXPECT_EQ(client.ask("T 1"), "RPRT -6");
    EXPECT_EQ(client.ask("t"), "0");
    EXPECT_EQ(device->bytes().size(), sent);
}

// Idle (nobody asks, and a station without a screen then touches no port), the adapter pulled
// out: the kernel's word of it, through udev, is heard at once, and the station knows the port is
// lost before any request meets it. Plugged back in, the word of it brings the port back at once,
// well before the retry every two seconds would: the unkeyed state, then the frame of where the
// radio is, and the first F after it is taken.
TEST_P(OnHardwarePort, UnpluggedAndPluggedBackInWhileIdleIsHeardFromTheKernel) {
    start();
    RigClient client(rigPort);
    ASSERT_EQ(client.ask("F 145100000"), "RPRT 0") << stderrText();
    // The monitor the station set up: udev's events, after its rules, of USB and GPIO devices.
    EXPECT_EQ(udev.log(),
              (std::vector<std::string>{"monitor udev", "filter usb", "filter gpio", "receiving"}));
    const std::size_t before = device->bytes().size();

    device->unplugNow();
    ASSERT_TRUE(udev.send("remove", device->subsystem()));
    ASSERT_TRUE(waitFor([&] { return said("the port is lost"); })) << stderrText();
    EXPECT_EQ(device->bytes().size(), before);
    EXPECT_THAT(stderrText(), ::testing::HasSubstr("as soon as it returns"));

    // The retry came at the loss, two seconds on; the kernel's word comes long before.
    device->replug();
    ASSERT_TRUE(udev.send("add", device->subsystem()));
    ASSERT_TRUE(waitFor([&] { return said("is back"); }, std::chrono::milliseconds(1000)))
        << stderrText();
    EXPECT_EQ(client.ask("F 145200000"), "RPRT 0");
    const auto all = device->bytes();
    const std::vector<int> wire =
        ::wire(std::vector<std::uint8_t>(all.begin() + static_cast<long>(before), all.end()));
    // What opening puts out (the safe state), the unkeyed state, the frame it was on, the new one.
    ASSERT_GE(wire.size(), 2u) << ::testing::PrintToString(wire);
    EXPECT_EQ(std::vector<int>(wire.end() - 2, wire.end()),
              (std::vector<int>{rx(145100), rx(145200)}))
        << ::testing::PrintToString(wire);
    EXPECT_THAT(std::vector<int>(wire.begin(), wire.end() - 2), ::testing::Each(0));
}

// A device of another kind, or one that came or went while the port stays: the port is asked
// whether it is still there, and nothing is lost or written.
TEST_P(OnHardwarePort, OtherDevicesComingAndGoingChangeNothing) {
    start();
    RigClient client(rigPort);
    ASSERT_EQ(client.ask("F 145100000"), "RPRT 0") << stderrText();
    const std::size_t before = device->bytes().size();
    for (const std::string subsystem : {"usb", "gpio"}) {
        ASSERT_TRUE(udev.send("remove", subsystem));
        ASSERT_TRUE(udev.send("add", subsystem));
    }
    // Heard by the time the events are logged as handed out, and a request answered after them.
    ASSERT_TRUE(waitFor([&] { return udev.log().size() >= 4 + 4; })) << stderrText();
    EXPECT_EQ(client.ask("f"), "145100000");
    EXPECT_EQ(client.ask("T 1"), "RPRT 0");
    EXPECT_EQ(client.ask("T 0"), "RPRT 0");
    EXPECT_FALSE(said("lost"));
    const auto all = device->bytes();
    EXPECT_EQ(::wire(std::vector<std::uint8_t>(all.begin() + static_cast<long>(before), all.end())),
              (std::vector<int>{frame::txDivider(145100), KeyLine, rx(145100), 0}));
}

// Not there at the start (a station started at boot before its adapter, or with it held by
// another program): nothing pretends to reach the radio. A client's T 1 is refused with RPRT -6
// and `t` says 0, and so is whatever else would reach it; nothing reaches the pins. When the
// device comes (the kernel's word of it, or the retry every 2 s for a holder that lets go, which
// gives none), it is opened: the unkeyed state first, then the frame of where the radio is, and
// from then on it works.
TEST_P(OnHardwarePort, APortNotThereAtStartIsRefusedAndOpenedWhenItComes) {
    const struct {
        const char* what;
        // Makes the device one that cannot be opened; gives what ends that, or nothing when this
        // kind of port has no such case.
        std::function<std::function<void()>(const Device&, const FakeUdevDir&)> make;
    } rows[] = {
        {"absent",
         [](const Device& d, const FakeUdevDir& u) -> std::function<void()> {
             d.absent(true);
             return [&d, &u] {
                 d.absent(false);
                 u.send("add", d.subsystem());
             };
         }},
        {"without permission",
         [](const Device& d, const FakeUdevDir& u) -> std::function<void()> {
             d.denied(true);
             return [&d, &u] {
                 d.denied(false);
                 u.send("add", d.subsystem());
             };
         }},
        {"held by another program",
         [](const Device& d, const FakeUdevDir&) -> std::function<void()> {
             auto holder = std::make_shared<std::shared_ptr<void>>(d.heldElsewhere());
             return [holder] { holder->reset(); };
         }},
        {"without bit-bang mode",
         [](const Device& d, const FakeUdevDir& u) -> std::function<void()> {
             if (!d.noBitbang(true))
                 return nullptr;
             // Another adapter plugged in instead.
             return [&d, &u] {
                 d.noBitbang(false);
                 u.send("add", d.subsystem());
             };
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
        device = GetParam().make(root() / ("device-" + std::string(row.what)));
        const std::function<void()> bringBack = row.make(*device, udev);
        if (!bringBack)
            continue;
        start({}, false);
        RigClient client(rigPort);
        EXPECT_EQ(client.ask("T 1"), "RPRT -6");
        EXPECT_EQ(client.ask("t"), "0");
        EXPECT_EQ(client.ask("F 145100000"), "RPRT -6");
        EXPECT_EQ(client.ask("E 2"), "RPRT -6");
        EXPECT_EQ(client.ask("V MEM"), "RPRT -6");
        EXPECT_EQ(client.ask("f"), "145500000");
        // Why, and that it is waited for, said before the server listened.
        EXPECT_THAT(stderrText(), ::testing::HasSubstr("dravok: Cannot "));
        EXPECT_TRUE(said("is not there; opening it as soon as it appears")) << stderrText();
        EXPECT_TRUE(device->bytes().empty());

        bringBack();
        ASSERT_TRUE(waitFor([&] { return said("is there now"); })) << stderrText();
        // Its frame, once the first tick has chosen it (a port that comes sooner waits for it).
        ASSERT_TRUE(waitFor([&] {
            const auto w = ::wire(device->bytes());
            return std::any_of(w.begin(), w.end(), [](int v) { return v > KeyLine; });
        })) << stderrText();
        const std::vector<int> wire = ::wire(device->bytes());
        EXPECT_EQ(wire.back(), rx(145500)) << ::testing::PrintToString(wire);
        EXPECT_THAT(std::vector<int>(wire.begin(), wire.end() - 1), ::testing::Each(0));
        EXPECT_EQ(client.ask("F 145100000"), "RPRT 0");
        EXPECT_EQ(client.ask("T 1"), "RPRT 0");
        EXPECT_TRUE(waitFor([&] { return keyed(); }));
        EXPECT_EQ(client.ask("t"), "1");
        EXPECT_EQ(client.ask("T 0"), "RPRT 0");
        EXPECT_FALSE(keyed());
    }
}

// Ended by SIGTERM while the port is lost: the settings are saved and it exits 0, without waiting
// for the port, and without taking its own end for the port's return.
TEST_P(OnHardwarePort, EndedWhileThePortIsLost) {
    start();
    RigClient client(rigPort);
    ASSERT_EQ(client.ask("F 145100000"), "RPRT 0") << stderrText();
    device->unplugNow();
    ASSERT_EQ(client.ask("T 1"), "RPRT -6");
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0) << stderrText();
    EXPECT_THAT(stderrText(), ::testing::Not(::testing::HasSubstr("is back")));
    std::ifstream settings(config.dir() / "Ostrel.ini");
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_THAT(text.str(), ::testing::HasSubstr("FREQTIME=145100"));
}

// A map naming a line the chip does not have is known only once the chip is open: still a mistake
// on the command line, said naming the role, with exit status 2, and no line driven.
TEST(OnGpioChip, ALineTheChipLacksIsAUsageError) {
    TempConfig config;
    GpioDevice device(config.dir().parent_path() / "device");
    device.chip.chip("gpiochip0", "pinctrl-bcm2711", 28);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.dir().parent_path().string()));
    for (const std::string& entry : device.environment()) {
        const auto equals = entry.find('=');
        env.insert(QString::fromStdString(entry.substr(0, equals)),
                   QString::fromStdString(entry.substr(equals + 1)));
    }
    program.setProcessEnvironment(env);
    program.start(DRAVOK_BINARY,
                  {"--headless", QString("--rigctld=%1").arg(freeLocalPort()), "--port", "gpio",
                   "--wiring", "ce=17,cl=27,data=22,toggle=23,key=40:low,busy=5:low"});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_THAT(program.readAllStandardError().toStdString(),
                ::testing::HasSubstr("key=40 is not a line of gpiochip0, which has 28"));
    EXPECT_TRUE(device.bytes().empty());
}

// An FTDI adapter's pins are inputs with pull-ups until the program opens it: a key wired active
// high is keyed by them at every plug-in, and the station says so at start. The sinking key of
// the default wiring says nothing.
TEST_P(OnHardwarePort, AKeyWiredActiveHighOnAnFtdiAdapterIsWarnedOf) {
    const bool ftdi = device->spec() == "ftdi";
    const std::string wiring = ftdi ? "ce=D5,cl=D6,data=D2,toggle=D4,key=D3,busy=D7:low,hold=50"
                                    : "ce=17,cl=27,data=22,toggle=23,key=24,busy=5:low,hold=5";
    if (auto* adapter = dynamic_cast<FtdiDevice*>(device.get()))
        adapter->map = Wiring::parse(wiring, Wiring::Board::Ftdi);
    if (auto* chip = dynamic_cast<GpioDevice*>(device.get()))
        chip->map = Wiring::parse(wiring, Wiring::Board::Gpio);
    start({"--wiring", QString::fromStdString(wiring)});
    ASSERT_TRUE(waitFor([&] { return stderrText().find("listening on") != std::string::npos; }));
    const bool warned = stderrText().find("dravok: warning: the key is wired active high (key=D3)") !=
                        std::string::npos;
    // A Pi's pins come up as inputs with pull-downs on GPIO9 and up: a key asserted high there
    // (key=24 on a Pi-only board) is what such a board is meant for.
    EXPECT_EQ(warned, ftdi) << stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Port, OnHardwarePort,
    ::testing::Values(
        Row{"Gpio", [](const fs::path& d) { return std::make_unique<GpioDevice>(d); }},
        Row{"Ftdi", [](const fs::path& d) { return std::make_unique<FtdiDevice>(d); }}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
