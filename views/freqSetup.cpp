// Band limits dialog.
#include "freqSetup.h"

#include <QKeyEvent>

#include "Accessible.h"
#include "Application.h"
#include "IntText.h"

using KorvenUnit::StepKhz;

namespace {

// The synthesizer's whole range in slider steps.
constexpr int LowestStep = KorvenUnit::SynthMinKhz / StepKhz;
constexpr int HighestStep = KorvenUnit::SynthMaxKhz / StepKhz;
// The limits stay this many steps (250 kHz) apart.
constexpr int MinimumGap = 10;

Label* autoSizeLabel(QWidget* parent, const char* text, QRect geometry) {
    auto* l = new Label(parent);
    l->setFont(Application::pixelFont("MS Sans Serif", 19));
    l->setGeometry(geometry);
    l->setText(QString::fromLatin1(text));
    l->setAutoFillBackground(false);
    l->setAutoSize(true);  // sizes it to the creation text at once
    return l;
}

TrackBar* limitSlider(QWidget* parent, QRect geometry, int position) {
    auto* t = new TrackBar(parent);
    t->setGeometry(geometry);
    t->setMax(HighestStep);
    t->setMin(LowestStep);
    t->setPosition(position);
    t->setTickPosition(QSlider::TicksBelow);
    t->setTickInterval(1);
    t->setSingleStep(1);
    t->setPageStep(2);
    t->setFocusPolicy(Qt::StrongFocus);
    return t;
}

}  // namespace

TForm2::TForm2(KorvenUnit::Transceiver& radio)
    : SetupDialog(radio, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint,
                  QStringLiteral("frequensy_setup"), QStringLiteral("Band limits"), {393, 136}) {
    Panel1 = new QFrame(this);
    Panel1->setGeometry(8, 8, 377, 89);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    Label3 = autoSizeLabel(Panel1, "frequensy", {8, 8, 83, 24});
    // The sliders are created with their creation values before any handler is attached, so
    // creating the window runs none.
    TrackBar1 = limitSlider(Panel1, {16, 40, 241, 9}, 5820);
    Label1 = autoSizeLabel(Panel1, "Label1", {296, 32, 56, 24});
    TrackBar2 = limitSlider(Panel1, {16, 64, 241, 9}, HighestStep);
    Label2 = autoSizeLabel(Panel1, "Label2", {296, 56, 56, 24});

    Button1 = new QPushButton(QStringLiteral("CANCEL"), this);
    Button1->setGeometry(200, 104, 75, 25);
    Button2 = new QPushButton(QStringLiteral("OK"), this);
    Button2->setGeometry(304, 104, 75, 25);

    // The upper slider comes first and holds the focus when the dialog is first shown.
    setTabOrder(TrackBar1, TrackBar2);
    setTabOrder(TrackBar2, Button1);
    setTabOrder(Button1, Button2);
    TrackBar1->setFocus();

    Timer1 = new Timer(1000, this);

    // For a screen reader: what each slider sets, in kHz, and what its value label shows.
    TrackBar1->setAccessibleName(QStringLiteral("Upper band limit, kHz"));
    TrackBar2->setAccessibleName(QStringLiteral("Lower band limit, kHz"));
    TrackBar1->setSpokenScale(StepKhz);
    TrackBar2->setSpokenScale(StepKhz);
    Label1->setAccessibleName(QStringLiteral("Upper band limit"));
    Label2->setAccessibleName(QStringLiteral("Lower band limit"));

    TrackBar1->setOnChange([this] { TrackBar1Change(); });
    TrackBar2->setOnChange([this] { TrackBar2Change(); });
    // Enter is OK and Escape CANCEL, wherever the focus is in the dialog: neither the sliders nor
    // the buttons take them, so they reach the window.
    finish(
        Button2, [this] { Button2Click(); }, Button1, [this] { Button1Click(); }, Timer1,
        [this] { Timer1Timer(); });
}

void TForm2::Timer1Timer() {
    TrackBar2->setPosition(radio_.state().freqMin / StepKhz);
    TrackBar1->setPosition(radio_.state().freqMax / StepKhz);
    Timer1->setEnabled(false);
}

void TForm2::TrackBar1Change() {
    Label1->setCaption(QString::fromStdString(IntText::IntToStr(TrackBar1->position() * StepKhz)));
    Accessible::setName(Label1, QStringLiteral("Upper band limit %1 kHz").arg(Label1->text()));
    TrackBar2->setMax(TrackBar1->position() - MinimumGap);
}

void TForm2::TrackBar2Change() {
    Label2->setCaption(QString::fromStdString(IntText::IntToStr(TrackBar2->position() * StepKhz)));
    Accessible::setName(Label2, QStringLiteral("Lower band limit %1 kHz").arg(Label2->text()));
    TrackBar1->setMin(TrackBar2->position() + MinimumGap);
}

void TForm2::Button2Click() {
    radio_.setBandLimits(TrackBar2->position() * StepKhz, TrackBar1->position() * StepKhz);
    hide();
}

void TForm2::Button1Click() {
    hide();
}
