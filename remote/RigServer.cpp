// The rig server's sockets: one RigSession per connection, limits on what a client may cost.
#include "RigServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "RigProtocol.h"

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
        if (!spec.address.setAddress(host))
            return std::nullopt;
        portText = text.mid(colon + 1);
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    spec.port = static_cast<quint16>(port);
    return spec;
}

RigServer::RigServer(RigControl& rig, QObject* parent)
    : QObject(parent), rig_(rig), server_(new QTcpServer(this)) {
    server_->setMaxPendingConnections(MaxConnections);
    QObject::connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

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

void RigServer::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (connections_ >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++connections_;
        // Replies are flushed at once; a client that does not read them must not park megabytes
        // in the kernel before it is found out.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, MaxUnsentBytes);
        auto session = std::make_shared<RigSession>(rig_);
        auto* silence = new QTimer(socket);
        silence->setSingleShot(true);
        silence->setInterval(silenceLimit_);
        silence->start();

        QObject::connect(silence, &QTimer::timeout, socket, [socket, session] {
            // Quiet between whole commands is fine (direwolf keys only now and then); a client
            // that never spoke, or stopped in the middle of a line, is not one of ours.
            if (!session->spoken() || session->partialLine()) {
                socket->write("RPRT -8\n");
                socket->disconnectFromHost();
            }
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, session, silence] {
            const QByteArray bytes = socket->readAll();
            const std::string reply =
                session->receive(std::string_view(bytes.constData(), bytes.size()));
            if (!reply.empty()) {
                socket->write(reply.data(), static_cast<qint64>(reply.size()));
                // Out now, not after the windows have redrawn: the client waits for it.
                socket->flush();
            }
            if (session->closing()) {
                socket->disconnectFromHost();
            } else if (socket->bytesToWrite() > MaxUnsentBytes) {
                socket->abort();  // it does not read what it asks for
            } else {
                silence->start();
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --connections_;
            socket->deleteLater();
        });
    }
}
