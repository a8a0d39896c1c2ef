// The production station against simulated adapters on pseudo-terminals:
// lanes following the adapters, Auto taking each driver once, one lane's
// failure beside another's PASS, the records, the refused job, and a power
// cut in the middle of a unit (the station process killed), an adapter killed
// in the middle of a unit and a new one on the same path, the Stop of one
// lane, when Start may be pressed, ports probed again (and the port roster
// behind it, without widgets), the bar as the technician sees it, the
// settings file that the station and orvex-cli share, the serials numbered on
// from the records, the simulator driven from a script, and a driver left in
// its bootloader by an update cut short, with a job that has firmware and one
// that has not.
#include "testmain.h"
#include "cli.h"
#include "fakeprinter.h"
#include "job.h"
#include "configs.h"
#include "durations.h"
#include "firmware.h"
#include "fixture.h"
#include "hexrecords.h"
#include "lane.h"
#include "lanecard.h"
#include "messagecatcher.h"
#include "messages.h"
#include "portroster.h"
#include "program.h"
#include "records.h"
#include "session.h"
#include "settings.h"
#include "serials.h"
#include "stationsettings.h"
#include "stationwindow.h"
#include "updatecut.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSettings>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTableWidget>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

Q_DECLARE_METATYPE(driver::Step)

namespace {

const char *kCurrents = R"({"format": "orvex-driver-config", "version": 1, "output_current_mA": [700, 1200, 2000],
                           "otp_celsius": 90})";

void shorten()
{
    proto::Durations &d = testing::shorten();
    d.watchIntervalMs = 50;
    d.currentFullLevelPauseMs = 20;
}

// The ports of a set of simulators, in the order the station keeps its lanes.
QStringList sortedPaths(QStringList paths)
{
    paths.sort();
    return paths;
}

QString laneText(station::StationWindow &w, const QString &port, const char *label)
{
    QWidget *lane = w.findChild<QWidget *>(QStringLiteral("lane:") + port);
    return lane ? lane->findChild<QLabel *>(QLatin1String(label))->text() : QString();
}

QVector<records::Record> allRecords(const QString &path)
{
    records::LocalRecords local(path);
    QString error;
    if (!local.open(&error))
        return {};
    return local.between(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC),
                         QDateTime::currentDateTimeUtc().addDays(1), &error);
}

// How many current writes of channel 0 a driver received.
int currentWrites(const QList<sim::LoggedFrame> &frames)
{
    int n = 0;
    for (const sim::LoggedFrame &f : frames)
        n += testing::hex(f.bytes).startsWith(QLatin1String("FA 08 15 29 00 ")) ? 1 : 0;
    return n;
}
int currentWrites(const testing::Sim &sim)
{
    return currentWrites(sim.adapter.frames());
}

QPushButton *laneButton(station::StationWindow &w, const QString &port, const char *name)
{
    QWidget *lane = w.findChild<QWidget *>(QStringLiteral("lane:") + port);
    return lane ? lane->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
}

bool laneButtonEnabled(station::StationWindow &w, const QString &port, const char *name)
{
    QPushButton *b = laneButton(w, port, name);
    return b && b->isEnabled();
}

bool startAllEnabled(station::StationWindow &w)
{
    return w.findChild<QPushButton *>(QStringLiteral("btnStartAll"))->isEnabled();
}

// The times (ms) at which a simulator received a tool check.
QList<qint64> toolChecks(const testing::Sim &sim)
{
    QList<qint64> at;
    for (const sim::LoggedFrame &f : sim.adapter.frames()) {
        if (testing::hex(f.bytes) == QLatin1String("FA 05 FE 03 00"))
            at.append(f.atMs);
    }
    return at;
}

}  // namespace

class TestStation : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        shorten();
        scratch_ = std::make_unique<QTemporaryDir>();
        config_ = testing::writeFile(*scratch_, QStringLiteral("currents.json"), kCurrents);
    }
    void cleanup()
    {
        proto::durations() = proto::Durations();
        scratch_.reset();
    }
    void cleanupTestCase()
    {
        // A search field's clear button fades in for 160 ms with an
        // animation of no parent, deleted when it ends: the last window's
        // ends before the program does.
        QTest::qWait(500);
    }
    void lanesFollowAdapters();
    void autoTakesEachDriverOnce();
    void aMissedPresenceReadTakesNoDriverAgain();
    void driverLeftInItsBootloader_data();
    void driverLeftInItsBootloader();
    void bootloaderUnitTakenWithinOneUnit();
    void oneLaneFailsTheOtherPasses();
    void refusedJobStartsNothing_data();
    void refusedJobStartsNothing();
    void firmwareThatDoesNotFit_data();
    void firmwareThatDoesNotFit();
    void exportAndConsoleRecords();
    void recordsTabFindsAUnitAndExportStops();
    void powerCutKeepsFinishedUnits();
    void closingAsksWhileALaneIsBusy();
    void helpAndVersionWithoutADisplay_data();
    void helpAndVersionWithoutADisplay();
    void laneSurvivesAKilledAdapter();
    void stopOneLane();
    void startNeedsJobAndAdapter();
    void unansweredPortIsProbedAgain();
    void simulatorTakesCommands();
    void serverStateShownWhole_data();
    void serverStateShownWhole();
    void progressIsOnePercentage();
    void progressWeighsTime_data();
    void progressWeighsTime();
    void progressOfStepsWithoutTime();
    void portRoster_data();
    void portRoster();
    void stationSettings_data();
    void stationSettings();
    void stationSettingsSharedByBothFrontEnds();
    void serialsFromTheRecords_data();
    void serialsFromTheRecords();
    void serialPatterns_data();
    void serialPatterns();
    void serialTypedOrRefused();
    void serialsNumberedAndCountersKeptOverARestart();
    void eightLanesFitTheScreen_data();
    void eightLanesFitTheScreen();
    void glanceShowsTheLastHours();
    void sealedJobRefusedWhenAFileChanged();
    void fileChangedUnderARunningStation();
    void labelOfEveryPassUnit();
    void pdfLabelsFromTheLanes();
    void printerFaultsNeverHoldALane_data();
    void printerFaultsNeverHoldALane();
    void lockedWindowChangesNothing_data();
    void lockedWindowChangesNothing();

private:
    station::Options options(std::function<QStringList()> lister)
    {
        station::Options o;
        o.lister = std::move(lister);
        o.databasePath = scratch_->filePath(QStringLiteral("records.sqlite"));
        o.configFile = config_;
        o.settingsFile = scratch_->filePath(QStringLiteral("station.ini"));
        return o;
    }
    // A job sealed by orvex-cli job seal from the suite's configuration and
    // the options given; its path.
    QString seal(const QStringList &more)
    {
        const QString job = scratch_->filePath(QStringLiteral("line-a.job"));
        cli::Context c;
        QString err;
        c.io.out = [](const QString &) {};
        c.io.err = [&](const QString &t) { err += t; };
        const int code = cli::run(QStringList{"job", "seal", "--config", config_, "--name", "Line A", "-o", job} + more, c);
        if (code != 0)
            qFatal("job seal: %d %s", code, qPrintable(err));
        return job;
    }
    std::unique_ptr<QTemporaryDir> scratch_;
    QString config_;
    testing::MessageCatcher messages_;
};

void TestStation::lanesFollowAdapters()
{
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB")), silent(QStringLiteral("ttyS"));
    silent.adapter.addFault(sim::Fault(sim::FaultKind::Silence));   // a serial device that is no adapter
    station::StationWindow w(options(testing::listerOf({&silent, &a, &b})));
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts(), sortedPaths({a.path(), b.path()}), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 3000);
    // The silent device got one tool check, and is left alone after it.
    QTest::qWait(300);
    QCOMPARE(silent.hexFrames(), QStringList{"FA 05 FE 03 00"});
    b.adapter.unplug();
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts(), QStringList{a.path()}, 3000);
    QVERIFY(b.adapter.replug());
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts(), sortedPaths({a.path(), b.path()}), 3000);
}

void TestStation::autoTakesEachDriverOnce()
{
    // Three drivers in turn on one lane, while the other lane takes its own.
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    a.adapter.removeDriver();
    station::Options o = options(testing::listerOf({&a, &b}));
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts().size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 3000);
    for (int driver = 1; driver <= 3; ++driver) {
        a.adapter.clearLog();
        a.adapter.insertDriver();
        QTRY_COMPARE_WITH_TIMEOUT(w.passed(), driver + 1, 10000);   // this driver and lane B's one
        // Left on the adapter, the driver is not programmed again.
        QTest::qWait(3 * station::Lane::kPresencePollMs);
        QCOMPARE(w.passed(), driver + 1);
        QCOMPARE(currentWrites(a), 1);
        QCOMPARE(a.adapter.param(proto::OutputCurrent, 1), quint32(1200));
        QCOMPARE(laneText(w, a.path(), "labelResult"), QStringLiteral("PASS"));
        a.adapter.removeDriver();
        QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 3000);
    }
    QCOMPARE(w.failed(), 0);
    QCOMPARE(currentWrites(b), 1);
    const QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 4);
    int onA = 0;
    for (const records::Record &r : records)
        onA += r.port == a.path() ? 1 : 0;
    QCOMPARE(onA, 3);
}

void TestStation::aMissedPresenceReadTakesNoDriverAgain()
{
    // A driver left on the adapter after its unit: one presence read that
    // gets no answer (a glitch on the line) does not make it a new driver,
    // programmed and recorded again. Taken off for real, it is missed twice.
    testing::Sim a(QStringLiteral("ttyA"));
    station::Options o = options(testing::listerOf({&a}));
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Remove the driver"), 3000);
    sim::Fault glitch(sim::FaultKind::Silence);
    glitch.group = proto::GroupParam;
    glitch.item = proto::OperatingMode;
    glitch.fromFrame = a.adapter.frameCount() + 1;
    glitch.times = 1;
    a.adapter.addFault(glitch);
    QTRY_VERIFY_WITH_TIMEOUT(a.adapter.frameCount() >= glitch.fromFrame + 3, 5000);   // the glitch and two more reads
    QCOMPARE(w.passed(), 1);
    QCOMPARE(currentWrites(a), 1);
    QCOMPARE(laneText(w, a.path(), "labelState"), QStringLiteral("Remove the driver"));
    // Taken off and put on again: a new unit.
    a.adapter.removeDriver();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 3000);
    a.adapter.insertDriver();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 2, 10000);
    QCOMPARE(currentWrites(a), 2);
}

namespace {

// Whether a frame could change a driver's settings or flash: anything but
// the tool check, the presence read and the bootloader's mode check.
QStringList changingFrames(const testing::Sim &sim)
{
    const QString presence = testing::hex(driver::readFrame(driver::kOperatingMode));
    QStringList out;
    for (const QString &f : sim.hexFrames()) {
        if (f != QLatin1String("FA 05 FE 03 00") && f != presence && f != QLatin1String("FA 04 01 FF"))
            out << f;
    }
    return out;
}

}  // namespace

void TestStation::driverLeftInItsBootloader_data()
{
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("firmware");   // the job has a HEX file
    for (int i = 0; i < int(std::size(testing::kUpdateCuts)); ++i) {
        QTest::addRow("%s, job with firmware", testing::kUpdateCuts[i].name) << i << true;
        QTest::addRow("%s, configuration only", testing::kUpdateCuts[i].name) << i << false;
    }
}

