// Finding the adapter, losing it and finding it again, through the real main
// window on the offscreen platform.
#include "testmain.h"
#include "fixture.h"
#include "mainwindow.h"
#include "ports.h"
#include "uart_drv.h"

#include <QSignalSpy>

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using testing::Sim;

namespace {

// The window must contain a QLabel with exactly this object name, as the lookup result is used
// without a null check.
QString status(MainWindow &w)
{
    return w.findChild<QLabel *>(QStringLiteral("labelMsgStatus"))->text();
}

QPushButton *button(MainWindow &w, const char *name)
{
    return w.findChild<QPushButton *>(QLatin1String(name));
}

// Counts whole logged frames equal to this text, so a longer frame that merely contains these
// bytes does not add to the result.
int toolChecks(const Sim &s)
{
    return s.hexFrames().count(QStringLiteral("FA 05 FE 03 00"));
}

}  // namespace

// Each test builds its own simulated adapters and window, so the cases share no connection state
// and can run in any order or alone. Most wait for a status text first, then check the frame log,
// which shows what was really sent.
class TestDetection : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row, and cleanup()
    // after each, even a failed one. No row therefore sees the scratch directory of another.
    void init() { scratch_.reset(new testing::ScratchDir); }
    void cleanup() { scratch_.reset(); }
    void startsDisconnected();
    void toolPresentAtStart();
    void noPortAtAll();
    void secondPortAddedWhileConnected();
    void silentFirstPortThenTool();
    void statusZeroStopsProbing();
    void unplugTurnsDisconnectedAndReturnReconnects();
    void addonProbeUnanswered_data();
    void addonProbeUnanswered();
    void closingExitsWithZero_data();
    void closingExitsWithZero();
    void busyPortIsTold();
    void watcherListsOnlyWhenDevicesChange();
    void systemSignatureFollowsDeviceNodes();

private:
    std::unique_ptr<testing::ScratchDir> scratch_;
};

void TestDetection::startsDisconnected()
{
    testing::PortList none;
    MainWindow w(none.lister());
    QCOMPARE(status(w), QStringLiteral("Disconnected"));
    for (const char *name : {"btnWritePersonality", "btnReadPersonality", "btnWriteRDMFeature", "btnReadRDMFeature",
                             "btnWriteRDMAddr", "btnReadRDMAddr", "btnCurrentPrgramming", "btnCurrentPrgrammingRead",
                             "btnOTP", "btnOTPRead", "btnDimming", "btnConnectState", "btnConfig"})
        QVERIFY2(!button(w, name)->isEnabled(), name);
    // isHidden() is used because this window is never shown: isVisible() would be false for every
    // child here, whether or not the button had been hidden itself.
    QVERIFY(button(w, "btnAddonFunctions")->isHidden());
    QCOMPARE(w.windowTitle(), QStringLiteral("ORVEX-M4 programming tool S00E02"));
    QCOMPARE(w.size(), QSize(563, 558));
}

void TestDetection::toolPresentAtStart()
{
    Sim tool;
    MainWindow w(testing::listerOf({&tool}));
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Connected"), 2000);
    QVERIFY(button(w, "btnConnectState")->isEnabled());
    QVERIFY(button(w, "btnConfig")->isEnabled());
    QVERIFY(!button(w, "btnAddonFunctions")->isHidden());
    QCOMPARE(w.currentPortName(), tool.path());
    // The whole log is compared, so an extra, missing or reordered frame fails the test: one tool
    // check, then one add-on probe.
    QCOMPARE(tool.hexFrames(), (QStringList{"FA 05 FE 03 00", "FA 07 15 1A 10 00 40"}));
}

void TestDetection::noPortAtAll()
{
    testing::PortList none;
    MainWindow w(none.lister());
    // A state that must not change gives no event to wait for, so the test lets a fixed time pass
    // and then looks.
    QTest::qWait(800);
    QCOMPARE(status(w), QStringLiteral("Disconnected"));
    QVERIFY(!w.currentSerial()->isOpen());
}

void TestDetection::secondPortAddedWhileConnected()
{
    Sim tool, other(QStringLiteral("ttyOTHER"));
    testing::PortList ports;
    ports.set({tool.path()});
    MainWindow w(ports.lister());
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Connected"), 2000);
    ports.set({tool.path(), other.path()});
    // At about 200 ms a cycle, this gives the watcher some three chances to notice the longer
    // list.
    QTest::qWait(600);
    QCOMPARE(status(w), QStringLiteral("Connected"));
    // Still one check: the new list neither dropped the connection nor made the window probe its
    // own port again.
    QCOMPARE(toolChecks(tool), 1);
    QCOMPARE(other.adapter.frameCount(), 0);
}

void TestDetection::silentFirstPortThenTool()
{
    Sim silent(QStringLiteral("ttySILENT")), tool;
    silent.adapter.addFault({sim::FaultKind::Silence});
    MainWindow w(testing::listerOf({&silent, &tool}));
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Connected"), 3000);
    QCOMPARE(w.currentPortName(), tool.path());
    // A port that stays silent is asked once and then left, not retried before the next one.
    QCOMPARE(toolChecks(silent), 1);
    const auto silentFrames = silent.adapter.frames();
    const auto toolFrames = tool.adapter.frames();
    // The silent port was waited on for five polls before the next was tried.
    QVERIFY(toolFrames.first().atMs - silentFrames.first().atMs + tool.adapter.elapsedMs()
                - silent.adapter.elapsedMs() >= 450);
}

