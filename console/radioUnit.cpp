// The main window and its handlers.
#include "radioUnit.h"

#include <QCloseEvent>
#include <QFont>
#include <QTimer>

#include "Application.h"
#include "Help.h"
#include "IntText.h"

using KorvenUnit::station;
using KorvenUnit::StepKhz;

TForm1* Form1 = nullptr;

namespace {

const QColor Aqua(0x00, 0xFF, 0xFF);    // idle
const QColor Red(0xFF, 0x00, 0x00);     // transmitting
const QColor Yellow(0xFF, 0xFF, 0x00);  // channel busy

}  // namespace

TForm1::TForm1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("DRAVOK "));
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

    TrackBar1 = new TrackBar(this);
    TrackBar1->setGeometry(0, 48, 393, 17);
    TrackBar1->setMax(6960);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(20);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);
    TrackBar1->setFocusPolicy(Qt::ClickFocus);  // focusable, but not a tab stop

    Button1 = new PushButton(QStringLiteral("PUSH TO TALK"), this);
    Button1->setGeometry(0, 72, 393, 33);

    Timer1 = new Timer(200, this);

    txTimeout_ = new QTimer(this);
    txTimeout_->setSingleShot(true);
    QObject::connect(txTimeout_, &QTimer::timeout, this,
                     [this] { Application::guarded([this] { transmitTimedOut(); }); });

    // Handlers are attached after the creation values, so creating the window runs none.
    TrackBar1->setOnChange([this] { TrackBar1Change(); });
    SpeedButton1->setOnClick([this] { SpeedButton1Click(); });
    SpeedButton2->setOnClick([this] { SpeedButton2Click(); });
    SpeedButton3->setOnClick([this] { SpeedButton3Click(); });
    SpeedButton4->setOnClick([this] { SpeedButton4Click(); });
    SpeedButton8->setOnClick([this] { SpeedButton8Click(); });
    SpeedButton12->setOnClick([this] { SpeedButton12Click(); });
    SpeedButton11->setOnClick([this] { SpeedButton11Click(); });
    SpeedButton10->setOnClick([this] { SpeedButton10Click(); });
    SpeedButton5->setOnClick([this] { SpeedButton5Click(); });
    SpeedButton6->setOnClick([this] { SpeedButton6Click(); });
    SpeedButton7->setOnClick([this] { SpeedButton7Click(); });
    Label1->setOnClick([this] { Label1Click(); });
    Timer1->setOnTimer([this] { Timer1Timer(); });
    Button1->setOnMouseDown([this] { Button1MouseDown(); });
    Button1->setOnKeyPress([this](QChar key) { Button1KeyPress(key); });
    Button1->setOnMouseUp([this] { Button1MouseUp(); });
    Button1->setOnKeyUp([this] { Button1KeyUp(); });
    Button1->setOnExit([this] { releaseIfTransmitting(); });

    Button1->setFocus();

    Application::centreOnScreen(this);

    Form1 = this;
    KorvenUnit::setMainWindow(this);
    Timer1->setEnabled(true);
}

TForm1::~TForm1() {
    // The button loses the focus, and may run a held-back key release, while the window is torn
    // down, after this object is gone.
    Button1->setOnExit(nullptr);
    Button1->setOnKeyUp(nullptr);
    Button1->setOnKeyPress(nullptr);
    Button1->setOnMouseUp(nullptr);
    Button1->setOnMouseDown(nullptr);
    KorvenUnit::setMainWindow(nullptr);
    if (Form1 == this)
        Form1 = nullptr;
}

SpeedButton* TForm1::memoryButton(int channel) const {
    return memoryButtons_.at(static_cast<std::size_t>(channel - 1));
}

void TForm1::showDisplay(const std::string& text) {
    Label1->setCaption(QString::fromStdString(text));
}

void TForm1::setMonitorEnabled(bool enabled) {
    Timer1->setEnabled(enabled);
}

