// What the tests on a real X server stand on: child processes that are always reaped, an Xvfb on
// a display number of its own choosing, short commands (xdotool, xset) with a bound on their
// run time, and the program's port trace read back as frames and key-line bytes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FrameBytes.h"
#include "Trace.h"

extern char** environ;

namespace xsession {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether `name` is an executable on PATH.
inline bool onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// This process's environment with `overrides` ("NAME=value") put in place of their names.
inline std::vector<std::string> environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& o : overrides) replaced = replaced || o.starts_with(name + "=");
        if (!replaced && name != "WAYLAND_DISPLAY")
            env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// Polls `done` every 20 ms until it holds or `limit` has passed; says whether it held.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return done();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A child process, ended with SIGTERM (SIGKILL if it lingers) and reaped when it goes.
class Process {
  public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { stop(); }

    // Starts `argv` (found on PATH when it has no slash). Standard output goes to `out` (a
    // file, or the write end of a pipe when `outFd` is given), standard error to `err`.
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& out = "/dev/null", const std::string& err = "/dev/null",
               int outFd = -1) {
        stop();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (outFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int rc =
            argv[0].find('/') == std::string::npos
                ? posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data())
                : posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
    }

    // The exit status as waitpid gives it, once the child has ended (reaping it).
    std::optional<int> finished() {
        if (pid_ < 0)
            return status_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
        }
        return pid_ < 0 ? status_ : std::nullopt;
    }
    bool running() { return pid_ >= 0 && !finished(); }
    pid_t pid() const { return pid_; }

    void stop() {
        if (!running())
            return;
        ::kill(pid_, SIGTERM);
        if (!waitFor([this] { return !running(); }, 5000ms)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = status;
        }
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Starts `process` with a pipe whose write end's number `command` puts on its command line, and
// returns the first line the process writes there (Xvfb's display, dbus-daemon's address), or
// nothing when it says none within 20 s.
inline std::optional<std::string> startAndReadLine(
    Process& process, const std::function<std::vector<std::string>(int fd)>& command,
    const std::vector<std::string>& env, const std::string& logFile) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    try {
        process.start(command(fds[1]), env, "/dev/null", logFile);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    std::string said;
    const auto end = Clock::now() + 20s;
    while (said.find('\n') == std::string::npos && Clock::now() < end) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    if (said.find('\n') == std::string::npos)
        return std::nullopt;
    return said.substr(0, said.find('\n'));
}

struct CommandResult {
    bool exited = false;  // ended by itself within the time allowed, with status 0
    std::string output;   // what it wrote to standard output
};

// Runs a short command and waits for it, at most `limit`.
inline CommandResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds limit = 20000ms) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    Process p;
    try {
        p.start(argv, env, "/dev/null", "/dev/null", fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    CommandResult result;
    const auto end = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;  // end of output: the command is ending
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    while (p.running() && Clock::now() < end) std::this_thread::sleep_for(10ms);
    const std::optional<int> status = p.finished();
    result.exited = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    return result;  // a command still running is ended by p's destructor
}

// While it lives, this thread, and every process it starts, runs on one CPU only (the first
// it may use), as if the machine had no other. Restores the thread's own CPUs at the end.
class OneCpu {
  public:
    OneCpu() {
        CPU_ZERO(&saved_);
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0)
            throw std::runtime_error("sched_getaffinity failed");
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            throw std::runtime_error("sched_setaffinity failed");
    }
    ~OneCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

  private:
    cpu_set_t saved_;
};

// An Xvfb of our own. It picks a free display number itself and writes it to a pipe
// (-displayfd), so tests running side by side never share or collide on a display.
class XServer {
  public:
    void start(const std::string& logFile) {
        const std::optional<std::string> number = startAndReadLine(
            process_,
            [](int fd) {
                return std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fd),
                                                "-screen", "0", "640x480x24", "-nolisten",
                                                "tcp", "-noreset"};
            },
            environment({}), logFile);
        if (!number)
            throw std::runtime_error("Xvfb did not say its display (see " + logFile + ")");
        display_ = ":" + *number;
    }
    void stop() { process_.stop(); }
    const std::string& display() const { return display_; }

  private:
    Process process_;
    std::string display_;
};

