// Handler guard and error box; fonts and placing of windows; a window's first frame.
#include "Application.h"

#include <dlfcn.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Error.h"

namespace Application {
namespace {

int guardDepth = 0;

ErrorBox& currentBox() {
    static ErrorBox box = defaultErrorBox();
    return box;
}

}  // namespace

ErrorBox defaultErrorBox() {
    return [](const QString& boxTitle, const QString& text) {
        // Said on standard error too, for whoever started the panel from a terminal or a script.
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(boxTitle), qUtf8Printable(text));
        std::fflush(stderr);
        // Application-modal: the other windows take no input while the box is up.
        QMessageBox box(QMessageBox::Critical, boxTitle, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    };
}

void setErrorBox(ErrorBox box) {
    currentBox() = box ? std::move(box) : defaultErrorBox();
}

QString title() {
    const QString path = QCoreApplication::instance() != nullptr
                             ? QCoreApplication::applicationFilePath()
                             : QString();
    const QString name = QFileInfo(path).completeBaseName();
    return name.isEmpty() ? QStringLiteral("dravok") : name;
}

QString boxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showError(const QString& message) {
    currentBox()(title(), boxText(message));
}

void guarded(const std::function<void()>& handler) {
    if (guardDepth > 0) {
        handler();  // nested: the outermost guard takes any error
        return;
    }
    std::optional<QString> error;
    {
        ++guardDepth;
        struct Leave {
            ~Leave() { --guardDepth; }
        } leave;
        try {
            handler();
        } catch (const PlatformError& e) {
            error = QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
            // Not something the operator can act on (a bad mask string, a broken invariant):
            // going on would run the radio from an unknown state. The terminate handler that
            // the program entry installs unkeys the transmitter on the way down.
            std::fprintf(stderr, "dravok: internal error: %s\n", e.what());
            std::terminate();
        }
    }
    // Shown outside the guard: the box runs its own event loop, and what the operator does
    // meanwhile in other windows are new events with guards of their own.
    if (error)
        showError(*error);
}

void onClick(QAbstractButton* button, std::function<void()> handler) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [handler = std::move(handler)] { guarded(handler); });
}

FontsAhead::FontsAhead() {
    // Qt's own fontconfig, found among the libraries already loaded: FcInit loads the default
    // configuration once per process, and Qt's later FcInit finds it there.
    using Init = int (*)();
    const auto init = reinterpret_cast<Init>(::dlsym(RTLD_DEFAULT, "FcInit"));
    if (init == nullptr)
        return;
    try {
        reader_ = std::thread(init);
    } catch (const std::system_error&) {
        // No thread to be had: Qt reads the configuration itself, as it would anyway.
    }
}

namespace {

// What Qt said while the application object was made, held until it is there.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

struct DisplayWatch {
    NoDisplayExit::Say say;
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
};

// One at a time. Qt may log from a thread of its own (the X connection's event reader) while
// the application object is made on the main thread.
std::mutex displayWatchMutex;
DisplayWatch* displayWatch = nullptr;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// What is wrong, in the operator's terms, with Qt's own reason where it gave one ("could not
// connect to display :5"): a warning before its fatal message, or a fatal message that is its
// own reason ("Could not find DRM device!"), not the advice to reinstall.
std::string whatIsWrong(const std::vector<HeldMessage>& held, const QString& fatal) {
    const std::string platform = environment("QT_QPA_PLATFORM");
    const bool windowSystem =
        platform.empty() || platform.starts_with("xcb") || platform.starts_with("wayland");
    if (windowSystem && environment("DISPLAY").empty() && environment("WAYLAND_DISPLAY").empty())
        return "there is no display to show the panel on (DISPLAY and WAYLAND_DISPLAY are not set)";
    std::string reason;
    if (!fatal.contains(QLatin1String("platform plugin")))
        reason = fatal.trimmed().toStdString();
    for (const HeldMessage& m : held) {
        const std::string_view category = m.category != nullptr ? m.category : "";
        // Not "Could not load the Qt platform plugin": the plugin is there, the display is not.
        if (reason.empty() && category.starts_with("qt.qpa.") && category != "qt.qpa.plugin")
            reason = m.text.trimmed().toStdString();
    }
    std::string what = "the panel cannot be shown on a display";
    if (!platform.empty())
        what += " (QT_QPA_PLATFORM=" + platform + ")";
    return what + ": " + (reason.empty() ? "Qt could not start its platform plugin" : reason);
}

// Held while the application object is made: a fatal message then is the window system that
// could not be started.
void watchDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const std::lock_guard lock(displayWatchMutex);
    DisplayWatch* watch = displayWatch;
    if (watch == nullptr) {  // a message that came as the watch ended
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
        return;
    }
    if (type == QtFatalMsg) {
        watch->say(whatIsWrong(watch->held, text));
        std::fflush(stdout);
        std::fflush(stderr);
        // Nothing is running yet that an exit would have to end: no port is open, and the kernel
        // lets go of the settings lock.
        std::_Exit(1);
    }
    watch->held.push_back(
        {type, context.file, context.line, context.function, context.category, text});
}

}  // namespace

NoDisplayExit::NoDisplayExit(Say say) {
    const std::lock_guard lock(displayWatchMutex);
    displayWatch = new DisplayWatch{std::move(say), nullptr, {}};
    displayWatch->previous = qInstallMessageHandler(watchDisplay);
}

void NoDisplayExit::passed() {
    DisplayWatch* watch = nullptr;
    {
        const std::lock_guard lock(displayWatchMutex);
        watch = std::exchange(displayWatch, nullptr);
        if (watch == nullptr)
            return;
        qInstallMessageHandler(watch->previous);
    }
    for (const HeldMessage& m : watch->held) {
        const QMessageLogContext context(m.file, m.line, m.function, m.category);
        watch->previous(m.type, context, m.text);
    }
    delete watch;
}

void FontsAhead::ready() {
    if (reader_.joinable())
        reader_.join();
}

QFont pixelFont(const char* family, int pixelSize, bool bold) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void centreOnScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
}

namespace {

// Waits at the end of the window's first show: Qt sends ShowToParent once the window is mapped,
// and draws a window as its exposure is handled.
class FirstFrame : public QObject {
  public:
    FirstFrame(QWidget* window, std::function<void()> afterwards, std::chrono::milliseconds limit)
        : QObject(window), window_(window), afterwards_(std::move(afterwards)), limit_(limit) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != window_ || e->type() != QEvent::ShowToParent)
            return false;
        window_->removeEventFilter(this);
        waitUntilDrawn();
        if (afterwards_)
            afterwards_();
        deleteLater();
        return false;
    }

  private:
    void waitUntilDrawn() {
        const QWindow* handle = window_->windowHandle();
        if (handle == nullptr)
            return;
        const QDeadlineTimer deadline(limit_);
        QTimer wake;  // ends the last wait at the deadline, whatever else comes
        wake.setSingleShot(true);
        wake.start(limit_);
        while (!handle->isExposed() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::ExcludeSocketNotifiers |
                                            QEventLoop::WaitForMoreEvents);
        }
    }

    QWidget* window_;
    std::function<void()> afterwards_;
    std::chrono::milliseconds limit_;
};

}  // namespace

void drawFirstFrameOnShow(QWidget* window, std::function<void()> afterwards,
                          std::chrono::milliseconds limit) {
    new FirstFrame(window, std::move(afterwards), limit);
}

}  // namespace Application
