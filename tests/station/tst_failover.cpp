// A line that outgrows one server, on a real primary and a real streaming
// standby on 127.0.0.1 (the standby made by pg_basebackup -R): two
// stations in Auto on simulated adapters write through a URL of both hosts
// with target_session_attrs=read-write; the standby stops, the primary takes
// more units alone, then the primary stops as in a crash and the standby,
// which lacks those units, is promoted. Without a settings change both
// stations reach it and copy again what it lost: every unit made is on it
// exactly once, counted against the stations' own databases. And the line's
// board on the standby (prefer-standby): /api/line as psql counts on the
// standby, a promotion and an outage followed through the URL.
#include "testmain.h"
#include "configs.h"
#include "durations.h"
#include "fixture.h"
#include "messagecatcher.h"
#include "boardqueries.h"
#include "pgcluster.h"
#include "records.h"
#include "recordsserver.h"
#include "stationwindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <httplib.h>

#include <memory>

namespace {

const char *kCurrents = R"({"format": "orvex-driver-config", "version": 1, "output_current_mA": [700, 1200, 2000]})";

QString labelText(station::StationWindow &w, const char *name)
{
    auto *label = w.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

QString laneState(station::StationWindow &w, const QString &port)
{
    QWidget *lane = w.findChild<QWidget *>(QStringLiteral("lane:") + port);
    return lane ? lane->findChild<QLabel *>(QStringLiteral("labelState"))->text() : QString();
}

// One station of the line: its window, its two adapters, its own database
// and settings file (name and records server).
struct Station {
    Station(const QString &name, const QString &dir, const QString &config, const QString &serverUrl)
        : name(name), a(name + QStringLiteral("-A")), b(name + QStringLiteral("-B"))
    {
        const QString settings = dir + QLatin1Char('/') + name + QStringLiteral(".ini");
        QFile file(settings);
        if (file.open(QIODevice::WriteOnly))
            // The URL as plant IT hands it out, commas and all, unquoted.
            file.write(("[General]\nstation name=" + name + "\nrecords server=" + serverUrl + "\n").toUtf8());
        file.close();
        station::Options o;
        o.lister = testing::listerOf({&a, &b});
        o.databasePath = dir + QLatin1Char('/') + name + QStringLiteral(".sqlite");
        o.configFile = config;
        o.settingsFile = settings;
        o.autoStart = true;
        o.serverCheckMs = 300;
        o.serverRetryMaxMs = 1000;
        window = std::make_unique<station::StationWindow>(o);
        window->show();
    }
    QStringList ids() const
    {
        QStringList out;
        records::LocalRecords local(window->databasePath());
        QString error;
        if (local.open(&error)) {
            for (const records::Record &r : local.between(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC),
                                                          QDateTime::currentDateTimeUtc().addDays(1), &error))
                out << r.id;
        }
        return out;
    }
    QString server() const { return labelText(*window, "labelServer"); }
    QString reconciled() const { return labelText(*window, "labelReconciled"); }

    QString name;
    testing::Sim a, b;
    std::unique_ptr<station::StationWindow> window;
};

// A count or a list from psql on a cluster; "error: ..." when it fails.
QString psql(testing::PgCluster &cluster, const QString &sql)
{
    QString out, error;
    return cluster.psql(sql, &out, &error) ? out : QStringLiteral("error: ") + error;
}

// GET of the board; the body, or empty when it did not answer.
QByteArray get(int port, const char *path)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(10);
    const httplib::Result r = client.Get(path);
    return r && r->status == 200 ? QByteArray::fromStdString(r->body) : QByteArray();
}

QJsonObject line(int port)
{
    return QJsonDocument::fromJson(get(port, "/api/line")).object();
}

// What /api/line counts today, as "station units passed" lines of the
// stations that tested today, by name, and the line's units: the form psql
// gives below.
QString boardFigures(const QJsonObject &o)
{
    QMap<QString, QString> byName;
    for (const QJsonValue &v : o.value("stations").toArray()) {
        const QJsonObject s = v.toObject();
        if (s.value("today").toObject().value("tests").toInt() == 0)
            continue;
        byName.insert(s.value("name").toString(), QStringLiteral("%1|%2|%3")
                                                      .arg(s.value("name").toString())
                                                      .arg(s.value("units_today").toInt())
                                                      .arg(s.value("passed_today").toInt()));
    }
    QStringList out = byName.values();
    out << QString::number(o.value("line").toObject().value("units_today").toInt());
    return out.join(QLatin1Char('\n'));
}

