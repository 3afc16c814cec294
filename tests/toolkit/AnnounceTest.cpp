// The notification a window announces with: said once the event that changed it is done, the
// last of several changes within it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include "Accessible.h"

namespace {

QString said(const QWidget& window) {
    const auto* note = window.findChild<QLabel*>(QStringLiteral("dravokAnnouncer"));
    return note != nullptr ? note->text() : QStringLiteral("(no notification)");
}

TEST(Announce, SaidOnceTheEventIsDoneAndOnlyTheLastOfSeveral) {
    QWidget window;
    window.show();
    Accessible::announce(&window, QStringLiteral("Receiving 145500 kHz"));
    QCoreApplication::processEvents();
    EXPECT_EQ(said(window), "Receiving 145500 kHz");

    // A client retuning twice within one event: the notification waits until it is done.
    Accessible::announce(&window, QStringLiteral("Receiving 145525 kHz"));
    Accessible::announce(&window, QStringLiteral("Receiving 145550 kHz"));
    EXPECT_EQ(said(window), "Receiving 145500 kHz");
    QCoreApplication::processEvents();
    EXPECT_EQ(said(window), "Receiving 145550 kHz");
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("dravokAnnouncer"))->isVisible());
}

}  // namespace
