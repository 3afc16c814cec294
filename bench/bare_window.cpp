// The yardstick for the panel's start-up: a bare Qt window with the main window's controls as
// they look at start (twelve tool buttons, three labels in their fonts and colours, the slider
// with its ticks, the push button, fixed at 393 x 105) and nothing else: no radio, no settings,
// no icon, no accessibility, no timers, no shortcuts. bench/startup.py times both from exec to
// their first paint on one X server.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

namespace {

QFont pixelFont(const char* family, int pixelSize, bool bold = false) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("DRAVOK "));
    window.setFont(pixelFont("MS Sans Serif", 11));
    window.setFixedSize(393, 105);

    struct Button {
        const char* caption;
        int left, top, width;
    };
    const Button buttons[] = {
        {"M1", 0, 0, 23},    {"M2", 24, 0, 23},     {"M3", 48, 0, 23},   {"M4", 72, 0, 23},
        {"M5", 0, 24, 23},   {"M6", 24, 24, 23},    {"M7", 48, 24, 23},  {"M8", 72, 24, 23},
        {"VFO", 104, 0, 33}, {"SCAN", 104, 24, 33}, {"OFF", 360, 0, 33}, {"HELP", 360, 24, 33},
    };
    for (const Button& b : buttons) {
        auto* button = new QToolButton(&window);
        button->setText(QString::fromLatin1(b.caption));
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setCheckable(true);
        button->setGeometry(b.left, b.top, b.width, 22);
    }

    auto label = [&window](int left, int top, int width, int height, const QFont& font,
                           const char* text) {
        auto* l = new QLabel(QString::fromLatin1(text), &window);
        l->setGeometry(left, top, width, height);
        l->setFont(font);
        l->setAutoFillBackground(true);
        QPalette p = l->palette();
        p.setColor(QPalette::Window, QColor(0x00, 0xFF, 0xFF));
        p.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(p);
        return l;
    };
    label(144, 0, 41, 25, pixelFont("MS Sans Serif", 19), "RX-");
    label(144, 24, 41, 17, pixelFont("MS Sans Serif", 13, true), "");
    label(184, 0, 169, 41, pixelFont("Tahoma", 32, true), "145500")->setAlignment(Qt::AlignCenter);

    auto* slider = new QSlider(Qt::Horizontal, &window);
    slider->setGeometry(0, 48, 393, 17);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(20);
    slider->setRange(0, 80);
    slider->setValue(60);
    slider->setFocusPolicy(Qt::ClickFocus);

    auto* push = new QPushButton(QStringLiteral("PUSH TO TALK"), &window);
    push->setGeometry(0, 72, 393, 33);
    push->setFocus();

    window.show();
    return QApplication::exec();
}
