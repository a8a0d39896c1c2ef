// After any operation the focus is on the button the technician pressed, and
// digits typed then change no value: every button of the three windows.
#include "testmain.h"
#include "addonfunctions.h"
#include "durations.h"
#include "firmwareupdate.h"
#include "windowfixture.h"
#include "hexrecords.h"
#include "mainwindow.h"
#include "messages.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

using testing::child;

namespace {

// Every value a keystroke could change.
QStringList values(QWidget *window)
{
    QStringList out;
    for (QLineEdit *e : window->findChildren<QLineEdit *>()) {
        // A spin box's inner editor is also a QLineEdit. It is left out here because the next loop
        // records the same text under the spin box's own name.
        if (!qobject_cast<QAbstractSpinBox *>(e->parentWidget()))
            out.append(e->objectName() + QLatin1Char('=') + e->text());
    }
    // QTimeEdit is a QAbstractSpinBox too, so times are covered. text() is what the field
    // displays, so typed digits show up before they are committed.
    for (QAbstractSpinBox *s : window->findChildren<QAbstractSpinBox *>())
        out.append(s->objectName() + QLatin1Char('=') + s->text());
    // Digits typed at a closed combo box can select a matching item, which the index reveals.
    for (QComboBox *c : window->findChildren<QComboBox *>())
        out.append(c->objectName() + QLatin1Char('=') + QString::number(c->currentIndex()));
    return out;
}

// Being enabled is not enough: a button that still shows its progress caption counts as busy.
bool idle(QPushButton *b)
{
    return b->isEnabled() && b->text() != QLatin1String("Reading") && b->text() != QLatin1String("Writing");
}

void shorten()
{
    // The reply poll at its real length: this suite is about the focus, not
    // about time, and a loaded machine's simulator must never miss a reply
    // wait (a curve read is some thirty exchanges).
    proto::Durations &d = testing::shorten(proto::Durations().pollMs);
    // Written through the reference into the shared settings, so these values last until cleanup()
    // restores the defaults.
    d.currentFullLevelPauseMs = 20;
    d.exitTimeStampDelayMs = 50;
}

// Presses the button as a technician does, waits for the operation's end,
// then types digits. A button that stays disabled afterwards (Enable, once
// the feature is on) cannot hold the focus: then no input may have it.
void pressAndType(QWidget *window, const char *name, const std::function<bool()> &ended, bool staysDisabled = false)
{
    QPushButton *b = child<QPushButton>(window, name);
    QVERIFY2(b->isEnabled(), name);
    QTest::mouseClick(b, Qt::LeftButton);
    // The click is delivered synchronously and ended() is polled at once, so an operation that
    // goes on must already make ended() false when the click returns.
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 15000);
    QTest::qWait(30);
    // Taken after the operation, since a read may rightly change the fields; only the typing is
    // under test.
    const QStringList before = values(window);
    // Qt moves the focus on when the focused widget is disabled, and the next widget in the tab
    // order could be an input that would swallow the digits.
    if (staysDisabled) {
        QWidget *f = QApplication::focusWidget();
        QVERIFY(!qobject_cast<QLineEdit *>(f) && !qobject_cast<QAbstractSpinBox *>(f) && !qobject_cast<QComboBox *>(f));
        QTest::keyClicks(f ? f : window, QStringLiteral("77"));
        QCOMPARE(values(window), before);
        return;
    }
    // On failure the message gives the class and object name of the widget that took the focus, or
    // "none".
    QVERIFY2(QApplication::focusWidget() == b, QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() + QByteArray(" ") + QApplication::focusWidget()->objectName().toLatin1() : "none");
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    // A push button ignores digits, so the key events travel on to its parents; the comparison
    // covers them as well.
    QTest::keyClicks(target, QStringLiteral("77"));
    QCOMPARE(values(window), before);
}

}  // namespace

class TestFocus : public QObject
{
    Q_OBJECT
private slots:
    void init() { shorten(); }
    // Runs after each data row, failed ones included, so no row inherits another's durations.
    void cleanup() { proto::durations() = proto::Durations(); }
    void mainWindow_data();
    void mainWindow();
    void addonDialog_data();
    void addonDialog();
    void firmwareDialog_data();
    void firmwareDialog();
};