void TestStation::driverLeftInItsBootloader()
{
    // A unit whose update was cut short is put on a lane in Auto (its
    // adapter plugged in again). A job with firmware brings it back and
    // records it like any unit, noting where it was found; a job without
    // fails it once, saying why, and sends it nothing.
    QFETCH(int, cut);
    QFETCH(bool, firmware);
    testing::Sim a(QStringLiteral("ttyA"));
    const QString hex = testing::writeCutHexFile(*scratch_);
    QString why;
    QVERIFY2(testing::cutUpdate(a, testing::kUpdateCuts[cut], hex, &why, /*replug=*/false), qPrintable(why));
    station::Options o = options(testing::listerOf({&a}));
    if (firmware)
        o.hexFile = hex;
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    a.adapter.clearLog();
    QElapsedTimer sincePutOn;
    QVERIFY(a.adapter.replug());
    sincePutOn.start();
    if (firmware) {
        QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 30000);
        const qint64 recordedMs = sincePutOn.elapsed();
        const QVector<records::Record> records = allRecords(w.databasePath());
        QCOMPARE(records.size(), 1);
        const records::Record &r = records.first();
        QCOMPARE(r.result, QStringLiteral("PASS"));
        QCOMPARE(r.notes, QStringLiteral("found in its bootloader"));
        QCOMPARE(r.hexFile, QStringLiteral("cut-short.hex"));
        qInfo("put on to PASS recorded: %lld ms, of which the unit %lld ms", recordedMs, r.durationMs);
        // Flashed whole, out of its bootloader, and its configuration written.
        QVERIFY(!a.adapter.inBootloader());
        QVERIFY(a.adapter.area(5).startsWith(testing::cutImage()));
        QVERIFY(a.adapter.version(5) >= 0);
        QCOMPARE(a.adapter.param(proto::OutputCurrent, 1), quint32(1200));
        QCOMPARE(laneText(w, a.path(), "labelResult"), QStringLiteral("PASS"));
        return;
    }
    const QString text = QStringLiteral("In its bootloader: this job has no firmware to finish it");
    QTRY_COMPARE_WITH_TIMEOUT(w.failed(), 1, 15000);
    QCOMPARE(laneText(w, a.path(), "labelResult"), QStringLiteral("FAIL"));
    QCOMPARE(laneText(w, a.path(), "labelReason"), text);
    QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().result, QStringLiteral("FAIL"));
    QCOMPARE(records.first().failedStep, QStringLiteral("bootloader mode check"));
    QCOMPARE(records.first().failedOutcome, text);
    QCOMPARE(records.first().notes, QStringLiteral("found in its bootloader"));
    // Left on the adapter it is failed once, not once a poll; nothing that
    // changes it went out.
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Remove the driver"), 5000);
    const int polled = a.adapter.frameCount();
    QTRY_VERIFY_WITH_TIMEOUT(a.adapter.frameCount() >= polled + 8, 10000);   // four polls more
    QCOMPARE(w.failed(), 1);
    QCOMPARE(changingFrames(a), QStringList());
    QVERIFY(a.adapter.inBootloader());
    // Taken off, and another one left in its bootloader put on: a unit of its own.
    a.adapter.removeDriver();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 10000);
    a.adapter.insertDriver(/*inBootloader=*/true);
    QTRY_COMPARE_WITH_TIMEOUT(w.failed(), 2, 15000);
    QCOMPARE(w.passed(), 0);
}

void TestStation::bootloaderUnitTakenWithinOneUnit()
{
    // At the real pauses: a lane in Auto with nothing on its adapter takes a
    // driver left in its bootloader within the time one unit takes, and
    // records it as PASS with a job that has firmware.
    proto::durations() = proto::Durations();
    testing::Sim a(QStringLiteral("ttyA"));
    a.adapter.removeDriver();
    station::Options o = options(testing::listerOf({&a}));
    o.hexFile = testing::writeCutHexFile(*scratch_);
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 5000);
    QElapsedTimer sincePutOn;
    a.adapter.insertDriver(/*inBootloader=*/true);
    sincePutOn.start();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 60000);
    const qint64 recordedMs = sincePutOn.elapsed();
    const QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().result, QStringLiteral("PASS"));
    QCOMPARE(records.first().notes, QStringLiteral("found in its bootloader"));
    // Seen here a little after it was recorded: the time to take it is, if
    // anything, overstated.
    const qint64 unitMs = records.first().durationMs;
    const qint64 takenMs = recordedMs - unitMs;
    qInfo("put on to taken: about %lld ms; the unit: %lld ms; put on to PASS recorded: %lld ms", takenMs, unitMs,
          recordedMs);
    QVERIFY2(takenMs < unitMs, qPrintable(QStringLiteral("taken after %1 ms, a unit takes %2 ms").arg(takenMs).arg(unitMs)));
}

void TestStation::oneLaneFailsTheOtherPasses()
{
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    sim::Fault refuse(sim::FaultKind::Silence);
    refuse.group = proto::GroupParam;
    refuse.item = proto::OutputCurrent;
    refuse.nth = 2;
    b.adapter.addFault(refuse);
    station::StationWindow w(options(testing::listerOf({&a, &b})));
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts().size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, b.path(), "labelState"), QStringLiteral("Ready"), 3000);
    w.startAll();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed() + w.failed(), 2, 15000);
    QCOMPARE(w.passed(), 1);
    QCOMPARE(laneText(w, a.path(), "labelResult"), QStringLiteral("PASS"));
    QCOMPARE(laneText(w, b.path(), "labelResult"), QStringLiteral("FAIL"));
    QCOMPARE(laneText(w, b.path(), "labelReason"), QStringLiteral("no reply to the output current write, CH02"));
    QCOMPARE(laneText(w, a.path(), "labelReason"), QString());

    // The records say what each unit received.
    QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 2);
    if (records[0].port != a.path())
        std::swap(records[0], records[1]);
    const records::Record &pass = records[0];
    const records::Record &fail = records[1];
    QCOMPARE(fail.port, b.path());
    QCOMPARE(pass.port, a.path());
    QCOMPARE(pass.result, QStringLiteral("PASS"));
    QCOMPARE(pass.station, QSysInfo::machineHostName());
    QCOMPARE(pass.configFile, QStringLiteral("currents.json"));
    QCOMPARE(pass.configSha256, station::fileSha256(config_));
    QCOMPARE(pass.configSha256.size(), 64);
    QVERIFY(pass.failedStep.isEmpty());
    QVERIFY(pass.durationMs > 0);
    QVERIFY(qAbs(pass.finishedUtc.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    const QJsonObject back = QJsonDocument::fromJson(pass.readBack.toUtf8()).object();
    QCOMPARE(back.value("output_current_mA").toArray(), (QJsonArray{700, 1200, 2000}));
    QCOMPARE(back.value("otp_celsius").toInt(), 90);
    QCOMPARE(fail.result, QStringLiteral("FAIL"));
    QCOMPARE(fail.failedStep, QStringLiteral("output current write, CH02"));
    QCOMPARE(fail.failedOutcome, QStringLiteral("no reply"));
    QVERIFY(fail.readBack.isEmpty());
}

void TestStation::refusedJobStartsNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("out of range") << QByteArray(R"({"format": "orvex-driver-config", "version": 1, "otp_celsius": 150})")
                                  << "otp_celsius: 150 is outside 70..120";
    QTest::newRow("not JSON") << QByteArray("{") << "not a JSON document";
}

void TestStation::refusedJobStartsNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    testing::Sim a;
    const QString bad = testing::writeFile(*scratch_, QStringLiteral("bad.json"), text);
    station::Options o = options(testing::listerOf({&a}));
    o.configFile = bad;
    o.autoStart = true;
    messages_.clear();
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts().size(), 1, 5000);
    QTest::qWait(300);
    // The same words as the console program's.
    cli::Context c;
    QString cliErr;
    c.io.out = [](const QString &) {};
    c.io.err = [&](const QString &t) { cliErr += t; };
    QCOMPARE(cli::run({"verify", bad, "--port", a.path()}, c), 2);
    QCOMPARE(messages_.texts().size(), 1);
    QVERIFY2(messages_.texts().at(0).contains(message), qPrintable(messages_.texts().at(0)));
    QVERIFY(cliErr.contains(messages_.texts().at(0)));
    auto *start = w.findChild<QWidget *>(QStringLiteral("lane:") + a.path())->findChild<QPushButton *>(QStringLiteral("btnStart"));
    QVERIFY(!start->isEnabled());
    QVERIFY(!w.findChild<QPushButton *>(QStringLiteral("btnStartAll"))->isEnabled());
    w.startAll();
    QTest::qWait(300);
    QCOMPARE(a.hexFrames(), QStringList{"FA 05 FE 03 00"});
    QCOMPARE(w.passed() + w.failed(), 0);
}

void TestStation::firmwareThatDoesNotFit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    for (const testing::FitCase &f : testing::fitCases())
        QTest::newRow(f.name) << f.text << f.message;
}

void TestStation::firmwareThatDoesNotFit()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const bool fits = message.isEmpty();
    const QString hex = testing::writeFile(*scratch_, QStringLiteral("firmware.hex"), text);

    // The job check: refused with the counts and the range unless allowed.
    station::Job job;
    QString error;
    QCOMPARE(station::loadJob(config_, hex, &job, &error), fits);
    if (!fits)
        QCOMPARE(error, hex + QStringLiteral(": ") + message
                            + QStringLiteral("; refused (--allow-outside flashes the image as it is)"));
    QVERIFY2(station::loadJob(config_, hex, &job, &error, true), qPrintable(error));
    QVERIFY(job.allowOutside && job.image);
    QCOMPARE(job.image->fit.describe(), message);

    // The window: a refused job starts nothing; an allowed one says so in its summary.
    for (const bool allow : {false, true}) {
        testing::Sim a;
        station::Options o = options(testing::listerOf({&a}));
        o.hexFile = hex;
        o.allowOutside = allow;
        messages_.clear();
        station::StationWindow w(o);
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts().size(), 1, 5000);
        const QString summary = w.findChild<QPlainTextEdit *>(QStringLiteral("textJob"))->toPlainText();
        const bool refused = !fits && !allow;
        auto *startAll = w.findChild<QPushButton *>(QStringLiteral("btnStartAll"));
        if (!refused)
            QTRY_VERIFY_WITH_TIMEOUT(startAll->isEnabled(), 3000);
        if (refused) {
            // A refused job is no job: the lane waits for one.
            QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("No job"), 3000);
            QVERIFY(!startAll->isEnabled());
            QCOMPARE(messages_.texts().size(), 1);
            QVERIFY2(messages_.texts().at(0).contains(message), qPrintable(messages_.texts().at(0)));
            QVERIFY(summary.startsWith(QStringLiteral("Refused: ")));
            w.startAll();
            QTest::qWait(300);
            QCOMPARE(a.hexFrames(), QStringList{"FA 05 FE 03 00"});
        } else {
            QCOMPARE(messages_.texts().size(), 0);
            QCOMPARE(summary.contains(QStringLiteral("Allowed (--allow-outside): ") + message), !fits);
        }
    }
}

void TestStation::exportAndConsoleRecords()
{
    testing::Sim a;
    station::StationWindow w(options(testing::listerOf({&a})));
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
    for (int unit = 1; unit <= 2; ++unit) {
        w.startAll();
        QTRY_COMPARE_WITH_TIMEOUT(w.passed(), unit, 10000);
    }
    const QString csv = scratch_->filePath(QStringLiteral("out.csv"));
    QString error;
    const QDate today = QDateTime::currentDateTimeUtc().date();
    QVERIFY2(w.exportCsv(today, today, csv, &error), qPrintable(error));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.size(), 4);   // header, two units, the last newline
    QVERIFY(lines[1].contains(",PASS,"));
    QVERIFY2(w.exportCsv(today.addDays(1), today.addDays(2), csv, &error), qPrintable(error));
    QFile again(csv);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll().count('\n'), 1);   // the header alone

    // orvex-cli records reads the same database.
    cli::Context c;
    QString out;
    c.io.out = [&](const QString &t) { out += t; };
    c.io.err = [](const QString &) {};
    QCOMPARE(cli::run({"records", "--db", w.databasePath(), "--since", today.toString(Qt::ISODate)}, c), 0);
    QCOMPARE(out.count(QLatin1Char('\n')), 3);
    out.clear();
    QCOMPARE(cli::run({"records", "--db", w.databasePath(), "--since", today.addDays(1).toString(Qt::ISODate)}, c), 0);
    QCOMPARE(out.count(QLatin1Char('\n')), 1);
    QCOMPARE(cli::run({"records", "--db", w.databasePath(), "--since", "yesterday"}, c), 2);
    // No database yet is not "no adapter": 2, with its own words.
    QString err;
    c.io.err = [&](const QString &t) { err += t; };
    const QString none = scratch_->filePath(QStringLiteral("none.sqlite"));
    QCOMPARE(cli::run({"records", "--db", none}, c), 2);
    QCOMPARE(err, QStringLiteral("orvex-cli: no records yet at %1\n").arg(none));
}

