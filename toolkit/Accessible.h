// What a screen reader (Orca, through AT-SPI) is told of the panel's own controls, beyond what Qt
// tells of its widgets: a top-level window is a frame or a dialog (a plain QWidget would be a
// "filler"), a TrackBar gives its value in the unit it tunes (kHz, not 25 kHz steps), and a
// MaskEdit gives the text the program reads from it, not its unfilled places ("ch 1", not
// "ch_1___"), also in the text changes it announces as the operator types.
#pragma once

class QString;
class QWidget;

namespace Accessible {

// Installs the interfaces above for every window and control; once per process is enough, and
// more changes nothing.
void install();

// Leaves `w` out of what a screen reader lists: another control already says what it shows (the
// display says the RX/TX and BUSY indicators' state with its frequency).
void saidElsewhere(QWidget* w);

// Has a screen reader say `text`, wherever the focus is: `window` shows it as a notification,
// which Orca speaks as it appears. It is said once the event being handled is done (a rig
// client's reply goes out first), and of several within one event only the last.
void announce(QWidget* window, const QString& text);

}  // namespace Accessible