// The same, counted by psql (the board runs in UTC; its stations in the
// order of their names' code points).
const char *kFiguresSql =
    "WITH today AS (SELECT * FROM units WHERE finished_utc >= date_trunc('day', now() AT TIME ZONE 'UTC') "
    "AT TIME ZONE 'UTC') "
    "SELECT v FROM (SELECT 0 AS k, station AS s, station || '|' || COUNT(*) || '|' || "
    "COUNT(*) FILTER (WHERE result = 'PASS') AS v FROM today GROUP BY station "
    "UNION ALL SELECT 1, '', COUNT(*)::text FROM today) f ORDER BY k, s COLLATE \"C\"";

QString psqlFigures(testing::PgCluster &cluster)
{
    return psql(cluster, QLatin1String(kFiguresSql));
}

}  // namespace

class TestFailover : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        proto::Durations &d = testing::shorten();
        d.watchIntervalMs = 50;
        d.currentFullLevelPauseMs = 20;
    }
    void cleanup() { proto::durations() = proto::Durations(); }
    void stationsFollowThePrimary();
    void boardReadsTheStandby();

private:
    testing::MessageCatcher messages_;
};

void TestFailover::stationsFollowThePrimary()
{
    QString error;
    testing::PgCluster primary, standby;
    QVERIFY2(testing::startRecordsServer(primary, QStringLiteral("owner"), &error), qPrintable(error));
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("owner")));
        QVERIFY(q.exec(QStringLiteral("CREATE ROLE line LOGIN")));
        for (const QString &grant : records::stationGrants(QStringLiteral("line")))
            QVERIFY(q.exec(grant));
        QSqlDatabase::database(QStringLiteral("owner")).close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("owner"));
    QVERIFY2(standby.initStandby(primary, &error), qPrintable(error));
    QVERIFY2(standby.start(&error), qPrintable(error));
    const QString first = QStringLiteral("127.0.0.1:%1").arg(primary.port());
    const QString second = QStringLiteral("127.0.0.1:%1").arg(standby.port());
    const QString url =
        QStringLiteral("postgresql://line@%1,%2/postgres?target_session_attrs=read-write&connect_timeout=2").arg(first, second);

    QTemporaryDir dir;
    const QString config = testing::writeFile(dir, QStringLiteral("currents.json"), kCurrents);
    Station stA(QStringLiteral("st-a"), dir.path(), config, url), stB(QStringLiteral("st-b"), dir.path(), config, url);
    Station *const stations[] = {&stA, &stB};
    const auto passed = [&] { return stA.window->passed() + stB.window->passed(); };
    // Every adapter's driver taken off and a fresh one put on: a unit on
    // every lane. (A machine under heavy load may make a lane take a driver
    // for a new one now and then; every count below is the stations' own.)
    const auto round = [&] {
        const int before = passed();
        for (Station *s : stations) {
            s->a.adapter.removeDriver();
            s->b.adapter.removeDriver();
        }
        for (Station *s : stations) {
            for (testing::Sim *sim : {&s->a, &s->b})
                QTRY_COMPARE_WITH_TIMEOUT(laneState(*s->window, sim->path()), QStringLiteral("Waiting for a driver"), 10000);
        }
        for (Station *s : stations) {
            s->a.adapter.insertDriver();
            s->b.adapter.insertDriver();
        }
        QTRY_VERIFY_WITH_TIMEOUT(passed() >= before + 4, 20000);
    };
    const auto count = [&](testing::PgCluster &cluster) { return psql(cluster, QStringLiteral("SELECT COUNT(*) FROM units")); };
    // The units made, as the stations' own databases hold them.
    const auto made = [&] { return QString::number(stA.ids().size() + stB.ids().size()); };
    // One station's units on a server.
    const auto units = [&](testing::PgCluster &cluster, const Station &s) {
        return psql(cluster, QStringLiteral("SELECT COUNT(*) FROM units WHERE station = '%1'").arg(s.name)).toInt();
    };

    // a. Both servers up: the units reach the primary through the URL, and
    // the standby replays them.
    QTRY_VERIFY_WITH_TIMEOUT(passed() >= 4, 20000);   // the drivers found on the adapters at the start
    round();
    QTRY_COMPARE_WITH_TIMEOUT(count(primary), made(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(count(standby), made(), 15000);
    for (Station *s : stations)
        QVERIFY2(s->server().contains(QStringLiteral("connected to %1 at %2").arg(url, first)), qPrintable(s->server()));
    const int replayed[] = {units(standby, stA), units(standby, stB)};

    // b. The standby stops; the primary takes more units alone.
    QVERIFY2(standby.stop(&error), qPrintable(error));
    round();
    round();
    QTRY_COMPARE_WITH_TIMEOUT(count(primary), made(), 15000);

    // c. The primary ends as in a crash; the standby comes back without the
    // units it did not see. Still a standby, it takes no writes: the
    // stations wait for the primary and keep their units.
    const int copied[] = {units(primary, stA), units(primary, stB)};
    QVERIFY2(primary.stop(&error, QStringLiteral("immediate")), qPrintable(error));
    QVERIFY2(standby.start(&error), qPrintable(error));
    QCOMPARE(count(standby), QString::number(replayed[0] + replayed[1]));
    for (Station *s : stations)
        QTRY_VERIFY2_WITH_TIMEOUT(s->server().contains(QLatin1String("read-only: waiting for the primary")),
                                  qPrintable(s->server()), 15000);
    round();
    for (int i = 0; i < 2; ++i) {
        Station &s = *stations[i];
        QTRY_VERIFY2_WITH_TIMEOUT(s.server().contains(QStringLiteral("; %1 record(s) waiting").arg(s.ids().size() - copied[i])),
                                  qPrintable(s.server()), 5000);
        QVERIFY(s.ids().size() - copied[i] >= 2);
    }
    QCOMPARE(count(standby), QString::number(replayed[0] + replayed[1]));

    // d. Promoted, it is the primary now: both stations reach it through the
    // same URL, copy what waited, and copy again what it lost (at least the
    // two rounds' four units of each).
    QVERIFY2(standby.promote(&error), qPrintable(error));
    for (int i = 0; i < 2; ++i) {
        Station &s = *stations[i];
        QVERIFY(copied[i] - replayed[i] >= 4);
        QTRY_VERIFY2_WITH_TIMEOUT(s.server().contains(QStringLiteral("connected to %1 at %2").arg(url, second)),
                                  qPrintable(s.server()), 15000);
        QTRY_VERIFY2_WITH_TIMEOUT(s.reconciled().startsWith(QStringLiteral("%1 records copied again after the server "
                                                                           "lost them; last checked ")
                                                                .arg(copied[i] - replayed[i])),
                                  qPrintable(s.reconciled()), 15000);
    }
    round();
    QTRY_COMPARE_WITH_TIMEOUT(count(standby), made(), 15000);

    // e. Every unit made is on the new primary exactly once, and nothing else.
    QStringList ids;
    for (Station *s : stations) {
        const QStringList own = s->ids();
        QCOMPARE(units(standby, *s), int(own.size()));
        ids << own;
    }
    QVERIFY(ids.size() >= 24);
    const QStringList onServer = psql(standby, QStringLiteral("SELECT id FROM units ORDER BY id")).split(QLatin1Char('\n'));
    ids.sort();
    QCOMPARE(onServer, ids);
    qInfo("%d units made by the two stations (%d and %d), %d on the promoted server, each once", int(ids.size()),
          units(standby, stA), units(standby, stB), int(QSet<QString>(onServer.begin(), onServer.end()).size()));
    QCOMPARE(messages_.texts(), QStringList());
}

void TestFailover::boardReadsTheStandby()
{
    QString error;
    testing::PgCluster primary, standby;
    QVERIFY2(testing::startRecordsServer(primary, QStringLiteral("owner"), &error), qPrintable(error));
    const auto add = [&](int n, const QDateTime &now) {
        for (int i = 0; i < n; ++i) {
            records::Record r;
            r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // Today, whatever the hour: the board counts from midnight.
            const QDateTime midnight(now.date(), QTime(0, 0), Qt::UTC);
            r.finishedUtc = qMax(midnight.addSecs(i + 1), now.addSecs(-20 * i - 5));
            r.station = QStringLiteral("st-%1").arg(QChar(QLatin1Char('a').unicode() + i % 3));
            r.serial = QStringLiteral("LN-%1").arg(r.id.left(8));
            r.port = QStringLiteral("/dev/ttyUSB0");
            r.result = i % 4 ? QStringLiteral("PASS") : QStringLiteral("FAIL");
            r.failedStep = i % 4 ? QString() : QStringLiteral("verification");
            r.durationMs = 4000;
            if (!testing::addServerUnit(QStringLiteral("owner"), r, &error))
                return false;
        }
        return true;
    };
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("owner")));
        QVERIFY(q.exec(QStringLiteral("CREATE ROLE board_ro LOGIN")));
        QVERIFY(q.exec(records::boardGrants(QStringLiteral("board_ro"))));
    }
    QVERIFY2(add(10, QDateTime::currentDateTimeUtc()), qPrintable(error));
    QVERIFY2(standby.initStandby(primary, &error), qPrintable(error));
    QVERIFY2(standby.start(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(psql(standby, QStringLiteral("SELECT COUNT(*) FROM units")), QStringLiteral("10"), 15000);
    const QString first = QStringLiteral("127.0.0.1:%1").arg(primary.port());
    const QString second = QStringLiteral("127.0.0.1:%1").arg(standby.port());

    // The board as a line runs it, its role's rights checked on the standby.
    const int port = testing::PgCluster::freePort();
    QProcess board;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    board.setProcessEnvironment(env);
    board.setProcessChannelMode(QProcess::ForwardedChannels);
    board.start(QStringLiteral(ORVEX_BOARD_PROGRAM),
                {"--server",
                 QStringLiteral("postgresql://board_ro@%1,%2/postgres?target_session_attrs=prefer-standby&connect_timeout=2")
                     .arg(first, second),
                 "--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--refresh-s", "1"});
    QVERIFY(board.waitForStarted());
    const auto stopBoard = qScopeGuard([&] {
        board.terminate();
        board.waitForFinished(10000);
    });
    QJsonObject o;
    QTRY_VERIFY_WITH_TIMEOUT((o = line(port)).value("line").toObject().value("units_today").toInt() == 10, 20000);
    // It reads the standby, and counts as psql counts there.
    QCOMPARE(o.value("server").toObject().value("host").toString(), second);
    QVERIFY(o.value("server").toObject().value("standby").toBool());
    QVERIFY(!o.value("stale").toBool());
    QCOMPARE(boardFigures(o), psqlFigures(standby));
    // The primary's sessions: none of the board's.
    QCOMPARE(psql(primary, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'orvex-board'")),
             QStringLiteral("0"));

    // New units on the primary reach the board through the standby.
    QVERIFY2(add(7, QDateTime::currentDateTimeUtc()), qPrintable(error));
    QSqlDatabase::database(QStringLiteral("owner")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("owner"));
    QTRY_COMPARE_WITH_TIMEOUT(psql(standby, QStringLiteral("SELECT COUNT(*) FROM units")), QStringLiteral("17"), 15000);
    QTRY_VERIFY_WITH_TIMEOUT((o = line(port)).value("line").toObject().value("units_today").toInt() == 17, 20000);
    QCOMPARE(boardFigures(o), psqlFigures(standby));

    // The primary fails and the standby is promoted: the board follows
    // through the URL to what is there now, the promoted server.
    QVERIFY2(primary.stop(&error, QStringLiteral("immediate")), qPrintable(error));
    QVERIFY2(standby.promote(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!(o = line(port)).value("server").toObject().value("standby").toBool()
                                 && !o.value("stale").toBool(),
                             20000);
    QCOMPARE(o.value("server").toObject().value("host").toString(), second);
    QCOMPARE(boardFigures(o), psqlFigures(standby));

    // It goes away too: the last figures stay, marked stale.
    const QString shown = boardFigures(o);
    QVERIFY2(standby.stop(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT((o = line(port)).value("stale").toBool(), 20000);
    QCOMPARE(o.value("server").toObject().value("state").toString(), QStringLiteral("unreachable"));
    QCOMPARE(boardFigures(o), shown);

    // A server of the URL answers again: the board reads it, fresh.
    QVERIFY2(primary.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!(o = line(port)).value("stale").toBool(), 20000);
    QCOMPARE(o.value("server").toObject().value("host").toString(), first);
    QCOMPARE(boardFigures(o), psqlFigures(primary));
}

ORVEX_TEST_MAIN(TestFailover)
#include "tst_failover.moc"