void TestFocus::mainWindow_data()
{
    QTest::addColumn<QString>("button");
    // The object name serves as both row name and data, so a failing row names its button.
    for (const char *b : {"btnWritePersonality", "btnReadPersonality", "btnWriteRDMFeature", "btnReadRDMFeature",
                          "btnWriteRDMAddr", "btnReadRDMAddr", "btnCurrentPrgramming", "btnCurrentPrgrammingRead", "btnOTP",
                          "btnOTPRead", "btnDimming"})
        QTest::newRow(b) << QString::fromLatin1(b);
}

void TestFocus::mainWindow()
{
    QFETCH(QString, button);
    testing::Bench b;
    QVERIFY(b.connect());
    // QApplication::focusWidget() only reports a widget in the active window.
    b.window->activateWindow();
    QPushButton *pressed = child<QPushButton>(b.window.get(), qPrintable(button));
    pressAndType(b.window.get(), qPrintable(button), [&] { return idle(pressed); });
}

void TestFocus::addonDialog_data()
{
    QTest::addColumn<QString>("button");
    for (const char *b : {"btnReadCLO", "btnWriteCLO", "btnCLOEnable", "btnCLODisable", "btnWriteSTDMode", "btnReadSTDMode",
                          "btnReadSTD", "btnWriteSTD"})
        QTest::newRow(b) << QString::fromLatin1(b);
}

void TestFocus::addonDialog()
{
    QFETCH(QString, button);
    testing::Sim sim;
    testing::MessageCatcher messages;
    // Sim, port and dialog are declared in this order so that they are destroyed in reverse: the
    // dialog goes first, the simulator last.
    auto port = std::shared_ptr<QSerialPort>(testing::openPort(sim.path()).release());
    WindowExtraFunctions dialog(port);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // A widget on a hidden tab page cannot take the focus, so the STD buttons need their page in
    // front before the click.
    if (button.contains(QLatin1String("STD")))
        child<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(1);
    // Enable and Disable leave only the other one usable.
    QPushButton *pressed = child<QPushButton>(&dialog, qPrintable(button));
    // These two end up disabled, so idle() would never become true; being disabled is the end
    // condition instead. Either button must start out enabled in a fresh dialog, which
    // pressAndType checks.
    if (button.contains(QLatin1String("CLOEnable")) || button.contains(QLatin1String("CLODisable"))) {
        pressAndType(&dialog, qPrintable(button), [&] { return !pressed->isEnabled(); }, true);
        return;
    }
    pressAndType(&dialog, qPrintable(button), [&] { return idle(pressed); });
    // An operation that ended in a message box fails the row, with the caught texts joined in the
    // output.
    QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join(QLatin1Char('|'))));
}

void TestFocus::firmwareDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("btnChooseFile") << "btnChooseFile";
    QTest::newRow("btnFirmwareUpdate") << "btnFirmwareUpdate";
    QTest::newRow("btnExit") << "btnExit";
}

void TestFocus::firmwareDialog()
{
    QFETCH(QString, button);
    testing::Sim sim;
    testing::MessageCatcher messages;
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("app.hex"));
    QFile f(hex);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(testing::hexFile(0x08004000, testing::randomBytes(600, 2)));
    // Closing flushes the buffered records to disk before the dialog reads the file.
    f.close();
    // Answers the file chooser with the prepared path. The lambda refers to the local hex, so the
    // hook must not be called after this function returns.
    Messages::setOpenFileHook([&](const QString &, const QString &) { return hex; });
    auto port = std::shared_ptr<QSerialPort>(testing::openPort(sim.path()).release());
    WindowFirmwareUpdate dialog(port);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QPushButton *browse = child<QPushButton>(&dialog, "btnChooseFile");
    // The other two buttons are pressed with a file already chosen; in the btnChooseFile row
    // pressAndType makes the choice itself.
    if (button != QLatin1String("btnChooseFile")) {
        QTest::mouseClick(browse, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(browse->text(), QStringLiteral("Browse"), 5000);
    }
    QPushButton *pressed = child<QPushButton>(&dialog, qPrintable(button));
    // One condition serves all three rows: the pressed button is usable, no download runs, and
    // neither caption shows work in progress. In the btnChooseFile row, pressed and browse are the
    // same widget.
    pressAndType(&dialog, qPrintable(button), [&] {
        return pressed->isEnabled() && !dialog.downloading() && browse->text() == QLatin1String("Browse")
            && pressed->text() != QLatin1String("Updating");
    });
    // A failed check inside pressAndType returns only from that helper, so the hook is cleared in
    // that case too.
    Messages::setOpenFileHook({});
}

ORVEX_TEST_MAIN(TestFocus)
#include "tst_focus.moc"
