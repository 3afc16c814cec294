// A rig client in a few lines of POSIX sockets, for the test programs that have no Qt Network:
// connects to the rig server on 127.0.0.1 and trades one line at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

class RigClient {
  public:
    // Tries for up to ten seconds: the server may still be starting.
    explicit RigClient(int port) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                return;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~RigClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RigClient(const RigClient&) = delete;
    RigClient& operator=(const RigClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Sends `line` and returns the first line of the answer ("" when none came in ten seconds).
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (fd_ < 0 || ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) < 0)
            return {};
        std::string answer;
        char c = 0;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 10000) == 1 && ::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n')
                return answer;
            answer += c;
        }
        return answer;
    }

  private:
    int fd_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
inline int freeLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