void TestStation::recordsTabFindsAUnitAndExportStops()
{
    station::StationWindow w(options(testing::listerOf({})));
    w.show();
    // 600 units of an earlier day, unit SN-7 among them twice.
    const QDate day(2026, 11, 2);
    QString error;
    QVector<records::Record> added;
    {
        records::LocalRecords other(w.databasePath());
        QVERIFY2(other.open(&error), qPrintable(error));
        for (int n = 0; n < 600; ++n) {
            records::Record r;
            r.id = QStringLiteral("id-%1").arg(n, 4, 10, QLatin1Char('0'));
            r.finishedUtc = QDateTime(day, QTime(6, 0), Qt::UTC).addSecs(60 * n);
            r.station = QStringLiteral("st-1");
            r.serial = n == 10 || n == 500 ? QStringLiteral("SN-7") : QStringLiteral("SN-x%1").arg(n);
            r.port = QStringLiteral("/dev/ttyUSB0");
            r.result = n == 10 ? QStringLiteral("FAIL") : QStringLiteral("PASS");
            r.failedStep = n == 10 ? QStringLiteral("verification") : QString();
            r.readBack = QStringLiteral("{\"otp_celsius\":%1}").arg(n);
            QVERIFY2(other.add(r, &error), qPrintable(error));
            added.append(r);
        }
    }
    // The search field: both records of the unit, oldest first.
    auto *field = w.findChild<QLineEdit *>(QStringLiteral("lineEditFind"));
    auto *table = w.findChild<QTableWidget *>(QStringLiteral("tableFound"));
    auto *found = w.findChild<QLabel *>(QStringLiteral("labelFound"));
    QVERIFY(field && table && found);
    field->setText(QStringLiteral(" SN-7 "));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("FAIL"));
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("verification"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("2026-11-02 14:20:00"));
    QCOMPARE(table->item(1, 10)->text(), QStringLiteral("{\"otp_celsius\":500}"));
    QCOMPARE(found->text(), QStringLiteral("2 record(s) of SN-7, the exact serial first, then oldest first"));
    // In either case of its letters, as the records server finds it.
    field->setText(QStringLiteral("sn-7"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("2026-11-02 14:20:00"));
    // A control character is not looked up.
    field->setText(QStringLiteral("SN-") + QChar(0x01) + QStringLiteral("7"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY2(found->text().startsWith(QStringLiteral("Not looked up: a serial or record id holds no control character")),
             qPrintable(found->text()));
    field->setText(QStringLiteral("id-0042"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("SN-x42"));
    field->setText(QStringLiteral("SN-8"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(found->text(), QStringLiteral("No record of SN-8"));

    // The export reports its progress and writes every row; stopped, it
    // leaves nothing under the name.
    const QString csv = scratch_->filePath(QStringLiteral("day.csv"));
    QVector<QPair<qint64, qint64>> seen;
    QVERIFY2(w.exportCsv(day, day, csv, &error, [&](qint64 done, qint64 total) {
        seen.append({done, total});
        return true;
    }),
             qPrintable(error));
    QCOMPARE(seen.first(), (QPair<qint64, qint64>(256, 600)));
    QCOMPARE(seen.last(), (QPair<qint64, qint64>(600, 600)));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), records::toCsv(added));
    const QString stopped = scratch_->filePath(QStringLiteral("stopped.csv"));
    QVERIFY(!w.exportCsv(day, day, stopped, &error, [](qint64 done, qint64) { return done < 512; }));
    QCOMPARE(error, QStringLiteral("cancelled"));
    QVERIFY(!QFile::exists(stopped));
}

void TestStation::powerCutKeepsFinishedUnits()
{
    // The station runs as its own process in Auto; the drivers follow each
    // other on the adapter; the process is killed in the middle of a unit.
    testing::Sim a(QStringLiteral("ttyPC"));
    const QString db = scratch_->filePath(QStringLiteral("cut.sqlite"));
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVEX_EXTRA_PORTS"), a.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch_->filePath(QStringLiteral("config")));
    station.setProcessEnvironment(env);
    station.start(QStringLiteral(ORVEX_STATION), {"--config", config_, "--records", db, "--auto"});
    QVERIFY(station.waitForStarted());
    int finished = 0;
    for (int unit = 1; unit <= 2; ++unit) {
        QTRY_COMPARE_WITH_TIMEOUT(allRecords(db).size(), unit, 120000);
        finished = unit;
        a.adapter.removeDriver();
        QTest::qWait(1500);   // the lane sees the driver gone
        a.adapter.clearLog();
        a.adapter.insertDriver();
    }
    // The third unit is under way: cut the power.
    QVERIFY(a.adapter.waitForFrames(3, 30000));   // inside the 2 s after the full-level command
    ::kill(pid_t(station.processId()), SIGKILL);
    QVERIFY(station.waitForFinished(5000));
    const QVector<records::Record> records = allRecords(db);
    QCOMPARE(records.size(), finished);
    for (const records::Record &r : records)
        QCOMPARE(r.result, QStringLiteral("PASS"));
    QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cut"));
    check.setDatabaseName(db);
    QVERIFY(check.open());
    {
        QSqlQuery q(check);
        QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
    }
    check.close();
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("cut"));
}

void TestStation::closingAsksWhileALaneIsBusy()
{
    testing::Sim a;
    proto::durations().currentFullLevelPauseMs = 3000;   // the lane stays busy a while
    station::StationWindow w(options(testing::listerOf({&a})));
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
    w.startAll();
    QTRY_VERIFY_WITH_TIMEOUT(laneText(w, a.path(), "labelState").startsWith(QLatin1String("Writing output current")), 5000);
    messages_.clear();
    messages_.yes = false;
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(messages_.texts().size(), 1);
    QVERIFY(messages_.texts().at(0).startsWith(QLatin1String("1 adapter(s) are programming a driver")));
    // A stray Enter keeps the units going: the question's default is No, in
    // the request and in the box it builds.
    QCOMPARE(messages_.defaults(), QList<QMessageBox::StandardButton>{QMessageBox::No});
    const auto box = Messages::box({Messages::Kind::Question, QStringLiteral("t"), messages_.texts().at(0), nullptr,
                                    messages_.defaults().at(0)});
    QVERIFY(box->button(QMessageBox::No));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    messages_.yes = true;
    QVERIFY(w.close());
    // Every lane stopped between two frames: nothing more goes out, nothing is recorded.
    const int frames = a.adapter.frameCount();
    QTest::qWait(500);
    QCOMPARE(a.adapter.frameCount(), frames);
    for (const sim::LoggedFrame &f : a.adapter.frames())
        QVERIFY(f.checksumOk);
    QCOMPARE(w.passed() + w.failed(), 0);
    QCOMPARE(allRecords(w.databasePath()).size(), 0);
}

void TestStation::helpAndVersionWithoutADisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    const QString programs[][2] = {{ORVEX_STATION, "orvex-station"}, {ORVEX_DEMO, "orvex-tool-demo"},
                                   {ORVEX_SIM, "orvex-sim"}, {ORVEX_CLI, "orvex-cli"}};
    for (const auto &p : programs) {
        QTest::newRow(qPrintable(p[1] + QStringLiteral(" --help"))) << p[0] << "--help" << "Usage: ";
        QTest::newRow(qPrintable(p[1] + QStringLiteral(" --version"))) << p[0] << "--version"
                                                                        << p[1] + QStringLiteral(" " ORVEX_VERSION "\n");
    }
}

void TestStation::helpAndVersionWithoutADisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, text);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    p.setProcessEnvironment(env);
    p.start(program, {option});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(option == QLatin1String("--help") ? out.startsWith(text) : out == text, qPrintable(out));
}

void TestStation::laneSurvivesAKilledAdapter()
{
    // In Auto, the adapter is killed in the middle of a unit; a new one comes
    // up on the same path with a new driver on it.
    const QString path = scratch_->filePath(QStringLiteral("ttyK"));
    auto adapter = std::make_unique<sim::SimAdapter>();
    QVERIFY(adapter->start(path));
    proto::durations().currentFullLevelPauseMs = 3000;   // the unit stays in its current write a while
    station::Options o = options([path] { return QFileInfo::exists(path) ? QStringList{path} : QStringList(); });
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(laneText(w, path, "labelState").startsWith(QLatin1String("Writing output current")), 8000);
    QVERIFY(laneButtonEnabled(w, path, "btnStop"));
    adapter.reset();   // the simulator dies: its terminal is hung up and its path goes
    QTRY_COMPARE_WITH_TIMEOUT(w.failed(), 1, 5000);

    // The failure is recorded and stays on show, on a lane that waits for its adapter.
    QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].result, QStringLiteral("FAIL"));
    QCOMPARE(records[0].port, path);
    QCOMPARE(records[0].failedOutcome, QStringLiteral("lost connection"));
    QVERIFY(records[0].failedStep.startsWith(QLatin1String("output current write")));
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, path, "labelState"), QStringLiteral("Adapter lost: waiting for it"), 3000);
    QTest::qWait(1000);   // longer than the port watcher takes to see the path gone
    QCOMPARE(w.lanePorts(), QStringList{path});
    QVERIFY(w.findChild<QWidget *>(QStringLiteral("lane:") + path)->isVisible());
    QCOMPARE(laneText(w, path, "labelResult"), QStringLiteral("FAIL"));
    QVERIFY2(laneText(w, path, "labelReason").startsWith(QLatin1String("connection lost at the output current write")),
             qPrintable(laneText(w, path, "labelReason")));
    QVERIFY(!laneButtonEnabled(w, path, "btnStart"));   // no adapter answers
    QVERIFY(!laneButtonEnabled(w, path, "btnStop"));
    QVERIFY(!startAllEnabled(w));

    // A new adapter on the same path: the same lane takes its driver, without a restart.
    proto::durations().currentFullLevelPauseMs = 20;
    adapter = std::make_unique<sim::SimAdapter>();
    QVERIFY(adapter->start(path));
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 15000);
    QCOMPARE(w.failed(), 1);
    QCOMPARE(laneText(w, path, "labelResult"), QStringLiteral("PASS"));
    QCOMPARE(currentWrites(adapter->frames()), 1);
    QCOMPARE(adapter->param(proto::OutputCurrent, 1), quint32(1200));
    records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].result == QLatin1String("PASS") ? records[0].port : records[1].port, path);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, path, "labelState"), QStringLiteral("Remove the driver"), 3000);

    // Pulled out while idle and back after a replug: picked up again, and the
    // next driver programmed.
    adapter->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, path, "labelState"), QStringLiteral("Adapter lost: waiting for it"), 3000);
    QCOMPARE(w.lanePorts(), QStringList{path});   // its PASS stays on show
    QCOMPARE(laneText(w, path, "labelResult"), QStringLiteral("PASS"));
    adapter->removeDriver();
    QVERIFY(adapter->replug());
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, path, "labelState"), QStringLiteral("Waiting for a driver"), 5000);
    adapter->insertDriver();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 2, 15000);
    QCOMPARE(allRecords(w.databasePath()).size(), 3);
}

void TestStation::stopOneLane()
{
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    proto::durations().currentFullLevelPauseMs = 2000;
    station::StationWindow w(options(testing::listerOf({&a, &b})));
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, b.path(), "labelState"), QStringLiteral("Ready"), 5000);
    QVERIFY(!laneButtonEnabled(w, b.path(), "btnStop"));   // nothing to stop
    w.startAll();
    QVERIFY(!laneButtonEnabled(w, a.path(), "btnStart"));   // a second press cannot queue a second unit
    QVERIFY(!startAllEnabled(w));
    for (const QString &port : {a.path(), b.path()})
        QTRY_VERIFY_WITH_TIMEOUT(laneText(w, port, "labelState").startsWith(QLatin1String("Writing output current")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(laneButtonEnabled(w, b.path(), "btnStop"), 3000);
    QTest::mouseClick(laneButton(w, b.path(), "btnStop"), Qt::LeftButton);

    // Lane B stops between two frames and records nothing; lane A goes on.
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, b.path(), "labelResult"), QStringLiteral("Stopped: not recorded"), 3000);
    const int frames = b.adapter.frameCount();
    QTest::qWait(500);
    QCOMPARE(b.adapter.frameCount(), frames);
    for (const sim::LoggedFrame &f : b.adapter.frames())
        QVERIFY(f.checksumOk);
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 10000);
    QCOMPARE(laneText(w, a.path(), "labelResult"), QStringLiteral("PASS"));
    QCOMPARE(w.failed(), 0);
    QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].port, a.path());

    // The stopped lane starts again at once and finishes its next unit.
    QCOMPARE(laneText(w, b.path(), "labelState"), QStringLiteral("Ready"));
    QVERIFY(laneButtonEnabled(w, b.path(), "btnStart"));
    QVERIFY(!laneButtonEnabled(w, b.path(), "btnStop"));
    b.adapter.clearLog();
    QTest::mouseClick(laneButton(w, b.path(), "btnStart"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 2, 10000);
    QCOMPARE(laneText(w, b.path(), "labelResult"), QStringLiteral("PASS"));
    QCOMPARE(currentWrites(b), 1);
    QCOMPARE(allRecords(w.databasePath()).size(), 2);
}

