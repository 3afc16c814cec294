// The application-wide watch on mouse presses that the masked fields share: a press that would
// take the focus away from a changed field meets the field's check first, and a press the field
// refuses never reaches its target. One event filter on the application, installed by the first
// field. It knows the fields only as GuardedField, so it sits below them.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QMouseEvent;
class QWindow;

// A focusable widget that may refuse to be left (a changed masked field that is incomplete).
class GuardedField {
  public:
    virtual ~GuardedField() = default;
    // Changed since it took the focus: leaving it needs its check.
    virtual bool changed() const = 0;
    // The check: true when the field may be left (on false it has said why and kept the focus).
    virtual bool checkBeforeLeaving() = 0;
    // Whether a press on `pressed` must not land, because it would take the focus away and the
    // check refuses.
    virtual bool refusesPressOn(QWidget* pressed) = 0;
    // Takes back the focus that a press has already moved away.
    virtual void takeBackFocus() = 0;
};

class FocusGuard : public QObject {
  public:
    using QObject::QObject;

    static FocusGuard* instance();

    // The field lost the focus to a mouse press while it would refuse to be left.
    void lostByMouse(QWidget* field);

  protected:
    bool eventFilter(QObject* target, QEvent* e) override;

  private:
    static bool pressOnWindow(QWindow* window, const QMouseEvent* e);

    QPointer<QWidget> lostField_;
    QPointer<QWidget> lostTo_;
};
