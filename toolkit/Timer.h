// A message-driven timer: enabling an enabled timer changes nothing (its period runs on);
// disabling cancels the pending period; enabling starts a full one. The handler runs guarded.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class Timer : public QObject {
  public:
    Timer(int intervalMs, QObject* parent = nullptr);

    void setEnabled(bool enabled);
    bool enabled() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    int remainingTime() const { return timer_.remainingTime(); }

    void setOnTimer(std::function<void()> handler) { onTimer_ = std::move(handler); }
    // Runs the handler as a tick would (for tests, which drive ticks without waiting).
    void fire();

  private:
    QTimer timer_;
    std::function<void()> onTimer_;
};