void TestStation::startNeedsJobAndAdapter()
{
    testing::Sim a;
    station::Options o = options(testing::listerOf({&a}));
    o.configFile.clear();
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("No job"), 5000);
    QVERIFY(!laneButtonEnabled(w, a.path(), "btnStart"));
    QVERIFY(!startAllEnabled(w));
    w.startAll();
    QTest::qWait(200);
    QCOMPARE(a.hexFrames(), QStringList{"FA 05 FE 03 00"});

    QVERIFY(w.loadJob(config_, QString()));
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 3000);
    QVERIFY(laneButtonEnabled(w, a.path(), "btnStart"));
    QVERIFY(startAllEnabled(w));

    // The job cleared: no job again, and nothing can start.
    w.loadJob(QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("No job"), 3000);
    QVERIFY(!laneButtonEnabled(w, a.path(), "btnStart"));
    QVERIFY(!startAllEnabled(w));
}

void TestStation::unansweredPortIsProbedAgain()
{
    // A device that does not answer at first is asked again, less and less
    // often; once it answers, it gets its lane. A lane's own port is never probed.
    testing::Sim a(QStringLiteral("ttyA")), late(QStringLiteral("ttyL"));
    late.adapter.addFault(sim::Fault(sim::FaultKind::Silence));
    station::Options o = options(testing::listerOf({&a, &late}));
    o.reprobeFirstMs = 300;
    o.reprobeMaxMs = 1200;
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts(), QStringList{a.path()}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(toolChecks(late).size() >= 4, 10000);
    const QList<qint64> at = toolChecks(late);
    // 300, 600, 1200 ms apart, each plus the check's own time-out.
    QVERIFY2(at[1] - at[0] >= 300, qPrintable(QString::number(at[1] - at[0])));
    QVERIFY2(at[2] - at[1] >= 600, qPrintable(QString::number(at[2] - at[1])));
    QVERIFY2(at[3] - at[2] >= 1200, qPrintable(QString::number(at[3] - at[2])));
    QVERIFY2(at[2] - at[1] > at[1] - at[0], "the back-off grows");
    QCOMPARE(toolChecks(a).size(), 1);
    QCOMPARE(a.adapter.frameCount(), 1);

    late.adapter.clearFaults();   // it answers now
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts(), sortedPaths({a.path(), late.path()}), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, late.path(), "labelState"), QStringLiteral("Ready"), 3000);
    // From now on the lane owns the port: no more probes.
    const int checks = toolChecks(late).size();
    QTest::qWait(1500);
    QCOMPARE(toolChecks(late).size(), checks);
    QCOMPARE(toolChecks(a).size(), 1);
}

void TestStation::simulatorTakesCommands()
{
    // orvex-sim reads commands on stdin; the driver behind the adapter is
    // seen through the real serial path.
    QProcess simulator;
    const QString link = scratch_->filePath(QStringLiteral("sim"));
    simulator.start(QStringLiteral(ORVEX_SIM), {"--count", "2", "--link", link});
    QVERIFY(simulator.waitForStarted());
    const auto stopSimulator = qScopeGuard([&] {
        simulator.kill();
        simulator.waitForFinished(5000);
    });
    QByteArray out;
    QTRY_COMPARE_WITH_TIMEOUT(out += simulator.readAllStandardOutput(), QByteArray((link + "0\n" + link + "1\n").toUtf8()),
                              5000);
    driver::Session session(link + QStringLiteral("1"));
    QVERIFY(session.open().ok());
    driver::Step presence = driver::readStep(driver::kOperatingMode);
    presence.polls = proto::kPollsShort;
    // A setting that a fresh driver does not have: gone after a swap.
    const driver::Step write = driver::writeStep(driver::kDefaultLevel, 0, 77);
    const auto level = [](driver::Session &s) {
        driver::Plan plan;
        plan.append(driver::readStep(driver::kDefaultLevel, 0));
        plan.steps.first().key = QStringLiteral("level");
        const driver::Result r = s.run(plan);
        return r.ok() ? int(r.values.value(QStringLiteral("level"))) : -1;
    };
    QCOMPARE(session.exchange(write), driver::Outcome::Ok);
    QCOMPARE(level(session), 77);

    QByteArray err;
    const auto command = [&](const QByteArray &line, const QByteArray &answer) {
        simulator.write(line + '\n');
        QElapsedTimer clock;
        clock.start();
        while (!err.contains(answer) && clock.elapsed() < 5000) {
            simulator.waitForReadyRead(50);
            err += simulator.readAllStandardError();
        }
        return err.contains(answer);
    };
    QVERIFY(command("off 1", "orvex-sim: 1: driver off\n"));
    QCOMPARE(session.exchange(presence), driver::Outcome::NoReply);
    QVERIFY(command("on 1", "orvex-sim: 1: fresh driver on\n"));
    QCOMPARE(session.exchange(presence), driver::Outcome::Ok);
    QCOMPARE(session.exchange(write), driver::Outcome::Ok);
    QVERIFY(command("swap 1", "orvex-sim: 1: driver swapped for a fresh one\n"));
    const int fresh = level(session);
    QVERIFY2(fresh >= 0 && fresh != 77, qPrintable(QString::number(fresh)));
    // A driver left in its bootloader: the presence read goes unanswered, and
    // the bootloader's mode check says where it stands.
    QVERIFY(command("bootloader 1", "orvex-sim: 1: driver in its bootloader on\n"));
    QCOMPARE(session.exchange(presence), driver::Outcome::NoReply);
    QCOMPARE(int(session.meetDriver(presence).state), int(driver::DriverState::Bootloader));
    err.clear();   // the answer to the first "on 1" is in it already
    QVERIFY(command("on 1", "orvex-sim: 1: fresh driver on\n"));
    QCOMPARE(int(session.meetDriver(presence).state), int(driver::DriverState::Application));
    QVERIFY(command("bogus 1", "orvex-sim: unknown command \"bogus\""));
    QVERIFY(command("off 2", "orvex-sim: off takes one adapter number, 0..1"));
    QCOMPARE(session.exchange(presence), driver::Outcome::Ok);   // neither changed anything
    QVERIFY(command("unplug 1", "orvex-sim: 1: unplugged\n"));
    QVERIFY(!QFileInfo::exists(link + QStringLiteral("1")));
    QCOMPARE(session.exchange(presence), driver::Outcome::LostConnection);
    session.close();   // as a lane does: the lost port is let go
    QVERIFY(command("replug 1", "orvex-sim: 1: plugged in\n"));
    driver::Session again(link + QStringLiteral("1"));
    QVERIFY(again.open().ok());
    QCOMPARE(again.exchange(presence), driver::Outcome::Ok);
    // Adapter 0 was never touched.
    driver::Session other(link + QStringLiteral("0"));
    QVERIFY(other.open().ok());
    QCOMPARE(other.exchange(presence), driver::Outcome::Ok);

    // The end of the script leaves the adapters serving.
    simulator.closeWriteChannel();
    QTest::qWait(200);
    QCOMPARE(simulator.state(), QProcess::Running);
    QCOMPARE(again.exchange(presence), driver::Outcome::Ok);
    simulator.terminate();
    QVERIFY(simulator.waitForFinished(5000));
    QCOMPARE(simulator.exitCode(), 0);
}

void TestStation::serverStateShownWhole_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("words");
    QTest::newRow("password in the URL") << "postgresql://line:hunter2@127.0.0.1:1/records" << "~/.pgpass";
    QTest::newRow("unknown key") << "postgresql://line@127.0.0.1:1/records?options=hunter2" << "\"options\"";
    QTest::newRow("nobody listening") << "postgresql://line@127.0.0.1:1/records?connect_timeout=1"
                                      << "unreachable since ";
}

void TestStation::serverStateShownWhole()
{
    QFETCH(QString, url);
    QFETCH(QString, words);
    station::Options o = options([] { return QStringList(); });
    o.serverUrl = url;
    station::StationWindow w(o);
    w.show();
    auto *label = w.findChild<QLabel *>(QStringLiteral("labelServer"));
    QVERIFY(label);
    QTRY_VERIFY_WITH_TIMEOUT(label->text().contains(words), 10000);
    // Long states wrap instead of widening the window, and the whole text is
    // in the tooltip too; a password is never shown.
    QVERIFY(label->wordWrap());
    QCOMPARE(label->toolTip(), label->text());
    QVERIFY2(!label->text().contains(QLatin1String("hunter2")), qPrintable(label->text()));
    QVERIFY(label->text().contains(QLatin1String("record(s) waiting")));
    QVERIFY(label->styleSheet().contains(QLatin1String("color")));
}

ORVEX_TEST_MAIN(TestStation)
#include "tst_station.moc"

void TestStation::progressIsOnePercentage()
{
    // A real job: firmware and a configuration. Every change of the bar is
    // seen with the state text beside it. The image is 16 blocks, so that its
    // download outweighs the bootloader entry's pauses, as on the line.
    const QString hex = testing::writeFile(*scratch_, QStringLiteral("firmware.hex"),
                                           testing::hexFile(0x08004000, testing::randomBytes(8192, 7)));
    testing::Sim a(QStringLiteral("ttyP"));
    station::Options o = options(testing::listerOf({&a}));
    o.hexFile = hex;
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
    QWidget *lane = w.findChild<QWidget *>(QStringLiteral("lane:") + a.path());
    auto *bar = lane->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    auto *state = lane->findChild<QLabel *>(QStringLiteral("labelState"));
    QList<int> shown;
    QStringList texts;
    QStringList mismatches;
    const QRegularExpression number(QStringLiteral("(\\d+) %$"));
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        shown.append(value);
        texts.append(state->text());
        const QRegularExpressionMatch m = number.match(state->text());
        if (value > 0 && (!m.hasMatch() || m.captured(1).toInt() != value))
            mismatches << QStringLiteral("bar %1, text \"%2\"").arg(value).arg(state->text());
    });
    w.startAll();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 60000);
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
    QVERIFY2(shown.size() > 10, qPrintable(QString::number(shown.size())));
    for (int i = 1; i < shown.size(); ++i)
        QVERIFY2(shown[i] >= shown[i - 1], qPrintable(QStringLiteral("went back from %1 to %2").arg(shown[i - 1]).arg(shown[i])));
    QCOMPARE(shown.last(), 100);
    QCOMPARE(shown.count(100), 1);   // 100 only at the very end
    QCOMPARE(bar->value(), 100);
    QCOMPARE(texts.last(), QStringLiteral("Verifying  100 %"));
    QVERIFY(texts.filter(QStringLiteral("Updating firmware  ")).size() > 3);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Ready"), 3000);
    QCOMPARE(bar->value(), 100);   // the finished unit's bar stays

    // The firmware takes most of the time on the line, and so most of the bar:
    // when its last block is done the bar is past half and the rest is the
    // configuration and its read-back. (That the bar follows time and not the
    // count of steps is shown step by step in progressWeighsTime.)
    int firmwareEnd = texts.size() - 1;
    while (firmwareEnd >= 0 && !texts[firmwareEnd].startsWith(QLatin1String("Updating firmware  ")))
        --firmwareEnd;
    QVERIFY(firmwareEnd > 0 && firmwareEnd + 1 < texts.size());
    const int afterFirmware = shown[firmwareEnd + 1];
    QVERIFY2(afterFirmware > 50 && afterFirmware < 100, qPrintable(texts[firmwareEnd + 1]));
    QVERIFY2(!texts[firmwareEnd + 1].startsWith(QLatin1String("Updating firmware")), qPrintable(texts[firmwareEnd + 1]));
}

void TestStation::progressWeighsTime_data()
{
    // Two steps, the first of which is looked at: its share of the bar is
    // what the bar shows once it is done.
    QTest::addColumn<driver::Step>("first");
    QTest::addColumn<driver::Step>("second");
    QTest::addColumn<int>("atLeast");   // the first step's share, percent
    QTest::addColumn<int>("atMost");
    const auto step = [](int bytes, driver::Reply reply, int waitMs = 0, int pauseAfterMs = 0, int pauseBeforeMs = 0) {
        driver::Step s;
        s.frame = QByteArray(bytes, '\x01');
        s.reply = reply;
        s.polls = proto::kPollsNormal;
        s.waitMs = waitMs;
        s.pauseAfterMs = pauseAfterMs;
        s.pauseBeforeMs = pauseBeforeMs;
        return s;
    };
    const driver::Step block = step(256, driver::Reply::Block, 3000);
    const driver::Step write = step(8, driver::Reply::None);
    // A firmware block is 256 bytes on a 19200 baud line; a short frame is a
    // few: the block weighs its bytes, and its reply time-out weighs nothing.
    QTest::newRow("a block weighs its bytes") << block << write << 95 << 99;
    QTest::newRow("a block's time-out is not time") << block << step(256, driver::Reply::Block, 0) << 50 << 50;
    // A fixed wait before a single read is time the technician waits.
    QTest::newRow("a fixed wait weighs") << step(5, driver::Reply::OneRead, 2000) << step(5, driver::Reply::OneRead, 0)
                                         << 95 << 99;
    // The pause after a write (the driver storing a value) is time too.
    QTest::newRow("a pause after weighs") << step(8, driver::Reply::None, 0, 1000) << write << 95 << 99;
    QTest::newRow("a pause before weighs") << step(8, driver::Reply::None, 0, 0, 1000) << write << 95 << 99;
    QTest::newRow("the same step twice") << write << write << 50 << 50;
    // An acknowledged write weighs one poll for its status, not every poll
    // it may take before it gives up.
    driver::Step ack = step(8, driver::Reply::Ack);
    driver::Step ackOnce = ack;
    ackOnce.polls = 1;
    QTest::newRow("an ack weighs one poll, not its time-out") << ack << ackOnce << 50 << 50;
}

