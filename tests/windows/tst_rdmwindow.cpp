// The "DMX line" window against a real olad with the dummy plugin's
// responders, driven through its widgets on the offscreen platform; what it
// sets is read back with OLA's own ola_rdm_get.
#include "dmxline/dmxlinewindow.h"
#include "rdm/files/savedline.h"
#include "messages.h"
#include "oladharness.h"
#include "testmain.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>

#include <atomic>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const char kDummy[] = "7a70:ffffff00";         // footprint 5 at 1
const char kMovingLight[] = "7a70:ffffff02";   // footprint 17 at 1: overlaps the dummy
const char kAckTimer[] = "7a70:ffffff03";
const char kDimmer[] = "7a70:ffffff01";         // sub-devices 1 and 2 at 1 and 2, footprint 1 each

using testing::olaAddress;
using testing::olaGet;
using testing::olaSet;
using testing::readText;

// Asks olad through the ola_rdm_get tool instead of the window, so the answer is what the device
// reports and not what the window believes. Only the exact text "Identify State: true" counts as
// yes; any other output reads as not identifying.
bool identifies(const QString &uid)
{
    const QString ola = olaGet(uid, QStringLiteral("identify_device"));
    return ola.contains(QLatin1String("Identify State: true"));
}

// Holds the window's worker before one device of a discovery or an
// Auto-address until the test lets it go on.
struct StepGate {
    // The hook gets the number of devices already done, so at = 1 holds the worker with one device
    // finished and the second not yet begun. Any other count passes straight through.
    int at = 0;
    // Both flags are written by the thread that runs the hook and read by the test's thread, hence
    // atomic. A test polls reached to know the worker is held, and checks passed to prove it still
    // is.
    std::atomic<bool> reached{false};
    std::atomic<bool> passed{false};   // let go (or given up waiting)
    // Starts with no permits, so the first arrival at the gate blocks until release(). One
    // release() lets one arrival through, and a permit released early is kept for the next
    // arrival.
    QSemaphore go;
    void install()
    {
        // The hook keeps a plain pointer to this gate. The gate therefore has to outlive the
        // installed hook, which is why cleanup() clears the hook before it frees the gate.
        DmxLineWindow::setStepHook([this](int done) {
            if (done != at)
                return;
            reached = true;
            go.tryAcquire(1, 60000);   // never forever, should the test fail before letting it go
            passed = true;
        });
    }
};

// A fresh table item has no brush, so any background brush at all counts as a mark, whatever its
// colour. A null item, for example from a row lookup that gave -1, counts as unmarked.
bool marked(QTableWidgetItem *item) { return item && item->background().style() != Qt::NoBrush; }

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each test and around each data row. A slot named like a test plus _data fills the rows that the
// test fetches with QFETCH. The class is declared in a .cpp file, so moc's output has to be
// included at the end for Q_OBJECT to link.
class TestRdmWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void discoverFillsTableAndMarksOverlaps();
    void editsAreAppliedAndReadBack_data();
    void editsAreAppliedAndReadBack();
    void refusedEditShowsReasonAndKeepsValue_data();
    void refusedEditShowsReasonAndKeepsValue();
    void overlappingEditAsksFirst();
    void sharedPairShownAsShared();
    void identifyIsSwitchedOffAtClose();
    void autoAddressShowsPlanThenApplies();
    void autoAddressReportsUnchanged();
    void autoAddressCancelledSendsNothing();
    void exportCsv();
    void largeLineWithProgress();
    void oladNotRunningShowsHint();
    void silentOladTimesOutWithoutBlocking();
    void droppingHostGivesUpAndWindowStaysUsable();
    void universeChangeClearsTableAndSwitchesIdentifyOff();
    void personalityPickerListsEveryPersonality();
    void personalityPickerAsksAboutOverlap();
    void subDevicesListedAndEditable_data();
    void subDevicesListedAndEditable();
    void subDeviceOverlapMarkedWhenShown();
    void nextPreviousIdentifyOnlySelectedRow();
    void cancelAutoAddressSaysWhatWasDone();
    void cancelDiscoveryKeepsTable();
    void closeDuringDiscoveryReturnsAtOnce();
    void oladKilledDuringDiscovery();
    void closeDuringAutoAddress();
    void deletedWithParentSwitchesIdentifyOff();
    void overlapMarksCountShownSubDevices();
    void saveThenCompareMarksWhatChanged();
    void compareMarksDevicesNotInFileAndMissing();
    void restoreShowsSetsFirst_data();
    void restoreShowsSetsFirst();
    void restoreCancelledBetweenRows();
    void badFileIsRefused_data();
    void badFileIsRefused();
    void screenshot();

private:
    testing::OladHarness olad_;
    // Turns null by itself when the window is destroyed. The tests use that to see the deletion
    // after a close or with a parent, and cleanup() uses it to tell whether a window is still
    // there.
    QPointer<DmxLineWindow> window_;
    // Kept as a member and not as a local of the test: when a check fails, the test function
    // returns at once while the worker may still be inside the hook, and the gate must live on
    // until cleanup() has waited for it.
    std::unique_ptr<StepGate> gate_;
    // Looks the table up on each call and needs a live window: calling it after the window was
    // closed and deleted would go through a null pointer.
    QTableWidget *table() const { return window_->findChild<QTableWidget *>(QStringLiteral("tableDevices")); }
    QString status() const { return window_->findChild<QLabel *>(QStringLiteral("labelStatus"))->text(); }
    // Runs the event loop while it waits, so the worker's results can reach the window. It returns
    // at once when nothing is queued, which makes it usable after an edit that may have been
    // refused. False means the window was still busy after 60 s.
    bool waitIdle() { return QTest::qWaitFor([this] { return !window_->busy(); }, 60000); }
    void openAndDiscover(QWidget *parent = nullptr);
    int row(const char *uid) const;
    // The table's cells whose tooltip starts with prefix: "row,column: tooltip".
    QStringList tips(const QString &prefix) const;
    // Saves the line through the Save line button to path.
    bool saveLine(const QString &path);
    // Presses Compare or Restore with path chosen in the file chooser, and
    // waits until the window is idle again.
    bool pressWithFile(const char *button, const QString &path);
    // Created with the test object and removed with it, so the saved lines written during the run
    // do not stay behind in the user's own state directory.
    QTemporaryDir state_;   // XDG_STATE_HOME: where a Restore saves the line first
};

// Runs once before all tests. A skip here skips the whole class, so a machine without what the
// harness needs reports a skip and not a row of failures.
void TestRdmWindow::initTestCase()
{
    const QString reason = testing::OladHarness::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    // A default constructed QSettings finds its file by these two names. Setting them first keeps
    // the tests' "rdm/olad" entry apart from the settings of a real installation.
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_rdmwindow"));
    QVERIFY(state_.isValid());
    // Set before any window exists, and left in place for the whole run. The restore test checks
    // that the path of the automatic save starts with this directory.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
}

// Gives every test and every data row its own start of olad with the default line. The expected
// numbers rest on that: the dummy at 1-5 and the light at 1-17, no matter what the test before has
// set.
void TestRdmWindow::init()
{
    QString error;
    QVERIFY2(olad_.start(testing::OladLine(), &error), qPrintable(error));
}

// Also runs after a failed test, so it has to cope with whatever state that left: a window open or
// already gone, a worker held at the gate, hooks still set. The order matters: close the window,
// wait for its worker, clear the hooks, then free the gate.
void TestRdmWindow::cleanup()
{
    if (window_)
        window_->close();
    QTRY_VERIFY(window_.isNull());   // deleted on close
    // The hook is cleared once no worker can be inside it.
    QTRY_VERIFY_WITH_TIMEOUT(DmxLineWindow::retiredWorkers() == 0, 90000);
    // From here on no hook points at the gate. The wait above allows 90 s because a held worker
    // gives up by itself after 60 s, so even a test that failed before its release() gets this
    // far.
    DmxLineWindow::setStepHook({});
    DmxLineWindow::setSaveFileHook({});
    Messages::setHook({});
    Messages::setOpenFileHook({});
    gate_.reset();
}

// Brings a test to its usual starting point: window shown, connected, universe 1 chosen and the
// table filled. The window is on the heap because closing it deletes it; with a parent, deleting
// the parent destroys it too.
void TestRdmWindow::openAndDiscover(QWidget *parent)
{
    window_ = new DmxLineWindow(parent);
    window_->show();
    // The constructor already starts connecting to olad. Only when that is finished does the
    // universe box have its entries, so the check of the chosen universe has to come after this
    // wait.
    QVERIFY(waitIdle());
    QCOMPARE(window_->findChild<QComboBox *>(QStringLiteral("comboUniverse"))->currentData().toUInt(), 1u);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    // The click must have queued the discovery by the time it returns. Without this check a button
    // that does nothing would pass the following wait at once and fail only later, with a less
    // clear message.
    QVERIFY(window_->busy());
    QVERIFY(waitIdle());
    // The status text is the failure message, since it says why a discovery found nothing.
    QVERIFY2(table()->rowCount() > 0, qPrintable(status()));
}

// Gives the table row of a device, or -1 when it is not listed. Sub-device rows show "sub-device
// N" in the UID column and not a UID, so they never match; with sub-devices shown, row(uid) + N is
// the row of sub-device N, as long as they are numbered from 1 without a gap.
int TestRdmWindow::row(const char *uid) const
{
    for (int r = 0; r < table()->rowCount(); ++r)
        if (table()->item(r, DmxLineWindow::kColUid)->text() == QLatin1String(uid))
            return r;
    return -1;
}

// Walks the table row by row and, within a row, column by column, so the result has a fixed order
// and can be compared with a literal list.
QStringList TestRdmWindow::tips(const QString &prefix) const
{
    QStringList out;
    for (int r = 0; r < table()->rowCount(); ++r)
        for (int c = 0; c < table()->columnCount(); ++c)
            if (QTableWidgetItem *i = table()->item(r, c); i && i->toolTip().startsWith(prefix)) {
                // A tooltip without a background colour adds an extra entry. Tests that compare
                // the whole list or its size then fail, so they check the colour along with the
                // text without a separate step.
                if (!marked(i))
                    out << QStringLiteral("%1,%2 not coloured").arg(r).arg(c);
                out << QStringLiteral("%1,%2: %3").arg(r).arg(c).arg(i->toolTip());
            }
    return out;
}

// The hook stands in for the file chooser and gives path straight back. The file is looked for
// right after the click, without waiting for the window to be idle, so saving has to be finished
// within the click.
bool TestRdmWindow::saveLine(const QString &path)
{
    DmxLineWindow::setSaveFileHook([path] { return path; });
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnSaveLine")), Qt::LeftButton);
    DmxLineWindow::setSaveFileHook({});
    // Only tells that a file is there, not what is in it, so path has to name a file that did not
    // exist before. The callers use a fresh temporary directory for that.
    return QFile::exists(path);
}

