// The main window: layout, the operator's events to the radio, and the redraw.
#include "radioUnit.h"

#include <QCloseEvent>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

#include "Accessible.h"
#include "Application.h"
#include "Help.h"
#include "PaintPacer.h"
#include "Text.h"

using KorvenUnit::BusyLamp;
using KorvenUnit::Indicator;
using KorvenUnit::Transceiver;

namespace {

const QColor Aqua(0x00, 0xFF, 0xFF);    // idle
const QColor Red(0xFF, 0x00, 0x00);     // transmitting
const QColor Yellow(0xFF, 0xFF, 0x00);  // channel busy

const QString Title = QStringLiteral("DRAVOK ");

// How long after an announcement goes out a screen reader may still be about to read it: Orca
// reads a notification's text when it comes to the event, not when the event is sent, so a text
// replaced within that time is the only one it says.
constexpr std::chrono::milliseconds ReadingTime(500);

// The shipped SVG drawn at the sizes window managers ask for (_NET_WM_ICON carries pixels). Qt's
// SVG icon engine draws it; it is a plugin, loaded here, after the first paint, rather than a
// library the program needs before its window can appear.
QIcon shippedIcon() {
    const QIcon scalable(QStringLiteral(":/dravok/dravok.svg"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        const QPixmap pixmap = scalable.pixmap(size, size);
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    return icon;
}

// Blanks that pad a channel's name to seven places are not read out.
QString trimmed(const std::string& text) {
    const std::string_view kept = Text::trimmedEnd(text, " ");
    return QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
}

}  // namespace

TForm1::TForm1(Transceiver& radio)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      radio_(radio) {
    Accessible::install();
    setWindowTitle(Title);
    setFont(Application::pixelFont("MS Sans Serif", 11));
    setFixedSize(393, 105);  // single fixed border: the operator cannot resize it

    auto button = [this](const char* caption, int left, int top, int width) {
        auto* b = new SpeedButton(QString::fromLatin1(caption), this);
        b->setGeometry(left, top, width, 22);
        return b;
    };
    SpeedButton1 = button("M1", 0, 0, 23);
    SpeedButton2 = button("M2", 24, 0, 23);
    SpeedButton3 = button("M3", 48, 0, 23);
    SpeedButton4 = button("M4", 72, 0, 23);
    SpeedButton8 = button("M5", 0, 24, 23);
    SpeedButton12 = button("M6", 24, 24, 23);
    SpeedButton11 = button("M7", 48, 24, 23);
    SpeedButton10 = button("M8", 72, 24, 23);
    SpeedButton5 = button("VFO", 104, 0, 33);
    SpeedButton9 = button("SCAN", 104, 24, 33);
    SpeedButton6 = button("OFF", 360, 0, 33);
    SpeedButton7 = button("HELP", 360, 24, 33);
    memoryButtons_ = {SpeedButton1, SpeedButton2,  SpeedButton3,  SpeedButton4,
                      SpeedButton8, SpeedButton12, SpeedButton11, SpeedButton10};

    group1_ = new SpeedButtonGroup(this);
    for (SpeedButton* b : memoryButtons_) group1_->add(b);
    group1_->add(SpeedButton5);
    SpeedButton5->setDown(true);
    SpeedButton9->setCheckable(true);  // SCAN: a toggle of its own

    auto label = [this](int left, int top, int width, int height, const QFont& f) {
        auto* l = new Label(this);
        l->setGeometry(left, top, width, height);
        l->setFont(f);
        l->setColor(Aqua);
        return l;
    };
    Label2 = label(144, 0, 41, 25, Application::pixelFont("MS Sans Serif", 19));
    Label3 = label(144, 24, 41, 17, Application::pixelFont("MS Sans Serif", 13, true));
    Label1 = label(184, 0, 169, 41, Application::pixelFont("Tahoma", 32, true));
    Label1->setAlignment(Qt::AlignCenter);
    // A channel's name of seven wide letters ("WWWWWWW") is drawn smaller, not cut at both ends.
    Label1->setFitText(true);

    TrackBar1 = new TrackBar(this);
    TrackBar1->setGeometry(0, 48, 393, 17);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(20);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);
    TrackBar1->setFocusPolicy(Qt::ClickFocus);  // focusable, but not a tab stop

    Button1 = new PushButton(QStringLiteral("PUSH TO TALK"), this);
    Button1->setGeometry(0, 72, 393, 33);

    Timer1 = new Timer(200, this);

    // Timer1 and the transmit time-out follow the radio, as the station without a screen's do.
    clock_ = new RadioClock(
        radio_, [](const std::function<void()>& step) { Application::guarded(step); }, Timer1,
        false, this);

    // Handlers are attached after the creation values, so creating the window runs none.
    TrackBar1->setOnChange([this] { TrackBar1Change(); });
    // M1 to M8, by the table of channel and button.
    for (int n = 1; n <= KorvenUnit::Channels; ++n)
        memoryButton(n)->setOnClick([this, n] { memoryButtonClick(n); });
    SpeedButton5->setOnClick([this] { SpeedButton5Click(); });
    SpeedButton9->setOnClick([this] { radio_.setScan(SpeedButton9->down()); });
    SpeedButton6->setOnClick([this] { SpeedButton6Click(); });
    SpeedButton7->setOnClick([this] { SpeedButton7Click(); });
    Label1->setOnClick([this] { Label1Click(); });
    Timer1->setOnTimer([this] { Timer1Timer(); });
    Button1->setOnMouseDown([this] { Button1MouseDown(); });
    Button1->setOnKeyPress([this](QChar key) { Button1KeyPress(key); });
    Button1->setOnMouseUp([this] { Button1MouseUp(); });
    Button1->setOnKeyUp([this] { Button1KeyUp(); });
    // The transmitter must never stay keyed when the operator can no longer release it.
    Button1->setOnExit([this] { radio_.releaseTransmitter(); });

    Button1->setFocus();

    // What each control does, for a screen reader; the memory buttons, the slider and the display
    // are named from the radio as it changes.
    SpeedButton5->setAccessibleDescription(QStringLiteral("Tune the VFO with the slider (Alt+V)"));
    SpeedButton9->setAccessibleDescription(
        QStringLiteral("Step through the band or the channels, holding while busy (Alt+S)"));
    SpeedButton6->setAccessibleDescription(QStringLiteral("Save the settings and quit (Ctrl+Q)"));
    SpeedButton7->setAccessibleDescription(QStringLiteral("Open the help (F1)"));
    // The panel's one tab stop says the keys that reach the other controls, which Tab never
    // does; and the window says once, as it is first activated, where the help is.
    Button1->setAccessibleDescription(QStringLiteral(
        "Transmit while a key or a mouse button is held on it. Keys: Alt+1 to Alt+8 the memory "
        "channels, Alt+V the VFO, Alt+S scan, F1 help, F2 band limits or channel editor, Ctrl+Q "
        "off"));
    Accessible::sayOnFirstActivation(this, QStringLiteral("F1 opens the help"));
    Label1->setAccessibleDescription(
        QStringLiteral("Opens the band limits or the channel editor (F2)"));
    Accessible::saidElsewhere(Label2);
    Accessible::saidElsewhere(Label3);
    // The display announces where the slider tunes, in kHz or as a channel.
    Accessible::valueSaidElsewhere(TrackBar1);
    addKeys();

    Application::centreOnScreen(this);
    // Drawn at most a hundred times a second, however often a client retunes.
    PaintPacer::install(this, std::chrono::milliseconds(10));
    // The operator sees the panel before anything it does not need yet is made: the first show
    // returns once the window is drawn, and the dialogs and the rig server come after. The shipped
    // icon (for window managers that do not find it through the desktop file) is drawn from its
    // SVG then too: set before, the window system would have it drawn at six sizes while the
    // window is made.
    Application::drawFirstFrameOnShow(this, [this] { setWindowIcon(shippedIcon()); });

    listener_ = radio_.addListener([this](unsigned changes) { redraw(changes); });
    redraw(~0u);
}

TForm1::~TForm1() {
    radio_.removeListener(listener_);
    // The button loses the focus, and may run a held-back key release, while the window is torn
    // down, after this object is gone.
    Button1->setOnExit(nullptr);
    Button1->setOnKeyUp(nullptr);
    Button1->setOnKeyPress(nullptr);
    Button1->setOnMouseUp(nullptr);
    Button1->setOnMouseDown(nullptr);
    Button1->setPassesOn(nullptr);
}

SpeedButton* TForm1::memoryButton(int channel) const {
    return memoryButtons_.at(static_cast<std::size_t>(channel - 1));
}

void TForm1::addKeys() {
    for (int n = 1; n <= KorvenUnit::Channels; ++n) {
        keys_.add(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + n),
                  [this, n] { radio_.clickChannel(n); });
    }
    // The radio presses the buttons it selects, as a click would before its handler.
    keys_.add(Qt::ALT | Qt::Key_V, [this] { SpeedButton5Click(); });
    keys_.add(Qt::ALT | Qt::Key_S, [this] { radio_.setScan(!radio_.scanning()); });
    keys_.add(QKeyCombination(Qt::Key_F1), [this] { SpeedButton7Click(); });
    keys_.add(QKeyCombination(Qt::Key_F2), [this] { Label1Click(); });
    keys_.add(Qt::CTRL | Qt::Key_Q, [this] { SpeedButton6Click(); });
    // PUSH TO TALK takes every other key, to key the transmitter; these go on to the window.
    Button1->setPassesOn([this](const QKeyEvent& e) { return keys_.has(e); });
}