// Processes that our children leave behind (a daemon's own children, which a real session's init
// would inherit) come to this process instead while it lives: endStrays() can then end them.
inline void adoptOrphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// This process's children, adopted orphans included, as /proc lists them.
inline std::vector<pid_t> children() {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (command) state ppid ...": the command may hold blanks and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if ((fields >> state >> ppid) && ppid == ::getpid())
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Ends and reaps every child still there: what a test's own Process objects have stopped
// already, only adopted orphans and zombies should remain. SIGTERM first, SIGKILL after 5 s; a
// process orphaned while the others go is adopted late, so a few rounds are made. Says how many
// there were.
inline std::size_t endStrays() {
    std::size_t ended = 0;
    for (int round = 0; round < 3; ++round) {
        const std::vector<pid_t> strays = children();
        if (strays.empty())
            break;
        ended += strays.size();
        for (pid_t pid : strays) ::kill(pid, SIGTERM);
        const auto reaped = [&strays] {
            for (pid_t pid : strays) {
                int status = 0;
                ::waitpid(pid, &status, WNOHANG);
            }
            for (pid_t pid : children()) {
                for (pid_t stray : strays) {
                    if (pid == stray)
                        return false;
                }
            }
            return true;
        };
        if (!waitFor(reaped, 5000ms)) {
            for (pid_t pid : strays) ::kill(pid, SIGKILL);
            waitFor(reaped, 5000ms);
        }
    }
    return ended;
}

// The /usr/bin/python3 of Debian, whose modules (python3-pyatspi) a python of one's own lacks.
inline const std::string SystemPython = "/usr/bin/python3";
inline const std::string AtSpiBusLauncher = "/usr/libexec/at-spi-bus-launcher";

// What the accessibility tests need and this machine lacks, with the Debian package to install;
// empty when nothing is missing.
inline std::string accessibilityMissing() {
    if (!onPath("dbus-daemon"))
        return "dbus-daemon is not installed (Debian: dbus-daemon)";
    if (!onPath("dbus-send"))
        return "dbus-send is not installed (Debian: dbus-bin)";
    if (::access(AtSpiBusLauncher.c_str(), X_OK) != 0)
        return AtSpiBusLauncher + " is not installed (Debian: at-spi2-core)";
    if (::access(SystemPython.c_str(), X_OK) != 0 ||
        !run({SystemPython, "-c", "import pyatspi"}, environment({})).exited)
        return "pyatspi is not installed for " + SystemPython + " (Debian: python3-pyatspi)";
    return {};
}

// What the tests on an X server need and this machine lacks (Xvfb and xdotool, and for what a
// screen reader hears, the accessibility bus and pyatspi), with the Debian package to install;
// empty when nothing is missing.
inline std::string desktopMissing(bool withAccessibility) {
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!onPath(tool))
            return std::string(tool) + " is not installed (Debian: xvfb, xdotool)";
    }
    return withAccessibility ? accessibilityMissing() : std::string();
}

// A desktop session's two buses, of our own: a session bus, and beside it the accessibility bus
// that at-spi-bus-launcher starts and names on the session bus (org.a11y.Bus), which Qt and
// pyatspi look up there. Its sockets lie in a runtime directory of our own, so tests running side
// by side never meet. The accessibility registry is started on demand by that bus; the orphans
// this leaves are ended by endStrays().
class AccessibilityBus {
  public:
    // `display` is the X server's; `scratch` a directory for the runtime directory and the logs.
    void start(const std::string& display, const std::string& scratch) {
        adoptOrphans();
        runtime_ = scratch + "/runtime";
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        // A bus address inherited from a desktop would lead Qt and pyatspi past ours.
        env_ = {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime_, "AT_SPI_BUS_ADDRESS="};

        const std::optional<std::string> address = startAndReadLine(
            session_,
            [](int fd) {
                return std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                "--nopidfile",
                                                "--print-address=" + std::to_string(fd)};
            },
            environment(env_), scratch + "/dbus-session.log");
        if (!address)
            throw std::runtime_error("dbus-daemon did not say its address");
        env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);

        launcher_.start({AtSpiBusLauncher, "--launch-immediately"}, environment(env_), "/dev/null",
                        scratch + "/at-spi-bus-launcher.log");
        // Asked before the launcher has its name, the session bus would start a second one.
        const auto named = [this] {
            return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.a11y.Bus"},
                       environment(env_))
                       .output.find("boolean true") != std::string::npos;
        };
        if (!waitFor(named, 20000ms))
            throw std::runtime_error("at-spi-bus-launcher did not take its name (see " + scratch +
                                     "/at-spi-bus-launcher.log)");
    }

    // The variables a program needs to find the buses, and Qt to speak on them without asking
    // whether a screen reader runs.
    std::vector<std::string> variables() const {
        std::vector<std::string> v = env_;
        v.insert(v.end(), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"});
        return v;
    }

    // The launcher takes its bus down with it; the registry then ends by itself.
    void stop() {
        launcher_.stop();
        session_.stop();
    }

  private:
    Process session_, launcher_;
    std::string runtime_;
    std::vector<std::string> env_;
};

