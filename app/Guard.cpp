// The transmitter's guard process.
#include "Guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "Error.h"
#include "Port.h"

namespace {

// The clean-exit word: the program unkeyed the radio itself.
constexpr char CleanExit = 'Q';

// How long the guard waits for the dead program's claim on the port to go (its descriptors
// close as the kernel tears the process down; a USB interface or GPIO lines are free the moment
// they do), and how often it tries. Well inside the second within which the key must drop.
constexpr auto ClaimPatience = std::chrono::seconds(5);
constexpr auto RetryEvery = std::chrono::milliseconds(5);

std::string ownExecutable() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return {};
    return std::string(path.data(), static_cast<std::size_t>(n));
}

}  // namespace

Guard::~Guard() {
    if (pipe_ >= 0)
        ::close(pipe_);
}

std::string Guard::start(const std::string& spec, const std::string& wiring) {
    const std::string self = ownExecutable();
    if (self.empty())
        return std::string("cannot find the program's own file: ") + std::strerror(errno);
    std::vector<std::string> args{self, "--guard", "--port", spec};
    if (!wiring.empty()) {
        args.push_back("--wiring");
        args.push_back(wiring);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int ends[2];
    // The writing end stays here only: no other child (the guard included) may hold it, or the
    // pipe would not close when this process dies.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::string("cannot make its pipe: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return std::string("cannot start it: ") + std::strerror(err);
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. A session of its own: a terminal's
        // hang-up or a signal to the program's process group does not take the guard along.
        ::setsid();
        ::dup2(ends[0], STDIN_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[0]);
    pipe_ = ends[1];
    return {};
}

void Guard::dismiss() {
    if (pipe_ < 0)
        return;
    const char word = CleanExit;
    [[maybe_unused]] const ssize_t n = ::write(pipe_, &word, 1);
    ::close(pipe_);
    pipe_ = -1;
}

int runGuard(const Options& options) {
    // The program it guards deals with these; the guard waits for that program's end, whatever
    // else is signalled to the terminal or the service.
    for (int signo : {SIGINT, SIGHUP, SIGTERM, SIGPIPE}) std::signal(signo, SIG_IGN);
    const std::string spec = options.port ? *options.port : defaultPortSpec();

    bool clean = false;
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 1 && byte == CleanExit)
            clean = true;
        if (n <= 0)
            break;
    }
    if (clean || !holdsTheRadio(spec))
        return 0;

    const std::string wiring = options.wiring.value_or("");
    const auto deadline = std::chrono::steady_clock::now() + ClaimPatience;
    std::string problem;
    for (;;) {
        try {
            auto port = openPort(spec, {}, wiring);
            port->writeData(Wiring::SafeByte);
            port->endOfTransfer();
            std::cerr << "dravok --guard: " << spec
                      << " left in the safe state (transmitter unkeyed)\n";
            return 0;
        } catch (const Wiring::WiringError& e) {
            std::cerr << "dravok --guard: " << e.what() << "\n";
            return 2;
        } catch (const PlatformError& e) {
            problem = e.what();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(RetryEvery);
    }
    std::cerr << "dravok --guard: cannot reach " << spec << " to unkey the transmitter: " << problem
              << "\n";
    return 1;
}
