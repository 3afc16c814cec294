// The masked fields' watch on the application's mouse presses.
#include "FocusGuard.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>
#include <utility>

FocusGuard* FocusGuard::instance() {
    static QPointer<FocusGuard> guard;
    if (guard == nullptr) {
        guard = new FocusGuard(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(guard);
    }
    return guard;
}

void FocusGuard::lostByMouse(QWidget* field) {
    lostField_ = field;
    lostTo_ = QApplication::focusWidget();
}

bool FocusGuard::eventFilter(QObject* target, QEvent* e) {
    if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonDblClick) {
        return false;
    }
    const QPointer<QWidget> lostWidget = std::exchange(lostField_, nullptr);
    auto* lost = dynamic_cast<GuardedField*>(lostWidget.data());
    const QPointer<QWidget> lostTo = std::exchange(lostTo_, nullptr);
    if (target->isWindowType()) {
        return pressOnWindow(static_cast<QWindow*>(target), static_cast<QMouseEvent*>(e));
    }
    if (!target->isWidgetType())
        return false;
    auto* pressed = static_cast<QWidget*>(target);
    if (lost != nullptr && lostTo != nullptr && QApplication::focusWidget() == lostTo &&
        pressed->window() == lostWidget->window()) {
        // A press handed straight to a widget (not through its window, as test drivers do it)
        // has already moved the focus before any filter sees it: take the focus back before
        // the press lands.
        lost->takeBackFocus();
        return !lost->checkBeforeLeaving();
    }
    QWidget* focused = QApplication::focusWidget();
    auto* field = dynamic_cast<GuardedField*>(focused);
    if (field == nullptr || pressed->window() != focused->window())
        return false;
    return field->refusesPressOn(pressed);
}

// The operator's press, as the window system delivers it: it reaches the window before Qt
// hands out the focus, so a refused press changes nothing at all.
bool FocusGuard::pressOnWindow(QWindow* window, const QMouseEvent* e) {
    QWidget* focused = QApplication::focusWidget();
    auto* field = dynamic_cast<GuardedField*>(focused);
    if (field == nullptr || !field->changed() || QApplication::activePopupWidget() != nullptr) {
        return false;
    }
    QWidget* top = focused->window();
    if (top->windowHandle() != window)
        return false;
    QWidget* pressed = QWidget::mouseGrabber();
    if (pressed == nullptr)
        pressed = top->childAt(e->position().toPoint());
    if (pressed == nullptr)
        pressed = top;
    if (pressed->window() != top)
        return false;
    return field->refusesPressOn(pressed);
}
