// Paced repaints.
#include "PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

void PaintPacer::install(QWidget* window, std::chrono::milliseconds interval) {
    window->installEventFilter(new PaintPacer(window, interval));
}

PaintPacer::PaintPacer(QWidget* window, std::chrono::milliseconds interval)
    : QObject(window), window_(window) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The window draws everything that became dirty meanwhile, in one go.
        passing_ = true;
        QEvent update(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window_, &update);
        passing_ = false;
    });
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* e) {
    // Qt asks a window to draw its dirty parts with one UpdateRequest and asks no more until it
    // has drawn: holding that one back holds back the drawing, and the widgets' state is never
    // behind.
    if (watched == window_ && e->type() == QEvent::UpdateRequest && !passing_) {
        if (!timer_.isActive())
            timer_.start();
        return true;
    }
    return false;
}