void TForm1::setPortConnected(bool connected) {
    portConnected_ = connected;
    showPortInTitle();
}

void TForm1::setVirtualRadioForWantOfAPort(bool yes) {
    virtualRadioForWantOfAPort_ = yes;
    showPortInTitle();
}

// The title says when the radio is out of reach: a port that could not be opened (and, a USB
// adapter or a GPIO chip, is waited for), or one lost in use (then reopened until it is back).
void TForm1::showPortInTitle() {
    if (radio_.portLost() && !portConnected_)
        setWindowTitle(Title + QStringLiteral(" \u2014 port not connected, waiting for it"));
    else if (radio_.portLost())
        setWindowTitle(Title + QStringLiteral(" \u2014 port lost, reconnecting"));
    else if (!portConnected_)
        setWindowTitle(Title + QStringLiteral(" \u2014 port not connected"));
    else if (virtualRadioForWantOfAPort_)
        setWindowTitle(Title + QStringLiteral(" \u2014 virtual radio (no parallel port)"));
    else
        setWindowTitle(Title);
}

QString TForm1::displaySpeech() const {
    QString state;
    switch (radio_.indicator()) {
        case Indicator::Receive:
            state = QStringLiteral("Receiving ");
            break;
        case Indicator::Transmit:
            state = QStringLiteral("Transmitting ");
            break;
        case Indicator::TimedOut:
            state = QStringLiteral("Transmit time-out, receiving ");
            break;
        case Indicator::None:
            break;
    }
    QString what;
    if (radio_.displayError()) {
        what = QStringLiteral("frequency out of range");
    } else if (radio_.vfoSelected()) {
        what = QString::fromStdString(radio_.display()) + QStringLiteral(" kHz");
    } else {
        // The display shows the channel's name; the operator hears where it is too.
        const std::int32_t khz =
            radio_.indicator() == Indicator::Transmit ? radio_.txFreq() : radio_.rxFreq();
        what = QStringLiteral("channel %1, %2, %3 kHz")
                   .arg(radio_.channel())
                   .arg(trimmed(radio_.display()))
                   .arg(khz);
    }
    if (radio_.busyLamp() == BusyLamp::Busy)
        what += QStringLiteral(", channel busy");
    return state + what;
}