// The bytes the program wrote to the port, from its --trace file.
inline std::vector<std::uint8_t> writtenBytes(const std::string& traceFile) {
    return readTrace(traceFile).written;
}
using ::wire;

// The panel on an Xvfb of its own, as an operator meets it: the program on the virtual radio with
// --trace and a settings directory of the test's, its main window found and given the keyboard,
// and the radio tuned by the first monitor tick. With the accessibility bus, the program speaks
// AT-SPI on a bus of its own. stop() ends everything it started, strays included.
class Panel {
  public:
    // The default VFO, 145500 kHz, as the first tick tunes it.
    static constexpr int FirstTune = frame::rxDivider(145500);

    Panel() = default;
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    ~Panel() { stop(); }

    // `scratch` is XDG_CONFIG_HOME and holds the trace and the logs. Unless told not to (an
    // error box may come first), waits for the main window. Throws, saying why, when something
    // does not come up.
    void start(const std::string& scratch, const std::vector<std::string>& options, bool accessible,
               bool mainWindow = true) {
        adoptOrphans();
        scratch_ = scratch;
        trace_ = scratch + "/trace";
        x_.start(scratch + "/xvfb.log");
        std::vector<std::string> vars = {"DISPLAY=" + x_.display(), "QT_QPA_PLATFORM=xcb",
                                         "XDG_CONFIG_HOME=" + scratch};
        if (accessible) {
            bus_.start(x_.display(), scratch);
            for (const std::string& v : bus_.variables()) vars.push_back(v);
        }
        env_ = environment(vars);
        std::vector<std::string> argv = {DRAVOK_BINARY, "--port", "sim", "--trace", trace_};
        argv.insert(argv.end(), options.begin(), options.end());
        program_.start(argv, env_, scratch + "/stdout", scratch + "/stderr");
        if (!mainWindow)
            return;
        const CommandResult found =
            run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^DRAVOK"}, env_);
        if (!found.exited)
            throw std::runtime_error("no window; the program said: " + said());
        window_ = found.output.substr(0, found.output.find('\n'));
    }

    // Waits for the first monitor tick's frame, then gives the main window the keyboard. From
    // then on the program writes only for what the test does.
    bool tuned() {
        const bool ok =
            waitFor([this] { return wire(writtenBytes(trace_)).size() >= 1; }, 10000ms) &&
            wire(writtenBytes(trace_)) == std::vector{FirstTune};
        start_ = writtenBytes(trace_).size();
        tunedAt_ = Clock::now();
        return ok && focusMainWindow();
    }

    // What a window manager does when a dialog goes: the main window has the keyboard again.
    bool focusMainWindow() { return xdotool({"windowfocus", "--sync", window_}); }

    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run(args, env_).exited;
    }
    // Waits until the window of that title has the keyboard: a window just opened takes it
    // once the X server has mapped it.
    bool focused(const std::string& title) {
        return waitFor(
            [&] {
                return run({"xdotool", "getwindowfocus", "getwindowname"}, env_).output ==
                       title + "\n";
            },
            10000ms);
    }
    // Waits until no visible window has that title.
    bool gone(const std::string& title) {
        return waitFor(
            [&] { return !xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}); },
            10000ms);
    }
    bool key(const std::string& keys) { return xdotool({"key", "--clearmodifiers", keys}); }
    bool type(const std::string& text) { return xdotool({"type", "--delay", "20", text}); }

    // What reached the port since tuned(), as frames' dividers and key-line bytes.
    std::vector<int> sinceTuned() const {
        const std::vector<std::uint8_t> bytes = writtenBytes(trace_);
        return wire(
            {bytes.begin() + static_cast<long>(std::min(start_, bytes.size())), bytes.end()});
    }

    // Ends the program, the buses and the X server, then whatever they left behind.
    void stop() {
        program_.stop();
        bus_.stop();
        x_.stop();
        endStrays();
    }

    // What the program wrote on standard error.
    std::string said() const {
        std::ifstream in(scratch_ + "/stderr");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Process& program() { return program_; }
    // When tuned() saw the first tick: the program's windows and their timers are all there.
    Clock::time_point tunedAt() const { return tunedAt_; }
    const std::vector<std::string>& env() const { return env_; }
    const std::string& window() const { return window_; }

  private:
    XServer x_;
    AccessibilityBus bus_;
    Process program_;
    std::vector<std::string> env_;
    std::string scratch_, trace_, window_;
    std::size_t start_ = 0;
    Clock::time_point tunedAt_;
};

}  // namespace xsession