// Drives the two buttons that ask for a file to open. It returns whether the window became idle
// within the wait, not whether the file was accepted; callers read that from the status text.
bool TestRdmWindow::pressWithFile(const char *button, const QString &path)
{
    Messages::setOpenFileHook([path](const QString &, const QString &) { return path; });
    QTest::mouseClick(window_->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    // Kept in a variable so that the hook is removed even when the wait fails.
    const bool idle = waitIdle();
    Messages::setOpenFileHook({});
    return idle;
}

// Compares the table with OLA's own discovery of the same universe, device for device. Equal
// counts together with every UID found mean that the table has neither a missing nor a surplus
// device.
void TestRdmWindow::discoverFillsTableAndMarksOverlaps()
{
    openAndDiscover();
    const QStringList ola = testing::OladHarness::runTool(QStringLiteral("ola_rdm_discover"), {QStringLiteral("-u"), QStringLiteral("1")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(table()->rowCount(), ola.size());
    for (const QString &uid : ola)
        QVERIFY2(row(qPrintable(uid)) >= 0, qPrintable(uid));
    const int light = row(kMovingLight);
    QCOMPARE(table()->item(light, DmxLineWindow::kColStart)->text(), QStringLiteral("1"));
    // The end address is the last slot used, start + footprint - 1: 1 + 17 - 1 = 17.
    QCOMPARE(table()->item(light, DmxLineWindow::kColEnd)->text(), QStringLiteral("17"));
    QCOMPARE(table()->item(light, DmxLineWindow::kColLabel)->text(), olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")));
    QVERIFY(table()->item(light, DmxLineWindow::kColModel)->text().contains(QLatin1String("Moving Light")));
    // The dummy (1-5) and the light (1-17) share slots; the others have none.
    QVERIFY(marked(table()->item(light, DmxLineWindow::kColStart)));
    QVERIFY(marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
    QVERIFY(!marked(table()->item(row(kAckTimer), DmxLineWindow::kColStart)));
    QVERIFY2(status().contains(QLatin1String("overlap")), qPrintable(status()));
    // After a discovery the bar stands at the number of devices found, one step for each.
    QCOMPARE(window_->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), ola.size());
}

// One row for each editable kind of cell. pid is the parameter name handed to ola_rdm_get, and
// olaSays is the text its output must contain once the device has taken the value.
void TestRdmWindow::editsAreAppliedAndReadBack_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<QString>("olaSays");
    QTest::newRow("start address") << int(DmxLineWindow::kColStart) << QVariant(100) << "dmx_start_address" << "DMX Address: 100";
    QTest::newRow("label") << int(DmxLineWindow::kColLabel) << QVariant(QStringLiteral("Truss 3")) << "device_label" << "Truss 3";
    QTest::newRow("personality") << int(DmxLineWindow::kColPersonality) << QVariant(2) << "dmx_personality" << "Current Personality: 2";
}

// Checks the way of an edit in both directions: the cell's new value has to reach the device, as
// the OLA tool reads it, and the row has to show what the device holds afterwards.
void TestRdmWindow::editsAreAppliedAndReadBack()
{
    QFETCH(int, column);
    QFETCH(QVariant, value);
    QFETCH(QString, pid);
    QFETCH(QString, olaSays);
    openAndDiscover();
    const int light = row(kMovingLight);
    QVERIFY(light >= 0);
    QVERIFY(table()->item(light, column)->flags() & Qt::ItemIsEditable);
    // Setting the item's edit role has the same effect on the table as a user finishing the cell
    // editor: the item changes, and the window reacts to that change. No editor widget is needed
    // for it.
    table()->item(light, column)->setData(Qt::EditRole, value);
    QVERIFY(window_->busy());
    QVERIFY(waitIdle());
    const QString ola = olaGet(QLatin1String(kMovingLight), pid);
    QVERIFY2(ola.contains(olaSays), qPrintable(ola));
    QVERIFY2(status().contains(QLatin1String("set and read back")), qPrintable(status()));
    // The row shows what the device read back, its end address from the footprint it now has.
    QCOMPARE(table()->item(light, column)->data(Qt::EditRole).toString(), value.toString());
    // Choosing another personality can change the number of slots. So the footprint is not a fixed
    // number here: the window's value is compared with what olad reports for the device now.
    const rdm::DeviceSummary &d = window_->devices().at(light);
    QVERIFY2(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info")).contains(QStringLiteral("DMX Footprint: %1").arg(d.footprint)),
             qPrintable(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info"))));
    QCOMPARE(table()->item(light, DmxLineWindow::kColFootprint)->text(), QString::number(d.footprint));
    // Only the start address row has a fixed result for the slots: 100 + 17 - 1 = 116. The light
    // then lies at 100-116 and the dummy at 1-5, so both lose the overlap mark they had after the
    // discovery.
    if (column == DmxLineWindow::kColStart) {
        QCOMPARE(table()->item(light, DmxLineWindow::kColEnd)->text(), QStringLiteral("116"));
        QVERIFY(!marked(table()->item(light, DmxLineWindow::kColStart)));
        QVERIFY(!marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
    }
}

// Values on both sides of the range 1..512, and one that is in range by itself but not with its
// slots: 500 + 17 - 1 = 516. The last row does the same for a personality number above the
// device's count of 4.
void TestRdmWindow::refusedEditShowsReasonAndKeepsValue_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("513") << int(DmxLineWindow::kColStart) << 513 << "start address 513: out of range 1..512";
    QTest::newRow("0") << int(DmxLineWindow::kColStart) << 0 << "start address 0: out of range 1..512";
    QTest::newRow("17 slots from 500") << int(DmxLineWindow::kColStart) << 500
                                       << "start address 500 with footprint 17 ends at slot 516: out of range 1..512";
    QTest::newRow("personality 9 of 4") << int(DmxLineWindow::kColPersonality) << 9 << "personality 9 unknown (the device has 1..4)";
}

// A refusal must leave both sides alone: the cell goes back to its old text, and the device's
// whole device_info reads the same as before, not just the edited field.
void TestRdmWindow::refusedEditShowsReasonAndKeepsValue()
{
    QFETCH(int, column);
    QFETCH(int, value);
    QFETCH(QString, text);
    openAndDiscover();
    const int light = row(kMovingLight);
    QVERIFY(light >= 0);
    // Taken after the discovery and before the edit, so that the comparison at the end covers the
    // edit alone.
    const QString before = olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info"));
    const QString shown = table()->item(light, column)->text();
    table()->item(light, column)->setData(Qt::EditRole, value);
    // Refused before anything is sent: no request is queued.
    QVERIFY(!window_->busy());
    QVERIFY2(status().contains(text), qPrintable(status()));
    // Retried, so the cell may also get its old text back a little later through the event loop
    // and not within setData().
    QTRY_COMPARE(table()->item(light, column)->text(), shown);
    QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info")), before);
}

// Goes through three edits of one device: an overlap answered No, a free place that needs no
// question, and the same overlap answered Yes. The list of questions keeps growing across them, so
// its size tells after each step whether another one was asked.
void TestRdmWindow::overlappingEditAsksFirst()
{
    // The light at 100-116, the dummy at 1-5: the dummy to 110 would share the light's slots.
    int code = -1;
    testing::OladHarness::runTool(QStringLiteral("ola_rdm_set"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"),
                                                                   QLatin1String(kMovingLight), QStringLiteral("dmx_start_address"),
                                                                   QStringLiteral("100")},
                                  &code);
    // The tool's exit code is checked so that a line that could not be prepared fails here, and
    // not later as a missing question.
    QCOMPARE(code, 0);
    openAndDiscover();
    const int dummy = row(kDummy);
    QStringList asked;
    bool answer = false;
    // The lambda refers to asked and answer by reference, so changing answer later changes the
    // reply of the same hook. It also means the hook must be cleared before these locals go out of
    // scope.
    DmxLineWindow::setConfirmHook([&](const QString &q) {
        asked << q;
        return answer;
    });
    // The dummy has 5 slots, so 110 gives 110-114, which lies inside the light's 100-116.
    table()->item(dummy, DmxLineWindow::kColStart)->setData(Qt::EditRole, 110);
    QVERIFY(waitIdle());
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().contains(QLatin1String("7a70:ffffff00 (110-114) would overlap 7a70:ffffff02 (100-116)")), qPrintable(asked.first()));
    QVERIFY2(status().contains(QLatin1String("start address not set")), qPrintable(status()));
    QTRY_COMPARE(table()->item(dummy, DmxLineWindow::kColStart)->text(), QStringLiteral("1"));
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    // Free slots are not asked about.
    table()->item(dummy, DmxLineWindow::kColStart)->setData(Qt::EditRole, 200);
    QVERIFY(waitIdle());
    QCOMPARE(asked.size(), 1);
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 200);
    // Yes: set anyway, and marked.
    answer = true;
    table()->item(row(kDummy), DmxLineWindow::kColStart)->setData(Qt::EditRole, 110);
    QVERIFY(waitIdle());
    DmxLineWindow::setConfirmHook({});
    QCOMPARE(asked.size(), 2);
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 110);
    QVERIFY2(status().contains(QLatin1String("set and read back")), qPrintable(status()));
    QVERIFY(marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
}

// Devices of the same model and personality at the same address count as shared on purpose, not as
// overlapping. The window has to say so in both places, the tooltip of the start cell and the
// status text, and must not use the word overlap.
void TestRdmWindow::sharedPairShownAsShared()
{
    // Two plain dummies of one model and personality, both at 1, and a light at 1.
    testing::OladLine line;
    line.dummyDevices = 2;
    line.dimmers = 0;
    line.sensorDevices = 0;
    line.ackTimerDevices = 0;
    QString error;
    // Starts olad again in place of the one from init(). UIDs are numbered through the device
    // kinds in order, so with two dummies and no dimmer 7a70:ffffff01 is the second dummy here and
    // not the dimmer, while the light is still 7a70:ffffff02.
    QVERIFY2(olad_.start(line, &error), qPrintable(error));
    int code = -1;
    // Moves the light to 100-116. Left at 1 it would share slots with both dummies, and the status
    // would report an overlap next to the shared pair.
    testing::OladHarness::runTool(QStringLiteral("ola_rdm_set"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"),
                                                                   QStringLiteral("7a70:ffffff02"), QStringLiteral("dmx_start_address"),
                                                                   QStringLiteral("100")},
                                  &code);
    QCOMPARE(code, 0);
    openAndDiscover();
    for (const char *uid : {"7a70:ffffff00", "7a70:ffffff01"}) {
        QTableWidgetItem *start = table()->item(row(uid), DmxLineWindow::kColStart);
        QVERIFY(marked(start));
        QVERIFY2(start->toolTip().startsWith(QLatin1String("shared")), qPrintable(start->toolTip()));
    }
    QVERIFY2(status().contains(QLatin1String("2 device(s) shared")), qPrintable(status()));
    QVERIFY2(!status().contains(QLatin1String("overlap")), qPrintable(status()));
}

// Ticks Identify on two devices so that closing has more than one to switch off. The check boxes
// are independent of each other: ticking the second leaves the first on, unlike the Next and
// Previous buttons.
void TestRdmWindow::identifyIsSwitchedOffAtClose()
{
    openAndDiscover();
    for (const char *uid : {kDummy, kAckTimer}) {
        table()->item(row(uid), DmxLineWindow::kColIdentify)->setCheckState(Qt::Checked);
        QVERIFY(waitIdle());
        QVERIFY2(olaGet(QLatin1String(uid), QStringLiteral("identify_device")).contains(QLatin1String("Identify State: true")), uid);
    }
    QCOMPARE(table()->item(row(kDummy), DmxLineWindow::kColIdentify)->checkState(), Qt::Checked);
    // The window can be gone before its worker is, so the test waits for the two separately: first
    // for the pointer to turn null, then for the count of retired workers to reach 0. Asking the
    // devices any earlier could still find them identifying.
    window_->close();
    QTRY_VERIFY(window_.isNull());
    // Switched off by the window's worker after the window is gone.
    QTRY_VERIFY_WITH_TIMEOUT(DmxLineWindow::retiredWorkers() == 0, 60000);
    for (const char *uid : {kDummy, kAckTimer}) {
        const QString ola = olaGet(QLatin1String(uid), QStringLiteral("identify_device"));
        QVERIFY2(ola.contains(QLatin1String("Identify State: false")), qPrintable(ola));
    }
}

// Follows an Auto-address from the start value to the devices. The new addresses are laid end to
// end from 11: the dummy gets 11-15, so the light starts at 11 + 5 = 16 and ends at 16 + 17 - 1 =
// 32.
void TestRdmWindow::autoAddressShowsPlanThenApplies()
{
    openAndDiscover();
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(11);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    // The plan dialog does not block the click that opens it, so the test gets control back and
    // can look at the dialog while it is open.
    QDialog *dialog = window_->planDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Nothing is sent while the plan is shown.
    QVERIFY(!window_->busy());
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    auto *plan = dialog->findChild<QTableWidget *>(QStringLiteral("tablePlan"));
    // Two rows for a line of five devices: devices without slots of their own need no address and
    // are left out, and so are the dimmer's sub-devices.
    QCOMPARE(plan->rowCount(), 2);
    QCOMPARE(plan->item(0, 0)->text(), QLatin1String(kDummy));
    // Column 3 of the plan is the new start address and column 4 the new end.
    QCOMPARE(plan->item(0, 3)->text(), QStringLiteral("11"));
    QCOMPARE(plan->item(1, 0)->text(), QLatin1String(kMovingLight));
    QCOMPARE(plan->item(1, 3)->text(), QStringLiteral("16"));
    QCOMPARE(plan->item(1, 4)->text(), QStringLiteral("32"));
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(window_->busy());
    QVERIFY(waitIdle());
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 11);
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 16);
    auto *progress = window_->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    // The bar is scaled to the devices of the plan, not to those of the table.
    QCOMPARE(progress->maximum(), 2);
    QCOMPARE(progress->value(), 2);
    QCOMPARE(table()->item(row(kMovingLight), DmxLineWindow::kColStart)->text(), QStringLiteral("16"));
    QVERIFY(!marked(table()->item(row(kMovingLight), DmxLineWindow::kColStart)));
    QVERIFY2(status().startsWith(QLatin1String("Auto-address: 2 changed, 0 unchanged, 0 failed, 0 not tried (2 SET(s) sent)")),
             qPrintable(status()));
}

// A device whose planned address is the one it already has gets no SET and is counted as
// unchanged. The first run has one such device: the dummy stays at 1-5 and the light goes to 1 + 5
// = 6. The second run has only such devices and sends nothing.
void TestRdmWindow::autoAddressReportsUnchanged()
{
    // The line as it starts: every device at 1. From 1 the dummy (first in
    // UID order) keeps its address, the light moves on behind it.
    openAndDiscover();
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(1);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    QVERIFY(window_->planDialog());
    auto *plan = window_->planDialog()->findChild<QTableWidget *>(QStringLiteral("tablePlan"));
    QCOMPARE(plan->item(0, 0)->text(), QLatin1String(kDummy));
    QCOMPARE(plan->item(0, 3)->text(), QStringLiteral("1"));
    QTest::mouseClick(window_->planDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(waitIdle());
    QVERIFY2(status().startsWith(QLatin1String("Auto-address: 1 changed, 1 unchanged, 0 failed, 0 not tried (1 SET(s) sent)")),
             qPrintable(status()));
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 6);
    QCOMPARE(table()->item(row(kMovingLight), DmxLineWindow::kColStart)->text(), QStringLiteral("6"));
    // Again: nothing left to send, every device "unchanged".
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    QTest::mouseClick(window_->planDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(waitIdle());
    QVERIFY2(status().startsWith(QLatin1String("Auto-address: 0 changed, 2 unchanged, 0 failed, 0 not tried (0 SET(s) sent)")),
             qPrintable(status()));
}

// Two ways in which nothing is sent: a plan that cannot be made, and a plan that the user cancels.
// Both devices still have address 1 at the end.
void TestRdmWindow::autoAddressCancelledSendsNothing()
{
    openAndDiscover();
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(500);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    // 22 slots from 500 do not fit: no plan is offered.
    QVERIFY(!window_->planDialog());
    // The plan fails at the second device: the dummy would take 500-504, so the light would begin
    // at 505 and end at 505 + 17 - 1 = 521, past slot 512.
    QVERIFY2(status().contains(QLatin1String("start address 505 with footprint 17 ends at slot 521: out of range 1..512")),
             qPrintable(status()));
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(200);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    QVERIFY(window_->planDialog());
    QTest::mouseClick(window_->planDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    QVERIFY(!window_->busy());
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 1);
}

// The export has one line for each table row below its header. Its columns differ from those of a
// saved line, which also has sub_device and model_id, so the two kinds of file are not
// interchangeable.
void TestRdmWindow::exportCsv()
{
    openAndDiscover();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.csv"));
    DmxLineWindow::setSaveFileHook([path] { return path; });
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnExportCsv")), Qt::LeftButton);
    DmxLineWindow::setSaveFileHook({});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + table()->rowCount());
    QCOMPARE(lines.first(), QStringLiteral("uid,manufacturer,model,label,personality,footprint,start,end"));
    // The fields after the label are personality 1, footprint 17, start 1 and end 17. The line is
    // searched for anywhere in the file, so its place among the rows is not checked.
    QVERIFY2(lines.contains(QStringLiteral("7a70:ffffff02,Open Lighting Project,OLA Moving Light,Dummy Moving Light,1,17,1,17")),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

// Checks the progress display and the address arithmetic on a line with many devices. Only the 100
// dummies have slots to place, so the plan has 100 rows although the table has 200.
void TestRdmWindow::largeLineWithProgress()
{
    // 200 devices: 100 with 5 slots each (500 of 512) and 100 dimmer racks without slots.
    testing::OladLine big;
    big.dummyDevices = 100;
    big.dimmers = 100;
    big.dimmerSubDevices = 1;
    big.movingLights = 0;
    big.sensorDevices = 0;
    big.ackTimerDevices = 0;
    QString error;
    QVERIFY2(olad_.start(big, &error), qPrintable(error));
    openAndDiscover();
    QCOMPARE(table()->rowCount(), 200);
    // All 100 dummies at 1, one model and personality: a deliberate pair to the window, not an overlap.
    QVERIFY2(status().contains(QLatin1String("100 device(s) shared")), qPrintable(status()));
    auto *progress = window_->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QList<int> seen;
    // Connected after the discovery, so seen holds only the steps of the Auto-address. A progress
    // bar emits valueChanged only when its value really changes, so each entry is a visible
    // movement.
    connect(progress, &QProgressBar::valueChanged, this, [&seen](int v) { seen << v; });
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    QVERIFY(window_->planDialog());
    QCOMPARE(window_->planDialog()->findChild<QTableWidget *>(QStringLiteral("tablePlan"))->rowCount(), 100);
    QTest::mouseClick(window_->planDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(waitIdle());
    QCOMPARE(progress->maximum(), 100);
    // The bar moved device by device, not in one jump at the end.
    QVERIFY2(seen.size() >= 50, qPrintable(QString::number(seen.size())));
    QCOMPARE(seen.last(), 100);
    // The first dummy is at 1 already: no SET for it.
    QVERIFY2(status().startsWith(QLatin1String("Auto-address: 99 changed, 1 unchanged, 0 failed, 0 not tried (99 SET(s) sent)")),
             qPrintable(status()));
    QVERIFY(!status().contains(QLatin1String("overlap")));
    QVERIFY(!status().contains(QLatin1String("shared")));
    // The last device of the plan, as OLA reads it: 99 devices of 5 slots before it.
    QCOMPARE(olaAddress(QStringLiteral("7a70:ffffff63")), 496);
}

// Stops the olad that init() started, then opens the window without the helper, since that expects
// a connection and a filled table. The hint on how to start olad has to show both after opening
// and after pressing Discover.
void TestRdmWindow::oladNotRunningShowsHint()
{
    olad_.stop();
    window_ = new DmxLineWindow;
    window_->show();
    QVERIFY(waitIdle());
    QVERIFY2(status().contains(QLatin1String("cannot connect to olad at 127.0.0.1:9010")), qPrintable(status()));
    QVERIFY2(status().contains(QLatin1String("systemctl start olad")), qPrintable(status()));
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QVERIFY(waitIdle());
    QCOMPARE(table()->rowCount(), 0);
    QVERIFY(status().contains(QLatin1String("systemctl start olad")));
}

// Covers a connection that opens but brings no answer, in contrast to a refused one. The window
// has to give up by itself after its 5 s, and must be responsive during that time as well as
// afterwards.
void TestRdmWindow::silentOladTimesOutWithoutBlocking()
{
    // A daemon that takes the connection (the kernel does, from the listen
    // queue) and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(silent >= 0);
    // Closes the socket on every way out of the function, since a failed check returns right where
    // it stands. The descriptor is kept on the heap only because unique_ptr needs a pointer to
    // hand to its deleter.
    const std::unique_ptr<int, void (*)(int *)> closer(new int(silent), [](int *fd) {
        ::close(*fd);
        delete fd;
    });
    // The port is left at 0, so the kernel picks a free one at bind(); getsockname() then writes
    // the chosen port back into at. This avoids a fixed port that might be in use.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    QCOMPARE(::bind(silent, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    QCOMPARE(::listen(silent, 4), 0);
    QCOMPARE(::getsockname(silent, reinterpret_cast<sockaddr *>(&at), &size), 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(ntohs(at.sin_port));
    // The constructor takes the address from this setting. The entry is removed as soon as the
    // window exists, so that no later test starts out with this address, even if a check below
    // fails.
    QSettings().setValue(QStringLiteral("rdm/olad"), address);
    window_ = new DmxLineWindow;
    QSettings().remove(QStringLiteral("rdm/olad"));
    window_->show();
    // The constructor returned while the connection is still being made.
    QVERIFY(window_->busy());
    QVERIFY2(status().contains(QStringLiteral("Connecting to olad at %1").arg(address)), qPrintable(status()));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->busy(), 60000);
    QVERIFY2(status().contains(QStringLiteral("olad at %1 does not answer (waited 5 s)").arg(address)), qPrintable(status()));
    QVERIFY2(status().contains(QLatin1String("systemctl start olad")), qPrintable(status()));
    QCOMPARE(window_->findChild<QComboBox *>(QStringLiteral("comboUniverse"))->count(), 0);
    // The window's connection is there, unanswered; the daemon hangs up and
    // the given-up worker ends on its own.
    pollfd waiting{silent, POLLIN, 0};
    // Waits up to 10 s for the connection to be in the listen queue. Without it accept() could
    // block the test for good if the window had never connected.
    QCOMPARE(::poll(&waiting, 1, 10000), 1);
    const int connection = ::accept(silent, nullptr, nullptr);
    QVERIFY(connection >= 0);
    ::close(connection);
    // Hanging up gives the abandoned worker its end of the wait: only after the close does its
    // read return, and the worker can be deleted.
    QTRY_VERIFY_WITH_TIMEOUT(DmxLineWindow::retiredWorkers() == 0, 60000);
    // The window still takes another address: the real olad answers.
    auto *edit = window_->findChild<QLineEdit *>(QStringLiteral("lineEditOlad"));
    edit->setText(QStringLiteral("127.0.0.1:9010"));
    // setText() does not emit editingFinished, which comes only from a user leaving the field or
    // pressing Return. The test emits it by hand to make the window take the new address.
    emit edit->editingFinished();
    QVERIFY(waitIdle());
    QVERIFY2(status().contains(QLatin1String("Connected to olad at 127.0.0.1:9010")), qPrintable(status()));
}

// Covers a connection attempt that gets no reply at all, neither accepted nor refused. Left to the
// kernel, it would be retried for a long time, so the test puts a limit on the window and on its
// worker separately.
void TestRdmWindow::droppingHostGivesUpAndWindowStaysUsable()
{
    // A host that drops the connection (a firewall, a wrong address on
    // site): a listener whose queue of one is already full, so the kernel
    // drops every further attempt.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(full >= 0 && queued >= 0);
    const std::unique_ptr<int, void (*)(int *)> closer(new int(full), [](int *fd) {
        ::close(*fd);
        delete fd;
    });
    const std::unique_ptr<int, void (*)(int *)> closer2(new int(queued), [](int *fd) {
        ::close(*fd);
        delete fd;
    });
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    QCOMPARE(::bind(full, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    // With a backlog of 0 Linux still queues one finished connection. The connect() below takes
    // that single place, and since nobody calls accept(), it stays taken until the sockets are
    // closed.
    QCOMPARE(::listen(full, 0), 0);
    QCOMPARE(::getsockname(full, reinterpret_cast<sockaddr *>(&at), &size), 0);
    // Succeeds although nothing accepts it: the kernel completes the handshake for a listening
    // socket on its own. It has to come before the window is made, or the window's own attempt
    // would take the free place.
    QCOMPARE(::connect(queued, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(ntohs(at.sin_port));
    QSettings().setValue(QStringLiteral("rdm/olad"), address);
    window_ = new DmxLineWindow;
    QSettings().remove(QStringLiteral("rdm/olad"));
    window_->show();
    QVERIFY(window_->busy());
    // Half a minute is the upper limit for giving up. It is well below the time the kernel would
    // go on trying, so the check fails if the attempt is not cut short.
    QTRY_VERIFY_WITH_TIMEOUT(!window_->busy(), 30000);
    QVERIFY2(status().contains(address), qPrintable(status()));
    QVERIFY2(status().contains(QLatin1String("systemctl start olad")), qPrintable(status()));
    QCOMPARE(window_->findChild<QComboBox *>(QStringLiteral("comboUniverse"))->count(), 0);
    // The worker that tried ends too: the connection attempt is bounded,
    // not the kernel's two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(DmxLineWindow::retiredWorkers() == 0, 30000);
    // The window still takes another address: the real olad answers.
    auto *edit = window_->findChild<QLineEdit *>(QStringLiteral("lineEditOlad"));
    edit->setText(QStringLiteral("127.0.0.1:9010"));
    emit edit->editingFinished();
    QVERIFY(waitIdle());
    QVERIFY2(status().contains(QLatin1String("Connected to olad at 127.0.0.1:9010")), qPrintable(status()));
    // Goes one step further than a connection message: a discovery through the new connection has
    // to find devices.
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QVERIFY(waitIdle());
    QVERIFY2(table()->rowCount() > 0, qPrintable(status()));
}

// The table belongs to the universe it was found on, not to the one chosen in the box. Changing
// the choice must empty the table and end Identify on the old universe, since the rows for doing
// that by hand are gone.
void TestRdmWindow::universeChangeClearsTableAndSwitchesIdentifyOff()
{
    openAndDiscover();
    QCOMPARE(window_->tableUniverse(), 1u);
    table()->item(row(kDummy), DmxLineWindow::kColIdentify)->setCheckState(Qt::Checked);
    QVERIFY(waitIdle());
    QVERIFY(identifies(QLatin1String(kDummy)));
    auto *combo = window_->findChild<QComboBox *>(QStringLiteral("comboUniverse"));
    // The entry is put into the box by the test, so olad needs no second universe. The window only
    // looks at the number stored with the entry.
    combo->addItem(QStringLiteral("2: spare"), 2u);
    combo->setCurrentIndex(combo->count() - 1);
    // The devices of universe 1 leave the table, and their Identify goes off on universe 1.
    QCOMPARE(table()->rowCount(), 0);
    QVERIFY(window_->devices().isEmpty());
    // With an empty table the universe it is bound to reads 0.
    QCOMPARE(window_->tableUniverse(), 0u);
    QVERIFY(window_->identifying().isEmpty());
    QVERIFY2(status().contains(QLatin1String("Universe 2 chosen: the devices of universe 1 are cleared")), qPrintable(status()));
    // The window's own list of identifying devices is empty at once, but the request that switches
    // Identify off is still on its way to olad. The device is asked only after it has been carried
    // out.
    QVERIFY(waitIdle());
    QVERIFY(!identifies(QLatin1String(kDummy)));
    // Without rows there is nothing to address and nothing to step through, so both buttons have
    // to be off until the next discovery.
    QVERIFY(!window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress"))->isEnabled());
    QVERIFY(!window_->findChild<QPushButton *>(QStringLiteral("btnNext"))->isEnabled());
    // Back to universe 1: a new discovery fills the table again, bound to 1.
    combo->setCurrentIndex(combo->findData(1u));
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QVERIFY(waitIdle());
    QCOMPARE(window_->tableUniverse(), 1u);
    QVERIFY(table()->rowCount() > 0);
    // An edit made after the table was found goes to its universe.
    table()->item(row(kDummy), DmxLineWindow::kColStart)->setData(Qt::EditRole, 300);
    QVERIFY(waitIdle());
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 300);
}

// Compares the choices offered for a cell with what the OLA tool reads from the device itself,
// then makes a choice as a user would and follows it to the device and back.
void TestRdmWindow::personalityPickerListsEveryPersonality()
{
    openAndDiscover();
    const int light = row(kMovingLight);
    // A copy on purpose: the edit further down changes the window's device list, while this keeps
    // the personality and count from before it.
    const rdm::DeviceSummary d = window_->devices().at(light);
    QVERIFY(d.personalityCount > 1);
    // What OLA reads from the device, personality by personality.
    QStringList expected;
    for (int p = 1; p <= d.personalityCount; ++p) {
        const QString ola = testing::OladHarness::runTool(
            QStringLiteral("ola_rdm_get"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"), QLatin1String(kMovingLight),
                                            QStringLiteral("dmx_personality_description"), QString::number(p)});
        // Takes the two values out of the tool's output. The dot does not match a line break, so
        // the name ends with its line. The expected entry is put together as "name (slots)", the
        // form in which the picker lists it.
        const auto slotMatch = QRegularExpression(QStringLiteral("Slots Required: (\\d+)")).match(ola);
        const auto name = QRegularExpression(QStringLiteral("Name: (.*)")).match(ola);
        QVERIFY2(slotMatch.hasMatch() && name.hasMatch(), qPrintable(ola));
        expected << QStringLiteral("%1 (%2)").arg(name.captured(1).trimmed(), slotMatch.captured(1));
    }
    QTableWidgetItem *cell = table()->item(light, DmxLineWindow::kColPersonality);
    QCOMPARE(cell->data(DmxLineWindow::kRolePersonalityTexts).toStringList(), expected);
    // Personalities are numbered from 1 but the list starts at 0, so personality p is entry p - 1.
    // The cell shows this text while its edit role holds the plain number.
    QCOMPARE(cell->data(DmxLineWindow::kRoleShownText).toString(), expected.at(d.personality - 1));
    // The picker is the cell's editor.
    table()->setCurrentItem(cell);
    // Opens the cell's editor as a double click would. The combo box exists only while the cell is
    // being edited, so it can be found only after this call.
    table()->editItem(cell);
    auto *picker = table()->findChild<QComboBox *>(QStringLiteral("comboPersonality"));
    QVERIFY(picker);
    QStringList listed;
    for (int i = 0; i < picker->count(); ++i)
        listed << picker->itemText(i);
    QCOMPARE(listed, expected);
    // Each entry carries its personality number as data, and the editor opens on the one the
    // device has now.
    QCOMPARE(picker->currentData().toInt(), d.personality);
    // Choosing one is the edit: sent, read back, the footprint the device now has.
    const int choice = d.personality == 3 ? 2 : 3;
    picker->setCurrentIndex(picker->findData(choice));
    // setCurrentIndex() alone emits only the change of index. The activated signal normally comes
    // from a user's choice, so the test emits it itself to complete the edit.
    emit picker->activated(picker->currentIndex());
    QVERIFY(window_->busy());
    QVERIFY(waitIdle());
    const QString ola = olaGet(QLatin1String(kMovingLight), QStringLiteral("dmx_personality"));
    QVERIFY2(ola.contains(QStringLiteral("Current Personality: %1").arg(choice)), qPrintable(ola));
    QCOMPARE(table()->item(light, DmxLineWindow::kColPersonality)->data(DmxLineWindow::kRoleShownText).toString(), expected.at(choice - 1));
    // The expected footprint is the number in brackets at the end of the entry. The pattern is
    // tied to the end of the text, so brackets within a personality's name do not disturb it.
    QCOMPARE(table()->item(light, DmxLineWindow::kColFootprint)->text(),
             QRegularExpression(QStringLiteral("\\((\\d+)\\)$")).match(expected.at(choice - 1)).captured(1));
}

// An edit of the personality can make an overlap without the start address changing, because the
// device grows at its end. The window has to ask about that as well, and on No leave the device as
// it was.
void TestRdmWindow::personalityPickerAsksAboutOverlap()
{
    // The dummy at 1-5 and the light moved to 6-22: a dummy personality with a
    // larger footprint would reach into the light's slots.
    int code = -1;
    testing::OladHarness::runTool(QStringLiteral("ola_rdm_set"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"),
                                                                   QLatin1String(kMovingLight), QStringLiteral("dmx_start_address"),
                                                                   QStringLiteral("6")},
                                  &code);
    QCOMPARE(code, 0);
    openAndDiscover();
    const int dummy = row(kDummy);
    const rdm::DeviceSummary d = window_->devices().at(dummy);
    // Looks for a personality with more slots than the present one; 0 means none, since
    // personalities are numbered from 1. The dummy ends at 5 and the light begins at 6, so even
    // one slot more reaches the light.
    int wider = 0;
    for (auto it = d.personalityFootprints.begin(); it != d.personalityFootprints.end(); ++it)
        if (it.value() > d.footprint)
            wider = it.key();
    QVERIFY2(wider > 0, "the dummy has no personality with more slots");
    QStringList asked;
    DmxLineWindow::setConfirmHook([&](const QString &q) {
        asked << q;
        return false;
    });
    QTableWidgetItem *cell = table()->item(dummy, DmxLineWindow::kColPersonality);
    table()->editItem(cell);
    auto *picker = table()->findChild<QComboBox *>(QStringLiteral("comboPersonality"));
    QVERIFY(picker);
    picker->setCurrentIndex(picker->findData(wider));
    emit picker->activated(picker->currentIndex());
    // Can be cleared straight away: the question is asked while the activated signal is handled,
    // not later by the worker. The hook refers to a local list and must not outlive it.
    DmxLineWindow::setConfirmHook({});
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().contains(QLatin1String("would overlap 7a70:ffffff02 (6-22)")), qPrintable(asked.first()));
    // After the No nothing has been queued for the worker.
    QVERIFY(!window_->busy());
    QVERIFY2(status().contains(QLatin1String("personality not set")), qPrintable(status()));
    // The edit role holds the number, which has to return to the old one, possibly only after the
    // event loop has run.
    QTRY_COMPARE(table()->item(dummy, DmxLineWindow::kColPersonality)->data(Qt::EditRole).toInt(), d.personality);
    const QString ola = olaGet(QLatin1String(kDummy), QStringLiteral("dmx_personality"));
    QVERIFY2(ola.contains(QStringLiteral("Current Personality: %1").arg(d.personality)), qPrintable(ola));
}

// One value that is applied and one that is refused, to run the same test body through both
// outcomes on a sub-device.
void TestRdmWindow::subDevicesListedAndEditable_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("refusal");   // empty: applied
    QTest::newRow("free slot") << 300 << QString();
    QTest::newRow("513") << 513 << "start address 513: out of range 1..512";
}

// A sub-device has its own start address, footprint and personality and is edited like a device,
// though under its parent's UID. Requests to it carry the sub-device number, for which the OLA
// tools have the option -d.
void TestRdmWindow::subDevicesListedAndEditable()
{
    QFETCH(int, value);
    QFETCH(QString, refusal);
    openAndDiscover();
    const char dimmer[] = "7a70:ffffff01";
    const int roots = table()->rowCount();
    auto *check = window_->findChild<QCheckBox *>(QStringLiteral("checkSubDevices"));
    // The rows are there as soon as the box is ticked, without waiting: the sub-devices were read
    // along with their devices, and the box only decides whether they are shown.
    check->setChecked(true);
    // Each sub-device on a row of its own, right under its device.
    QCOMPARE(table()->rowCount(), roots + 2);
    const int root = row(dimmer);
    QVERIFY(root >= 0);
    for (int sub = 1; sub <= 2; ++sub) {
        // While sub-devices are shown, the window's device list has the same rows as the table, so
        // one index serves for both.
        const rdm::DeviceSummary &d = window_->devices().at(root + sub);
        QCOMPARE(d.subDevice, quint16(sub));
        QCOMPARE(d.uid.toString(), QLatin1String(dimmer));
        QCOMPARE(table()->item(root + sub, DmxLineWindow::kColUid)->text().trimmed(), QStringLiteral("sub-device %1").arg(sub));
        const QString ola = testing::OladHarness::runTool(
            QStringLiteral("ola_rdm_get"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"), QLatin1String(dimmer),
                                            QStringLiteral("-d"), QString::number(sub), QStringLiteral("device_info")});
        QVERIFY2(ola.contains(QStringLiteral("DMX Start Address: %1").arg(d.startAddress)), qPrintable(ola));
        QVERIFY2(ola.contains(QStringLiteral("DMX Footprint: %1").arg(d.footprint)), qPrintable(ola));
        QCOMPARE(table()->item(root + sub, DmxLineWindow::kColStart)->text(), QString::number(d.startAddress));
        QCOMPARE(table()->item(root + sub, DmxLineWindow::kColFootprint)->text(), QString::number(d.footprint));
        // The shown personality ends with its slot count in brackets, which has to be the
        // footprint the sub-device reports.
        QVERIFY2(table()->item(root + sub, DmxLineWindow::kColPersonality)->data(DmxLineWindow::kRoleShownText).toString()
                     .endsWith(QStringLiteral("(%1)").arg(d.footprint)),
                 qPrintable(table()->item(root + sub, DmxLineWindow::kColPersonality)->data(DmxLineWindow::kRoleShownText).toString()));
    }
    // Kept as a plain number before the edit, as the value that a refusal has to bring back.
    const int before = window_->devices().at(root + 2).startAddress;
    QTableWidgetItem *start = table()->item(root + 2, DmxLineWindow::kColStart);
    QVERIFY(start->flags() & Qt::ItemIsEditable);
    start->setData(Qt::EditRole, value);
    // Returns at once for the refused value, since nothing was queued, and waits for the request
    // otherwise.
    QVERIFY(waitIdle());
    const QString ola = testing::OladHarness::runTool(
        QStringLiteral("ola_rdm_get"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"), QLatin1String(dimmer),
                                        QStringLiteral("-d"), QStringLiteral("2"), QStringLiteral("dmx_start_address")});
    if (refusal.isEmpty()) {
        QVERIFY2(ola.contains(QStringLiteral("DMX Address: %1").arg(value)), qPrintable(ola));
        // The message names the sub-device too, because the UID alone would point to the parent
        // device.
        QVERIFY2(status().startsWith(QLatin1String("7a70:ffffff01 sub-device 2: ")), qPrintable(status()));
        QVERIFY2(status().contains(QLatin1String("set and read back")), qPrintable(status()));
        QCOMPARE(table()->item(root + 2, DmxLineWindow::kColStart)->text(), QString::number(value));
    } else {
        QVERIFY2(ola.contains(QStringLiteral("DMX Address: %1").arg(before)), qPrintable(ola));
        QVERIFY2(status().contains(refusal), qPrintable(status()));
        QTRY_COMPARE(table()->item(root + 2, DmxLineWindow::kColStart)->text(), QString::number(before));
    }
    // Hidden again: the rows are the devices only.
    check->setChecked(false);
    QCOMPARE(table()->rowCount(), roots);
}

// Overlaps are worked out among the rows on show. A sub-device in another device's slots therefore
// leaves no mark while it is hidden, and marks both partners once it appears.
void TestRdmWindow::subDeviceOverlapMarkedWhenShown()
{
    // The light out of the way at 100; the dimmer's sub-device 1 at 3, in
    // the dummy's slots (1-5); its sub-device 2 alone at 300.
    const char dimmer[] = "7a70:ffffff01";
    // Each entry is UID, sub-device and start address; sub-device 0 is the device itself.
    const QList<QStringList> sets{{QLatin1String(kMovingLight), QStringLiteral("0"), QStringLiteral("100")},
                                  {QLatin1String(dimmer), QStringLiteral("1"), QStringLiteral("3")},
                                  {QLatin1String(dimmer), QStringLiteral("2"), QStringLiteral("300")}};
    for (const QStringList &set : sets) {
        int code = -1;
        testing::OladHarness::runTool(QStringLiteral("ola_rdm_set"),
                                      {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"), set.at(0), QStringLiteral("-d"),
                                       set.at(1), QStringLiteral("dmx_start_address"), set.at(2)},
                                      &code);
        QCOMPARE(code, 0);
    }
    openAndDiscover();
    // Sub-devices hidden: no root meets another.
    QVERIFY(!marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
    QVERIFY2(!status().contains(QLatin1String("overlap")), qPrintable(status()));
    auto *check = window_->findChild<QCheckBox *>(QStringLiteral("checkSubDevices"));
    check->setChecked(true);
    const int root = row(dimmer);
    QVERIFY(root >= 0);
    QCOMPARE(window_->devices().at(root + 1).subDevice, quint16(1));
    // Confirms that the prepared line is what the window has read. With a footprint of 0 the
    // sub-device could not overlap anything, and the checks below would prove nothing.
    QCOMPARE(window_->devices().at(root + 1).startAddress, 3);
    QVERIFY(window_->devices().at(root + 1).footprint > 0);
    // Shown: the dummy and sub-device 1 are marked as two roots would be;
    // sub-device 2 and the dimmer itself (no slots) are not.
    for (int r : {row(kDummy), root + 1}) {
        QVERIFY2(marked(table()->item(r, DmxLineWindow::kColStart)), qPrintable(QString::number(r)));
        QCOMPARE(table()->item(r, DmxLineWindow::kColStart)->toolTip(), QStringLiteral("Overlaps another device's slots"));
    }
    // These three must stay unmarked: the dimmer has no slots of its own, its sub-device 2 is
    // alone at 300, and the light is away at 100-116.
    for (int r : {root, root + 2, row(kMovingLight)})
        QVERIFY2(!marked(table()->item(r, DmxLineWindow::kColStart)), qPrintable(QString::number(r)));
    QVERIFY2(status().contains(QLatin1String("2 device(s) overlap another's slots (marked)")), qPrintable(status()));
    // Hidden again: the marks follow the rows shown.
    check->setChecked(false);
    QVERIFY(!marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
}

// Next and Previous move the selected row and take Identify along, so that exactly one device on
// the line identifies at any step.
void TestRdmWindow::nextPreviousIdentifyOnlySelectedRow()
{
    openAndDiscover();
    auto *next = window_->findChild<QPushButton *>(QStringLiteral("btnNext"));
    auto *previous = window_->findChild<QPushButton *>(QStringLiteral("btnPrevious"));
    const QString first = window_->devices().at(0).uid.toString();
    const QString second = window_->devices().at(1).uid.toString();
    struct Step {
        QPushButton *button;
        int row;
        QString on;
        QString off;
    };
    // Each step is checked on both devices: the new one is on and the one left behind is off. The
    // first Next starts from no selection and has to land on row 0, not on row 1.
    for (const Step &s : {Step{next, 0, first, second}, Step{next, 1, second, first}, Step{previous, 0, first, second}}) {
        QTest::mouseClick(s.button, Qt::LeftButton);
        QVERIFY(waitIdle());
        QCOMPARE(table()->currentRow(), s.row);
        QVERIFY2(identifies(s.on), qPrintable(s.on));
        QVERIFY2(!identifies(s.off), qPrintable(s.off));
        // The window's own record has one entry as well. Closing relies on that record, so a
        // device left in it or missing from it would show up after the close below.
        QCOMPARE(window_->identifying().size(), 1);
        QCOMPARE(table()->item(s.row, DmxLineWindow::kColIdentify)->checkState(), Qt::Checked);
    }
    // Previous on the first row stays there, still identifying it.
    QTest::mouseClick(previous, Qt::LeftButton);
    QVERIFY(waitIdle());
    QCOMPARE(table()->currentRow(), 0);
    QVERIFY(identifies(first));
    window_->close();
    QTRY_VERIFY(window_.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(DmxLineWindow::retiredWorkers() == 0, 60000);
    QVERIFY(!identifies(first));
    QVERIFY(!identifies(second));
}

// Cancels with exactly one of the two devices done. The message must account for both, one changed
// and one not tried, and the addresses read back must agree with it.
void TestRdmWindow::cancelAutoAddressSaysWhatWasDone()
{
    openAndDiscover();
    gate_ = std::make_unique<StepGate>();
    // Holds the worker with the dummy already at 11 and before the light is touched.
    gate_->at = 1;
    gate_->install();
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(11);
    auto *cancel = window_->findChild<QPushButton *>(QStringLiteral("btnCancel"));
    // Cancel is available only while there is something to cancel, so it is checked before, during
    // and after the run.
    QVERIFY(!cancel->isEnabled());
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    QTest::mouseClick(window_->planDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate_->reached.load(), 60000);
    QVERIFY(cancel->isEnabled());
    // Cancel comes before the gate is opened. The other way round, the worker might address the
    // light before the cancel arrives, and the result would depend on timing.
    QTest::mouseClick(cancel, Qt::LeftButton);
    gate_->go.release();
    QVERIFY(waitIdle());
    QVERIFY2(status().startsWith(QLatin1String("Auto-address: 1 changed, 0 unchanged, 0 failed, 1 not tried (1 SET(s) sent); "
                                               "cancelled after 1 of 2 device(s)")),
             qPrintable(status()));
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 11);
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 1);
    QCOMPARE(table()->item(row(kDummy), DmxLineWindow::kColStart)->text(), QStringLiteral("11"));
    QVERIFY(!cancel->isEnabled());
}

// A discovery that is broken off gives no partial table: the devices found by the last complete
// one stay on show, even though two had already been read again.
void TestRdmWindow::cancelDiscoveryKeepsTable()
{
    openAndDiscover();
    const int rows = table()->rowCount();
    gate_ = std::make_unique<StepGate>();
    gate_->at = 2;
    gate_->install();
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate_->reached.load(), 60000);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    // Shown while the worker is still held: the request to stop is acknowledged at once, before
    // the worker can act on it.
    QVERIFY2(status().contains(QLatin1String("Cancelling")), qPrintable(status()));
    gate_->go.release();
    QVERIFY(waitIdle());
    QCOMPARE(status(), QStringLiteral("Discovery cancelled after 2 of %1 device(s); the table is unchanged").arg(rows));
    QCOMPARE(table()->rowCount(), rows);
}

// Closing must not wait for the worker, however long its current step takes. The worker is left to
// finish by itself, and still has to switch off the Identify that was on when the window closed.
void TestRdmWindow::closeDuringDiscoveryReturnsAtOnce()
{
    openAndDiscover();
    table()->item(row(kMovingLight), DmxLineWindow::kColIdentify)->setCheckState(Qt::Checked);
    QVERIFY(waitIdle());
    QVERIFY(identifies(QLatin1String(kMovingLight)));
    gate_ = std::make_unique<StepGate>();
    gate_->at = 1;
    gate_->install();
    bool finished = false;
    // The window emits idle when its work is done. It must not do so here, since the discovery is
    // neither finished nor cancelled by the user but left behind with the window.
    connect(window_, &DmxLineWindow::idle, this, [&finished] { finished = true; });
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate_->reached.load(), 60000);
    // The worker is held inside the discovery: a close that waited for it would not come back.
    window_->close();
    // passed becomes true only when the gate is opened or after 60 s. Still false here, it proves
    // that close() came back while the worker was held, without any measuring of time.
    QVERIFY(!gate_->passed);
    QTRY_VERIFY(window_.isNull());
    QVERIFY(!gate_->passed);
    QVERIFY(!finished);
    // Exactly one worker is left over: that of the closed window, still held at the gate.
    QCOMPARE(DmxLineWindow::retiredWorkers(), 1);
    gate_->go.release();
    // The discovery stops at its next device; Identify goes off after it; the worker is deleted.
    QTRY_VERIFY_WITH_TIMEOUT(DmxLineWindow::retiredWorkers() == 0, 60000);
    QVERIFY(!identifies(QLatin1String(kMovingLight)));
}

// Takes olad away in the middle of a discovery and then brings it back. The window has to tell the
// loss of the daemon from devices that fail to answer, keep its old table, and be able to connect
// again.
void TestRdmWindow::oladKilledDuringDiscovery()
{
    openAndDiscover();
    const int rows = table()->rowCount();
    gate_ = std::make_unique<StepGate>();
    gate_->at = 1;
    gate_->install();
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate_->reached.load(), 60000);
    // olad freezes in the middle of the devices' reads, then dies.
    const pid_t pid = pid_t(olad_.pid());
    // Frozen before the gate is opened, so the worker's next request surely goes to an olad that
    // does not answer. Opening the gate first would let the discovery run on, perhaps to its end.
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    gate_->go.release();
    // Gives the worker time to be waiting for an answer when the connection breaks. The kill
    // signal also ends a process that is stopped.
    QTest::qWait(500);
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->busy(), 30000);
    // Said as olad's loss, not as devices that did not answer; the table
    // found before stays.
    QVERIFY2(status().startsWith(QLatin1String("Lost olad at 127.0.0.1:9010 during the discovery, after 1 of ")), qPrintable(status()));
    QVERIFY2(status().contains(QLatin1String("systemctl start olad")), qPrintable(status()));
    QCOMPARE(table()->rowCount(), rows);
    QVERIFY(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover"))->isEnabled());
    // olad back: Discover connects again, and the next finds the devices.
    olad_.stop();
    QString error;
    QVERIFY2(olad_.start(testing::OladLine(), &error), qPrintable(error));
    gate_->go.release();   // the gate is passed freely from now on
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QVERIFY(waitIdle());
    QVERIFY2(status().contains(QLatin1String("Connected to olad at 127.0.0.1:9010")), qPrintable(status()));
    // The press before only connected. This one runs the discovery and comes to the gate at one
    // device again, where it uses up the permit released above; without that permit it would be
    // held for the gate's 60 s.
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QVERIFY(waitIdle());
    QVERIFY2(status().startsWith(QStringLiteral("%1 device(s) on universe 1").arg(rows)), qPrintable(status()));
    QCOMPARE(table()->rowCount(), rows);
}

// The same as closing during a discovery, but with changes under way: what has been sent stays,
// the rest must not be sent after the window is gone. Identify is switched off on the dummy, a
// device the plan has just moved.
void TestRdmWindow::closeDuringAutoAddress()
{
    openAndDiscover();
    table()->item(row(kDummy), DmxLineWindow::kColIdentify)->setCheckState(Qt::Checked);
    QVERIFY(waitIdle());
    QVERIFY(identifies(QLatin1String(kDummy)));
    gate_ = std::make_unique<StepGate>();
    gate_->at = 1;
    gate_->install();
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(11);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    QTest::mouseClick(window_->planDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate_->reached.load(), 60000);
    // Closed with the worker held after the first device: the close returns
    // at once, the rest of the plan is not sent, Identify goes off.
    window_->close();
    QTRY_VERIFY(window_.isNull());
    QVERIFY(!gate_->passed);
    gate_->go.release();
    QTRY_VERIFY_WITH_TIMEOUT(DmxLineWindow::retiredWorkers() == 0, 60000);
    // The dummy was done before the gate and has its new address; the light still has its old one.
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 11);
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 1);
    QVERIFY(!identifies(QLatin1String(kDummy)));
}

// Covers destruction without a close event, so switching Identify off cannot depend on the
// handling of a close alone.
void TestRdmWindow::deletedWithParentSwitchesIdentifyOff()
{
    // The main window's end deletes the line window without closing it.
    auto *parent = new QWidget;
    openAndDiscover(parent);
    table()->item(row(kDummy), DmxLineWindow::kColIdentify)->setCheckState(Qt::Checked);
    QVERIFY(waitIdle());
    QVERIFY(identifies(QLatin1String(kDummy)));
    delete parent;
    // Checked without waiting, unlike after close(): deleting a parent destroys its children
    // within the same call.
    QVERIFY(window_.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(DmxLineWindow::retiredWorkers() == 0, 60000);
    QVERIFY(!identifies(QLatin1String(kDummy)));
}

// Follows the number of overlapping devices as sub-devices are shown and hidden: 2 with the dummy
// and the light alone, 3 with sub-device 1 among the rows.
void TestRdmWindow::overlapMarksCountShownSubDevices()
{
    // The dimmer's sub-device 2 moved to 300: sub-device 1 (slot 1) meets
    // the dummy (1-5) and the light (1-17), sub-device 2 meets nothing.
    QVERIFY(olaSet(QLatin1String(kDimmer), QStringLiteral("dmx_start_address"), QStringLiteral("300"), 2));
    openAndDiscover();
    QVERIFY2(status().contains(QLatin1String("; 2 device(s) overlap another's slots (marked)")), qPrintable(status()));
    auto *check = window_->findChild<QCheckBox *>(QStringLiteral("checkSubDevices"));
    check->setChecked(true);
    const int dimmer = row(kDimmer);
    QCOMPARE(window_->devices().at(dimmer + 1).subDevice, quint16(1));
    QTableWidgetItem *first = table()->item(dimmer + 1, DmxLineWindow::kColStart);
    QVERIFY(marked(first));
    QCOMPARE(first->toolTip(), QStringLiteral("Overlaps another device's slots"));
    // Sub-device 2 is two rows below its device and alone at 300.
    QVERIFY(!marked(table()->item(dimmer + 2, DmxLineWindow::kColStart)));
    QVERIFY(marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
    QVERIFY(!marked(table()->item(row(kAckTimer), DmxLineWindow::kColStart)));
    // The next status counts the sub-device too.
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnNext")), Qt::LeftButton);
    QVERIFY(waitIdle());
    QVERIFY2(status().contains(QLatin1String("; 3 device(s) overlap another's slots (marked)")), qPrintable(status()));
    // Hidden again: only the devices' own rows, as before.
    check->setChecked(false);
    QVERIFY(marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
    QCOMPARE(table()->rowCount(), window_->devices().size());
}

// Compare reads the line again before it marks anything. That is why it finds changes made past
// the window, and why the table shows the new values afterwards.
void TestRdmWindow::saveThenCompareMarksWhatChanged()
{
    openAndDiscover();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.csv"));
    QVERIFY(saveLine(path));
    // The count covers the five devices of the default line and the dimmer's two sub-devices, so
    // the file has 5 + 2 = 7 entries.
    QCOMPARE(status(), QStringLiteral("5 device(s) with 2 sub-device(s) of universe 1 saved to %1").arg(path));
    // Sub-devices are saved whether they are shown or not.
    QList<rdm::PlanProblem> problems;
    // Read back with the same function a maintainer would use on any saved line, so the file is
    // checked by its meaning and not by its text.
    const QList<rdm::SavedDevice> saved = rdm::readSavedLine(readText(path), &problems);
    QVERIFY(problems.isEmpty());
    QCOMPARE(saved.size(), 7);
    QCOMPARE(std::count_if(saved.begin(), saved.end(), [](const rdm::SavedDevice &d) { return d.subDevice != 0; }), 2);

    // Two devices changed behind the window's back.
    QVERIFY(olaSet(QLatin1String(kDummy), QStringLiteral("dmx_start_address"), QStringLiteral("200")));
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("device_label"), QStringLiteral("Truss 9")));
    // No cell has a "saved:" tooltip before the first Compare, so those found later come from it.
    QVERIFY(tips(QStringLiteral("saved:")).isEmpty());
    QVERIFY(pressWithFile("btnCompare", path));
    QVERIFY2(status().startsWith(QStringLiteral("Compared with %1: 2 difference(s) on 2 device(s)").arg(path)), qPrintable(status()));
    // Exactly those two cells, each with both values.
    const QStringList marks = tips(QStringLiteral("saved:"));
    // The list follows the table from top to bottom, and the dummy's row comes before the light's.
    QCOMPARE(marks, (QStringList{QStringLiteral("%1,%2: saved: 1, on the line: 200").arg(row(kDummy)).arg(DmxLineWindow::kColStart),
                                 QStringLiteral("%1,%2: saved: Dummy Moving Light, on the line: Truss 9")
                                     .arg(row(kMovingLight))
                                     .arg(DmxLineWindow::kColLabel)}));
    // Marks on whole devices, such as one that is missing from the file, begin with the UID. There
    // are none here because file and line have the same devices.
    QVERIFY(tips(QStringLiteral("7a70:")).isEmpty());
    // The table is the line as it is now.
    QCOMPARE(table()->item(row(kDummy), DmxLineWindow::kColStart)->text(), QStringLiteral("200"));

    // Put back behind the window's back: nothing is marked any more.
    QVERIFY(olaSet(QLatin1String(kDummy), QStringLiteral("dmx_start_address"), QStringLiteral("1")));
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("device_label"), QStringLiteral("Dummy Moving Light")));
    QVERIFY(pressWithFile("btnCompare", path));
    QVERIFY2(status().startsWith(QStringLiteral("Compared with %1: the line is as saved").arg(path)), qPrintable(status()));
    // A second Compare has to clear the marks of the first, not just add its own.
    QCOMPARE(tips(QStringLiteral("saved:")), QStringList());
}

// Edits a saved file so that it differs from the line in three ways: a device missing from the
// file, one missing from the line, and a changed value on a sub-device that is not on show.
void TestRdmWindow::compareMarksDevicesNotInFileAndMissing()
{
    openAndDiscover();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.json"));
    QVERIFY(saveLine(path));
    // The sensor device left out of the file, a device that is not on the line
    // put in, and the dimmer's sub-device 2 saved at another address.
    QJsonObject top = QJsonDocument::fromJson(readText(path).toUtf8()).object();
    QJsonArray devices;
    int sensors = 0;
    int moved = 0;
    for (const QJsonValue &v : top.value(QStringLiteral("devices")).toArray()) {
        QJsonObject d = v.toObject();
        const QString uid = d.value(QStringLiteral("uid")).toString();
        if (uid == QLatin1String("7a70:ffffff04")) {
            ++sensors;
            continue;
        }
        if (uid == QLatin1String("7a70:ffffff01") && d.value(QStringLiteral("sub_device")).toInt() == 2) {
            // Makes sure that the sub-device really is at 2, the value the tooltip has to name at
            // the end.
            QCOMPARE(d.value(QStringLiteral("start_address")).toInt(), 2);
            d.insert(QStringLiteral("start_address"), 40);
            ++moved;
        }
        devices << d;
    }
    // The two counters prove that the loop has found its targets. If the saved names or UIDs
    // changed, the file would go through unedited and the checks below would fail without saying
    // why.
    QCOMPARE(sensors, 1);
    QCOMPARE(moved, 1);
    devices << QJsonObject{{"uid", "7a70:ffffff09"}, {"sub_device", 0}, {"manufacturer", "Open Lighting Project"}, {"model", "Gone"},
                           {"model_id", 1}, {"label", "Gone"}, {"personality", 1}, {"footprint", 5}, {"start_address", 100}};
    top.insert(QStringLiteral("devices"), devices);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(top).toJson());
    f.close();
    QVERIFY(pressWithFile("btnCompare", path));
    QVERIFY2(status().contains(QLatin1String("1 difference(s) on 1 device(s) (1 of them sub-devices: tick Sub-devices to see them)")),
             qPrintable(status()));
    QVERIFY2(status().contains(QLatin1String("; not on the line: 7a70:ffffff09")), qPrintable(status()));
    QVERIFY2(status().contains(QLatin1String("; 1 device(s) not in the file (marked)")), qPrintable(status()));
    // The mark sits in column 0, the UID cell, because the device as a whole is concerned and not
    // one of its values.
    QCOMPARE(tips(QStringLiteral("7a70:")), QStringList{QStringLiteral("%1,0: 7a70:ffffff04: not in the file").arg(row("7a70:ffffff04"))});
    // The only differing value belongs to a hidden row, so no cell can carry it; the status text
    // points to the check box instead.
    QCOMPARE(tips(QStringLiteral("saved:")), QStringList());
    // Shown, the sub-device's start cell is the marked one.
    window_->findChild<QCheckBox *>(QStringLiteral("checkSubDevices"))->setChecked(true);
    QCOMPARE(tips(QStringLiteral("saved:")),
             QStringList{QStringLiteral("%1,%2: saved: 40, on the line: 2").arg(row(kDimmer) + 2).arg(DmxLineWindow::kColStart)});
}

