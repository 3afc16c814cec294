// Paced repaints: many changes between two paints are drawn as one, the last one included.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWidget>

#include "PaintPacer.h"

namespace {

class CountingLabel : public QLabel {
  public:
    using QLabel::QLabel;
    int paints = 0;
    QString painted;

  protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        painted = text();
        QLabel::paintEvent(e);
    }
};

TEST(PaintPacer, ChangesInARowAreDrawnOnceAndTheLastOneIsDrawn) {
    QWidget window;
    auto* label = new CountingLabel(QStringLiteral("145500"), &window);
    label->resize(100, 30);
    PaintPacer::install(&window, std::chrono::milliseconds(500));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->paints > 0; }, 2000));
    QTest::qWait(100);
    const int before = label->paints;

    // A client retuning as fast as it can: the event loop turns between its commands.
    for (int khz = 145525; khz <= 146000; khz += 25) {
        label->setText(QString::number(khz));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(label->text(), "146000");  // the widget is never behind, only its drawing
    EXPECT_EQ(label->paints, before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->paints > before; }, 2000));
    QTest::qWait(600);
    EXPECT_EQ(label->paints, before + 1);
    EXPECT_EQ(label->painted, "146000");
}

}  // namespace
