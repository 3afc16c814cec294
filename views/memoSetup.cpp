// Memory channel editor.
#include "memoSetup.h"

#include <QKeyEvent>

#include "Accessible.h"
#include "Application.h"
#include "IntText.h"

using KorvenUnit::Channels;

namespace {

QLabel* staticText(QWidget* parent, const char* text, QRect geometry) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setGeometry(geometry);
    return l;
}

QString decimal(std::int32_t value) {
    return QString::fromStdString(IntText::IntToStr(value));
}

std::int32_t integerValue(const MaskEdit* field) {
    return IntText::StrToInt(field->text().toStdString());
}

}  // namespace

TForm3::TForm3(KorvenUnit::Transceiver& radio)
    : SetupDialog(
          radio,
          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint,
          QStringLiteral("memoSetup"), QStringLiteral("Memory channels"), {401, 275}) {
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(312, 24, 75, 25);
    Button2 = new QPushButton(QStringLiteral("CANCEL"), this);
    Button2->setGeometry(312, 72, 75, 25);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(8, 8, 289, 257);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    const char* const rowHeadings[] = {"CH 1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"};
    for (int n = 1; n <= Channels; ++n) {
        const int top = 40 + 24 * (n - 1);
        StaticTexts[n - 1] =
            staticText(Panel1, rowHeadings[n - 1], {16, top, n == 1 ? 28 : 25, 17});
    }
    StaticTexts[8] = staticText(Panel1, "NAME", {80, 16, 35, 17});
    StaticTexts[9] = staticText(Panel1, "RX", {160, 16, 19, 17});
    StaticTexts[10] = staticText(Panel1, "TX", {216, 16, 18, 17});

    for (int n = 1; n <= Channels; ++n) {
        const int top = 40 + 24 * (n - 1);
        auto* name = new MaskEdit(QStringLiteral("aaaaaaa;1;_"), Panel1);
        name->setGeometry(72, top, 57, 21);
        MaskEdits[n - 1] = name;
        // The receive field of channel 2 sits on the window itself, at the same place on screen.
        auto* rx = n == 2 ? new MaskEdit(QStringLiteral("000000;0"), this)
                          : new MaskEdit(QStringLiteral("000000;0"), Panel1);
        rx->setGeometry(n == 2 ? QRect(144, 72, 65, 21) : QRect(136, top, 65, 21));
        MaskEdits[n + 7] = rx;
        auto* tx = new MaskEdit(QStringLiteral("000000;0"), Panel1);
        tx->setGeometry(200, top, 65, 21);
        MaskEdits[n + 15] = tx;
    }

    // Tab order: OK, CANCEL, the panel's fields (names, receive fields but channel 2's,
    // transmit fields), and last the receive field of channel 2.
    QWidget* previous = Button1;
    auto chain = [&previous](QWidget* next) {
        setTabOrder(previous, next);
        previous = next;
    };
    chain(Button2);
    for (int n = 1; n <= Channels; ++n) chain(nameField(n));
    for (int n = 1; n <= Channels; ++n) {
        if (n != 2)
            chain(rxField(n));
    }
    for (int n = 1; n <= Channels; ++n) chain(txField(n));
    chain(rxField(2));
    Button1->setFocus();

    // For a screen reader every field says whose and what it is.
    for (int n = 1; n <= Channels; ++n) {
        nameField(n)->setAccessibleName(QStringLiteral("Channel %1 name").arg(n));
        rxField(n)->setAccessibleName(QStringLiteral("Channel %1 receive frequency, kHz").arg(n));
        txField(n)->setAccessibleName(QStringLiteral("Channel %1 transmit frequency, kHz").arg(n));
    }
    // Enter is OK and Escape CANCEL, as they reach the window. A changed field keeps its own
    // Escape (it puts back what it held) and an Enter its check refuses: the field takes those
    // keys, and the window never sees them.
    Timer1 = new Timer(1000, this);
    finish(
        Button1, [this] { Button1Click(); }, Button2, [this] { Button2Click(); }, Timer1,
        [this] { Timer1Timer(); });
}

void TForm3::Timer1Timer() {
    const KorvenUnit::StationState& station = radio_.state();
    for (int n = 1; n <= Channels; ++n)
        nameField(n)->setText(QString::fromStdString(station.memoName[n]));
    for (int n = 1; n <= Channels; ++n) rxField(n)->setText(decimal(station.memoRx[n]));
    for (int n = 1; n <= Channels; ++n) txField(n)->setText(decimal(station.memoTx[n]));
    Timer1->setEnabled(false);
}

void TForm3::Button1Click() {
    // Field by field: a field that does not convert stops OK there, what came before it stored.
    using KorvenUnit::Field;
    for (int n = 1; n <= Channels; ++n)
        radio_.storeChannelName(n, nameField(n)->text().toStdString());
    for (int n = 1; n <= Channels; ++n)
        radio_.storeChannelFrequency(Field::Rx, n, integerValue(rxField(n)));
    for (int n = 1; n <= Channels; ++n)
        radio_.storeChannelFrequency(Field::Tx, n, integerValue(txField(n)));
    radio_.saveSettings();
    hide();
}

void TForm3::Button2Click() {
    // The window's own enabled state, which nothing clears: CANCEL always re-arms the fill.
    Timer1->setEnabled(isEnabled());
    hide();
}
