// The rig server: Hamlib's rigctld protocol on TCP, so that station software (WSJT-X, fldigi,
// direwolf, CQRLOG, Gpredict as "Hamlib NET rigctl") drives the radio through the panel. Runs on
// the GUI thread: every command is an event like a click.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

#include "RigControl.h"

class QTcpServer;

// Where to listen, as --rigctld gives it: nothing (127.0.0.1:4532), "PORT", "ADDRESS:PORT" or
// "[IPV6]:PORT".
struct ListenSpec {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 4532;
};
// Nothing when the text is no such form: read as the command line checks it (ListenAddress.h).
std::optional<ListenSpec> parseListenSpec(const QString& text);

class RigServer : public QObject {
  public:
    // At most this many clients at once; more are refused.
    static constexpr int MaxConnections = 16;
    // Replies waiting for a client that does not read them: past this the client is dropped.
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;
    // A client that has not sent a whole line this long after connecting, that leaves half a
    // line unfinished this long, or that leaves its last replies unread this long after the
    // connection has ended (q, or the end of its input), is dropped.
    static constexpr std::chrono::milliseconds SilenceLimit{30000};

    explicit RigServer(RigControl& rig, QObject* parent = nullptr);

    // Starts listening. Empty when it does; otherwise why not, naming the address and port.
    QString listen(const ListenSpec& where);
    // "127.0.0.1:4532"
    QString address() const;
    int connections() const { return connections_; }
    void setSilenceLimit(std::chrono::milliseconds limit) { silenceLimit_ = limit; }

  private:
    void accept(int descriptor);

    RigControl& rig_;
    QTcpServer* server_;
    int connections_ = 0;
    std::chrono::milliseconds silenceLimit_ = SilenceLimit;
};
