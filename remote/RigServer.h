// The rig server: Hamlib's rigctld protocol on TCP, so that station software (WSJT-X, fldigi,
// direwolf, CQRLOG, Gpredict as "Hamlib NET rigctl") drives the radio through the panel. Runs on
// the GUI thread: every command is an event like a click. Plain sockets on the event loop's
// notifiers: the panel needs no network library of Qt's, and starts without loading one.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

#include "RigControl.h"

class QSocketNotifier;

// Where to listen, as --rigctld gives it: nothing (127.0.0.1:4532), "PORT", "ADDRESS:PORT" or
// "[IPV6]:PORT". The address is numeric, IPv4 or IPv6 (with a %scope where one is needed).
struct ListenSpec {
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 4532;
};
// Nothing when the text is no such form.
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
    ~RigServer() override;
    RigServer(const RigServer&) = delete;
    RigServer& operator=(const RigServer&) = delete;

    // Starts listening. Empty when it does; otherwise why not, naming the address and port.
    QString listen(const ListenSpec& where);
    // "127.0.0.1:4532", "[::1]:4532": where it listens, with the port the system chose for 0.
    QString address() const;
    int connections() const { return connections_; }
    void setSilenceLimit(std::chrono::milliseconds limit) { silenceLimit_ = limit; }

  private:
    void acceptAll();
    void accept(int descriptor);

    RigControl& rig_;
    int listener_ = -1;
    QSocketNotifier* acceptor_ = nullptr;
    int connections_ = 0;
    std::chrono::milliseconds silenceLimit_ = SilenceLimit;
};
