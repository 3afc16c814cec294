// The rig server's sockets: one RigSession per connection, limits on what a client may cost.
//
// The connections are bare descriptors, not QTcpSockets: a QTcpSocket takes the client's end of
// input for the end of the connection and closes at once, dropping the replies it still holds
// and a last line that came without its newline. Scripts (`printf 'f\n' | nc -N`) end their input
// that way and then read: they get every reply before the server closes.
#include "RigServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <cerrno>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "ListenAddress.h"
#include "RigProtocol.h"

namespace {

// The client's address and port as a journal shows them: 127.0.0.1:45678, [::1]:45678.
std::string peerName(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return "a client";
    // Appended piece by piece: GCC 12's optimiser takes a chain of string sums here for an
    // overlapping copy.
    char host[INET6_ADDRSTRLEN] = "";
    std::string name;
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        name.append(host).append(":").append(std::to_string(ntohs(in->sin_port)));
    } else if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        name.append("[").append(host).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
    } else {
        name = "a client";
    }
    return name;
}

// Hands each accepted connection over as its descriptor.
class Listener : public QTcpServer {
  public:
    Listener(QObject* parent, std::function<void(int)> accepted)
        : QTcpServer(parent), accepted_(std::move(accepted)) {}

  protected:
    void incomingConnection(qintptr descriptor) override {
        accepted_(static_cast<int>(descriptor));
    }

  private:
    std::function<void(int)> accepted_;
};

// One client: its session, the replies the kernel has not taken yet, and the silence timer.
class Connection : public QObject {
  public:
    Connection(int descriptor, RigControl& rig, std::chrono::milliseconds silenceLimit,
               std::function<void()> gone, QObject* parent)
        : QObject(parent),
          fd_(descriptor),
          session_(rig),
          gone_(std::move(gone)),
          reading_(descriptor, QSocketNotifier::Read, this),
          writing_(descriptor, QSocketNotifier::Write, this),
          silence_(this) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        // Who keys the transmitter, one line each way, for the journal of a station nobody
        // watches.
        session_.onKeying([who = peerName(fd_)](bool keyed) {
            std::cerr << "dravok: rig client " << who
                      << (keyed ? " keyed the transmitter\n" : " released the transmitter\n")
                      << std::flush;
        });
        // Replies go out at once; a client that does not read them must not park megabytes in
        // the kernel before it is found out.
        const int size = static_cast<int>(RigServer::MaxUnsentBytes);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        writing_.setEnabled(false);
        QObject::connect(&reading_, &QSocketNotifier::activated, this, [this] { readable(); });
        QObject::connect(&writing_, &QSocketNotifier::activated, this, [this] { send(); });
        silence_.setSingleShot(true);
        silence_.setInterval(silenceLimit);
        QObject::connect(&silence_, &QTimer::timeout, this, [this] {
            // Quiet between whole commands is fine (direwolf keys only now and then); a client
            // that never spoke, or stopped in the middle of a line, is not one of ours, nor one
            // that leaves its last replies unread.
            if (ending_) {
                drop();
            } else if (!session_.spoken() || session_.partialLine()) {
                unsent_ += "RPRT -8\n";
                end();
            }
        });
        silence_.start();
    }
    ~Connection() override { release(); }

  private:
    void readable() {
        char bytes[4096];
        ssize_t n = 0;
        do {
            n = ::recv(fd_, bytes, sizeof bytes, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                drop();
            return;
        }
        if (n == 0) {
            // The client has said all it will, and may still read: the replies, then the close.
            unsent_ += session_.endOfInput();
            end();
            return;
        }
        unsent_ += session_.receive(std::string_view(bytes, static_cast<std::size_t>(n)));
        if (session_.closing()) {
            end();
            return;
        }
        send();
        if (fd_ >= 0)
            silence_.start();
    }

    // Hands the kernel what it takes now; the rest waits for the socket to take more.
    void send() {
        std::size_t sent = 0;
        while (sent < unsent_.size()) {
            const ssize_t n =
                ::send(fd_, unsent_.data() + sent, unsent_.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                drop();  // the client is gone
                return;
            }
        }
        unsent_.erase(0, sent);
        if (unsent_.size() > static_cast<std::size_t>(RigServer::MaxUnsentBytes)) {
            drop();  // it does not read what it asks for
            return;
        }
        writing_.setEnabled(!unsent_.empty());
        if (ending_ && unsent_.empty())
            drop();
    }

    // Nothing more is read; the connection closes once the replies are out.
    void end() {
        ending_ = true;
        reading_.setEnabled(false);
        send();
        if (fd_ >= 0)
            silence_.start();
    }

    // Closes now, whatever is left unsent.
    void drop() {
        if (release()) {
            gone_();
            deleteLater();
        }
    }

    // False when the descriptor is closed already.
    bool release() {
        if (fd_ < 0)
            return false;
        reading_.setEnabled(false);
        writing_.setEnabled(false);
        silence_.stop();
        ::close(fd_);
        fd_ = -1;
        return true;
    }

    int fd_;
    RigSession session_;
    std::function<void()> gone_;
    QSocketNotifier reading_;
    QSocketNotifier writing_;
    QTimer silence_;
    std::string unsent_;
    bool ending_ = false;
};

}  // namespace

std::optional<ListenSpec> parseListenSpec(const QString& text) {
    const std::optional<ListenAddress> where = parseListenAddress(text.toStdString());
    if (!where)
        return std::nullopt;
    return ListenSpec{QHostAddress(QString::fromStdString(where->address)), where->port};
}

RigServer::RigServer(RigControl& rig, QObject* parent)
    : QObject(parent),
      rig_(rig),
      server_(new Listener(this, [this](int descriptor) { accept(descriptor); })) {}

QString RigServer::listen(const ListenSpec& where) {
    if (server_->listen(where.address, where.port))
        return {};
    return QStringLiteral("Cannot listen on %1 port %2: %3")
        .arg(where.address.toString())
        .arg(where.port)
        .arg(server_->errorString());
}

QString RigServer::address() const {
    const QHostAddress a = server_->serverAddress();
    const QString host =
        a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']' : a.toString();
    return host + u':' + QString::number(server_->serverPort());
}

void RigServer::accept(int descriptor) {
    if (connections_ >= MaxConnections) {
        ::close(descriptor);
        return;
    }
    ++connections_;
    // Owned by the server, and deleted by itself once closed.
    const auto gone = [this] { --connections_; };
    new Connection(descriptor, rig_, silenceLimit_, gone, this);
}