void TestStation::progressWeighsTime()
{
    QFETCH(driver::Step, first);
    QFETCH(driver::Step, second);
    QFETCH(int, atLeast);
    QFETCH(int, atMost);
    const QVector<int> p = driver::progressPercents({first, second});
    QCOMPARE(p.size(), 3);
    QCOMPARE(p.first(), 0);
    QCOMPARE(p.last(), 100);
    QVERIFY2(p[1] >= atLeast && p[1] <= atMost, qPrintable(QString::number(p[1])));
    // However the steps weigh, the bar never goes back over a longer plan.
    const QVector<int> many = driver::progressPercents({first, second, first, second, second, first});
    QCOMPARE(many.first(), 0);
    QCOMPARE(many.last(), 100);
    QVERIFY(std::is_sorted(many.begin(), many.end()));
    QCOMPARE(many.count(100), 1);
}

void TestStation::progressOfStepsWithoutTime()
{
    // Steps that take no time still end at 100, in even shares; no step at all is done.
    driver::Step empty;
    empty.reply = driver::Reply::None;
    QCOMPARE(driver::progressPercents({empty, empty, empty, empty}), (QVector<int>{0, 25, 50, 75, 100}));
    QCOMPARE(driver::progressPercents({}), QVector<int>{100});
}

void TestStation::serialPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("used");     // serials the records hold
    QTest::addColumn<QStringList>("serials");  // the next serials; empty: refused
    QTest::addColumn<QString>("error");
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    QTest::newRow("padded, first of the day")
        << "LN-{date}-{n:4}" << QStringList{"LN-" + yesterday + "-0041"}
        << QStringList{"LN-" + today + "-0001", "LN-" + today + "-0002"} << QString();
    QTest::newRow("goes on after today's highest")
        << "LN-{date}-{n:4}" << QStringList{"LN-" + today + "-0007", "LN-" + today + "-0012", "X-0099", ""}
        << QStringList{"LN-" + today + "-0013", "LN-" + today + "-0014"} << QString();
    QTest::newRow("without a date: over every day")
        << "A{n}" << QStringList{"A9", "A10", "B77", "A"} << QStringList{"A11", "A12"} << QString();
    QTest::newRow("grows past its padding") << "{n:2}" << QStringList{"99"} << QStringList{"100", "101"} << QString();
    QTest::newRow("text that looks like a pattern")
        << "a.b+{n:3}" << QStringList{"axb+005", "a.b+002"} << QStringList{"a.b+003"} << QString();
    QTest::newRow("empty numbers nothing") << "" << QStringList{} << QStringList{""} << QString();
    QTest::newRow("no running number") << "LN-{date}" << QStringList{} << QStringList{}
                                       << "the serial pattern needs a running number {n} (or {n:4}), or every unit gets the same serial";
    QTest::newRow("unknown field") << "LN-{day}-{n}" << QStringList{} << QStringList{}
                                   << "unknown field {day} in the serial pattern (use {date}, {n} or {n:4})";
    QTest::newRow("stray brace") << "LN-{n:4}}" << QStringList{} << QStringList{}
                                 << "the serial pattern has a brace that opens no field (use {date}, {n} or {n:4})";
}

void TestStation::serialPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, used);
    QFETCH(QStringList, serials);
    QFETCH(QString, error);
    station::SerialNumbers numbers;
    QString why;
    QCOMPARE(numbers.setPattern(pattern, &why), error.isEmpty());
    QCOMPARE(why, error);
    if (!error.isEmpty())
        return;
    numbers.takeUsed(used);
    QStringList got;
    for (int i = 0; i < serials.size(); ++i)
        got << numbers.next();
    QCOMPARE(got, serials);
}

void TestStation::serialTypedOrRefused()
{
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    station::Options o = options(testing::listerOf({&a, &b}));
    {
        QSettings stored(o.settingsFile, QSettings::IniFormat);
        stored.setValue(QStringLiteral("station name"), QStringLiteral("line-2 station 5"));
        stored.setValue(QStringLiteral("serial required"), true);
    }
    station::StationWindow w(o);
    w.show();
    QCOMPARE(w.stationName(), QStringLiteral("line-2 station 5"));
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, b.path(), "labelState"), QStringLiteral("Ready"), 5000);
    // Required and empty: Start is refused with a plain message, nothing is sent.
    a.adapter.clearLog();
    b.adapter.clearLog();
    messages_.clear();
    laneButton(w, a.path(), "btnStart")->click();
    QCOMPARE(messages_.texts().size(), 1);
    QVERIFY2(messages_.texts().at(0).contains(QStringLiteral("type or scan the unit's serial")), qPrintable(messages_.texts().at(0)));
    // Start all starts the lane with a serial and names the one without.
    QWidget *laneB = w.findChild<QWidget *>(QStringLiteral("lane:") + b.path());
    auto *serialB = laneB->findChild<QLineEdit *>(QStringLiteral("lineEditSerial"));
    QTest::keyClicks(serialB, QStringLiteral(" SN-000123 "));
    messages_.clear();
    w.startAll();
    QCOMPARE(messages_.texts().size(), 1);
    QVERIFY2(messages_.texts().at(0).startsWith(QStringLiteral("Not started, no serial: ttyA.")), qPrintable(messages_.texts().at(0)));
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 15000);
    QCOMPARE(a.hexFrames(), QStringList());
    QCOMPARE(laneText(w, b.path(), "labelUnit"), QStringLiteral("Unit SN-000123"));
    QTRY_COMPARE_WITH_TIMEOUT(serialB->text(), QString(), 3000);   // the next unit needs its own
    // A scanner's Enter starts the lane.
    QWidget *laneA = w.findChild<QWidget *>(QStringLiteral("lane:") + a.path());
    auto *serialA = laneA->findChild<QLineEdit *>(QStringLiteral("lineEditSerial"));
    QTest::keyClicks(serialA, QStringLiteral("SN-000124"));
    QTest::keyClick(serialA, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 2, 15000);
    QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 2);
    if (records[0].port != b.path())
        std::swap(records[0], records[1]);
    QCOMPARE(records[0].serial, QStringLiteral("SN-000123"));
    QCOMPARE(records[1].serial, QStringLiteral("SN-000124"));
    QCOMPARE(records[0].station, QStringLiteral("line-2 station 5"));
    QCOMPARE(records[1].station, QStringLiteral("line-2 station 5"));
    // The lane without a serial again refuses Start; nothing more reached it.
    a.adapter.clearLog();
    messages_.clear();
    laneButton(w, a.path(), "btnStart")->click();
    QCOMPARE(messages_.texts().size(), 1);
    QTest::qWait(300);
    QCOMPARE(a.hexFrames(), QStringList());
    QCOMPARE(w.passed(), 2);
}

void TestStation::serialsNumberedAndCountersKeptOverARestart()
{
    testing::Sim a(QStringLiteral("ttyA"));
    sim::Fault refuse(sim::FaultKind::Silence);
    refuse.group = proto::GroupParam;
    refuse.item = proto::OutputCurrent;
    refuse.nth = 1;
    station::Options o = options(testing::listerOf({&a}));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    {
        station::StationWindow w(o);
        w.show();
        QVERIFY(w.setSerialPattern(QStringLiteral("LN-{date}-{n:4}")));
        w.setSerialRequired(true);   // a pattern gives every unit one
        QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
        for (int unit = 1; unit <= 2; ++unit) {
            w.startAll();
            QTRY_COMPARE_WITH_TIMEOUT(w.passed(), unit, 15000);
        }
        a.adapter.addFault(refuse);
        w.startAll();
        QTRY_COMPARE_WITH_TIMEOUT(w.failed(), 1, 15000);
        QCOMPARE(laneText(w, a.path(), "labelUnit"), QStringLiteral("Unit LN-%1-0003").arg(today));
        // A refused pattern keeps the one in force.
        messages_.clear();
        QVERIFY(!w.setSerialPattern(QStringLiteral("LN-{date}")));
        QCOMPARE(messages_.texts().size(), 1);
    }
    // Started again: today's counters come from the records, and the numbers go on.
    station::StationWindow w(o);
    w.show();
    QCOMPARE(w.passed(), 2);
    QCOMPARE(w.failed(), 1);
    QVERIFY(w.findChild<QLabel *>(QStringLiteral("labelCounters"))->text().startsWith(
        QStringLiteral("Today: 3 units   first-pass 66.7 %   final 66.7 %   3 tests   0 retests   PASS 2   FAIL 1   ")));
    QCOMPARE(w.today().units, 3);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
    w.startAll();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed() + w.failed(), 4, 15000);
    QStringList serials;
    for (const records::Record &r : allRecords(w.databasePath()))
        serials << r.serial;
    serials.sort();
    QCOMPARE(serials, (QStringList{"LN-" + today + "-0001", "LN-" + today + "-0002", "LN-" + today + "-0003",
                                   "LN-" + today + "-0004"}));
}

void TestStation::eightLanesFitTheScreen_data()
{
    QTest::addColumn<bool>("sealed");   // a locked station with a sealed job and its label
    QTest::newRow("loose files") << false;
    QTest::newRow("locked, a sealed job with a label") << true;
}

void TestStation::eightLanesFitTheScreen()
{
    // Eight adapters on a 1366x768 screen: every lane whole on screen without
    // scrolling, its state and result in large bold type, "No job" until a
    // job is accepted. A locked station's job panel, with the job's name,
    // note and hashes, and every lane's label not printed, fit too.
    QFETCH(bool, sealed);
    std::vector<std::unique_ptr<testing::Sim>> sims;
    for (int i = 0; i < 8; ++i)
        sims.push_back(std::make_unique<testing::Sim>(QStringLiteral("ttyUSB%1").arg(i)));
    station::Options o = options([&sims] {
        QStringList paths;
        for (const auto &s : sims)
            paths << s->path();
        return paths;
    });
    o.configFile.clear();
    if (sealed) {
        o.jobFile = seal({"--note", "CH1-3 at 700/1200/2000 mA, OTP 90 C", "--label", ORVEX_EXAMPLE_LABEL, "--printer",
                          "zpl://10.0.4.21:9100", "--serials", "LN-{date}-{n:4}"});
        o.locked = true;
    }
    station::StationWindow w(o);
    w.setGeometry(0, 0, 1366, 740);   // the screen less a panel
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts().size(), 8, 10000);
    if (!sealed) {
        for (const auto &s : sims)
            QTRY_COMPARE_WITH_TIMEOUT(laneText(w, s->path(), "labelState"), QStringLiteral("No job"), 5000);
        QVERIFY(w.loadJob(config_, QString()));
    }
    for (const auto &s : sims)
        QTRY_COMPARE_WITH_TIMEOUT(laneText(w, s->path(), "labelState"), QStringLiteral("Ready"), 5000);
    if (sealed) {
        // Every lane's last unit passed, its label not printed; one failed.
        for (const auto &s : sims) {
            auto *card = w.findChild<station::LaneCard *>(QStringLiteral("lane:") + s->path());
            card->showStarted(QStringLiteral("LN-20261215-0042"));
            card->showLabel(false, QStringLiteral("label NOT printed: zpl://10.0.4.21:9100: connection refused"));
            card->showResult(s != sims.back(), QStringLiteral("no reply to the output current write, CH02"),
                             QStringLiteral("LN-20261215-0042"));
        }
    }
    QTest::qWait(100);
    auto *scroll = w.findChild<QScrollArea *>(QStringLiteral("scrollAreaLanes"));
    QVERIFY(!scroll->verticalScrollBar()->isVisible());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    QSet<int> rows, columns;
    for (const auto &s : sims) {
        QWidget *lane = w.findChild<QWidget *>(QStringLiteral("lane:") + s->path());
        QVERIFY(lane->isVisible());
        const QRect onScreen(lane->mapTo(&w, QPoint(0, 0)), lane->size());
        QVERIFY2(w.rect().contains(onScreen), qPrintable(s->path()));
        rows << onScreen.top();
        columns << onScreen.left();
        for (const char *big : {"labelState", "labelResult"}) {
            auto *label = lane->findChild<QLabel *>(QLatin1String(big));
            label->ensurePolished();
            QVERIFY(label->font().bold());
            QVERIFY2(label->font().pointSizeF() >= 14, big);
        }
        for (const char *button : {"btnStart", "btnStop"}) {
            QPushButton *b = lane->findChild<QPushButton *>(QLatin1String(button));
            QVERIFY(w.rect().contains(QRect(b->mapTo(&w, QPoint(0, 0)), b->size())));
        }
    }
    QCOMPARE(rows.size(), 2);
    QCOMPARE(columns.size(), 4);
}

