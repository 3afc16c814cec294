// What the panel announces to a screen reader wherever the focus is (the notification that Orca
// speaks as it appears), and the dialogs' keys as a screen reader user meets them. The events on
// the real AT-SPI bus are tests/desktop's; here the notification's text is read back.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <functional>

#include "ActiveWindow.h"
#include "DialogsFixture.h"

namespace {

class Announcements : public Dialogs {
  protected:
    void SetUp() override {
        start();
        activate(form1.get());
        form1->Button1->setFocus();
    }
    // What the notification beside `where`'s controls says once the events in hand are handled.
    static std::string said(QWidget* where) {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const auto* note = where->findChild<QLabel*>(QStringLiteral("dravokAnnouncer"),
                                                     Qt::FindDirectChildrenOnly);
        return note != nullptr ? note->text().toStdString() : "(nothing announced)";
    }
    void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(w, key, mods);
    }
};

// A letter tapped on PUSH TO TALK keys the transmitter for a moment; the screen reader would
// read "Receiving" before it ever read "Transmitting".
TEST_F(Announcements, ATappedKeyIsHeardAsATransmission) {
    press(form1->Button1, Qt::Key_A);
    EXPECT_EQ(std::count(port.log.written.begin(), port.log.written.end(), 16), 1);
    const std::string text = said(form1.get());
    EXPECT_TRUE(text.starts_with("Transmitted ") && text.ends_with(" s")) << text;
}

// A scan says that it starts and stops, and where it stops on a busy channel; its steps, five a
// second, are left unsaid.
TEST_F(Announcements, AScanSaysItsStartItsBusyStopsAndItsEnd) {
    const struct {
        const char* what;
        std::function<void()> select;
        const char* busyStop;
        const char* end;
    } rows[] = {
        {"VFO", [] {}, "Receiving 145550 kHz, channel busy", "Scan off. Receiving 145575 kHz"},
        {"memory", [this] { press(form1->Button1, Qt::Key_3, Qt::AltModifier); },
         "Receiving channel 5, ch 5, 145000 kHz, channel busy",
         "Scan off. Receiving channel 6, ch 6, 145000 kHz"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        row.select();
        press(form1->Button1, Qt::Key_S, Qt::AltModifier);
        EXPECT_EQ(said(form1.get()), "Scan on");
        for (int step = 0; step < 2; ++step) {
            form1->Timer1->fire();
            EXPECT_EQ(said(form1.get()), "Scan on");
        }
        port.log.status = 0x80;
        for (int tick = 0; tick < 2; ++tick) {
            form1->Timer1->fire();
            EXPECT_EQ(said(form1.get()), row.busyStop);
        }
        port.log.status = 0;
        form1->Timer1->fire();
        EXPECT_EQ(said(form1.get()), row.busyStop) << "the scan goes on unsaid";
        press(form1->Button1, Qt::Key_S, Qt::AltModifier);
        EXPECT_EQ(said(form1.get()), row.end);
    }
}

// Escape in a changed field puts back what it held, and says what that is: the text changes
// alone are not spoken for a key that types nothing.
TEST_F(Announcements, EscapeSaysWhatAFieldWasPutBackTo) {
    form3->Timer1->fire();
    form3->show();
    activate(form3.get());
    for (MaskEdit* field : {form3->nameField(3), form3->rxField(2)}) {
        SCOPED_TRACE(field->accessibleName().toStdString());
        field->setFocus();
        press(field, Qt::Key_Home);
        QTest::keyClicks(field, "19");
        press(field, Qt::Key_Escape);
        EXPECT_TRUE(form3->isVisible());
        EXPECT_EQ(said(field->parentWidget()),
                  field == form3->rxField(2) ? "Restored 145000" : "Restored ch 3");
    }
}

// The dialogs' titles stay as they are; a screen reader says what the dialogs are for.
TEST_F(Announcements, TheDialogsAreNamedForWhatTheyDo) {
    const struct {
        QWidget* dialog;
        const char* title;
        const char* name;
    } rows[] = {
        {form2.get(), "frequensy_setup", "Band limits"},
        {form3.get(), "memoSetup", "Memory channels"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.dialog->windowTitle(), row.title);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(row.dialog)->text(QAccessible::Name),
                  row.name);
    }
}