// Both answers to the same question: No has to leave the line alone, Yes has to carry out just
// what the question listed.
void TestRdmWindow::restoreShowsSetsFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("answered No") << false;
    QTest::newRow("answered Yes") << true;
}

// Restores two changed devices from a file. Both rows share the checks on the question itself and
// part after it, where No returns early.
void TestRdmWindow::restoreShowsSetsFirst()
{
    QFETCH(bool, yes);
    // A line without overlaps (a restore puts back no overlap it would make):
    // the light at 100-116, the dimmer's sub-devices at 300 and 301.
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("dmx_start_address"), QStringLiteral("100")));
    for (int sub = 1; sub <= 2; ++sub)
        QVERIFY(olaSet(QLatin1String(kDimmer), QStringLiteral("dmx_start_address"), QString::number(299 + sub), sub));
    openAndDiscover();
    QVERIFY2(!status().contains(QLatin1String("overlap")), qPrintable(status()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.csv"));
    QVERIFY(saveLine(path));
    QVERIFY(olaSet(QLatin1String(kDummy), QStringLiteral("dmx_start_address"), QStringLiteral("200")));
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("device_label"), QStringLiteral("Truss 9")));
    // Clears the state directory completely, so a save found there afterwards can only come from
    // this Restore. The directory itself goes too, so Restore has to make the path it needs.
    QDir(state_.path()).removeRecursively();
    QList<Messages::Request> asked;
    // Collects the whole request, so that its kind, its default button and its text can be checked
    // after the window has finished.
    Messages::setHook([&](const Messages::Request &r) {
        asked << r;
        return yes ? QMessageBox::Yes : QMessageBox::No;
    });
    QVERIFY(pressWithFile("btnRestore", path));
    QCOMPARE(asked.size(), 1);
    const Messages::Request q = asked.first();
    QCOMPARE(int(q.kind), int(Messages::Kind::Question));
    // The default is No, so that pressing Return without reading does not send anything.
    QCOMPARE(int(q.defaultButton), int(QMessageBox::No));
    // The SETs, and only those: what differs from the file.
    QVERIFY2(q.text.contains(QStringLiteral("2 SET(s) are sent, each read back:\nUID\tsub-device\tparameter\tvalue\n"
                                            "7a70:ffffff00\t0\tDMX start address\t1\n"
                                            "7a70:ffffff02\t0\tdevice label\tDummy Moving Light\n")),
             qPrintable(q.text));
    // The question names the file for the save before it exists. The path is taken from the text
    // and used below to look for that very file.
    const QRegularExpressionMatch backup = QRegularExpression(QStringLiteral("The line as it is now is saved to (.*) first")).match(q.text);
    QVERIFY2(backup.hasMatch(), qPrintable(q.text));
    QVERIFY2(backup.captured(1).startsWith(state_.path() + QStringLiteral("/orvex-tool/line-u1-")), qPrintable(backup.captured(1)));
    if (!yes) {
        QCOMPARE(status(), QStringLiteral("Restore from %1 not done: nothing was sent").arg(path));
        QCOMPARE(olaAddress(QLatin1String(kDummy)), 200);
        QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")), QStringLiteral("Truss 9"));
        // On No the save is not written either; the name in the question was only an announcement.
        QVERIFY(!QFile::exists(backup.captured(1)));
        // What differs is marked while nothing is done about it.
        QCOMPARE(tips(QStringLiteral("saved:")).size(), 2);
        return;
    }
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")), QStringLiteral("Dummy Moving Light"));
    // 2 changed and 5 unchanged make up the 7 entries of the file, sub-devices included. A SET
    // goes out only for the two that differ.
    QVERIFY2(status().startsWith(QStringLiteral("Restore from %1: 2 changed, 5 unchanged, 0 failed, 0 not tried (2 SET(s) sent)").arg(path)),
             qPrintable(status()));
    QVERIFY2(status().contains(QStringLiteral("; the line as it was is saved to %1; now the line is as saved").arg(backup.captured(1))),
             qPrintable(status()));
    // The line as it was before, saved first.
    QList<rdm::PlanProblem> problems;
    const QList<rdm::SavedDevice> before = rdm::readSavedLine(readText(backup.captured(1)), &problems);
    QVERIFY(problems.isEmpty());
    QCOMPARE(before.size(), 7);
    // The automatic save has to hold the changed values, 200 and "Truss 9". Holding the restored
    // ones would mean that it was written too late, after the SETs.
    for (const rdm::SavedDevice &d : before) {
        if (d.uid.toString() == QLatin1String(kDummy) && d.subDevice == 0)
            QCOMPARE(d.startAddress, 200);
        if (d.uid.toString() == QLatin1String(kMovingLight))
            QCOMPARE(d.label, QStringLiteral("Truss 9"));
    }
    // The table read again, each row with what the restore did to it.
    QCOMPARE(table()->item(row(kDummy), DmxLineWindow::kColStart)->text(), QStringLiteral("1"));
    QCOMPARE(table()->item(row(kMovingLight), DmxLineWindow::kColLabel)->text(), QStringLiteral("Dummy Moving Light"));
    QCOMPARE(tips(QStringLiteral("saved:")), QStringList());
    // The outcome is in the UID cell's tooltip for every entry shown, but only a row that was
    // changed gets a colour as well.
    QCOMPARE(table()->item(row(kDummy), DmxLineWindow::kColUid)->toolTip(), QStringLiteral("7a70:ffffff00: restore: changed"));
    QVERIFY(marked(table()->item(row(kDummy), DmxLineWindow::kColUid)));
    QCOMPARE(table()->item(row(kAckTimer), DmxLineWindow::kColUid)->toolTip(), QStringLiteral("7a70:ffffff03: restore: unchanged"));
    QVERIFY(!marked(table()->item(row(kAckTimer), DmxLineWindow::kColUid)));
}

