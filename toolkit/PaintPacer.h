// Repaints of a window at most once every so often. A window that shows what others change
// (the rig server retunes the radio hundreds of times a second) would otherwise repaint after
// every change, and on a machine where the window system, the panel and a client share a CPU
// that repaint stands between a client's command and its next one. The widgets take their new
// text at once; only drawing it waits, a few milliseconds, and many changes are drawn as one.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class QWidget;

class PaintPacer : public QObject {
  public:
    // Paces `window`'s repaints, which it owns from then on as its child.
    static void install(QWidget* window, std::chrono::milliseconds interval);

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    PaintPacer(QWidget* window, std::chrono::milliseconds interval);

    QWidget* window_;
    QTimer timer_;
    bool passing_ = false;
};