TForm1::StoredChannel TForm1::storedChannel(int n) const {
    const KorvenUnit::StationState& st = radio_.state();
    return {n, st.memoName[n], st.memoRx[n], st.memoTx[n]};
}

void TForm1::redraw(unsigned changes) {
    if (changes & Transceiver::Port) {
        // A port that comes, after it could not be opened, is connected from then on.
        if (!radio_.portLost())
            portConnected_ = true;
        showPortInTitle();
    }
    if (changes & Transceiver::Display)
        Label1->setCaption(QString::fromStdString(radio_.display()));
    if (changes & Transceiver::Indicators) {
        switch (radio_.indicator()) {
            case Indicator::None:
                Label2->setCaption({});
                break;
            case Indicator::Receive:
                Label2->setColor(Aqua);
                Label2->setCaption(QStringLiteral("RX-"));
                break;
            case Indicator::Transmit:
                Label2->setColor(Red);
                Label2->setCaption(QStringLiteral("TX-"));
                break;
            case Indicator::TimedOut:
                Label2->setColor(Red);
                Label2->setCaption(QStringLiteral("TOT"));
                break;
        }
        switch (radio_.busyLamp()) {
            case BusyLamp::None:
                Label3->setCaption({});
                break;
            case BusyLamp::Clear:
                Label3->setColor(Aqua);
                Label3->setCaption(QStringLiteral("   "));
                break;
            case BusyLamp::Busy:
                Label3->setColor(Yellow);
                Label3->setCaption(QStringLiteral("BUSY"));
                break;
        }
    }
    if (changes & Transceiver::Selection) {
        // Pressed by the program: no click handler runs.
        (radio_.vfoSelected() ? SpeedButton5 : memoryButton(radio_.channel()))->setDown(true);
        SpeedButton9->setDown(radio_.scanning());
    }
    if (changes & Transceiver::Slider)
        TrackBar1->showState(radio_.sliderMin(), radio_.sliderMax(), radio_.sliderPosition());
    if (changes & (Transceiver::Selection | Transceiver::Stored)) {
        // Each memory button names its channel; the slider says what it tunes, in its unit. Only
        // a name that changes is set: a scan step selects a channel and renames nothing.
        for (int n = 1; n <= KorvenUnit::Channels; ++n) {
            Accessible::setName(memoryButton(n), QStringLiteral("M%1: %2, %3 kHz")
                                                     .arg(n)
                                                     .arg(trimmed(radio_.state().memoName[n]))
                                                     .arg(radio_.state().memoRx[n]));
        }
        const bool vfo = radio_.vfoSelected();
        Accessible::setName(TrackBar1, vfo ? QStringLiteral("VFO frequency, kHz")
                                           : QStringLiteral("Memory channel"));
        TrackBar1->setSpokenScale(vfo ? KorvenUnit::StepKhz : 1);
    }
    // The channel editor's OK changed the channel selected: its new values are tuned the next
    // time it is selected, which the operator hears once, as the OK stores them.
    if (changes & (Transceiver::Selection | Transceiver::Stored)) {
        const StoredChannel now = storedChannel(radio_.channel());
        const bool edited =
            (changes & Transceiver::Stored) && now.n == stored_.n && !(now == stored_);
        stored_ = now;
        if (edited && radio_.selectedChannelChanged()) {
            Accessible::announce(
                this, QStringLiteral("Channel %1 stored; select it again to tune it").arg(now.n));
        }
    }
    // The display is one object for a screen reader: state and frequency together, renamed
    // whenever either changes; what of it is announced, announcement() says. A selection is
    // named once the display shows it: the radio presses a memory button before it shows the
    // channel, and the name in between would be the new number with the old channel.
    if (changes & (Transceiver::Display | Transceiver::Indicators | Transceiver::Selection)) {
        const bool renamed = (changes & (Transceiver::Display | Transceiver::Indicators)) != 0 &&
                             Accessible::setName(Label1, displaySpeech());
        const QString news = announcement(Label1->accessibleName(), renamed);
        if (!news.isEmpty())
            Accessible::announce(this, news);
    }
    clock_->follow(changes);
}

