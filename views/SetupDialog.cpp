// The two setup dialogs' shared frame.
#include "SetupDialog.h"

#include <QKeyEvent>
#include <utility>

#include "Accessible.h"
#include "Application.h"

// Builds the window frame its derived dialogs start from. The constructor sets names, font and
// size; finish(), called once the derived class has its buttons and timer, fills the key table
// that keyPressEvent looks up.
SetupDialog::SetupDialog(KorvenUnit::Transceiver& radio, Qt::WindowFlags flags,
                         const QString& title, const QString& spokenName, QSize size)
    : QWidget(nullptr, flags), radio_(radio) {
    Accessible::install();
    setWindowTitle(title);
    setAccessibleName(spokenName);
    setFont(Application::pixelFont("MS Sans Serif", 11));
    setFixedSize(size);
}

void SetupDialog::finish(QPushButton* ok, std::function<void()> onOk, QPushButton* cancel,
                         std::function<void()> onCancel, Timer* fill,
                         std::function<void()> onFill) {
    // The key table gets copies of both handlers, and only the click connections below move them.
    // Moved earlier, they could leave Enter or Escape with an empty function.
    keys_.add(QKeyCombination(Qt::Key_Return), onOk);
    keys_.add(QKeyCombination(Qt::Key_Enter), onOk);
    keys_.add(QKeyCombination(Qt::Key_Escape), onCancel);
    Application::onClick(ok, std::move(onOk));
    Application::onClick(cancel, std::move(onCancel));
    fill->setOnTimer(std::move(onFill));
    fill->setEnabled(true);
    Application::centreOnScreen(this);
}

void SetupDialog::keyPressEvent(QKeyEvent* e) {
    if (!keys_.handle(e))
        QWidget::keyPressEvent(e);
}