// Stops a Restore after its first row. The 7 entries of the file then split into 1 changed, 5 that
// needed nothing and 1 not tried, the light's label.
void TestRdmWindow::restoreCancelledBetweenRows()
{
    // As above: a line without overlaps, saved, then two devices changed.
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("dmx_start_address"), QStringLiteral("100")));
    for (int sub = 1; sub <= 2; ++sub)
        QVERIFY(olaSet(QLatin1String(kDimmer), QStringLiteral("dmx_start_address"), QString::number(299 + sub), sub));
    openAndDiscover();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.csv"));
    QVERIFY(saveLine(path));
    QVERIFY(olaSet(QLatin1String(kDummy), QStringLiteral("dmx_start_address"), QStringLiteral("200")));
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("device_label"), QStringLiteral("Truss 9")));
    Messages::setHook([](const Messages::Request &) { return QMessageBox::Yes; });
    // Held before the second row (the dimmer): the dummy's row is done by then; the
    // rows that need no SET are "unchanged" whether they are reached or not.
    gate_ = std::make_unique<StepGate>();
    gate_->at = 1;
    gate_->install();
    // The button is pressed directly and not through pressWithFile(), which would wait for the
    // window to become idle while the worker is held at the gate. The hook is taken away by
    // cleanup().
    Messages::setOpenFileHook([path](const QString &, const QString &) { return path; });
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnRestore")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate_->reached.load(), 60000);
    auto *cancel = window_->findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QVERIFY(cancel->isEnabled());
    // Cancelled while the worker is held, so the light's row cannot slip through before the cancel
    // takes effect.
    QTest::mouseClick(cancel, Qt::LeftButton);
    gate_->go.release();
    QVERIFY(waitIdle());
    QVERIFY2(status().startsWith(QStringLiteral("Restore from %1: 1 changed, 5 unchanged, 0 failed, 1 not tried (1 SET(s) sent); "
                                                "cancelled after 1 of 7 device(s)")
                                     .arg(path)),
             qPrintable(status()));
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")), QStringLiteral("Truss 9"));
    // Read again after the cancel: what is left to restore stays marked.
    QVERIFY2(status().contains(QLatin1String("; now 1 difference(s) on 1 device(s)")), qPrintable(status()));
    QCOMPARE(tips(QStringLiteral("saved:")), QStringList{QStringLiteral("%1,%2: saved: Dummy Moving Light, on the line: Truss 9")
                                                             .arg(row(kMovingLight))
                                                             .arg(DmxLineWindow::kColLabel)});
    // The reason stands next to the outcome, so a row left out because of the cancel can be told
    // from one that failed.
    QCOMPARE(table()->item(row(kMovingLight), DmxLineWindow::kColUid)->toolTip(), QStringLiteral("7a70:ffffff02: restore: not tried: cancelled"));
    QCOMPARE(table()->item(row(kDummy), DmxLineWindow::kColStart)->text(), QStringLiteral("1"));
}