// Keypad Enter is OK in both dialogs, wherever their focus is, when no screen reader keeps it.
TEST_F(Announcements, KeypadEnterIsOkInTheDialogs) {
    form2->Timer1->fire();
    form3->Timer1->fire();
    form2->show();
    activate(form2.get());
    press(form2->TrackBar1, Qt::Key_PageDown);  // 145950
    press(form2->TrackBar1, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(form2->isVisible());
    EXPECT_EQ(station.freqMax, 145950);

    form3->show();
    activate(form3.get());
    MaskEdit* name = form3->nameField(2);
    name->setFocus();
    press(name, Qt::Key_Home);
    QTest::keyClicks(name, "Net");
    press(name, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(form3->isVisible());
    EXPECT_NE(config.read().find("M2=Net2   \n"), std::string::npos) << config.read();
}

}  // namespace

namespace {

// Counts the times a widget appears.
class Appearances : public QObject {
  public:
    explicit Appearances(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show)
            ++count;
        return false;
    }
};

// The channel editor's OK that changes the channel selected stores it, and the panel goes on
// tuning what it tuned until the channel is selected again: the operator hears that, once.
TEST_F(Announcements, OkThatChangesTheSelectedChannelSaysItIsTunedWhenSelectedAgain) {
    form3->Timer1->fire();
    press(form1->Button1, Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(said(form1.get()), "Receiving channel 3, ch 3, 145000 kHz");
    port.clear();
    const auto okWith = [this](const std::function<void()>& edit) {
        form3->show();
        activate(form3.get());
        edit();
        press(form3->Button1, Qt::Key_Return);
        EXPECT_FALSE(form3->isVisible());
    };
    const auto typeOver = [this](MaskEdit* field, const char* text) {
        field->setFocus();
        press(field, Qt::Key_Home);
        QTest::keyClicks(field, text);
    };

    okWith([&] { typeOver(form3->rxField(3), "145600"); });
    EXPECT_EQ(said(form1.get()), "Channel 3 stored; select it again to tune it");
    EXPECT_NE(config.read().find("\nR3=145600\n"), std::string::npos) << config.read();
    EXPECT_TRUE(port.log.written.empty());  // still tuned as before
    EXPECT_EQ(radio.rxFreq(), 145000);

    // Said once: OK again, nothing changed, says nothing more.
    press(form1->Button1, Qt::Key_A);  // a transmission tapped, announced in its place
    const std::string tapped = said(form1.get());
    ASSERT_TRUE(tapped.starts_with("Transmitted ")) << tapped;
    okWith([] {});
    EXPECT_EQ(said(form1.get()), tapped);

    // Another channel changed, or any channel while the VFO is selected: nothing to say.
    okWith([&] { typeOver(form3->rxField(4), "145700"); });
    EXPECT_EQ(said(form1.get()), tapped);
    press(form1->Button1, Qt::Key_V, Qt::AltModifier);
    const std::string vfo = said(form1.get());
    okWith([&] { typeOver(form3->rxField(3), "145625"); });
    EXPECT_EQ(said(form1.get()), vfo);

    // Selected again: its new values are tuned, and said as every selection is.
    press(form1->Button1, Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(said(form1.get()), "Receiving channel 3, ch 3, 145625 kHz");
    EXPECT_EQ(radio.rxFreq(), 145625);
}

// PUSH TO TALK, the panel's one tab stop, says the keys of the controls Tab never reaches; and
// the window says once, as it is first activated, that F1 opens the help: a notification of its
// own, which the display's announcements do not replace, shown for the moment of its
// announcement and listed nowhere after it.
TEST_F(Announcements, TheKeysAreSaidByPushToTalkAndF1AtTheFirstActivation) {
    const QString keys =
        QAccessible::queryAccessibleInterface(form1->Button1)->text(QAccessible::Description);
    for (const char* key : {"Alt+1 to Alt+8", "Alt+V", "Alt+S", "F1", "F2", "Ctrl+Q"})
        EXPECT_TRUE(keys.contains(QLatin1String(key))) << key << " not in " << keys.toStdString();

    // A main window not shown yet (the offscreen platform activates a window as it shows).
    form1 = std::make_unique<TForm1>(radio);
    auto* hint = form1->findChild<QLabel*>(QStringLiteral("dravokOnFirstActivation"),
                                           Qt::FindDirectChildrenOnly);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "F1 opens the help");
    QAccessibleInterface* said = QAccessible::queryAccessibleInterface(hint);
    EXPECT_EQ(said->role(), QAccessible::Notification);
    EXPECT_EQ(said->text(QAccessible::Name), "F1 opens the help");
    Appearances shown(hint);
    form1->Timer1->fire();  // the display's announcement
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count, 0) << "said before the window was activated";
    EXPECT_TRUE(hint->isHidden());

    activate(form1.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count, 1);
    EXPECT_TRUE(hint->isHidden());
    EXPECT_EQ(this->said(form1.get()), "Receiving 145500 kHz");  // the display's, unchanged
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form1.get());
    for (int i = 0; i < window->childCount(); ++i) EXPECT_NE(window->child(i)->object(), hint);

    // Activated again: nothing more.
    activate(form2.get());
    activate(form1.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count, 1);
}

}  // namespace