// What the operator hears of a change, wherever the focus is. Not every change of the display: a
// scan steps five times a second, faster than speech can follow, and a screen reader sent every
// step drops them; it hears the scan start and stop, and each stop on a busy channel.
QString TForm1::announcement(const QString& speech, bool renamed) {
    const auto now = std::chrono::steady_clock::now();
    const bool keyed = radio_.indicator() == Indicator::Transmit;
    if (keyed != keyed_) {
        keyed_ = keyed;
        if (keyed) {
            keyedAt_ = now;
        } else if (Accessible::pending(this) || now - keyedAt_ < ReadingTime) {
            // A key tapped on PUSH TO TALK: "Transmitting" would be replaced by "Receiving"
            // before the screen reader read it, and the transmission never heard of.
            const double seconds = std::chrono::duration<double>(now - keyedAt_).count();
            return QStringLiteral("Transmitted %1 s").arg(std::max(seconds, 0.01), 0, 'f', 2);
        }
    }
    const bool scanning = radio_.scanning();
    if (scanning != scanning_) {
        scanning_ = scanning;
        return scanning ? QStringLiteral("Scan on") : QStringLiteral("Scan off. ") + speech;
    }
    if (!renamed || (scanning && radio_.busyLamp() != BusyLamp::Busy))
        return {};
    return speech;
}

void TForm1::TrackBar1Change() {
    radio_.sliderMoved(TrackBar1->position());
}

// SpeedButton1Click, ..., SpeedButton10Click: the memory button of `channel` (memoryButton()).
void TForm1::memoryButtonClick(int channel) {
    radio_.clickChannel(channel);
}

void TForm1::SpeedButton5Click() {
    radio_.clickVfo();
}

void TForm1::SpeedButton6Click() {
    radio_.switchOff();
    close();
}

void TForm1::SpeedButton7Click() {
    Help::winHelp(this, Help::helpFile(), Help::HELP_CONTENTS, 0);
}

void TForm1::setDialogs(QWidget* bandLimits, QWidget* channelEditor) {
    bandLimits_ = bandLimits;
    channelEditor_ = channelEditor;
}

void TForm1::Label1Click() {
    // Non-modal: the main window stays usable, and both dialogs may be open at once.
    QWidget* dialog = radio_.vfoSelected() ? bandLimits_ : channelEditor_;
    if (dialog == nullptr)
        return;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TForm1::Timer1Timer() {
    radio_.monitorTick();
}

void TForm1::Button1MouseDown() {
    radio_.pttPress();
}
void TForm1::Button1KeyPress(QChar) {
    radio_.pttPress();
}
void TForm1::Button1MouseUp() {
    radio_.pttRelease();
}
void TForm1::Button1KeyUp() {
    radio_.pttRelease();
}

void TForm1::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && !isActiveWindow() && radio_.transmitting())
        Application::guarded([this] { radio_.releaseTransmitter(); });
}

void TForm1::keyPressEvent(QKeyEvent* e) {
    if (!keys_.handle(e))
        QWidget::keyPressEvent(e);
}

void TForm1::closeEvent(QCloseEvent* e) {
    // No confirmation and no save: OFF has saved already, the close box does not save.
    e->accept();
    if (onClosed_)
        onClosed_();
}