// Files that must be turned down, each with the text that has to be in the status. They fail at
// different stages: most when the file is read, the last only when its contents are checked
// against the line.
void TestRdmWindow::badFileIsRefused_data()
{
    const QByteArray header = "uid,sub_device,model_id,model,personality,personality_description,footprint,address,label\n";
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    QTest::newRow("compare: bad UID") << QByteArray("btnCompare") << header + "7a70:zz,0,0x0001,Dummy Model,2,,5,1,Dummy\n"
                                      << "(1 problem(s)): line 2: '7a70:zz' is not a UID like 7a70:ffffff00; nothing was sent";
    QTest::newRow("restore: bad UID") << QByteArray("btnRestore") << header + "7a70:zz,0,0x0001,Dummy Model,2,,5,1,Dummy\n"
                                      << "(1 problem(s)): line 2: '7a70:zz' is not a UID like 7a70:ffffff00; nothing was sent";
    QTest::newRow("restore: address 600") << QByteArray("btnRestore") << header + "7a70:ffffff00,0,0x0001,Dummy Model,2,,5,600,Dummy\n"
                                          << "(1 problem(s)): line 2: 7a70:ffffff00: start address 600: out of range 1..512";
    QTest::newRow("restore: a plan, not a saved line") << QByteArray("btnRestore") << QByteArray("uid,address\n7a70:ffffff00,100\n")
                                                       << "(1 problem(s)): line 1: not a saved line: not JSON (it starts 'uid,address')";
    // The content is JSON although the test writes it to a file named line.csv: the format is
    // recognised from the content, not from the name.
    QTest::newRow("compare: a newer version") << QByteArray("btnCompare")
                                              << QByteArray("{\"format\": \"orvex-dmx-line\", \"version\": 2, \"devices\": []}")
                                              << "(1 problem(s)): version 2 is newer than this program reads (1)";
    QTest::newRow("compare: empty file") << QByteArray("btnCompare") << QByteArray() << "(1 problem(s)): empty file: not a saved line";
    // Well formed, but the light at 3-19 would overlap the dummy (1-5), which keeps its slots.
    QTest::newRow("restore: overlap") << QByteArray("btnRestore") << header + "7a70:ffffff02,0,0x0001,OLA Moving Light,1,,17,3,Dummy Moving Light\n"
                                      << "refused (1 problem(s)), nothing was sent: ";
}

