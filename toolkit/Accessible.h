// What a screen reader (Orca, through AT-SPI) is told of the panel's own controls, beyond what Qt
// tells of its widgets: a top-level window is a frame or a dialog (a plain QWidget would be a
// "filler"), a TrackBar gives its value in the unit it tunes (kHz, not 25 kHz steps), and a
// MaskEdit gives the text the program reads from it, not its unfilled places ("ch 1", not
// "ch_1___"), also in the text changes it announces as the operator types and in the lines,
// words and characters a screen reader reads of it, each placed where it is drawn.
#pragma once

class MaskEdit;
class QString;
class QWidget;

namespace Accessible {

// Installs the interfaces above for every window and control; once per process is enough, and
// more changes nothing.
void install();

// Leaves `w` out of what a screen reader lists: another control already says what it shows (the
// display says the RX/TX and BUSY indicators' state with its frequency).
void saidElsewhere(QWidget* w);

// Sends no changes of `w`'s value (a slider's): another control announces each of them in its
// unit, and Orca, which speaks the value of a focused slider as a bare number, would say the
// number twice, once without its unit. The value is still there for whoever reads it.
void valueSaidElsewhere(QWidget* w);

// Has a screen reader say `text`, wherever the focus is: `where` shows it as a notification,
// which Orca speaks as it appears. It is said once the event being handled is done (a rig
// client's reply goes out first), and of several within one event only the last. `where` is a
// window, or the parent of the control that has the focus: Orca says a notification beside the
// focus without naming the window around it.
void announce(QWidget* where, const QString& text);

// Has a screen reader say `text` once, when `window` is first activated, after what it says of
// the window and its focus: a notification of its own, which the window's announcements never
// replace. It shows for the moment of its announcement only (a screen reader reads its text
// when it comes to it, and finds it unchanged); before and after, it is hidden and not listed
// among the window's children.
void sayOnFirstActivation(QWidget* window, const QString& text);

// Whether what `where` was last given to announce is still waiting to be said.
bool pending(QWidget* where);

// Sets `w`'s accessible name when it differs from the one it has, and says whether it did. Each
// setting is an event on the accessibility bus, changed or not; a screen reader that is sent
// dozens a second (all the memory buttons renamed at every scan step) drops them all.
bool setName(QWidget* w, const QString& name);

// Has a screen reader say what `field` was put back to by its Escape: the text changes it is
// sent say nothing of a key that is not typing.
void restored(MaskEdit* field);

}  // namespace Accessible
