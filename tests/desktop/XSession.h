// What the tests on a real X server stand on: child processes that are always reaped, an Xvfb on
// a display number of its own choosing, short commands (xdotool, xset) with a bound on their
// run time, and the program's port trace read back as frames and key-line bytes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        try {
            process_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                            "640x480x24", "-nolisten", "tcp", "-noreset"},
                           environment({}), "/dev/null", logFile);
        } catch (...) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw;
        }
        ::close(fds[1]);
        std::string number;
        const auto end = Clock::now() + 20s;
        while (number.find('\n') == std::string::npos && Clock::now() < end) {
            pollfd pfd{fds[0], POLLIN, 0};
            if (::poll(&pfd, 1, 100) > 0) {
                char buffer[32];
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                number.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
            throw std::runtime_error("Xvfb did not say its display (see " + logFile + ")");
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    void stop() { process_.stop(); }
    const std::string& display() const { return display_; }

  private:
    Process process_;
    std::string display_;
};

// The bytes the program wrote to the port, from its --trace file.
inline std::vector<std::uint8_t> writtenBytes(const std::string& traceFile) {
    return readTrace(traceFile).written;
}
using ::wire;

}  // namespace xsession
