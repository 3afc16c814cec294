// The rig server through real sockets on the loopback interface: clients that tune and key, that
// half-close, read late or misbehave, and the limits that keep one client from costing the radio
// or the others anything. The radio model on a recording port, without windows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

#include "PanelFixture.h"
#include "RigProtocol.h"
#include "RigServer.h"
#include "StationRig.h"

namespace {

// The radio as it stands after its first tick, and a server on a free loopback port.
class RigSockets : public PanelFixture {
  protected:
    void SetUp() override {
        loadSettings(std::nullopt);
        radio.monitorTick();
        server = std::make_unique<RigServer>(control);
        ASSERT_EQ(server->listen({QHostAddress(QHostAddress::LocalHost), 0}), QString());
        port.clear();
    }
    std::unique_ptr<QTcpSocket> connect() {
        auto socket = std::make_unique<QTcpSocket>();
        const QStringList where = server->address().split(':');
        socket->connectToHost(QHostAddress::LocalHost, where.back().toUShort());
        // Connected, or already closed again by the server.
        waitFor([&] {
            return socket->state() == QAbstractSocket::ConnectedState ||
                   socket->state() == QAbstractSocket::UnconnectedState;
        });
        return socket;
    }
    // Runs the event loop (the server lives on it) until `done`, ten seconds at most.
    template <typename Done>
    static bool waitFor(Done done) {
        for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(10);
        return done();
    }
    static std::string replyTo(QTcpSocket& socket, const std::string& lines, int replyLines) {
        socket.write(lines.data(), static_cast<qint64>(lines.size()));
        std::string reply;
        waitFor([&] {
            reply += socket.readAll().toStdString();
            return std::count(reply.begin(), reply.end(), '\n') >= replyLines;
        });
        return reply;
    }
    // A client on a bare socket outside the event loop, as a script's `nc -N` is: it sends,
    // ends its input with shutdown(SHUT_WR), reads nothing for `readLate`, then reads until the
    // server closes. Empty when the server did not close.
    std::optional<std::string> halfClosed(const std::string& lines,
                                          std::chrono::milliseconds readLate = {}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server->address().split(':').back().toUShort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection and takes the lines without the server's help.
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        EXPECT_EQ(::send(fd, lines.data(), lines.size(), 0), static_cast<ssize_t>(lines.size()));
        EXPECT_EQ(::shutdown(fd, SHUT_WR), 0);
        QTest::qWait(static_cast<int>(readLate.count()));
        std::string reply;
        bool closed = false;
        for (int i = 0; i < 10000 && !closed; ++i) {
            char bytes[65536];
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n > 0)
                reply.append(bytes, static_cast<std::size_t>(n));
            else if (n == 0)
                closed = true;
            else
                QTest::qWait(1);
        }
        ::close(fd);
        return closed ? std::optional(reply) : std::nullopt;
    }
    StationRig control{radio};
    std::unique_ptr<RigServer> server;
};

// What the kernel holds of the replies to a client that is not reading yet: found here, since it
// differs between machines, with the send buffer the server gives its connections.
std::size_t repliesTheKernelHolds() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    const int served = ::accept(listener, nullptr, nullptr);
    const int buffer = static_cast<int>(RigServer::MaxUnsentBytes);
    ::setsockopt(served, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::size_t held = 0;
    const std::string block(4096, 'x');
    ssize_t n = 0;
    while ((n = ::send(served, block.data(), block.size(), MSG_DONTWAIT)) > 0)
        held += static_cast<std::size_t>(n);
    for (const int fd : {served, client, listener}) ::close(fd);
    return held;
}

// Scripts end their input and then read: every line gets its reply, the last one too when its
// newline is missing, and then the server closes. Many times over, so that a reply lost now and
// then shows.
TEST_F(RigSockets, AHalfClosedConnectionIsAnsweredInFullThenClosed) {
    const struct {
        const char* lines;
        const char* reply;
    } rows[] = {
        {"f\n", "145500000\n"},
        {"F 145600000\nf\n", "RPRT 0\n145600000\n"},
        {"f\nm\nv", "145600000\nFM\n15000\nVFOA\n"},
        {"+", "RPRT -8\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        for (int run = 0; run < 50; ++run) {
            ASSERT_EQ(halfClosed(row.lines), std::string(row.reply)) << "run " << run;
            ASSERT_TRUE(waitFor([&] { return server->connections() == 0; }));
        }
    }
    EXPECT_EQ(port.wire(), std::vector<int>{5396});
}

// A client that asks for more than the kernel holds and reads only after it has ended its input
// still gets every reply: what waited in the server goes out before the close.
TEST_F(RigSockets, AHalfClosedClientThatReadsLateGetsEveryReply) {
    const std::string block = rigDumpState();
    // Past what the kernel holds by half of what the server keeps for a client that reads late.
    const std::size_t count =
        (repliesTheKernelHolds() + RigServer::MaxUnsentBytes / 2) / block.size() + 1;
    std::string lines, replies;
    for (std::size_t i = 0; i < count; ++i) {
        lines += "\\dump_state\n";
        replies += block;
    }
    for (int run = 0; run < 5; ++run) {
        const auto reply = halfClosed(lines, std::chrono::milliseconds(300));
        ASSERT_TRUE(reply.has_value()) << "run " << run;
        ASSERT_EQ(reply->size(), replies.size()) << "run " << run;
        ASSERT_EQ(*reply, replies) << "run " << run;
        ASSERT_TRUE(waitFor([&] { return server->connections() == 0; }));
    }
}

