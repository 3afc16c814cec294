// The application object's error handling: every handler that the toolkit runs for an operator's
// event or a timer runs inside guarded(). A platform error abandons the handler where it was
// raised and is shown in the error box; a handler that runs inside another handler's statement
// (a slider's change event, say) lets its error through to the outermost guard, which abandons
// the whole event.
#pragma once

#include <QFont>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

class QAbstractButton;
class QWidget;

namespace Application {

// Shows the error box: title and text, already formatted. Tests replace it to record the box.
using ErrorBox = std::function<void(const QString& title, const QString& text)>;
void setErrorBox(ErrorBox box);
ErrorBox defaultErrorBox();

// The program's file name without its extension: the error box's title.
QString title();

// The message as the box shows it: a final period is added when the last character comes after
// "." in character code order (letters and digits do).
QString boxText(const QString& message);

// Runs `handler` as an event handler of the toolkit.
void guarded(const std::function<void()>& handler);

// Shows `message` in the error box, as the guard does for a caught error.
void showError(const QString& message);

// OnClick of a push button: `handler` runs guarded on every click.
void onClick(QAbstractButton* button, std::function<void()> handler);

// Reads the system's font configuration (fontconfig's files and caches) on a thread of its own,
// from construction until ready(). Qt reads it on the main thread at the first text it draws,
// where it held up the first frame by several milliseconds; begun before the application object,
// it is done while Qt connects to the window system. Without fontconfig in the process (a Qt
// built without it) this does nothing.
class FontsAhead {
  public:
    FontsAhead();
    ~FontsAhead() { ready(); }
    FontsAhead(const FontsAhead&) = delete;
    FontsAhead& operator=(const FontsAhead&) = delete;
    // Waits for the reading to end: after this, Qt finds the configuration loaded.
    void ready();

  private:
    std::thread reader_;
};

// Qt's platform plugin ends the program with abort() when it cannot reach a display, telling the
// operator that reinstalling may help. While an object of this lives (around the construction of
// the application object), such an end goes to `say` instead, with what is wrong ("there is no
// display to show the panel on (DISPLAY and WAYLAND_DISPLAY are not set)"), and the program
// exits with status 1. A platform named in QT_QPA_PLATFORM that starts (offscreen) starts as
// before. What Qt says meanwhile is held back, and goes out as it would have once passed(). One
// at a time.
class NoDisplayExit {
  public:
    using Say = std::function<void(const std::string& whatIsWrong)>;
    explicit NoDisplayExit(Say say);
    ~NoDisplayExit() { passed(); }
    NoDisplayExit(const NoDisplayExit&) = delete;
    NoDisplayExit& operator=(const NoDisplayExit&) = delete;
    // The application object is there: Qt's own handling again, and what it said goes out.
    void passed();
};

// A font by family and character height in pixels, as the windows are laid out in pixels.
QFont pixelFont(const char* family, int pixelSize, bool bold = false);

// Places a window at the centre of the screen.
void centreOnScreen(QWidget* window);

// The first time `window` is shown, its show() returns only once the window system has had it
// drawn (or after `limit`, for a window manager that keeps it hidden), and then runs `afterwards`:
// what the program builds next, and whatever `afterwards` does, comes after the operator sees
// the window. Only events of the window system and timers are handled meanwhile, no input.
void drawFirstFrameOnShow(QWidget* window, std::function<void()> afterwards,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(100));

}  // namespace Application
