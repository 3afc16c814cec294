// Help engine stand-in: the Windows help path mapped into the Windows directory, the choice
// between the operator's own document and the shipped one, and our help window.
#include "Help.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QStringDecoder>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "Application.h"
#include "Profile.h"

namespace Help {
namespace {

// Help documents are a few pages; anything bigger is not one we mean to show.
constexpr qint64 MaxDocumentBytes = 16 * 1024 * 1024;

QString& storedHelpFile() {
    static QString path;
    return path;
}

QPointer<QWidget>& window() {
    static QPointer<QWidget> w;
    return w;
}

struct Document {
    QString text;
    bool html = false;
};

// The entry of `dir` called `name`, ignoring case: the exact spelling wins, otherwise the first
// of the case variants in code-point order, so the choice never depends on the directory's order.
std::optional<QString> matchEntry(const QDir& dir, const QString& name, QDir::Filters kind) {
    const QStringList entries =
        dir.entryList(kind | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (entries.contains(name))
        return name;
    std::optional<QString> best;
    for (const QString& entry : entries) {
        if (QString::compare(entry, name, Qt::CaseInsensitive) != 0)
            continue;
        if (!best || entry < *best)
            best = entry;
    }
    return best;
}

QString windowsDirectory() {
    return QFile::decodeName(QByteArray::fromStdString(Profile::windowsDirectory()));
}

// Only regular files: a FIFO or a device would block or never end.
bool isRegularFile(const QString& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(
        std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
}

bool looksLikeHtml(const QString& text) {
    QStringView rest(text);
    while (!rest.isEmpty() && rest.front().isSpace()) rest = rest.mid(1);
    return rest.startsWith(u"<!DOCTYPE", Qt::CaseInsensitive) ||
           rest.startsWith(u"<html", Qt::CaseInsensitive);
}

// The document at `path` if it is one we can show: UTF-8 text, HTML or plain. A real WinHelp file
// is binary and has no viewer here; an empty file would only show a blank window.
std::optional<Document> loadDocument(const QString& path) {
    if (path.isEmpty() || !isRegularFile(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > MaxDocumentBytes)
        return std::nullopt;
    const QByteArray bytes = file.read(MaxDocumentBytes + 1);
    if (bytes.size() > MaxDocumentBytes)
        return std::nullopt;

    static const QByteArray winHelpMagic("\x3F\x5F\x03\x00", 4);
    if (bytes.startsWith(winHelpMagic))
        return std::nullopt;
    if (bytes.contains('\0'))
        return std::nullopt;

    QStringDecoder decoder(QStringDecoder::Utf8);  // drops a leading byte order mark
    Document doc;
    doc.text = decoder.decode(bytes);
    if (decoder.hasError() || doc.text.trimmed().isEmpty())
        return std::nullopt;
    doc.html = looksLikeHtml(doc.text);
    return doc;
}

// First showing only: below the owner if there is room, else inside the owner's screen. After
// that the window stays wherever the operator puts it.
void placeNear(QWidget* helpWindow, QWidget* owner) {
    if (owner == nullptr)
        return;
    const QWidget* top = owner->window();
    QScreen* screen = top->screen();
    if (screen == nullptr)
        return;
    const QRect avail = screen->availableGeometry();
    const QRect ownerFrame = top->frameGeometry();
    QRect r(QPoint(0, 0), helpWindow->size());
    r.moveTop(ownerFrame.bottom() + 8);
    r.moveLeft(ownerFrame.center().x() - r.width() / 2);
    if (r.bottom() > avail.bottom())
        r.moveBottom(avail.bottom());
    if (r.right() > avail.right())
        r.moveRight(avail.right());
    if (r.top() < avail.top())
        r.moveTop(avail.top());
    if (r.left() < avail.left())
        r.moveLeft(avail.left());
    helpWindow->move(r.topLeft());
}

QWidget* createWindow(QWidget* owner) {
    // No parent: the help stays open on its own and closes with HELP_QUIT, not with a dialog.
    auto* w = new QWidget(nullptr, Qt::Window);
    w->setWindowTitle(QStringLiteral("dravok help"));
    // An open help window must not keep the program alive after the panel is switched off.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    w->resize(640, 520);
    // Closed from the keyboard too.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    QObject::connect(close, &QShortcut::activated, w, &QWidget::close);
    placeNear(w, owner);
    return w;
}

// Each document gets a fresh browser: a reused one remembers the page its last followed link
// led to and would resolve the next document's links against it.
void showDocument(QWidget* w, const Document& doc, const QString& path) {
    if (auto* old = w->findChild<QTextBrowser*>(QString(), Qt::FindDirectChildrenOnly)) {
        delete old;
    }
    auto* browser = new QTextBrowser(w);
    browser->setOpenExternalLinks(true);
    const QString dir = QFileInfo(path).absolutePath();
    // Pictures and pages the document names relative to itself are found beside it.
    browser->setSearchPaths({dir});
    browser->document()->setBaseUrl(QUrl::fromLocalFile(dir + u'/'));
    if (doc.html) {
        browser->setHtml(doc.text);
    } else {
        browser->setPlainText(doc.text);
    }
    w->layout()->addWidget(browser);
    browser->setFocus();
}

bool showContents(QWidget* owner, const QString& file) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;

    QString path = mapWindowsPath(file);
    std::optional<Document> doc = loadDocument(path);
    if (!doc) {
        path = shippedHelp();
        doc = loadDocument(path);
        if (!doc) {
            // Like the help engine it stands for, say so; the program goes on.
            Application::showError(QStringLiteral("Cannot find the help file ") + file);
            return false;
        }
    }

    QPointer<QWidget>& w = window();
    if (w.isNull())
        w = createWindow(owner);
    showDocument(w, *doc, path);
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

}  // namespace

void setHelpFile(const QString& windowsPath) {
    storedHelpFile() = windowsPath;
}

QString helpFile() {
    return storedHelpFile();
}

QString mapWindowsPath(const QString& windowsPath) {
    static const QString prefix = QStringLiteral("C:\\WINDOWS\\");
    if (!windowsPath.startsWith(prefix, Qt::CaseInsensitive))
        return QString();

    // A path handed in from outside must stay inside the Windows directory: no empty, "." or
    // ".." parts. A part with a '/' in it matches no directory entry, so it cannot climb either.
    const QStringList parts = windowsPath.mid(prefix.size()).split(u'\\', Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return QString();
    }

    QDir dir(windowsDirectory());
    if (!dir.exists())
        return QString();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::optional<QString> entry =
            matchEntry(dir, parts[i], last ? QDir::Files : QDir::Dirs);
        if (!entry)
            return QString();
        if (last)
            return dir.filePath(*entry);
        if (!dir.cd(*entry))
            return QString();
    }
    return QString();
}

QString shippedHelp() {
    if (QCoreApplication::instance() == nullptr)
        return QString();
    const QString binDir = QCoreApplication::applicationDirPath();
    // Installed: <prefix>/bin/dravok and <prefix>/share/dravok/help/; in the build tree the help
    // folder is copied beside the binary.
    const QString candidates[] = {
        binDir + QStringLiteral("/../share/dravok/help/dravok.html"),
        binDir + QStringLiteral("/help/dravok.html"),
    };
    for (const QString& candidate : candidates) {
        const QString path = QDir::cleanPath(candidate);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

bool winHelp(QWidget* owner, const QString& file, unsigned command, unsigned long data) {
    (void)data;  // HELP_CONTENTS and HELP_QUIT take none
    switch (command) {
        case HELP_CONTENTS:
            return showContents(owner, file);
        case HELP_QUIT: {
            QPointer<QWidget>& w = window();
            if (!w.isNull()) {
                w->close();
                delete w.data();
            }
            return true;
        }
        default:
            return false;
    }
}

QWidget* helpWindow() {
    return window().data();
}

}  // namespace Help