// Unlike silence, which moves the search on to the next port, an answer with status zero ends it.
// The refusing adapter is listed first, so a working one behind it must stay untouched.
void TestDetection::statusZeroStopsProbing()
{
    Sim refusing(QStringLiteral("ttyREFUSE")), tool;
    sim::Fault no;
    no.kind = sim::FaultKind::BadStatus;
    no.group = proto::GroupToolCheck;
    refusing.adapter.addFault(no);
    MainWindow w(testing::listerOf({&refusing, &tool}));
    QTRY_COMPARE_WITH_TIMEOUT(toolChecks(refusing), 1, 2000);
    // Starts once the refused check is logged and leaves time for a wrong attempt on the second
    // port to show up.
    QTest::qWait(500);
    QCOMPARE(status(w), QStringLiteral("Disconnected"));
    QCOMPARE(tool.adapter.frameCount(), 0);
    QVERIFY(!w.currentSerial()->isOpen());
}

void TestDetection::unplugTurnsDisconnectedAndReturnReconnects()
{
    Sim tool;
    MainWindow w(testing::listerOf({&tool}));
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Connected"), 2000);
    tool.adapter.unplug();
    // One watcher cycle, with room for a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Disconnected"), 700);
    QVERIFY(!button(w, "btnConnectState")->isEnabled());
    QVERIFY(!w.currentSerial()->isOpen());
    // The log is emptied while the adapter is still unplugged. Done after the replug it could
    // erase the new tool check, and left out it would make the count below 2 instead of 1.
    tool.adapter.clearLog();
    QVERIFY(tool.adapter.replug());
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Connected"), 2000);
    QCOMPARE(w.currentPortName(), tool.path());
    QCOMPARE(toolChecks(tool), 1);
}

void TestDetection::addonProbeUnanswered_data()
{
    // The add-on probe is the first read of the driver's application; where
    // it gets no reply, the bootloader's mode check is asked once.
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("shown");
    QTest::newRow("silent application") << "silent" << "Connected";
    // The probe's answer comes after its five polls, before the mode check's
    // single read would be taken: it is never taken for the check's.
    QTest::newRow("probe answered late") << "late" << "Connected";
    QTest::newRow("in its bootloader") << "bootloader"
                                       << "The driver is in its bootloader: its last firmware update did not finish";
}

void TestDetection::addonProbeUnanswered()
{
    QFETCH(QString, driver);
    QFETCH(QString, shown);
    Sim tool;
    sim::Fault fault(driver == QLatin1String("late") ? sim::FaultKind::Delay : sim::FaultKind::Silence);
    // Group and item together narrow the fault to the add-on probe, so the tool check before it is
    // still answered and the window gets as far as probing.
    fault.group = proto::GroupParam;
    fault.item = proto::STDEnable;
    // Matters to the "late" row only: the probe gives up after five polls of 100 ms, so an answer
    // at 600 ms arrives about 100 ms too late.
    fault.delayMs = 600;
    if (driver == QLatin1String("bootloader"))
        tool.adapter.setInBootloader(true);
    else
        tool.adapter.addFault(fault);
    MainWindow w(testing::listerOf({&tool}));
    QTRY_COMPARE_WITH_TIMEOUT(status(w), shown, 3000);
    const QStringList met{"FA 05 FE 03 00", "FA 07 15 1A 10 00 40", "FA 04 01 FF"};
    QCOMPARE(tool.hexFrames(), met);
    // The same log is compared again after a pause, which shows that the mode check is not
    // repeated and that no later frame changes the status.
    QTest::qWait(500);
    QCOMPARE(tool.hexFrames(), met);
    QCOMPARE(status(w), shown);
    // The add-on button stays hidden in all three rows, even where the status says "Connected":
    // that text needs only the tool check, the button needs an answered probe.
    QVERIFY(button(w, "btnAddonFunctions")->isHidden());
    QVERIFY(button(w, "btnConfig")->isEnabled());
    QVERIFY(button(w, "btnConnectState")->isEnabled());
    // The settings are offered only to a driver whose application answers.
    QCOMPARE(button(w, "btnReadPersonality")->isEnabled(), driver != QLatin1String("bootloader"));
}

void TestDetection::closingExitsWithZero_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("no port") << "none";
    QTest::newRow("connected") << "connected";
    QTest::newRow("after unplugging") << "unplugged";
    QTest::newRow("while a silent port is probed") << "probing";
}