void TestStation::glanceShowsTheLastHours()
{
    // A unit from yesterday in the records, then one PASS and one FAIL now:
    // the glance shows this station's last hours, the failure ranked.
    {
        records::LocalRecords local(scratch_->filePath(QStringLiteral("records.sqlite")));
        QString error;
        QVERIFY2(local.open(&error), qPrintable(error));
        records::Record old;
        old.id = QStringLiteral("old");
        old.finishedUtc = QDateTime::currentDateTimeUtc().addDays(-1);
        old.station = QStringLiteral("x");
        old.port = QStringLiteral("/dev/ttyUSB9");
        old.result = QStringLiteral("FAIL");
        old.failedStep = QStringLiteral("verification");
        QVERIFY2(local.add(old, &error), qPrintable(error));
    }
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    sim::Fault refuse(sim::FaultKind::Silence);
    refuse.group = proto::GroupParam;
    refuse.item = proto::OutputCurrent;
    refuse.nth = 2;
    b.adapter.addFault(refuse);
    const int hour = QDateTime::currentDateTimeUtc().time().hour();
    station::StationWindow w(options(testing::listerOf({&a, &b})));
    w.show();
    auto *table = w.findChild<QTableWidget *>(QStringLiteral("tableFailures"));
    auto *text = w.findChild<QLabel *>(QStringLiteral("labelGlance"));
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(text->text(), QStringLiteral("Last 12 hours: 0 units, first-pass yield --, final yield --; "
                                          "0 tests, 0 retests, PASS 0, FAIL 0"));
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, b.path(), "labelState"), QStringLiteral("Ready"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
    w.startAll();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed() + w.failed(), 2, 15000);
    QCOMPARE(text->text(), QStringLiteral("Last 12 hours: 2 units, first-pass yield 50.0 %, final yield 50.0 %; "
                                          "2 tests, 0 retests, PASS 1, FAIL 1"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("output current write, CH02"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("1"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("100.0 %"));
    // The chart: a bar of tests per hour, this hour's last, and the first-pass
    // and final yield where there were units.
    auto *view = w.findChild<QtCharts::QChartView *>(QStringLiteral("chartGlance"));
    QtCharts::QBarSeries *bars = nullptr;
    QVector<QtCharts::QLineSeries *> yields;
    for (QtCharts::QAbstractSeries *series : view->chart()->series()) {
        bars = bars ? bars : qobject_cast<QtCharts::QBarSeries *>(series);
        if (auto *line = qobject_cast<QtCharts::QLineSeries *>(series))
            yields << line;
    }
    QVERIFY(bars);
    QCOMPARE(yields.size(), 2);
    if (QDateTime::currentDateTimeUtc().time().hour() != hour)
        QSKIP("the units fell into two hours: run again");
    QCOMPARE(bars->barSets().size(), 1);
    QtCharts::QBarSet *tests = bars->barSets().first();
    QCOMPARE(tests->count(), station::StationWindow::kGlanceHours);
    QCOMPARE(tests->at(tests->count() - 1), 2.0);
    QCOMPARE(tests->sum(), 2.0);
    for (QtCharts::QLineSeries *yield : yields) {
        QCOMPARE(yield->count(), 1);
        QCOMPARE(yield->at(0), QPointF(station::StationWindow::kGlanceHours - 1, 50.0));
    }
    QCOMPARE(w.glance().units, 2);
    QCOMPARE(w.glance().tests, 2);
}

void TestStation::portRoster_data()
{
    // A script of what the window tells the roster and what the roster must
    // answer, with the station's pauses: 5 s, then 10, 20, 40 and every 60 s.
    //   list P..      the ports listed now     probe P..   the ports to probe now (none: empty)
    //   own P         a lane takes the port    gone P..    the owned ports that left the listing
    //   release P     the lane is gone         due T P..   the ports due again at T ms
    //   silent P T    no adapter at T ms       pause P MS  the pause before P's next probe
    //   answer P      an adapter answers
    QTest::addColumn<QStringList>("script");
    QTest::newRow("a listed port is probed once")
        << QStringList{"list A B", "probe A B", "own A", "own B", "list A B C", "probe C", "due 999999"};
    QTest::newRow("no adapter: asked again less and less often")
        << QStringList{"list A",        "probe A",      "own A",         "silent A 0",     "pause A 5000",
                       "due 4999",      "due 5000 A",   "own A",         "silent A 5000",  "pause A 10000",
                       "due 14999",     "due 15000 A",  "own A",         "silent A 15000", "pause A 20000",
                       "own A",         "silent A 0",   "pause A 40000", "own A",          "silent A 0",
                       "pause A 60000", "own A",        "silent A 0",    "pause A 60000",  "due 59999",
                       "due 60000 A"};
    QTest::newRow("a port a lane owns is never probed")
        << QStringList{"list A", "own A", "silent A 0", "own A", "due 999999", "list A", "probe", "due 999999"};
    QTest::newRow("a listing change does not probe a waiting port early")
        << QStringList{"list A", "own A", "silent A 0", "list A B", "probe B", "due 4999", "due 5000 A"};
    QTest::newRow("a vanished port is dropped")
        << QStringList{"list A B", "own A", "own B", "silent A 0", "list B", "probe", "gone", "pause A 0", "due 999999"};
    QTest::newRow("a returning port is probed at once")
        << QStringList{"list A", "own A", "silent A 0", "own A", "silent A 0", "list", "list A", "probe A",
                       "own A", "silent A 100", "pause A 5000"};
    QTest::newRow("an answering adapter starts its pauses afresh")
        << QStringList{"list A", "own A", "silent A 0", "own A", "answer A", "pause A 0", "release A", "silent A 0",
                       "pause A 5000"};
    QTest::newRow("a lane's port that leaves is named, and probed when back")
        << QStringList{"list A B", "own A", "own B", "answer A", "answer B", "list B", "gone A", "release A",
                       "list A B", "probe A"};
    QTest::newRow("a kept lane's port coming back is not probed")
        << QStringList{"list A", "own A", "answer A", "list", "gone A", "list A", "probe", "gone"};
    QTest::newRow("a port that left during its probe is not waited for")
        << QStringList{"list A", "own A", "list", "silent A 0", "pause A 0", "list A", "probe A"};
}

void TestStation::portRoster()
{
    QFETCH(QStringList, script);
    station::PortRoster roster(5000, 60000);
    station::PortRoster::Change change;
    for (int i = 0; i < script.size(); ++i) {
        QStringList words = script[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString op = words.takeFirst();
        const QString where = QStringLiteral("step %1: \"%2\"").arg(i + 1).arg(script[i]);
        if (op == QLatin1String("list")) {
            change = roster.setListed(words);
        } else if (op == QLatin1String("own")) {
            roster.own(words[0]);
        } else if (op == QLatin1String("release")) {
            roster.release(words[0]);
        } else if (op == QLatin1String("silent")) {
            roster.noAdapter(words[0], words[1].toLongLong());
        } else if (op == QLatin1String("answer")) {
            roster.answered(words[0]);
        } else if (op == QLatin1String("probe")) {
            QVERIFY2(change.probe == words, qPrintable(where + QStringLiteral(", got ") + change.probe.join(' ')));
        } else if (op == QLatin1String("gone")) {
            QVERIFY2(change.gone == words, qPrintable(where + QStringLiteral(", got ") + change.gone.join(' ')));
        } else if (op == QLatin1String("due")) {
            const QStringList due = roster.due(words.takeFirst().toLongLong());
            QVERIFY2(due == words, qPrintable(where + QStringLiteral(", got ") + due.join(' ')));
        } else if (op == QLatin1String("pause")) {
            const int pause = roster.backoffMs(words[0]);
            QVERIFY2(pause == words[1].toInt(), qPrintable(where + QStringLiteral(", got ") + QString::number(pause)));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + where));
        }
    }
}

void TestStation::stationSettings_data()
{
    QTest::addColumn<QByteArray>("file");   // null: no file
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("reconcile");     // hours
    QTest::addColumn<QString>("problem");   // a part of the one problem; empty: none
    QTest::newRow("no file") << QByteArray() << "" << "" << false << "" << 72 << "";
    QTest::newRow("no keys") << QByteArray("[other]\nx=1\n") << "" << "" << false << "" << 72 << "";
    QTest::newRow("every key")
        << QByteArray("[General]\nstation name=st-07\nserial pattern=LN-{date}-{n:4}\nserial required=true\n"
                      "records server=postgresql://line@db-host:5432/records?sslmode=verify-full\nreconcile hours=24\n")
        << "st-07" << "LN-{date}-{n:4}" << true << "postgresql://line@db-host:5432/records?sslmode=verify-full" << 24
        << "";
    QTest::newRow("one key, the rest by default") << QByteArray("[General]\nserial required=1\n") << "" << "" << true
                                                  << "" << 72 << "";
    QTest::newRow("a comma in double quotes") << QByteArray("[General]\nstation name=\"line A, st 3\"\n")
                                              << "line A, st 3" << "" << false << "" << 72 << "";
    // QVariant would take "maybe" as true: a unit would then need a serial
    // nobody asked for.
    QTest::newRow("required, neither true nor false")
        << QByteArray("[General]\nstation name=st-07\nserial required=maybe\n") << "st-07" << "" << false << "" << 72
        << "\"serial required\" is \"maybe\", neither true nor false";
    QTest::newRow("required false") << QByteArray("[General]\nserial required=FALSE\n") << "" << "" << false << ""
                                    << 72 << "";
    // A URL of several hosts holds commas: taken whole, quoted or not (the
    // URL's own rules then judge it, by name).
    QTest::newRow("several hosts, no quotes")
        << QByteArray("[General]\nrecords server=postgresql://line@db-a:5432,db-b:5432/records?target_session_attrs=read-write\n")
        << "" << "" << false << "postgresql://line@db-a:5432,db-b:5432/records?target_session_attrs=read-write" << 72
        << "";
    QTest::newRow("several hosts in double quotes")
        << QByteArray("[General]\nrecords server=\"postgresql://line@db-a,db-b,db-c/records\"\n") << "" << "" << false
        << "postgresql://line@db-a,db-b,db-c/records" << 72 << "";
    QTest::newRow("a server URL with a stray comma")
        << QByteArray("[General]\nrecords server=postgresql://line@db-host/records?sslmode=require,x\n") << "" << ""
        << false << "postgresql://line@db-host/records?sslmode=require,x" << 72 << "";
    QTest::newRow("a station name split by a comma")
        << QByteArray("[General]\nstation name=line A, st 3\nserial pattern=S-{n}\n") << "" << "S-{n}" << false << ""
        << 72 << "\"station name\" is not one text";
    QTest::newRow("reconcile hours zero") << QByteArray("[General]\nreconcile hours=0\n") << "" << "" << false << ""
                                          << 72 << "\"reconcile hours\" is \"0\", not a whole number of hours 1..720";
    QTest::newRow("reconcile hours past a month") << QByteArray("[General]\nreconcile hours=721\n") << "" << "" << false
                                                  << "" << 72 << "\"reconcile hours\" is \"721\"";
    QTest::newRow("reconcile hours not a number") << QByteArray("[General]\nreconcile hours=3 days\n") << "" << ""
                                                  << false << "" << 72 << "\"reconcile hours\" is \"3 days\"";
    QTest::newRow("reconcile hours, a month") << QByteArray("[General]\nreconcile hours=720\n") << "" << "" << false
                                              << "" << 720 << "";
}

void TestStation::stationSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, required);
    QFETCH(QString, server);
    QFETCH(int, reconcile);
    QFETCH(QString, problem);
    const QString path = scratch_->filePath(QStringLiteral("read.ini"));
    if (!file.isNull())
        testing::writeFile(*scratch_, QStringLiteral("read.ini"), file);
    const records::StationSettings s = records::StationSettings::read(path);
    QCOMPARE(s.stationName, name);
    QCOMPARE(s.serialPattern, pattern);
    QCOMPARE(s.serialRequired, required);
    QCOMPARE(s.recordsServer, server);
    QCOMPARE(s.reconcileHours, reconcile);
    if (problem.isEmpty()) {
        QCOMPARE(s.problems, QStringList());
    } else {
        QCOMPARE(s.problems.size(), 1);
        QVERIFY2(s.problems[0].contains(problem), qPrintable(s.problems[0]));
    }
    QCOMPARE(records::StationSettings::path(path), path);
}