TEST_F(RigSockets, AClientTunesAndKeysAndEachConnectionIsItsOwn) {
    auto a = connect();
    auto b = connect();
    EXPECT_EQ(replyTo(*a, "F 145600000\nf\n", 2), "RPRT 0\n145600000\n");
    EXPECT_EQ(replyTo(*b, "+f\nT 1\n", 4), "get_freq:\nFrequency: 145600000\nRPRT 0\nRPRT 0\n");
    // Gpredict keys and closes at once: the transmitter stays keyed (the time-out ends it).
    b->disconnectFromHost();
    waitFor([&] { return server->connections() == 1; });
    EXPECT_TRUE(station.txActive);
    EXPECT_EQ(replyTo(*a, "t\nT 0\nq\n", 3), "1\nRPRT 0\nRPRT 0\n");
    EXPECT_TRUE(waitFor([&] { return a->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(port.wire(), (std::vector<int>{5396, 5824, 16, 5396, 0}));
}

TEST_F(RigSockets, AtMostSixteenClients) {
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < RigServer::MaxConnections; ++i) clients.push_back(connect());
    ASSERT_TRUE(waitFor([&] { return server->connections() == RigServer::MaxConnections; }));
    auto extra = connect();
    EXPECT_TRUE(waitFor([&] { return extra->state() == QAbstractSocket::UnconnectedState; }));

    EXPECT_EQ(replyTo(*clients.back(), "f\n", 1), "145500000\n");  // the others go on
    clients.front()->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return server->connections() == RigServer::MaxConnections - 1; }));
    auto next = connect();
    EXPECT_EQ(replyTo(*next, "f\n", 1), "145500000\n");
}

TEST_F(RigSockets, ClientsThatMisbehaveAreDroppedAndThePanelGoesOn) {
    server->setSilenceLimit(std::chrono::milliseconds(200));
    // Too long a line.
    auto longLine = connect();
    EXPECT_EQ(replyTo(*longLine, std::string(2000, 'F'), 1), "RPRT -8\n");
    EXPECT_TRUE(waitFor([&] { return longLine->state() == QAbstractSocket::UnconnectedState; }));
    // Connects and says nothing; stops in the middle of a line.
    auto silent = connect();
    auto half = connect();
    half->write("F 1455");
    EXPECT_TRUE(waitFor([&] { return silent->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(waitFor([&] { return half->state() == QAbstractSocket::UnconnectedState; }));
    // Asks and never reads: dropped once its replies pile up, while the panel stays responsive.
    // The replies go out as they are made, so the kernel's buffers hold what came before the
    // reset, and a client that reads nothing never sees it: the server's count tells.
    auto deaf = connect();
    ASSERT_TRUE(waitFor([&] { return server->connections() == 1; }));
    deaf->setReadBufferSize(1);
    std::string flood;
    for (int i = 0; i < 20000; ++i) flood += "\\dump_state\n";
    deaf->write(flood.data(), static_cast<qint64>(flood.size()));
    EXPECT_TRUE(waitFor([&] { return server->connections() == 0; }));
    // A client that behaves is served all along, and nothing reached the radio.
    auto good = connect();
    EXPECT_EQ(replyTo(*good, "f\n", 1), "145500000\n");
    EXPECT_TRUE(port.log.written.empty());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(RigListen, AddressesAndPortsOfTheOption) {
    const struct {
        const char* text;
        const char* address;  // nullptr: refused
        quint16 port;
    } rows[] = {
        {"", "127.0.0.1", 4532},     {"4600", "127.0.0.1", 4600}, {"0.0.0.0:4532", "0.0.0.0", 4532},
        {"[::1]:4533", "::1", 4533}, {"127.0.0.1:0", nullptr, 0}, {"65536", nullptr, 0},
        {"host:4532", nullptr, 0},   {"4532x", nullptr, 0},       {":4532", nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto spec = parseListenSpec(QString::fromLatin1(row.text));
        ASSERT_EQ(spec.has_value(), row.address != nullptr);
        if (spec) {
            EXPECT_EQ(spec->address, QHostAddress(QString::fromLatin1(row.address)));
            EXPECT_EQ(spec->port, row.port);
        }
    }
}

TEST_F(RigSockets, APortInUseIsSaidWithTheAddressAndTheReason) {
    RigServer second(control);
    const quint16 used = server->address().split(':').back().toUShort();
    const QString problem = second.listen({QHostAddress(QHostAddress::LocalHost), used});
    EXPECT_TRUE(problem.startsWith(QString("Cannot listen on 127.0.0.1 port %1: ").arg(used)))
        << problem.toStdString();
    EXPECT_TRUE(problem.contains("in use")) << problem.toStdString();
}

}  // namespace
