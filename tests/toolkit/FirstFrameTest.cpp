// A window's first frame before anything else: its first show returns drawn, and what comes
// after the first frame runs then, once.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWidget>

#include "Application.h"

namespace {

class CountingLabel : public QLabel {
  public:
    using QLabel::QLabel;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        QLabel::paintEvent(e);
    }
};

TEST(FirstFrame, TheFirstShowReturnsDrawnAndThenRunsWhatComesAfter) {
    QWidget window;
    auto* label = new CountingLabel(QStringLiteral("145500"), &window);
    label->resize(100, 30);
    int paintsSeenAfterwards = -1;
    int afterwards = 0;
    Application::drawFirstFrameOnShow(&window, [&] {
        ++afterwards;
        paintsSeenAfterwards = label->paints;
    });
    EXPECT_EQ(afterwards, 0);  // nothing before the show

    window.show();
    EXPECT_GE(label->paints, 1);  // drawn before the show returned
    EXPECT_EQ(afterwards, 1);
    EXPECT_GE(paintsSeenAfterwards, 1);  // and only after the first frame

    // Later shows neither wait nor run it again.
    window.hide();
    window.show();
    QTest::qWait(50);
    EXPECT_EQ(afterwards, 1);
}

}  // namespace