void TForm1::TrackBar1Change() {
    if (SpeedButton5->down()) {
        TrackBar1->setMin(station.freqMin / StepKhz);
        TrackBar1->setMax(station.freqMax / StepKhz);
        const std::int32_t p = TrackBar1->position();
        station.displayText = IntText::IntToStr(p * StepKhz);
        showDisplay(station.displayText);
        vfoStep = p;
        rxFreq = p * StepKhz;
        txFreq = p * StepKhz;  // the VFO works simplex
    } else {
        TrackBar1->setMin(1);
        TrackBar1->setMax(KorvenUnit::Channels);
        // Outside 1..8 only when the upper band limit is below one step and the minimum was
        // refused: then the channel stays as it was.
        const int n = TrackBar1->position();
        if (n >= 1 && n <= KorvenUnit::Channels) {
            lastChannel_ = n;
            memoryButton(n)->setDown(true);
            station.displayText = station.memoName[n];
            rxFreq = station.memoRx[n];
            txFreq = station.memoTx[n];
        }
        showDisplay(station.displayText);
    }
    station.tuneFreq = rxFreq;
    KorvenUnit::TuneSynth(station.tuneFreq);
}

void TForm1::memoryButtonClick(int channel) {
    TrackBar1->setMin(1);
    TrackBar1->setMax(KorvenUnit::Channels);
    TrackBar1->setPosition(channel);
}

void TForm1::SpeedButton1Click() {
    memoryButtonClick(1);
}
void TForm1::SpeedButton2Click() {
    memoryButtonClick(2);
}
void TForm1::SpeedButton3Click() {
    memoryButtonClick(3);
}
void TForm1::SpeedButton4Click() {
    memoryButtonClick(4);
}
void TForm1::SpeedButton8Click() {
    memoryButtonClick(5);
}
void TForm1::SpeedButton12Click() {
    memoryButtonClick(6);
}
void TForm1::SpeedButton11Click() {
    memoryButtonClick(7);
}
void TForm1::SpeedButton10Click() {
    memoryButtonClick(8);
}

void TForm1::SpeedButton5Click() {
    TrackBar1->setMin(station.freqMin / StepKhz);
    TrackBar1->setMax(station.freqMax / StepKhz);
    TrackBar1->setPosition(vfoStep);
}

