// The rig server's sockets: one RigSession per connection, limits on what a client may cost.
//
// The connections are bare descriptors, not QTcpSockets: a QTcpSocket takes the client's end of
// input for the end of the connection and closes at once, dropping the replies it still holds
// and a last line that came without its newline. Scripts (`printf 'f\n' | nc -N`) end their input
// that way and then read: they get every reply before the server closes.
#include "RigServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "RigProtocol.h"

namespace {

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

// `host` as a socket address, when it is a numeric IPv4 or IPv6 address: no name is looked up.
bool numericAddress(const QString& host, quint16 port, sockaddr_storage& address,
                    socklen_t& length) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (host.isEmpty() ||
        ::getaddrinfo(host.toStdString().c_str(), service.c_str(), &hints, &found) != 0)
        return false;
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

// Why a listening socket could not be made, in the words the panel has always said it.
QString listenError(int error) {
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("The bound address is already in use");
    case EACCES:
    case EPERM:
        return QStringLiteral("The address is protected");
    case EADDRNOTAVAIL:
        return QStringLiteral("The address is not available");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

}  // namespace

std::optional<ListenSpec> parseListenSpec(const QString& text) {
    ListenSpec spec;
    if (text.isEmpty())
        return spec;
    QString portText = text;
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        QString host = text.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        sockaddr_storage address{};
        socklen_t length = 0;
        char canonical[NI_MAXHOST] = "";
        if (!numericAddress(host, 0, address, length) ||
            ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, canonical,
                          sizeof canonical, nullptr, 0, NI_NUMERICHOST) != 0)
            return std::nullopt;
        // As the system writes it back ("::1" for "0:0::1"): the form the messages show.
        spec.address = QString::fromLatin1(canonical);
        portText = text.mid(colon + 1);
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    spec.port = static_cast<quint16>(port);
    return spec;
}

RigServer::RigServer(RigControl& rig, QObject* parent) : QObject(parent), rig_(rig) {}

RigServer::~RigServer() {
    if (listener_ >= 0)
        ::close(listener_);
}

QString RigServer::listen(const ListenSpec& where) {
    const auto refusal = [&where](const QString& why) {
        return QStringLiteral("Cannot listen on %1 port %2: %3")
            .arg(where.address)
            .arg(where.port)
            .arg(why);
    };
    if (listener_ >= 0)
        return refusal(QStringLiteral("already listening on ") + address());
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!numericAddress(where.address, where.port, address, length))
        return refusal(QStringLiteral("not a numeric IPv4 or IPv6 address"));
    // Not inherited by what the program starts (the transmitter's guard).
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return refusal(listenError(errno));
    const int on = 1;
    // A restarted station gets its port back while the last one's connections linger.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "[::]:4532" is IPv6 alone; "0.0.0.0:4532" is IPv4.
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 50) != 0) {
        const int error = errno;
        ::close(fd);
        return refusal(listenError(error));
    }
    listener_ = fd;
    acceptor_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    QObject::connect(acceptor_, &QSocketNotifier::activated, this, [this] { acceptAll(); });
    return {};
}

QString RigServer::address() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (listener_ < 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                      service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    const QString text = QString::fromLatin1(host);
    return (address.ss_family == AF_INET6 ? u'[' + text + u']' : text) + u':' +
           QString::fromLatin1(service);
}

void RigServer::acceptAll() {
    for (;;) {
        const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            accept(descriptor);
        } else if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            // Out of descriptors or memory: the client waits in the queue, and the listener is
            // asked again in a second rather than spun on while it stays readable.
            acceptor_->setEnabled(false);
            QTimer::singleShot(std::chrono::seconds(1), this,
                               [this] { acceptor_->setEnabled(true); });
            return;
        }
    }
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