// Whatever is wrong with the file, no question is asked and no device is changed. The status text
// tells at which stage it was refused.
void TestRdmWindow::badFileIsRefused()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    openAndDiscover();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.csv"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    const QString before = olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info"));
    int asked = 0;
    // Would answer Yes to any question, so a Restore that did ask would go on to send its SETs and
    // the address checks would catch it as well.
    Messages::setHook([&asked](const Messages::Request &) {
        ++asked;
        return QMessageBox::Yes;
    });
    QVERIFY(pressWithFile(button.constData(), path));
    QVERIFY2(status().contains(problem), qPrintable(status()));
    QCOMPARE(asked, 0);
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info")), before);
    // Only the overlap needs the line's present state to be found, so its message starts
    // differently from those of files that cannot be understood at all.
    if (problem.startsWith(QLatin1String("refused"))) {
        // Read and planned against the line, then refused whole: the problem named.
        QVERIFY2(status().startsWith(QStringLiteral("Restore from %1 refused").arg(path)), qPrintable(status()));
        QVERIFY2(status().contains(QLatin1String("line 2: 7a70:ffffff00 (1-5, not in the plan) overlaps 7a70:ffffff02 (3-19)")), qPrintable(status()));
    } else {
        // Refused before olad is asked anything: the table is as it was.
        QVERIFY2(status().startsWith(QStringLiteral("%1 is not a saved line ").arg(path)), qPrintable(status()));
        QCOMPARE(tips(QStringLiteral("7a70:")), QStringList());
        QCOMPARE(tips(QStringLiteral("saved:")), QStringList());
    }
    // A file that cannot be read says so too.
    QVERIFY(pressWithFile(button.constData(), dir.filePath(QStringLiteral("none.csv"))));
    QVERIFY2(status().startsWith(QStringLiteral("Cannot read %1: ").arg(dir.filePath(QStringLiteral("none.csv")))), qPrintable(status()));
}