void TForm1::SpeedButton6Click() {
    station.freqTime = vfoStep * StepKhz;
    KorvenUnit::SaveSettings(station.freqTime);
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
    QWidget* dialog = SpeedButton5->down() ? bandLimits_ : channelEditor_;
    if (dialog == nullptr)
        return;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TForm1::Timer1Timer() {
    // Start-up tune: the slider goes to the saved VFO frequency, which tunes the radio.
    if (vfoStep == 0) {
        vfoStep = station.freqTime / StepKhz;
        TrackBar1->setPosition(vfoStep);
        Label2->setCaption(QStringLiteral("RX-"));
    }
    if (KorvenUnit::ReadBusy()) {
        Label3->setColor(Yellow);
        Label3->setCaption(QStringLiteral("BUSY"));
        return;  // a busy channel holds the scan where it is
    }
    Label3->setColor(Aqua);
    Label3->setCaption(QStringLiteral("   "));
    if (SpeedButton9->down()) {
        if (TrackBar1->position() == TrackBar1->max()) {
            TrackBar1->setPosition(TrackBar1->min());
        } else {
            TrackBar1->setPosition(TrackBar1->position() + 1);
        }
    }
}

void TForm1::transmitOn() {
    if (SpeedButton9->down())
        SpeedButton9->setDown(false);
    // The time-out counts from the start of a transmission, not from each key repeat.
    if (!station.txActive && txTimeoutMs_ > 0)
        txTimeout_->start(txTimeoutMs_);
    station.txActive = true;
    Label2->setColor(Red);
    Label2->setCaption(QStringLiteral("TX-"));
    station.tuneFreq = txFreq;
    KorvenUnit::TuneSynth(station.tuneFreq);
    // Keyed only on a transmit divider that was loaded: a refused frequency leaves the
    // synthesizer on the receive divider, 10.7 MHz away from anything wanted.
    if (KorvenUnit::SynthAccepts(station.tuneFreq))
        KorvenUnit::SetPtt(station.txActive);
    Timer1->setEnabled(false);
    Label3->setColor(Aqua);
    Label3->setCaption(QStringLiteral("   "));
}

void TForm1::transmitOff() {
    txTimeout_->stop();
    station.txActive = false;
    Label2->setColor(Aqua);
    Label2->setCaption(QStringLiteral("RX-"));
    station.tuneFreq = rxFreq;
    KorvenUnit::TuneSynth(station.tuneFreq);  // its first byte already drops the key line
    KorvenUnit::SetPtt(station.txActive);
    Timer1->setEnabled(true);
}

void TForm1::releaseIfTransmitting() {
    if (station.txActive)
        transmitOff();
}

// After a time-out the key or mouse button that was held keys nothing more, automatic repeats
// included: only a new press after its release does.
void TForm1::Button1MouseDown() {
    held_ = true;
    if (!timedOutWhileHeld_)
        transmitOn();
}
void TForm1::Button1KeyPress(QChar) {
    held_ = true;
    if (!timedOutWhileHeld_)
        transmitOn();
}
void TForm1::Button1MouseUp() {
    buttonReleased();
}
void TForm1::Button1KeyUp() {
    buttonReleased();
}

void TForm1::buttonReleased() {
    held_ = false;
    if (timedOutWhileHeld_) {
        timedOutWhileHeld_ = false;  // already off, and "TOT" stays up until the next press
        return;
    }
    transmitOff();
}

void TForm1::transmitTimedOut() {
    transmitOff();
    timedOutWhileHeld_ = held_;
    Label2->setColor(Red);
    Label2->setCaption(QStringLiteral("TOT"));
}

void TForm1::setTransmitTimeout(std::chrono::milliseconds limit) {
    txTimeoutMs_ = limit.count() > 0 ? static_cast<int>(limit.count()) : 0;
}

// ---- Rig server ----------------------------------------------------------------------------
// A command from the network goes through the same handlers as the operator's hand.

int TForm1::channel() const {
    return lastChannel_;
}

bool TForm1::busy() {
    return KorvenUnit::ReadBusy();
}

RigStatus TForm1::setFrequencyKhz(std::int32_t khz) {
    if (khz < station.freqMin || khz > station.freqMax || !KorvenUnit::SynthAccepts(khz))
        return RigStatus::InvalidParameter;
    if (!SpeedButton5->down())
        selectVfo();
    TrackBar1->setPosition(khz / StepKhz);
    return RigStatus::Ok;
}

RigStatus TForm1::selectVfo() {
    SpeedButton5->clickByProgram();
    return RigStatus::Ok;
}

RigStatus TForm1::selectChannel(int n) {
    if (n < 1 || n > KorvenUnit::Channels)
        return RigStatus::InvalidParameter;
    memoryButton(n)->clickByProgram();
    return RigStatus::Ok;
}

RigStatus TForm1::setTransmit(bool on) {
    if (!on) {
        // Only a transmission is ended: a client's routine "T 0" retunes nothing.
        if (station.txActive)
            transmitOff();
        return RigStatus::Ok;
    }
    // The panel keys a refused transmit frequency on the receive divider; a client is told no.
    if (!KorvenUnit::SynthAccepts(txFreq))
        return RigStatus::Rejected;
    transmitOn();
    return RigStatus::Ok;
}

void TForm1::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && !isActiveWindow() && station.txActive) {
        Application::guarded([this] { releaseIfTransmitting(); });
    }
}

void TForm1::closeEvent(QCloseEvent* e) {
    // No confirmation and no save: OFF has saved already, the close box does not save.
    e->accept();
    if (onClosed_)
        onClosed_();
}