void TestStation::stationSettingsSharedByBothFrontEnds()
{
    // The station keeps its settings where it and orvex-cli read them.
    const QString config = scratch_->filePath(QStringLiteral("config"));
    const QString file = config + QStringLiteral("/orvex/orvex-station.ini");
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    {
        station::Options o = options([] { return QStringList(); });
        o.settingsFile = file;
        station::StationWindow w(o);
        w.setStationName(QStringLiteral("st-09"));
        QVERIFY(w.setSerialPattern(QStringLiteral("LN-{n:4}")));
        w.setSerialRequired(true);
    }
    records::StationSettings s = records::StationSettings::read(file);
    QCOMPARE(s.stationName, QStringLiteral("st-09"));
    QCOMPARE(s.serialPattern, QStringLiteral("LN-{n:4}"));
    QVERIFY(s.serialRequired);
    QCOMPARE(s.problems, QStringList());
    // A file that cannot be written says so.
    QString error;
    QVERIFY(!records::StationSettings::store(QStringLiteral("/dev/null/orvex-station.ini"),
                                             records::StationSettings::kStationName, QStringLiteral("x"), &error));
    QVERIFY2(error.contains(QLatin1String("/dev/null/orvex-station.ini")), qPrintable(error));

    // orvex-cli records status takes the server from the same file.
    const auto status = [&](const QByteArray &server, QString *err) {
        QFile f(file);
        if (!f.open(QIODevice::Append))
            return -1;
        f.write("records server=" + server + "\n");
        f.close();
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        cli.setProcessEnvironment(env);
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(QStringLiteral(ORVEX_CLI),
                  {"records", "status", "--db", scratch_->filePath(QStringLiteral("none.sqlite"))});
        if (!cli.waitForFinished(30000))
            return -1;
        *err = QString::fromUtf8(cli.readAll());
        return cli.exitCode();
    };
    QString err;
    QCOMPARE(status("postgresql://line@127.0.0.1:1/records?connect_timeout=1", &err), 3);
    QVERIFY2(err.contains(QLatin1String("127.0.0.1:1")) || err.contains(QLatin1String("unreachable")), qPrintable(err));
    // A URL of several hosts, written without quotes, is taken whole.
    QVERIFY(QFile::remove(file));
    QCOMPARE(status("postgresql://line@127.0.0.1:1,127.0.0.1:2/records?connect_timeout=1", &err), 3);
    QVERIFY2(err.contains(QLatin1String("port 1 failed")) && err.contains(QLatin1String("port 2 failed")), qPrintable(err));
    // A stray comma is not taken for "no server" in silence: the URL is
    // refused by name.
    QVERIFY(QFile::remove(file));
    QCOMPARE(status("postgresql://line@127.0.0.1:1/records?sslmode=require,x", &err), 2);
    QVERIFY2(err.contains(QLatin1String("sslmode must be one of")) && err.contains(QLatin1String("not require,x")),
             qPrintable(err));

    // The station names a value it could not take, and goes on with the default.
    testing::writeFile(*scratch_, QStringLiteral("bad.ini"), "[General]\nserial required=maybe\n");
    station::Options o = options([] { return QStringList(); });
    o.settingsFile = scratch_->filePath(QStringLiteral("bad.ini"));
    messages_.clear();
    station::StationWindow w(o);
    QCOMPARE(messages_.titles(), QStringList{QStringLiteral("Station settings")});
    QVERIFY2(messages_.texts().at(0).contains(QLatin1String("\"serial required\" is \"maybe\"")),
             qPrintable(messages_.texts().at(0)));
    QVERIFY(!w.findChild<QCheckBox *>(QStringLiteral("checkSerialRequired"))->isChecked());
}

void TestStation::serialsFromTheRecords_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("recorded");   // the serials in the records
    QTest::addColumn<QString>("next");
    QTest::newRow("padded, among typed serials")
        << "LN-{n:4}" << QStringList{"LN-0001", "LN-0041", "LN-0009", "LN-abc", "LN-9999x", "XX-5000", "LN-", "LN."}
        << "LN-0042";
    QTest::newRow("past its padding") << "LN-{n:2}" << QStringList{"LN-99", "LN-100", "LN-07"} << "LN-101";
    // A longer text is not a higher number: the pattern was padded before.
    QTest::newRow("leading zeros") << "LN-{n}" << QStringList{"LN-0005", "LN-12", "LN-00011"} << "LN-13";
    QTest::newRow("nothing recorded yet") << "LN-{n}" << QStringList{"XN-7"} << "LN-1";
    QTest::newRow("no text before the number") << "{n}-A" << QStringList{"7-A", "12-A", "99-B", "100", "x-A"} << "13-A";
    QTest::newRow("a text after the number") << "S{n}.B" << QStringList{"S5.B", "S9.B", "S70.C", "S8.Bx"} << "S10.B";
    QTest::newRow("LIKE's characters are text") << "L%_N-{n}" << QStringList{"L%_N-3", "LxyN-9", "L%_N-x"} << "L%_N-4";
    QTest::newRow("not ASCII") << QString::fromUtf8("Ü-{n}") << QStringList{QString::fromUtf8("Ü-4"), "U-9", "V-8"}
                               << QString::fromUtf8("Ü-5");
    QTest::newRow("two running numbers") << "A{n}-{n}" << QStringList{"A3-3", "A10-10", "A9-9", "B99-99"}
                                         << "A11-11";
}

void TestStation::serialsFromTheRecords()
{
    // The next serial from what the database gives is the one every serial
    // of the records would give.
    QFETCH(QString, pattern);
    QFETCH(QStringList, recorded);
    QFETCH(QString, next);
    records::LocalRecords local(scratch_->filePath(QStringLiteral("serials.sqlite")));
    QString error;
    QVERIFY2(local.open(&error), qPrintable(error));
    for (int i = 0; i < recorded.size(); ++i) {
        records::Record r;
        r.id = QStringLiteral("u%1").arg(i);
        r.finishedUtc = QDateTime::currentDateTimeUtc().addDays(-i * 100);
        r.station = QStringLiteral("st");
        r.port = QStringLiteral("/dev/ttyUSB0");
        r.result = QStringLiteral("PASS");
        r.serial = recorded[i];
        QVERIFY2(local.add(r, &error), qPrintable(error));
    }
    station::SerialNumbers fromDatabase, fromEvery;
    QVERIFY(fromDatabase.setPattern(pattern, &error));
    QVERIFY(fromEvery.setPattern(pattern, &error));
    QStringList used;
    QVERIFY2(fromDatabase.usedInRecords(local.connectionName(), &used, &error), qPrintable(error));
    QVERIFY2(used.size() <= recorded.size(), qPrintable(used.join(' ')));
    fromDatabase.takeUsed(used);
    fromEvery.takeUsed(recorded);
    QCOMPARE(fromEvery.next(), next);
    QCOMPARE(fromDatabase.next(), next);
    if (!pattern.contains(QLatin1String("}-{")))
        QVERIFY2(used.size() <= 1, qPrintable(used.join(' ')));   // one serial, not all of them
}

void TestStation::sealedJobRefusedWhenAFileChanged()
{
    const QString hex = testing::writeFile(*scratch_, QStringLiteral("app.hex"),
                                           testing::hexFile(0x08004000, testing::counting(64)));
    const QString job = seal({"--hex", hex, "--note", "currents and firmware 2.4"});
    cli::Context c;
    QString out, err;
    c.io.out = [&](const QString &t) { out += t; };
    c.io.err = [&](const QString &t) { err += t; };
    QCOMPARE(cli::run({"job", "check", job}, c), 0);

    // As sealed: the station takes it, and shows its name, note and hashes.
    testing::Sim a;
    station::Options o = options(testing::listerOf({&a}));
    o.configFile.clear();
    o.jobFile = job;
    messages_.clear();
    {
        station::StationWindow w(o);
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
        QCOMPARE(messages_.texts(), QStringList());
        const QString summary = w.findChild<QPlainTextEdit *>(QStringLiteral("textJob"))->toPlainText();
        QCOMPARE(w.findChild<QGroupBox *>(QStringLiteral("groupBoxJob"))->title(),
                 QStringLiteral("Job \"Line A\", SHA-256 ") + jobs::fileSha256(job));
        QVERIFY2(summary.startsWith(QStringLiteral("Note: currents and firmware 2.4\n"
                                                   "currents.json SHA-256 %1   app.hex SHA-256 %2\n")
                                        .arg(jobs::fileSha256(config_), jobs::fileSha256(hex))),
                 qPrintable(summary));
        QCOMPARE(w.windowTitle(), QStringLiteral("Production station - Line A"));
    }

    // One byte of the HEX file changed: the console program and the station
    // name it, with the hash it was sealed with and the one it has now.
    const QString sealedHash = jobs::fileSha256(hex);
    QByteArray text = testing::readText(hex).toLatin1();
    text[text.indexOf(":10") + 12] = text.at(text.indexOf(":10") + 12) == 'A' ? 'B' : 'A';
    testing::writeFile(*scratch_, QStringLiteral("app.hex"), text);
    const QString refusal = QStringLiteral("HEX file %1 does not match the sealed job: expected SHA-256 %2, found %3")
                                .arg(QDir::toNativeSeparators(hex), sealedHash, jobs::fileSha256(hex));
    err.clear();
    QCOMPARE(cli::run({"job", "check", job}, c), 1);
    QCOMPARE(err, QStringLiteral("orvex-cli: %1\n").arg(refusal));
    messages_.clear();
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.lanePorts().size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("No job"), 3000);
    QCOMPARE(messages_.texts(), QStringList{refusal});
    QCOMPARE(w.findChild<QPlainTextEdit *>(QStringLiteral("textJob"))->toPlainText(),
             QStringLiteral("Refused: %1\nNo adapter can start until the job is whole.").arg(refusal));
    QVERIFY(!startAllEnabled(w));
    a.adapter.clearLog();
    w.startAll();
    QTest::qWait(300);
    QCOMPARE(a.hexFrames(), QStringList());
    // --job names the files itself.
    const testing::Run both = testing::runProgram(QStringLiteral(ORVEX_STATION), {"--job", job, "--config", config_}, 30000);
    QCOMPARE(both.exit, 2);
    QVERIFY2(both.err.contains(QLatin1String("--job names the job's files itself")), qPrintable(both.err));
}

void TestStation::fileChangedUnderARunningStation()
{
    // Two lanes in Auto; after their first units the configuration changes
    // under the station: the next driver is not touched, and every lane
    // drops the job with the same words.
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    station::Options o = options(testing::listerOf({&a, &b}));
    o.configFile.clear();
    o.jobFile = seal({});
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 2, 15000);
    const QString sealedHash = jobs::fileSha256(config_);
    testing::writeFile(*scratch_, QStringLiteral("currents.json"), QByteArray(kCurrents).replace("90", "91"));
    messages_.clear();
    a.adapter.removeDriver();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 3000);
    a.adapter.clearLog();
    a.adapter.insertDriver();
    const QString refusal = QStringLiteral("configuration file %1 does not match the sealed job: expected SHA-256 %2, "
                                           "found %3")
                                .arg(QDir::toNativeSeparators(config_), sealedHash, jobs::fileSha256(config_));
    QTRY_COMPARE_WITH_TIMEOUT(messages_.texts(), QStringList{refusal}, 5000);
    for (const testing::Sim *s : {&a, &b})
        QTRY_COMPARE_WITH_TIMEOUT(laneText(w, s->path(), "labelState"), QStringLiteral("No job"), 3000);
    QVERIFY(w.findChild<QPlainTextEdit *>(QStringLiteral("textJob"))->toPlainText().contains(refusal));
    QVERIFY(!w.findChild<QCheckBox *>(QStringLiteral("checkAuto"))->isChecked());
    QTest::qWait(3 * station::Lane::kPresencePollMs);
    QCOMPARE(currentWrites(a), 0);
    QCOMPARE(w.passed() + w.failed(), 2);
    QCOMPARE(allRecords(w.databasePath()).size(), 2);
    QCOMPARE(messages_.texts().size(), 1);
}