void TestDetection::closingExitsWithZero()
{
    QFETCH(QString, moment);
    Sim tool;
    testing::PortList ports;
    if (moment == QLatin1String("probing"))
        tool.adapter.addFault({sim::FaultKind::Silence});
    if (moment != QLatin1String("none"))
        ports.set({tool.path()});
    auto w = std::make_unique<MainWindow>(ports.lister());
    w->show();
    // The "unplugged" row must connect first too, otherwise it would only repeat the "no port"
    // case.
    if (moment == QLatin1String("connected") || moment == QLatin1String("unplugged"))
        QTRY_COMPARE_WITH_TIMEOUT(status(*w), QStringLiteral("Connected"), 2000);
    if (moment == QLatin1String("unplugged")) {
        tool.adapter.unplug();
        ports.set({});
        QTRY_COMPARE_WITH_TIMEOUT(status(*w), QStringLiteral("Disconnected"), 2000);
    }
    // Waiting for the first frame places the close inside the reply wait of the probe, the moment
    // this row is about.
    if (moment == QLatin1String("probing"))
        QTRY_COMPARE_WITH_TIMEOUT(tool.adapter.frameCount(), 1, 2000);

    QElapsedTimer clock;
    clock.start();
    // The close is queued so that it runs inside exec(). Called directly, it would come before the
    // loop starts, and a quit requested then would have no loop to end.
    QTimer::singleShot(0, w.get(), [&] { w->close(); });
    const int rc = qApp->exec();
    QCOMPARE(rc, 0);
    QVERIFY(!w->isVisible());
    // The watcher is stopped within about one cycle (plus a probe in progress).
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    w.reset();
}

void TestDetection::busyPortIsTold()
{
    // Another program holds the adapter's port: the window says so.
    Sim tool;
    // QSerialPort opens a port exclusively, so this handle must exist before the window makes its
    // first attempt.
    std::unique_ptr<QSerialPort> holder = testing::openPort(tool.path());
    QVERIFY(holder);
    testing::PortList ports;
    ports.set({tool.path()});
    MainWindow w(ports.lister());
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Disconnected - ") + tool.path()
                                             + QStringLiteral(": the port is busy: another program holds it"), 3000);
    holder.reset();
    ports.set({});
    // Waiting for the plain text proves that the empty list was noticed. If the port were put back
    // at once, the watcher could miss the gap between two cycles and see no change.
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Disconnected"), 3000);
    ports.set({tool.path()});
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Connected"), 3000);
}

void TestDetection::watcherListsOnlyWhenDevicesChange()
{
    // The listing is costly: with nothing changing it runs once, and a change
    // of the device token is followed by a listing and a signal within a cycle.
    testing::PortList ports;
    ports.set({QStringLiteral("/dev/ttyA")});
    // The token is read on the watcher's thread while the test changes it, hence the lock; the
    // listing counter is atomic for the same reason.
    QMutex lock;
    QByteArray token = "1";
    std::atomic<int> listed{0};
    ThreadScanPortChange watcher(
        [&] {
            ++listed;
            return ports.get();
        },
        nullptr,
        [&] {
            QMutexLocker l(&lock);
            return token;
        });
    // The spy is attached before the thread starts, or the signal of the first listing could be
    // missed.
    QSignalSpy changes(&watcher, &ThreadScanPortChange::ChangeState);
    watcher.start();
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 1000);
    QTest::qWait(1000);   // five cycles
    QCOMPARE(listed.load(), 1);
    QCOMPARE(changes.count(), 1);
    // The ports change before the token does. In the other order the watcher could see the new
    // token, list the old ports and then have no reason to list again.
    ports.set({QStringLiteral("/dev/ttyA"), QStringLiteral("/dev/ttyB")});
    {
        QMutexLocker l(&lock);
        token = "2";
    }
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 1000);
    // A cycle lasts about 200 ms, so the limit allows two of them and 50 ms to spare.
    QVERIFY2(clock.elapsed() <= 450, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(watcher.UARTListName(), (QStringList{"/dev/ttyA", "/dev/ttyB"}));
    // Setting the flag to false is what ends the loop, despite its name. The wait must follow,
    // because the thread uses locals of this test and a QThread must not be destroyed while
    // running.
    watcher.FlagStopThread = false;
    watcher.wait();
}

void TestDetection::systemSignatureFollowsDeviceNodes()
{
    // A node created in /dev (as a plugged-in adapter's is) changes the token.
    const QByteArray before = serial::portsSignature(serial::PortScope::System);
    QVERIFY(!before.isEmpty());
    // The process id keeps test runs going on at the same time from creating or removing each
    // other's node.
    const QString node = QStringLiteral("/dev/ttyORVEXWATCH%1").arg(QCoreApplication::applicationPid());
    QFile f(node);
    if (!f.open(QIODevice::WriteOnly))
        QSKIP("/dev is not writable here");
    f.close();
    const QByteArray after = serial::portsSignature(serial::PortScope::System);
    // Removed before the comparisons, because a failing QVERIFY returns at once and would leave
    // the node behind in /dev.
    QFile::remove(node);
    QVERIFY(after != before);
    // Removal must change the token as well. It is compared with the value taken while the node
    // existed, so the token need not return to its first value.
    QVERIFY(serial::portsSignature(serial::PortScope::System) != after);
}

ORVEX_TEST_MAIN(TestDetection)
#include "tst_detection.moc"
