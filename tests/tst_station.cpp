// The production station against simulated adapters on pseudo-terminals:
// lanes following the adapters, Auto taking each driver once, one lane's
// failure beside another's PASS, the records, the refused job, and a power
// cut in the middle of a unit (the station process killed), an adapter killed
// in the middle of a unit and a new one on the same path, the Stop of one
// lane, when Start may be pressed, ports probed again, and the simulator
// driven from a script.
#include "testmain.h"
#include "cli.h"
#include "configs.h"
#include "durations.h"
#include "fixture.h"
#include "hexrecords.h"
#include "lane.h"
#include "messages.h"
#include "records.h"
#include "session.h"
#include "settings.h"
#include "stationwindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const char *kCurrents = R"({"format": "orvex-driver-config", "version": 1, "output_current_mA": [700, 1200, 2000],
                           "otp_celsius": 90})";

void shorten()
{
    proto::Durations &d = proto::durations();
    d = proto::Durations();
    d.pollMs = 10;
    d.watchIntervalMs = 50;
    d.chainStepMs = 5;
    d.chainShortPauseMs = 2;
    d.currentFullLevelPauseMs = 20;
    d.currentChannelPauseMs = 5;
    d.otpStepPauseMs = 2;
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
    void lanesFollowAdapters();
    void autoTakesEachDriverOnce();
    void oneLaneFailsTheOtherPasses();
    void refusedJobStartsNothing_data();
    void refusedJobStartsNothing();
    void firmwareThatDoesNotFit_data();
    void firmwareThatDoesNotFit();
    void exportAndConsoleRecords();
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

private:
    station::Options options(std::function<QStringList()> lister)
    {
        station::Options o;
        o.lister = std::move(lister);
        o.databasePath = scratch_->filePath(QStringLiteral("records.sqlite"));
        o.configFile = config_;
        return o;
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
    QCOMPARE(laneText(w, b.path(), "labelResult"), QStringLiteral("FAIL: no reply to the output current write, CH02"));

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
    QVERIFY2(laneText(w, path, "labelResult").startsWith(QLatin1String("FAIL: ")), qPrintable(laneText(w, path, "labelResult")));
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