void TestStation::labelOfEveryPassUnit()
{
    // A sealed job with the example's label on a ZPL printer: one label per
    // PASS unit, holding its serial; a serial with ZPL's command characters
    // arrives hex-escaped; a FAIL unit gets none; the records tab prints one
    // again.
    testing::FakePrinter printer;
    testing::Sim a(QStringLiteral("ttyA"));
    a.adapter.removeDriver();
    station::Options o = options(testing::listerOf({&a}));
    o.configFile.clear();
    o.jobFile = seal({"--label", ORVEX_EXAMPLE_LABEL, "--printer", printer.url(), "--serials", "LN-{n:4}"});
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 5000);
    QWidget *lane = w.findChild<QWidget *>(QStringLiteral("lane:") + a.path());
    QTest::keyClicks(lane->findChild<QLineEdit *>(QStringLiteral("lineEditSerial")), QStringLiteral("A^B~C"));
    a.adapter.insertDriver();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 10000);
    QCOMPARE(laneText(w, a.path(), "labelPrinted"), QStringLiteral("label printed"));
    a.adapter.removeDriver();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 3000);
    a.adapter.insertDriver();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 2, 10000);
    // The third driver fails its current write: on PASS only, no label.
    sim::Fault refuse(sim::FaultKind::Silence);
    refuse.group = proto::GroupParam;
    refuse.item = proto::OutputCurrent;
    a.adapter.addFault(refuse);
    a.adapter.removeDriver();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 3000);
    a.adapter.insertDriver();
    QTRY_COMPARE_WITH_TIMEOUT(w.failed(), 1, 10000);
    QCOMPARE(laneText(w, a.path(), "labelPrinted"), QString());

    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), 2, 5000);
    const QByteArray first = printer.labels().at(0);
    const QByteArray second = printer.labels().at(1);
    QVERIFY2(first.contains("^FH_^FDMA,A_5EB_7EC^FS") && first.contains("^FH_^FDA_5EB_7EC^FS"), first.constData());
    QVERIFY(!first.contains("A^B") && !first.contains("B~C"));
    QVERIFY2(second.contains("^FH_^FDMA,LN-0001^FS") && second.contains("^FH_^FDPASS^FS"), second.constData());
    QVERIFY(first.contains("^FH_^FDLine A^FS"));
    QVERIFY(printer.connections().at(0).startsWith("~HS^XA"));
    const QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), 3);
    for (const records::Record &r : records) {
        QCOMPARE(r.jobName, QStringLiteral("Line A"));
        QCOMPARE(r.jobSha256, jobs::fileSha256(o.jobFile));
        QCOMPARE(r.notes, QString());
    }

    // Printed again from the records tab, with the record's own fields.
    auto *field = w.findChild<QLineEdit *>(QStringLiteral("lineEditFind"));
    field->setText(QStringLiteral("A^B~C"));
    QTest::keyClick(field, Qt::Key_Return);
    auto *print = w.findChild<QPushButton *>(QStringLiteral("btnPrintLabel"));
    QVERIFY(print->isEnabled());
    print->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.findChild<QLabel *>(QStringLiteral("labelReprinted"))->text(),
                              QStringLiteral("A^B~C: label printed"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), 3, 5000);
    QCOMPARE(printer.labels().at(2), first);
}

void TestStation::pdfLabelsFromTheLanes()
{
    // Labels laid out by the program on the lanes' threads, side by side,
    // on every unit of a job that says so: the FAIL one's too.
    testing::Sim a(QStringLiteral("ttyA")), b(QStringLiteral("ttyB"));
    sim::Fault refuse(sim::FaultKind::Silence);
    refuse.group = proto::GroupParam;
    refuse.item = proto::OutputCurrent;
    b.adapter.addFault(refuse);
    const QString folder = scratch_->filePath(QStringLiteral("labels"));
    QVERIFY(QDir().mkpath(folder));
    station::Options o = options(testing::listerOf({&a, &b}));
    o.configFile.clear();
    o.jobFile = seal({"--label", ORVEX_EXAMPLE_LABEL, "--printer", "pdf:" + folder, "--label-on", "every", "--serials",
                      "LN-{n:4}"});
    // The folder kept from the job file's own.
    QVERIFY(testing::readText(o.jobFile).contains(QLatin1String("\"printer\": \"pdf:labels\"")));
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed() + w.failed(), 2, 15000);
    QCOMPARE(w.failed(), 1);
    for (const testing::Sim *s : {&a, &b})
        QTRY_COMPARE_WITH_TIMEOUT(laneText(w, s->path(), "labelPrinted"), QStringLiteral("label printed"), 5000);
    QCOMPARE(laneText(w, b.path(), "labelReason"), QStringLiteral("no reply to the output current write, CH01"));
    QStringList made = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    QCOMPARE(made.size(), 2);
    made.sort();
    QVERIFY2(made.at(0).startsWith(QLatin1String("LN-0001_")) && made.at(1).startsWith(QLatin1String("LN-0002_")),
             qPrintable(made.join(' ')));
    for (const QString &name : made)
        QVERIFY(testing::readText(QDir(folder).filePath(name)).startsWith(QLatin1String("%PDF-")));
}

void TestStation::printerFaultsNeverHoldALane_data()
{
    QTest::addColumn<bool>("silent");   // the printer takes connections and never reads; else the port is closed
    QTest::addColumn<int>("units");
    QTest::addColumn<QString>("why");
    QTest::newRow("port closed") << false << 2 << "connection refused";
    QTest::newRow("never reads") << true << 1 << "took the connection but gave no status within 5 s";
}

void TestStation::printerFaultsNeverHoldALane()
{
    QFETCH(bool, silent);
    QFETCH(int, units);
    QFETCH(QString, why);
    std::unique_ptr<testing::FakePrinter> printer;
    QString url = QStringLiteral("zpl://127.0.0.1:%1").arg(testing::FakePrinter::closedPort());
    if (silent) {
        printer = std::make_unique<testing::FakePrinter>(testing::FakePrinter::Mode::Silent);
        url = printer->url();
    }
    testing::Sim a(QStringLiteral("ttyA"));
    station::Options o = options(testing::listerOf({&a}));
    o.configFile.clear();
    o.jobFile = seal({"--label", ORVEX_EXAMPLE_LABEL, "--printer", url, "--serials", "LN-{n:4}"});
    o.autoStart = true;
    station::StationWindow w(o);
    w.show();
    const QString note = QStringLiteral("label NOT printed: %1: %2").arg(url, why);
    for (int unit = 1; unit <= units; ++unit) {
        // Programmed, recorded with the note, and the lane ready for the next.
        QTRY_COMPARE_WITH_TIMEOUT(w.passed(), unit, 15000);
        QCOMPARE(laneText(w, a.path(), "labelPrinted"), note);
        QCOMPARE(laneText(w, a.path(), "labelResult"), QStringLiteral("PASS"));
        QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Remove the driver"), 3000);
        a.adapter.removeDriver();
        QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Waiting for a driver"), 3000);
        a.adapter.insertDriver();
    }
    const QVector<records::Record> records = allRecords(w.databasePath());
    QCOMPARE(records.size(), units);
    for (int k = 0; k < units; ++k) {
        QCOMPARE(records[k].serial, QStringLiteral("LN-%1").arg(k + 1, 4, 10, QLatin1Char('0')));
        QCOMPARE(records[k].result, QStringLiteral("PASS"));
        QCOMPARE(records[k].notes, note);
    }
}

void TestStation::lockedWindowChangesNothing_data()
{
    QTest::addColumn<bool>("option");          // --locked
    QTest::addColumn<QByteArray>("setting");   // the settings file's "locked"
    QTest::addColumn<QStringList>("changers"); // the widgets that change the job, serials or name
    const QStringList none;
    QTest::newRow("--locked") << true << QByteArray() << none;
    QTest::newRow("locked=true") << false << QByteArray("true") << none;
    QTest::newRow("locked, a wrong word") << false << QByteArray("yes") << none;
    QTest::newRow("unlocked") << false << QByteArray("false")
                              << QStringList{"btnChooseConfig", "btnChooseHex", "btnClearConfig", "btnClearHex",
                                             "lineEditStationName"};
}

void TestStation::lockedWindowChangesNothing()
{
    QFETCH(bool, option);
    QFETCH(QByteArray, setting);
    QFETCH(QStringList, changers);
    const bool locked = changers.isEmpty();
    testing::Sim a(QStringLiteral("ttyA"));
    station::Options o = options(testing::listerOf({&a}));
    o.configFile.clear();
    o.jobFile = seal({"--note", "700/1200/2000 mA", "--serials", "LN-{n:4}", "--serial-required"});
    o.locked = option;
    const QByteArray ini = "[General]\nstation name=st-07\nserial pattern=X-{n}\n"
        + (setting.isEmpty() ? QByteArray() : "locked=" + setting + "\n");
    testing::writeFile(*scratch_, QStringLiteral("station.ini"), ini);
    messages_.clear();
    station::StationWindow w(o);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(laneText(w, a.path(), "labelState"), QStringLiteral("Ready"), 5000);
    QCOMPARE(w.locked(), locked);
    QCOMPARE(messages_.texts(), setting == "yes" ? QStringList{QStringLiteral("In %1: \"locked\" is \"yes\", neither "
                                                                               "true nor false: taken as true.")
                                                                   .arg(o.settingsFile)}
                                                 : QStringList());

    // Every widget that could change the job, the serial rules, the
    // station's name or the records server: none in a locked window.
    const QStringList usable{"btnStart", "btnStop", "btnStartAll", "checkAuto", "btnFind", "btnPrintLabel", "btnExport"};
    QStringList found;
    for (QWidget *widget : w.findChildren<QWidget *>()) {
        const QString name = widget->objectName();
        QWidget *parent = widget->parentWidget();
        if (!widget->isEnabled() || qobject_cast<QTabBar *>(parent) || qobject_cast<QLineEdit *>(parent)
            || qobject_cast<QAbstractItemView *>(parent))
            continue;   // the tabs' arrows, a field's clear button, a table's corner

        const auto *edit = qobject_cast<QLineEdit *>(widget);
        const auto *text = qobject_cast<QPlainTextEdit *>(widget);
        if ((qobject_cast<QAbstractButton *>(widget) && !usable.contains(name))
            || (edit && !edit->isReadOnly() && name != QLatin1String("lineEditSerial") && name != QLatin1String("lineEditFind"))
            || (text && !text->isReadOnly()) || qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget))
            found << name;
    }
    found.sort();
    QCOMPARE(found, changers);
    // A sealed job's serial rules are the job's, locked or not.
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("lineEditSerialPattern"))->text(), QStringLiteral("LN-{n:4}"));
    QVERIFY(w.findChild<QCheckBox *>(QStringLiteral("checkSerialRequired"))->isChecked());
    QCOMPARE(w.stationName(), QStringLiteral("st-07"));

    const QString title = w.findChild<QGroupBox *>(QStringLiteral("groupBoxJob"))->title();
    const QString summary = w.findChild<QPlainTextEdit *>(QStringLiteral("textJob"))->toPlainText();
    QCOMPARE(w.windowTitle(), locked ? QStringLiteral("Production station - Line A - Locked")
                                     : QStringLiteral("Production station - Line A"));
    QCOMPARE(title, QStringLiteral("Job \"Line A\", SHA-256 %1%2")
                        .arg(jobs::fileSha256(o.jobFile), locked ? QStringLiteral(": Locked") : QString()));
    QVERIFY2(summary.startsWith(QStringLiteral("Note: 700/1200/2000 mA\ncurrents.json SHA-256 ") + jobs::fileSha256(config_)),
             qPrintable(summary));

    // What stays usable: a serial typed, Start, the records tab.
    QWidget *lane = w.findChild<QWidget *>(QStringLiteral("lane:") + a.path());
    QTest::keyClicks(lane->findChild<QLineEdit *>(QStringLiteral("lineEditSerial")), QStringLiteral("SN-9"));
    w.startAll();
    QTRY_COMPARE_WITH_TIMEOUT(w.passed(), 1, 10000);
    auto *field = w.findChild<QLineEdit *>(QStringLiteral("lineEditFind"));
    field->setText(QStringLiteral("SN-9"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(w.findChild<QTableWidget *>(QStringLiteral("tableFound"))->rowCount(), 1);
    // The job has no label: nothing to print again.
    QVERIFY(!w.findChild<QPushButton *>(QStringLiteral("btnPrintLabel"))->isEnabled());
    // A locked station keeps its settings file as it was given.
    w.setStationName(QStringLiteral("st-08"));
    QCOMPARE(testing::readText(o.settingsFile).toUtf8().contains("st-08"), !locked);
}

