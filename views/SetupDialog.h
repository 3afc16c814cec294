// What the band limits dialog and the channel editor share: a fixed-size dialog window whose
// title stays as the panel has always shown it while a screen reader hears what it is, the
// dialogs' font, Enter as OK and Escape as CANCEL wherever the focus is, the buttons' clicks, the
// timer that fills the controls a second after start, and a place in the middle of the screen.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>

#include "Timer.h"
#include "Transceiver.h"
#include "WindowKeys.h"

class SetupDialog : public QWidget {
  protected:
    SetupDialog(KorvenUnit::Transceiver& radio, Qt::WindowFlags flags, const QString& title,
                const QString& spokenName, QSize size);

    // Once the controls are made: Enter, keypad Enter (unless a screen reader keeps it for
    // itself, as Orca's "where am I") and a click on `ok` run `onOk`; Escape and a click on
    // `cancel` run `onCancel`; `fill` starts and runs `onFill`; the dialog is centred.
    void finish(QPushButton* ok, std::function<void()> onOk, QPushButton* cancel,
                std::function<void()> onCancel, Timer* fill, std::function<void()> onFill);

    // Enter and Escape reach the window when the control with the focus does not take them.
    void keyPressEvent(QKeyEvent* e) override;

    KorvenUnit::Transceiver& radio_;

  private:
    WindowKeys keys_;  // Enter and Escape
};
