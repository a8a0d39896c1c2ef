// The "DMX line" window against a real olad with the dummy plugin's
// responders, driven through its widgets on the offscreen platform; what it
// sets is read back with OLA's own ola_rdm_get.
#include "dmxlinewindow.h"
#include "oladharness.h"
#include "testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {
const char kDummy[] = "7a70:ffffff00";         // footprint 5 at 1
const char kMovingLight[] = "7a70:ffffff02";   // footprint 17 at 1: overlaps the dummy
// Takes no slots, so its start cell stays unmarked and an address plan leaves it out.
const char kAckTimer[] = "7a70:ffffff03";

// Asks olad on universe 1 through OLA's own tool, so that a check does not rest on what the window
// itself shows.
QString olaGet(const QString &uid, const QString &pid)
{
    return testing::OladHarness::runTool(QStringLiteral("ola_rdm_get"),
                                         {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"), uid, pid})
        .trimmed();
}

// Returns -1 when the answer holds no address. No valid start address (1 to 512) equals that, so
// the comparison in the test then fails.
int olaAddress(const QString &uid)
{
    const auto m = QRegularExpression(QStringLiteral("DMX Address: (\\d+)")).match(olaGet(uid, QStringLiteral("dmx_start_address")));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The window marks a cell by giving it a background brush. A missing item counts as not marked.
bool marked(QTableWidgetItem *item) { return item && item->background().style() != Qt::NoBrush; }
}  // namespace

// Each test runs against an olad started by init(), or restarted by the test itself with another
// set of devices. openAndDiscover() fills the window's table; the test then edits a cell or
// presses a button, which queues RDM requests and makes the window busy. waitIdle() lets the event
// loop run until they are done, and only then are the table and the status text compared with what
// OLA's tools read from the devices.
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
    void autoAddressCancelledSendsNothing();
    void exportCsv();
    void largeLineWithProgress();
    void oladNotRunningShowsHint();
    void screenshot();

private:
    testing::OladHarness olad_;
    // The window deletes itself when closed. QPointer turns null at that moment, which is how the
    // tests see that closing is complete.
    QPointer<DmxLineWindow> window_;
    QTableWidget *table() const { return window_->findChild<QTableWidget *>(QStringLiteral("tableDevices")); }
    QString status() const { return window_->findChild<QLabel *>(QStringLiteral("labelStatus"))->text(); }
    // Runs the event loop for up to 60 seconds. It returns at once when nothing is queued, so a
    // test that expects requests checks busy() before it waits.
    bool waitIdle() { return QTest::qWaitFor([this] { return !window_->busy(); }, 60000); }
    void openAndDiscover();
    int row(const char *uid) const;
};

void TestRdmWindow::initTestCase()
{
    const QString reason = testing::OladHarness::unavailableReason();
    // A skip in initTestCase() skips every test function of the class, so a machine without OLA
    // reports no failures.
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    // A QSettings created without arguments is located by these two names, so settings kept that
    // way stay apart from those of another program.
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_rdmwindow"));
}

// QTest calls this before every test function and every data row, so each row of the edit tests
// gets its own start of olad. The tests count on the default line having its devices at start
// address 1 again.
void TestRdmWindow::init()
{
    QString error;
    QVERIFY2(olad_.start(testing::OladLine(), &error), qPrintable(error));
}

void TestRdmWindow::cleanup()
{
    // The test may have closed the window already, or stopped before it opened one.
    if (window_)
        window_->close();
    QTRY_VERIFY(window_.isNull());   // deleted on close
}

// Brings the window to the state most tests begin from: shown, idle, with the devices of universe
// 1 in the table. A failed check here ends this helper, not the test function that called it.
void TestRdmWindow::openAndDiscover()
{
    window_ = new DmxLineWindow;
    window_->show();
    // The window has requests of its own to finish after it opens; the universe list is read only
    // after them.
    QVERIFY(waitIdle());
    // The OLA tools are run on universe 1, so the window must have chosen the same one for the two
    // to be comparable.
    QCOMPARE(window_->findChild<QComboBox *>(QStringLiteral("comboUniverse"))->currentData().toUInt(), 1u);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    // Discovery has to be queued by the time the click returns. Otherwise waitIdle() could return
    // before it began.
    QVERIFY(window_->busy());
    QVERIFY(waitIdle());
    QVERIFY2(table()->rowCount() > 0, qPrintable(status()));
}

// Finds a device by its UID, since the tests assume no order of rows. Returns -1 when the device
// is not in the table.
int TestRdmWindow::row(const char *uid) const
{
    for (int r = 0; r < table()->rowCount(); ++r)
        if (table()->item(r, DmxLineWindow::kColUid)->text() == QLatin1String(uid))
            return r;
    return -1;
}

void TestRdmWindow::discoverFillsTableAndMarksOverlaps()
{
    openAndDiscover();
    // The expected devices come from OLA's own discovery, not from a fixed list. Equal counts, and
    // each of OLA's UIDs found in the table, make the two lists the same.
    const QStringList ola = testing::OladHarness::runTool(QStringLiteral("ola_rdm_discover"), {QStringLiteral("-u"), QStringLiteral("1")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(table()->rowCount(), ola.size());
    for (const QString &uid : ola)
        QVERIFY2(row(qPrintable(uid)) >= 0, qPrintable(uid));
    const int light = row(kMovingLight);
    QCOMPARE(table()->item(light, DmxLineWindow::kColStart)->text(), QStringLiteral("1"));
    // The end is the last slot used: start 1 + footprint 17 - 1 = 17.
    QCOMPARE(table()->item(light, DmxLineWindow::kColEnd)->text(), QStringLiteral("17"));
    QCOMPARE(table()->item(light, DmxLineWindow::kColLabel)->text(), olaGet(QLatin1String(kMovingLight), QStringLiteral("device_label")));
    QVERIFY(table()->item(light, DmxLineWindow::kColModel)->text().contains(QLatin1String("Moving Light")));
    // The dummy (1-5) and the light (1-17) share slots; the others have none.
    QVERIFY(marked(table()->item(light, DmxLineWindow::kColStart)));
    QVERIFY(marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
    QVERIFY(!marked(table()->item(row(kAckTimer), DmxLineWindow::kColStart)));
    QVERIFY2(status().contains(QLatin1String("overlap")), qPrintable(status()));
    // The bar ends with one step for each device found.
    QCOMPARE(window_->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), ola.size());
}

// The value is a QVariant because the cells take numbers as well as text. olaSays is the part of
// the tool's answer that must appear for that pid.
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
    // setData() emits the table's change signal as a finished cell edit does, so the test needs no
    // open editor.
    table()->item(light, column)->setData(Qt::EditRole, value);
    QVERIFY(window_->busy());
    QVERIFY(waitIdle());
    const QString ola = olaGet(QLatin1String(kMovingLight), pid);
    QVERIFY2(ola.contains(olaSays), qPrintable(ola));
    QVERIFY2(status().contains(QLatin1String("set and read back")), qPrintable(status()));
    // The row shows what the device read back, its end address from the footprint it now has.
    QCOMPARE(table()->item(light, column)->data(Qt::EditRole).toString(), value.toString());
    // devices() is indexed by table row. The footprint is compared with the device's own answer
    // because another personality may change it, so no constant would suit all rows.
    const rdm::DeviceSummary &d = window_->devices().at(light);
    QVERIFY2(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info")).contains(QStringLiteral("DMX Footprint: %1").arg(d.footprint)),
             qPrintable(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info"))));
    QCOMPARE(table()->item(light, DmxLineWindow::kColFootprint)->text(), QString::number(d.footprint));
    if (column == DmxLineWindow::kColStart) {
        // 100 + 17 - 1 = 116. The light is now clear of the dummy at 1-5, so the marks on both
        // must go, including the one on the row that was not edited.
        QCOMPARE(table()->item(light, DmxLineWindow::kColEnd)->text(), QStringLiteral("116"));
        QVERIFY(!marked(table()->item(light, DmxLineWindow::kColStart)));
        QVERIFY(!marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
    }
}

// 513 and 0 lie just outside the range. 500 is a valid address in itself, but 17 slots from there
// end at 500 + 17 - 1 = 516; the last start that fits this footprint is 496.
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

void TestRdmWindow::refusedEditShowsReasonAndKeepsValue()
{
    QFETCH(int, column);
    QFETCH(int, value);
    QFETCH(QString, text);
    openAndDiscover();
    const int light = row(kMovingLight);
    QVERIFY(light >= 0);
    // The device info carries the start address, the personality and the footprint, so one
    // comparison of the whole text covers every row of the data.
    const QString before = olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info"));
    const QString shown = table()->item(light, column)->text();
    table()->item(light, column)->setData(Qt::EditRole, value);
    // Refused before anything is sent: no request is queued.
    QVERIFY(!window_->busy());
    QVERIFY2(status().contains(text), qPrintable(status()));
    // The old text may come back only after the event loop has run, so the comparison is repeated
    // until it holds or times out.
    QTRY_COMPARE(table()->item(light, column)->text(), shown);
    QCOMPARE(olaGet(QLatin1String(kMovingLight), QStringLiteral("device_info")), before);
}

void TestRdmWindow::overlappingEditAsksFirst()
{
    // The light at 100-116, the dummy at 1-5: the dummy to 110 would share the light's slots.
    int code = -1;
    // Moved with OLA's tool before the window opens, so that discovery already finds the light at
    // 100.
    testing::OladHarness::runTool(QStringLiteral("ola_rdm_set"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"),
                                                                   QLatin1String(kMovingLight), QStringLiteral("dmx_start_address"),
                                                                   QStringLiteral("100")},
                                  &code);
    QCOMPARE(code, 0);
    openAndDiscover();
    const int dummy = row(kDummy);
    QStringList asked;
    bool answer = false;
    // The hook answers in place of a question box. It captures by reference, so the test can read
    // the questions and change the answer from no to yes between edits.
    DmxLineWindow::setConfirmHook([&](const QString &q) {
        asked << q;
        return answer;
    });
    table()->item(dummy, DmxLineWindow::kColStart)->setData(Qt::EditRole, 110);
    QVERIFY(waitIdle());
    QCOMPARE(asked.size(), 1);
    // Five slots from 110 end at 114, inside the light's 100-116.
    QVERIFY2(asked.first().contains(QLatin1String("7a70:ffffff00 (110-114) would overlap 7a70:ffffff02 (100-116)")), qPrintable(asked.first()));
    QVERIFY2(status().contains(QLatin1String("start address not set")), qPrintable(status()));
    QTRY_COMPARE(table()->item(dummy, DmxLineWindow::kColStart)->text(), QStringLiteral("1"));
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    // Free slots are not asked about.
    table()->item(dummy, DmxLineWindow::kColStart)->setData(Qt::EditRole, 200);
    QVERIFY(waitIdle());
    // Still one question: 200-204 touches neither the light nor any other device.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 200);
    // Yes: set anyway, and marked.
    answer = true;
    table()->item(row(kDummy), DmxLineWindow::kColStart)->setData(Qt::EditRole, 110);
    QVERIFY(waitIdle());
    // The hook is static and outlives the window, while it refers to locals of this function, so
    // it is taken out once the last question has been answered.
    DmxLineWindow::setConfirmHook({});
    QCOMPARE(asked.size(), 2);
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 110);
    QVERIFY2(status().contains(QLatin1String("set and read back")), qPrintable(status()));
    QVERIFY(marked(table()->item(row(kDummy), DmxLineWindow::kColStart)));
}

void TestRdmWindow::sharedPairShownAsShared()
{
    // Two plain dummies of one model and personality, both at 1, and a light at 1.
    testing::OladLine line;
    line.dummyDevices = 2;
    line.dimmers = 0;
    line.sensorDevices = 0;
    line.ackTimerDevices = 0;
    QString error;
    // init() has already started the default line; this start puts the smaller one in its place.
    // With two dummies the light becomes the third device, ffffff02.
    QVERIFY2(olad_.start(line, &error), qPrintable(error));
    int code = -1;
    // At 1 the light would cover slots 1-17 and overlap both dummies. From 100 it is out of their
    // way, which leaves the shared address as the only thing to report.
    testing::OladHarness::runTool(QStringLiteral("ola_rdm_set"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"),
                                                                   QStringLiteral("7a70:ffffff02"), QStringLiteral("dmx_start_address"),
                                                                   QStringLiteral("100")},
                                  &code);
    QCOMPARE(code, 0);
    openAndDiscover();
    for (const char *uid : {"7a70:ffffff00", "7a70:ffffff01"}) {
        QTableWidgetItem *start = table()->item(row(uid), DmxLineWindow::kColStart);
        // A shared address gets a background like an overlap does, so the tooltip and the status
        // text are what tell the two apart.
        QVERIFY(marked(start));
        QVERIFY2(start->toolTip().startsWith(QLatin1String("shared")), qPrintable(start->toolTip()));
    }
    QVERIFY2(status().contains(QLatin1String("2 device(s) shared")), qPrintable(status()));
    QVERIFY2(!status().contains(QLatin1String("overlap")), qPrintable(status()));
}

void TestRdmWindow::identifyIsSwitchedOffAtClose()
{
    openAndDiscover();
    // Two devices are switched on, to show that closing takes care of every one and not just the
    // last.
    for (const char *uid : {kDummy, kAckTimer}) {
        table()->item(row(uid), DmxLineWindow::kColIdentify)->setCheckState(Qt::Checked);
        QVERIFY(waitIdle());
        QVERIFY2(olaGet(QLatin1String(uid), QStringLiteral("identify_device")).contains(QLatin1String("Identify State: true")), uid);
    }
    // Switching on the second device must leave the first one checked.
    QCOMPARE(table()->item(row(kDummy), DmxLineWindow::kColIdentify)->checkState(), Qt::Checked);
    window_->close();
    // The devices are read only after the window is gone, because the requests that switch
    // identify off have to be finished before it is deleted.
    QTRY_VERIFY(window_.isNull());
    for (const char *uid : {kDummy, kAckTimer}) {
        const QString ola = olaGet(QLatin1String(uid), QStringLiteral("identify_device"));
        QVERIFY2(ola.contains(QLatin1String("Identify State: false")), qPrintable(ola));
    }
}

void TestRdmWindow::autoAddressShowsPlanThenApplies()
{
    openAndDiscover();
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(11);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    // The click returns while the dialog is still open, which lets the test inspect the plan and
    // press its buttons from here.
    QDialog *dialog = window_->planDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Nothing is sent while the plan is shown.
    QVERIFY(!window_->busy());
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    auto *plan = dialog->findChild<QTableWidget *>(QStringLiteral("tablePlan"));
    // Only devices that take slots are planned, packed one after the other from 11: the dummy gets
    // 11-15, and the light gets 16 to 16 + 17 - 1 = 32.
    QCOMPARE(plan->rowCount(), 2);
    QCOMPARE(plan->item(0, 0)->text(), QLatin1String(kDummy));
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
    // The bar now counts the devices of the plan, not those found by discovery.
    QCOMPARE(progress->maximum(), 2);
    QCOMPARE(progress->value(), 2);
    QCOMPARE(table()->item(row(kMovingLight), DmxLineWindow::kColStart)->text(), QStringLiteral("16"));
    QVERIFY(!marked(table()->item(row(kMovingLight), DmxLineWindow::kColStart)));
    QVERIFY2(status().contains(QLatin1String("2 device(s) addressed and read back")), qPrintable(status()));
}

void TestRdmWindow::autoAddressCancelledSendsNothing()
{
    openAndDiscover();
    // The dummy would fit at 500-504, but the light would then run from 505 to 521. One device
    // that does not fit refuses the whole plan.
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(500);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    // 22 slots from 500 do not fit: no plan is offered.
    QVERIFY(!window_->planDialog());
    QVERIFY2(status().contains(QLatin1String("start address 505 with footprint 17 ends at slot 521: out of range 1..512")),
             qPrintable(status()));
    // From 200 the plan fits (200-204 and 205-221), so the dialog opens and there is something to
    // cancel.
    window_->findChild<QSpinBox *>(QStringLiteral("spinStart"))->setValue(200);
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    QVERIFY(window_->planDialog());
    QTest::mouseClick(window_->planDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    QVERIFY(!window_->busy());
    QCOMPARE(olaAddress(QLatin1String(kDummy)), 1);
    QCOMPARE(olaAddress(QLatin1String(kMovingLight)), 1);
}

void TestRdmWindow::exportCsv()
{
    openAndDiscover();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.csv"));
    // The hook returns the path in place of a file dialog, which would otherwise wait for a user.
    DmxLineWindow::setSaveFileHook([path] { return path; });
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnExportCsv")), Qt::LeftButton);
    DmxLineWindow::setSaveFileHook({});
    // The file is read straight after the click, so the export must be complete when the button's
    // handler returns.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header line and one line per device; the empty piece after a final newline is dropped by
    // the split.
    QCOMPARE(lines.size(), 1 + table()->rowCount());
    QCOMPARE(lines.first(), QStringLiteral("uid,manufacturer,model,label,personality,footprint,start,end"));
    QVERIFY2(lines.contains(QStringLiteral("7a70:ffffff02,Open Lighting Project,OLA Moving Light,Dummy Moving Light,1,17,1,17")),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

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
    // Connected after discovery, so that only the steps of the addressing run are recorded.
    connect(progress, &QProgressBar::valueChanged, this, [&seen](int v) { seen << v; });
    // The start address is left as the window sets it. The 496 expected at the end holds only when
    // that is 1.
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnAutoAddress")), Qt::LeftButton);
    QVERIFY(window_->planDialog());
    // Half of the 200 devices have no slots and so do not appear in the plan.
    QCOMPARE(window_->planDialog()->findChild<QTableWidget *>(QStringLiteral("tablePlan"))->rowCount(), 100);
    QTest::mouseClick(window_->planDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(waitIdle());
    QCOMPARE(progress->maximum(), 100);
    // The bar moved device by device, not in one jump at the end.
    QVERIFY2(seen.size() >= 50, qPrintable(QString::number(seen.size())));
    // valueChanged is emitted only when the value changes, so each entry is a step of its own and
    // the last must be the full count.
    QCOMPARE(seen.last(), 100);
    QVERIFY2(status().contains(QLatin1String("100 device(s) addressed and read back")), qPrintable(status()));
    QVERIFY(!status().contains(QLatin1String("overlap")));
    QVERIFY(!status().contains(QLatin1String("shared")));
    // The last device of the plan, as OLA reads it: 99 devices of 5 slots before it.
    QCOMPARE(olaAddress(QStringLiteral("7a70:ffffff63")), 496);
}

void TestRdmWindow::oladNotRunningShowsHint()
{
    // init() has started olad, so it is stopped before the window opens. openAndDiscover() cannot
    // be used here, as it fails when the table stays empty.
    olad_.stop();
    window_ = new DmxLineWindow;
    window_->show();
    QVERIFY(waitIdle());
    QVERIFY2(status().contains(QLatin1String("cannot connect to olad at 127.0.0.1:9010")), qPrintable(status()));
    QVERIFY2(status().contains(QLatin1String("systemctl start olad")), qPrintable(status()));
    // A discovery without olad must end as well: the window becomes idle again, the table stays
    // empty and the hint is still shown.
    QTest::mouseClick(window_->findChild<QPushButton *>(QStringLiteral("btnDiscover")), Qt::LeftButton);
    QVERIFY(waitIdle());
    QCOMPARE(table()->rowCount(), 0);
    QVERIFY(status().contains(QLatin1String("systemctl start olad")));
}

void TestRdmWindow::screenshot()
{
    // Only for tools/dmxline_screenshot.sh: the window on an X server, taken with ImageMagick.
    const QString path = qEnvironmentVariable("ORVEX_SCREENSHOT");
    if (path.isEmpty())
        QSKIP("ORVEX_SCREENSHOT not set");
    openAndDiscover();
    window_->resize(1000, 420);
    // The picture is cropped from the top left corner of the screen, so the window has to stand
    // there.
    window_->move(0, 0);
    // Leaves the X server time to map and paint the window before the picture is taken.
    QTest::qWait(500);
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                            QStringLiteral("%1x%2+0+0").arg(window_->frameGeometry().width()).arg(window_->frameGeometry().height()),
                                            path});
    // Also false when the program cannot be started, so a machine without ImageMagick fails here.
    QVERIFY(import.waitForFinished(30000));
    QCOMPARE(import.exitCode(), 0);
}

// Supplies main(). The include after it is needed because a Q_OBJECT class defined in a .cpp file
// has its meta-object code in the matching .moc file.
ORVEX_TEST_MAIN(TestRdmWindow)
#include "tst_rdmwindow.moc"