// Makes a picture for people to look at rather than checking behaviour. It is skipped in a normal
// run, where the environment variable that gives the output path is not set.
void TestRdmWindow::screenshot()
{
    // Only for tools/dmxline_screenshot.sh: the window on an X server, taken with ImageMagick.
    const QString path = qEnvironmentVariable("ORVEX_SCREENSHOT");
    if (path.isEmpty())
        QSKIP("ORVEX_SCREENSHOT not set");
    openAndDiscover();
    window_->resize(1000, 460);
    // The picture is cut out of the root window from its top left corner, so the window has to be
    // there.
    window_->move(0, 0);
    // The dimmer's sub-devices on rows of their own; the line saved, then
    // two devices changed behind the window's back and the line compared
    // with the file: both differences marked, one with its tooltip shown.
    window_->findChild<QCheckBox *>(QStringLiteral("checkSubDevices"))->setChecked(true);
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("line.csv"));
    QVERIFY(saveLine(saved));
    QVERIFY(olaSet(QLatin1String(kDimmer), QStringLiteral("dmx_start_address"), QStringLiteral("40"), 2));
    QVERIFY(olaSet(QLatin1String(kMovingLight), QStringLiteral("device_label"), QStringLiteral("Truss 9")));
    QVERIFY(pressWithFile("btnCompare", saved));
    // Sub-device 2 of the dimmer and the light's label: without both marks the picture would not
    // show what it is meant to show.
    QCOMPARE(tips(QStringLiteral("saved:")).size(), 2);
    QTableWidgetItem *cell = table()->item(row(kMovingLight), DmxLineWindow::kColLabel);
    // The selection's highlight would cover the background colours that mark the cells.
    table()->clearSelection();
    // Lets the table repaint and settle before the cell's position is taken for the tooltip.
    QTest::qWait(300);
    const QRect at = table()->visualItemRect(cell);
    QToolTip::showText(table()->viewport()->mapToGlobal(at.center()), cell->toolTip(), table()->viewport());
    // The tooltip needs the event loop to appear on the screen before the picture is taken.
    QTest::qWait(800);
    // The capture runs as a separate program on the same display. It takes the root window and not
    // just this one, because a tooltip is a window of its own; the crop is the size of the window
    // with its frame.
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                            QStringLiteral("%1x%2+0+0").arg(window_->frameGeometry().width()).arg(window_->frameGeometry().height()),
                                            path});
    // Also fails when the program could not be started, for example because it is not installed.
    QVERIFY(import.waitForFinished(30000));
    QCOMPARE(import.exitCode(), 0);
}

ORVEX_TEST_MAIN(TestRdmWindow)
#include "tst_rdmwindow.moc"
