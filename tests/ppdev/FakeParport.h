// The port emulator (tests/support/fakeparport) as the ppdev tests use it: mounted on a
// directory of the test's own, its log read back as lines, and unmounted whatever happens.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fakeparport {

namespace fs = std::filesystem;

// Generous: the machine is shared, and a bound is only there so a fault fails instead of hanging.
constexpr auto Patience = std::chrono::seconds(10);

// Polls `done` until it holds or the patience runs out; says whether it held.
inline bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Replaced in one step, so the emulator never reads a half-written status file.
inline void writeFileAtomically(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    fs::rename(temporary, path);
}

// What the emulator logged: the device calls, and the bytes written and read.
struct PortLog {
    std::vector<std::string> lines;

    // Bytes that reached the data register, in order ("W <byte>" without an error).
    std::vector<std::uint8_t> written() const { return bytes("W"); }
    // Status bytes the port answered ("R <byte>").
    std::vector<std::uint8_t> reads() const { return bytes("R"); }
    // Everything but the data and status traffic: OPEN, EXCL, CLAIM [ERR], RELEASE, CLOSE, ...
    // Refused writes and reads ("W 5 EIO", "R EINVAL") count here too: they are events.
    std::vector<std::string> calls() const {
        std::vector<std::string> result;
        for (const std::string& line : lines)
            if (!isTraffic(line))
                result.push_back(line);
        return result;
    }
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Index of the first line equal to `line`, or lines.size().
    std::size_t indexOf(const std::string& line) const {
        return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) -
                                        lines.begin());
    }

    // "W 21" or "R 128": two words, the second a number.
    static bool isTraffic(const std::string& line) {
        return line.size() > 2 && (line[0] == 'W' || line[0] == 'R') && line[1] == ' ' &&
               line.find(' ', 2) == std::string::npos;
    }

  private:
    std::vector<std::uint8_t> bytes(const char* kind) const {
        std::vector<std::uint8_t> result;
        for (const std::string& line : lines)
            if (isTraffic(line) && line[0] == kind[0])
                result.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(2))));
        return result;
    }
};

struct Options {
    bool claimBusy = false;
    int failWriteAt = 0;  // 0: never
};

// One mounted emulator in `dir` (mount point dir/mnt, log dir/port.log, status dir/status).
// Unmounted by unmount() or at the latest by the destructor.
class Port {
  public:
    // `dir` must exist; it is taken by its canonical name, which is how the kernel lists mounts.
    explicit Port(const fs::path& dir) : dir_(fs::canonical(dir)) {}
    ~Port() { unmount(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    fs::path device() const { return mountPoint() / "parport0"; }
    fs::path statusFile() const { return dir_ / "status"; }
    fs::path logFile() const { return dir_ / "port.log"; }
    PortLog log() const { return PortLog{linesOf(readFile(logFile()))}; }
    void setStatus(const std::string& text) const { writeFileAtomically(statusFile(), text); }

    // Mounts the emulator. When FUSE cannot be had here (no /dev/fuse, no fuse module, a mount
    // refused for want of permission) the test is skipped with the reason; any other failure
    // fails it.
    // Returns whether the port is there to be used.
    [[nodiscard]] bool mount(const Options& options = {}) {
        if (!fs::exists("/dev/fuse")) {
            skip("no /dev/fuse on this machine: the ppdev path cannot be emulated");
            return false;
        }
        fs::create_directories(mountPoint());
        if (!fs::exists(statusFile()))
            setStatus("0\n");
        QStringList args = {"--log", path(logFile()), "--status", path(statusFile())};
        if (options.claimBusy)
            args << "--claim-busy";
        if (options.failWriteAt > 0)
            args << "--fail-write-at" << QString::number(options.failWriteAt);
        args << path(mountPoint());
        emulator_.setStandardOutputFile(path(dir_ / "fake_parport.out"));
        emulator_.setStandardErrorFile(path(dir_ / "fake_parport.err"));
        emulator_.start(FAKE_PARPORT, args);
        if (!emulator_.waitForStarted(10000)) {
            ADD_FAILURE() << "cannot start " << FAKE_PARPORT;
            return false;
        }
        const bool up = waitUntil([&] {
            return fs::exists(device()) || emulator_.state() == QProcess::NotRunning ||
                   emulator_.waitForFinished(0);
        });
        if (up && fs::exists(device()))
            return true;

        emulator_.waitForFinished(10000);
        const std::string err = readFile(dir_ / "fake_parport.err");
        if (err.find("ermission denied") != std::string::npos ||
            err.find("not permitted") != std::string::npos ||
            err.find("device not found") != std::string::npos) {
            skip("FUSE mount refused here: " + err);
            return false;
        }
        ADD_FAILURE() << "the port emulator did not mount (exit " << emulator_.exitCode()
                      << "): " << err;
        return false;
    }

    // Stops the emulator, which unmounts; fusermount3 takes the mount away if that failed.
    // Fails the test if a mount is left behind.
    void unmount() {
        if (emulator_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(emulator_.processId()), SIGTERM);
            if (!emulator_.waitForFinished(10000)) {
                emulator_.kill();
                emulator_.waitForFinished(10000);
            }
        }
        if (isMounted()) {
            QProcess::execute("fusermount3", {"-u", "-z", path(mountPoint())});
        }
        EXPECT_FALSE(isMounted()) << "left mounted: " << mountPoint();
    }

    // Waits until the log holds a line for which `done` is true; says whether it came.
    bool waitForLog(const std::function<bool(const PortLog&)>& done) const {
        return waitUntil([&] { return done(log()); });
    }

  private:
    fs::path mountPoint() const { return dir_ / "mnt"; }
    static QString path(const fs::path& p) { return QString::fromStdString(p.string()); }

    static void skip(const std::string& why) { GTEST_SKIP() << why; }

    bool isMounted() const {
        const std::string mine = mountPoint().string();
        for (const std::string& line : linesOf(readFile("/proc/self/mountinfo"))) {
            // Field 5 is the mount point; our directories have no blanks to escape.
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 5 && fields >> field; ++i) {
            }
            if (field == mine)
                return true;
        }
        return false;
    }

    fs::path dir_;
    QProcess emulator_;
};

}  // namespace fakeparport
