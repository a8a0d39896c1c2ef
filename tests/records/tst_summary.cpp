// The line at a glance: records summarized per hour, per station and per
// failed step, counted by a station's SQLite and by the records server's
// PostgreSQL alike; the units of the table of unit histories as each
// station and the line count them; and the queries a reader of the whole
// line asks.
#include "testmain.h"
#include "records.h"
#include "recordsserver.h"
#include "summary.h"
#include "queries.h"
#include "unithistories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <ctime>
#include <tuple>
#include <memory>

using records::Record;

namespace {

const QDateTime kSince(QDate(2026, 12, 14), QTime(6, 0), Qt::UTC);

// "st-1 07:10 PASS" or "st-2 08:05 FAIL output current write, CH02";
// "st-1 06:59:59.999 PASS" to the millisecond; "st-1 2026-10-25T00:30 PASS"
// on another day (UTC).
Record unit(const QString &line)
{
    const QStringList f = line.split(QLatin1Char(' '));
    Record r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.station = f.value(0);
    const QTime t = QTime::fromString(f.value(1), f.value(1).size() > 5 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm"));
    r.finishedUtc = QDateTime(kSince.date(), t, Qt::UTC);
    if (f.value(1).contains(QLatin1Char('T')))
        r.finishedUtc = QDateTime::fromString(f.value(1) + QStringLiteral("Z"), Qt::ISODate);
    if (f.value(1).startsWith(QLatin1Char('+')))   // "+1d06:30": the next day
        r.finishedUtc = QDateTime(kSince.date().addDays(1), QTime::fromString(f.value(1).mid(3), QStringLiteral("HH:mm")), Qt::UTC);
    r.result = f.value(2);
    r.failedStep = f.mid(3).join(QLatin1Char(' '));
    r.port = QStringLiteral("/dev/ttyUSB0");
    return r;
}

QVector<Record> units(const QStringList &lines)
{
    QVector<Record> out;
    for (const QString &l : lines)
        out.append(unit(l));
    return out;
}

// "07:00 3/2" per hour with tests: tests/passed.
QStringList hoursText(const QVector<records::HourCount> &hours)
{
    QStringList out;
    for (const records::HourCount &h : hours) {
        if (h.tests)
            out << QStringLiteral("%1 %2/%3").arg(h.hourUtc.toString(QStringLiteral("HH:mm"))).arg(h.tests).arg(h.passed);
    }
    return out;
}

// Each station's figures, then the line's (unithistories.h).
QStringList figuresOf(const records::Summary &s)
{
    QStringList out;
    for (const records::StationSummary &st : s.stations)
        out << testing::figuresText(st.station, st);
    if (!s.stations.isEmpty())
        out << testing::figuresText(QStringLiteral("line"), s);
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(QVector<Record>)

class TestSummary : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void summarize_data();
    void summarize();
    void hoursAreEveryHourOfTheRange();
    void unitHistories_data();
    void unitHistories();
    void unitsFollowTheirRecords();
    void queriesForABoardOfTheLine();

private:
    // The same records counted by the SQL of a station's database and of the
    // records server.
    QVector<records::Summary> sqlSummaries(const QVector<Record> &records, const QDateTime &since,
                                           const QDateTime &until);
    // The records in a new station database and alone on the server: the
    // two connections' names.
    QStringList stores(const QVector<Record> &records);

    testing::PgCluster cluster_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<records::LocalRecords> local_;
    bool server_ = false;
};

void TestSummary::initTestCase()
{
    // Hours are UTC whatever the time zone of the program and of the server
    // session: both are somewhere with a daylight-saving change.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QString error;
    QVERIFY2(testing::startRecordsServer(cluster_, QStringLiteral("server"), &error, QStringLiteral("Europe/Berlin")),
             qPrintable(error));
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    QVERIFY(q.exec(QStringLiteral("SHOW timezone")) && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("Europe/Berlin"));
    server_ = true;
}

QStringList TestSummary::stores(const QVector<Record> &list)
{
    QString error;
    local_.reset();
    dir_ = std::make_unique<QTemporaryDir>();
    local_ = std::make_unique<records::LocalRecords>(dir_->filePath(QStringLiteral("records.sqlite")));
    if (!local_->open(&error))
        qFatal("local records: %s", qPrintable(error));
    for (const Record &r : list) {
        if (!local_->add(r, &error))
            qFatal("local records: %s", qPrintable(error));
    }
    QStringList out{local_->connectionName()};
    if (server_) {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
        if (!q.exec(QStringLiteral("TRUNCATE units")))
            qFatal("%s", qPrintable(q.lastError().text()));
        for (const Record &r : list) {
            if (!testing::addServerUnit(QStringLiteral("server"), r, &error))
                qFatal("%s", qPrintable(error));
        }
        out << QStringLiteral("server");
    }
    return out;
}

QVector<records::Summary> TestSummary::sqlSummaries(const QVector<Record> &list, const QDateTime &since,
                                                    const QDateTime &until)
{
    QVector<records::Summary> out;
    for (const QString &connection : stores(list)) {
        QString error;
        out.append(records::summarize(connection, since, until, &error));
        if (!error.isEmpty())
            qFatal("%s summary: %s", qPrintable(connection), qPrintable(error));
    }
    return out;
}

void TestSummary::summarize_data()
{
    QTest::addColumn<QVector<Record>>("records");
    QTest::addColumn<QDateTime>("until");
    QTest::addColumn<int>("tests");
    QTest::addColumn<int>("passed");
    QTest::addColumn<QStringList>("hours");      // the line's hours with tests
    QTest::addColumn<QStringList>("stations");   // "name tests passed tests/h"
    QTest::addColumn<QStringList>("failures");   // "step count share"
    QTest::addColumn<QDateTime>("since");
    const QDateTime evening(kSince.date(), QTime(18, 0), Qt::UTC);

    QTest::newRow("no records") << QVector<Record>() << evening << 0 << 0 << QStringList() << QStringList()
                                << QStringList() << kSince;
    QTest::newRow("two stations, failures ranked")
        << units({"st-1 07:10 PASS", "st-1 07:20 FAIL output current write, CH02", "st-1 07:50 PASS",
                  "st-2 07:15 PASS", "st-1 08:05 FAIL verification", "st-2 08:30 FAIL output current write, CH02",
                  "st-2 09:59 FAIL output current write, CH02", "st-2 09:00 FAIL interrupted"})
        << evening << 8 << 3 << QStringList{"07:00 4/3", "08:00 2/0", "09:00 2/0"}
        << QStringList{"st-1 4 2 2.0", "st-2 4 1 1.3"}
        << QStringList{"output current write, CH02 3 60.0", "interrupted 1 20.0", "verification 1 20.0"} << kSince;
    QTest::newRow("outside the range is left out")
        << units({"st-1 05:59 PASS", "st-1 06:00 PASS", "st-1 17:59 FAIL verification", "st-1 18:00 FAIL verification",
                  "st-1 +1d06:30 PASS"})
        << evening << 2 << 1 << QStringList{"06:00 1/1", "17:00 1/0"} << QStringList{"st-1 2 1 0.2"}
        << QStringList{"verification 1 100.0"} << kSince;
    QTest::newRow("a FAIL without a step still counts")
        << units({"st-3 10:00 FAIL", "st-3 10:30 PASS"}) << evening << 2 << 1 << QStringList{"10:00 2/1"}
        << QStringList{"st-3 2 1 2.0"} << QStringList{"(no step recorded) 1 100.0"} << kSince;
    QTest::newRow("until before since") << units({"st-1 07:10 PASS"}) << kSince.addSecs(-1) << 0 << 0 << QStringList()
                                        << QStringList() << QStringList() << kSince;

    // Where the SQL has edges of its own: a unit a millisecond before the
    // hour, hours across the night the clocks go back in the program's and
    // the server's time zone (02:30 twice in Berlin), a station with one unit.
    QTest::newRow("hour boundaries to the millisecond")
        << units({"st-1 06:59:59.999 PASS", "st-1 07:00:00.000 FAIL verification", "st-1 12:00 PASS",
                  "st-1 17:59:59.999 PASS"})
        << evening << 4 << 3 << QStringList{"06:00 1/1", "07:00 1/0", "12:00 1/1", "17:00 1/1"}
        << QStringList{"st-1 4 3 0.3"} << QStringList{"verification 1 100.0"} << kSince;
    QTest::newRow("the night the clocks go back")
        << units({"st-1 2026-10-25T00:30 PASS", "st-1 2026-10-25T00:59:59.999 PASS", "st-1 2026-10-25T01:30 FAIL verification",
                  "st-2 2026-10-25T01:00 PASS", "st-2 2026-10-24T21:59 PASS"})
        << QDateTime(QDate(2026, 10, 25), QTime(4, 0), Qt::UTC) << 4 << 3 << QStringList{"00:00 2/2", "01:00 2/1"}
        << QStringList{"st-1 3 2 1.5", "st-2 1 1 1.0"} << QStringList{"verification 1 100.0"}
        << QDateTime(QDate(2026, 10, 24), QTime(22, 0), Qt::UTC);
    QTest::newRow("the night the clocks go forward")
        << units({"st-1 2026-03-29T00:59 PASS", "st-1 2026-03-29T01:00 PASS", "st-1 2026-03-29T02:10 FAIL"})
        << QDateTime(QDate(2026, 3, 29), QTime(6, 0), Qt::UTC) << 3 << 2
        << QStringList{"00:00 1/1", "01:00 1/1", "02:00 1/0"} << QStringList{"st-1 3 2 1.0"}
        << QStringList{"(no step recorded) 1 100.0"} << QDateTime(QDate(2026, 3, 28), QTime(23, 0), Qt::UTC);
    QTest::newRow("a station with a single unit")
        << units({"st-9 09:30 FAIL interrupted"}) << evening << 1 << 0 << QStringList{"09:00 1/0"}
        << QStringList{"st-9 1 0 1.0"} << QStringList{"interrupted 1 100.0"} << kSince;
}

void TestSummary::summarize()
{
    QFETCH(QVector<Record>, records);
    QFETCH(QDateTime, until);
    QFETCH(int, tests);
    QFETCH(int, passed);
    QFETCH(QStringList, hours);
    QFETCH(QStringList, stations);
    QFETCH(QStringList, failures);
    QFETCH(QDateTime, since);
    // The figures counted by the station's SQLite and by the server's
    // PostgreSQL: those of the row in each, and the same text and JSON.
    const QVector<records::Summary> all = sqlSummaries(records, since, until);
    QCOMPARE(all.size(), 2);
    for (const records::Summary &s : all) {
        QCOMPARE(s.tests, tests);
        QCOMPARE(s.passed, passed);
        // Records without serials: each one a unit of its own.
        QCOMPARE(s.units, tests);
        QCOMPARE(s.firstPassed, passed);
        QCOMPARE(hoursText(s.hours), hours);
        QStringList got;
        int perHourTotal = 0;
        for (const records::StationSummary &st : s.stations) {
            got << QStringLiteral("%1 %2 %3 %4").arg(st.station).arg(st.tests).arg(st.passed).arg(st.testsPerHour, 0, 'f', 1);
            for (const records::HourCount &h : st.hours)
                perHourTotal += h.tests;
            QCOMPARE(st.hours.size(), s.hours.size());
        }
        QCOMPARE(got, stations);
        QCOMPARE(perHourTotal, tests);   // every test in one station's hour
        got.clear();
        for (const records::FailureCount &f : s.failures)
            got << QStringLiteral("%1 %2 %3").arg(f.step).arg(f.count).arg(f.share, 0, 'f', 1);
        QCOMPARE(got, failures);
        QCOMPARE(s.yield() < 0, tests == 0);
        if (tests)
            QCOMPARE(s.yield(), passed * 100.0 / tests);
        QCOMPARE(records::toText(s), records::toText(all.first()));
        QCOMPARE(records::toJson(s), records::toJson(all.first()));
    }
}

void TestSummary::hoursAreEveryHourOfTheRange()
{
    // From the hour of `since` to the hour before `until`, empty ones included;
    // a long range keeps its latest hours.
    const records::Summary day = records::emptySummary(kSince.addSecs(25 * 60), kSince.addSecs(12 * 3600));
    QCOMPARE(day.hours.size(), 12);
    QCOMPARE(day.hours.first().hourUtc, kSince);
    QCOMPARE(day.hours.last().hourUtc, kSince.addSecs(11 * 3600));
    QCOMPARE(day.hours.first().yield(), -1.0);
    for (const records::Summary &year :
         sqlSummaries(units({"st-1 07:10 PASS"}), kSince.addDays(-365), kSince.addSecs(3 * 3600))) {
        QCOMPARE(year.hours.size(), records::kMaxHours);
        QCOMPARE(year.hours.last().hourUtc, kSince.addSecs(2 * 3600));
        QCOMPARE(year.units, 1);
        QCOMPARE(year.tests, 1);
        QCOMPARE(hoursText(year.hours), QStringList{"07:00 1/1"});
    }
}

void TestSummary::unitHistories_data()
{
    testing::unitHistories_data();
}

void TestSummary::unitHistories()
{
    QFETCH(QString, zone);
    QFETCH(QStringList, tests);
    QFETCH(QStringList, day1);
    QFETCH(QStringList, day2);
    // The figures of each local day of the row, counted by the station's
    // SQLite and by the server's PostgreSQL, the same text and JSON from
    // both; and of both days together, as the sums of the two.
    const QVector<Record> list = testing::historyRecords(zone, tests);
    const QStringList connections = stores(list);
    QCOMPARE(connections.size(), 2);
    const QVector<QDateTime> days{testing::historyDay(zone, 0), testing::historyDay(zone, 1), testing::historyDay(zone, 2)};
    for (const auto &range : {std::make_tuple(0, 1, day1), std::make_tuple(1, 2, day2),
                              std::make_tuple(0, 2, testing::bothDays(day1, day2))}) {
        QVector<records::Summary> both;
        for (const QString &connection : connections) {
            QString error;
            both.append(records::summarize(connection, days.at(std::get<0>(range)), days.at(std::get<1>(range)), &error));
            QVERIFY2(error.isEmpty(), qPrintable(connection + QLatin1String(": ") + error));
            QCOMPARE(figuresOf(both.last()), std::get<2>(range));
        }
        QCOMPARE(records::toText(both.at(1)), records::toText(both.at(0)));
        QCOMPARE(records::toJson(both.at(1)), records::toJson(both.at(0)));
        // The JSON says the same with its names.
        const records::Summary &s = both.first();
        const QJsonObject o = QJsonDocument::fromJson(records::toJson(s)).object();
        QCOMPARE(o.value("units").toInt(), s.units);
        QCOMPARE(o.value("tests").toInt(), s.tests);
        QCOMPARE(o.value("retests").toInt(), s.retests());
        QCOMPARE(o.value("first_pass_yield").isNull(), s.units == 0);
        QCOMPARE(o.value("final_yield").toDouble(), s.units ? qRound(s.finalYield() * 10) / 10.0 : 0.0);
        QCOMPARE(o.value("passed").toInt(), s.passed);   // the tests, as before
        QCOMPARE(o.value("failed").toInt(), s.tests - s.passed);
        const QJsonArray stations = o.value("stations").toArray();
        QCOMPARE(stations.size(), s.stations.size());
        for (int i = 0; i < stations.size(); ++i) {
            const QJsonObject st = stations.at(i).toObject();
            QCOMPARE(st.value("station").toString(), s.stations.at(i).station);
            QCOMPARE(st.value("units").toInt(), s.stations.at(i).units);
            QCOMPARE(st.value("tests").toInt(), s.stations.at(i).tests);
            QCOMPARE(st.value("retests").toInt(), s.stations.at(i).retests());
        }
        // The hours: each unit in the hour of its first test.
        int units = 0;
        for (const records::HourCount &h : s.hours)
            units += h.units;
        QCOMPARE(units, s.units);
    }
}

void TestSummary::unitsFollowTheirRecords()
{
    // The units are kept from the records whatever happens to them: a record
    // older than the unit's first arrives late (a station's outbox), one is
    // removed, one is changed, and the table is emptied. After each, both
    // stores count as the records say.
    const QVector<Record> list = testing::historyRecords(QString(), {"st-01 SN-1 21:10 FAIL", "st-01 SN-1 21:20 PASS",
                                                                     "st-02 SN-1 21:30 PASS", "st-01 - 21:40 FAIL"});
    const QStringList connections = stores(list.mid(1));
    const QDateTime from = testing::historyDay(QString(), 0), to = testing::historyDay(QString(), 1);
    const auto figures = [&](const QString &connection) {
        QString error;
        const QStringList out = figuresOf(records::summarize(connection, from, to, &error));
        if (!error.isEmpty())
            qWarning().noquote() << connection << error;
        return out;
    };
    const auto onBoth = [&](const QString &sql) {
        for (const QString &connection : connections) {
            QSqlQuery q(QSqlDatabase::database(connection, false));
            if (!q.exec(sql))
                qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        }
    };
    for (const QString &c : connections)
        QCOMPARE(figures(c), (QStringList{"st-01 2 2 50.0 50.0 0", "st-02 1 1 100.0 100.0 0", "line 2 3 50.0 50.0 1"}));
    // The first test comes late: SN-1 failed first on st-01.
    QString error;
    QVERIFY2(local_->add(list.first(), &error), qPrintable(error));
    QVERIFY2(testing::addServerUnit(QStringLiteral("server"), list.first(), &error), qPrintable(error));
    for (const QString &c : connections)
        QCOMPARE(figures(c), (QStringList{"st-01 2 3 0.0 50.0 1", "st-02 1 1 100.0 100.0 0", "line 2 4 0.0 50.0 2"}));
    // Its last test is taken away: the unit ends with its PASS on st-01.
    onBoth(QStringLiteral("DELETE FROM units WHERE id = '%1'").arg(list.at(2).id));
    for (const QString &c : connections)
        QCOMPARE(figures(c), (QStringList{"st-01 2 3 0.0 50.0 1", "line 2 3 0.0 50.0 1"}));
    // The record without a serial gets one: it becomes SN-1's latest test.
    onBoth(QStringLiteral("UPDATE units SET serial = 'SN-1' WHERE id = '%1'").arg(list.at(3).id));
    for (const QString &c : connections)
        QCOMPARE(figures(c), (QStringList{"st-01 1 3 0.0 0.0 2", "line 1 3 0.0 0.0 2"}));
    // Emptied: nothing left to count (the server empties its table at once).
    QVERIFY(QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("TRUNCATE units")));
    QVERIFY(QSqlQuery(QSqlDatabase::database(connections.first(), false)).exec(QStringLiteral("DELETE FROM units")));
    for (const QString &c : connections) {
        QCOMPARE(figures(c), QStringList());
        QSqlQuery q(QSqlDatabase::database(c, false));
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM unit_stations")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
}

void TestSummary::queriesForABoardOfTheLine()
{
    // The plain queries a reader of the whole line uses, on both stores.
    QVector<Record> list = units({"st-1 07:10 PASS", "st-1 07:20 FAIL verification", "st-2 07:15 FAIL verification",
                                  "st-2 08:30 FAIL output current write, CH02", "st-2 09:59:59.999 PASS",
                                  "st-3 05:00 PASS"});
    for (Record &r : list)
        r.serial = QStringLiteral("SN-1");
    const QDateTime evening(kSince.date(), QTime(18, 0), Qt::UTC);
    const QStringList connections = stores(list);
    QCOMPARE(connections.size(), 2);
    for (const QString &connection : connections) {
        QString error;
        QStringList got;
        QVector<QDateTime> hours;
        for (int h = 0; h <= 12; ++h)
            hours << kSince.addSecs(3600 * h);
        for (const records::StationRange &r : records::stationRanges(connection, hours, &error))
            got << QStringLiteral("%1 %2 %3/%4 last %5")
                       .arg(r.station, hours.at(r.index).toString(Qt::ISODate))
                       .arg(r.figures.tests)
                       .arg(r.figures.passed)
                       .arg(r.lastUtc.toString(Qt::ISODateWithMs));
        QCOMPARE(error, QString());
        QCOMPARE(got, (QStringList{"st-1 2026-12-14T07:00:00Z 2/1 last 2026-12-14T07:20:00.000Z",
                                   "st-2 2026-12-14T07:00:00Z 1/0 last 2026-12-14T07:15:00.000Z",
                                   "st-2 2026-12-14T08:00:00Z 1/0 last 2026-12-14T08:30:00.000Z",
                                   "st-2 2026-12-14T09:00:00Z 1/1 last 2026-12-14T09:59:59.999Z"}));
        // One serial for all: one unit of each station, and of the line,
        // tested first on st-3 (before the range: none of the range's).
        got.clear();
        for (const records::StationRange &r : records::stationRanges(connection, hours, &error))
            got << QStringLiteral("%1 %2 units %3 line %4").arg(r.station).arg(r.index).arg(r.figures.units).arg(r.lineUnits);
        QCOMPARE(got, (QStringList{"st-1 1 units 1 line 0", "st-2 1 units 1 line 0", "st-2 2 units 0 line 0",
                                   "st-2 3 units 0 line 0"}));
        got.clear();
        for (const records::StepFailure &f : records::stepFailures(connection, kSince, evening, &error))
            got << QStringLiteral("%1 %2 %3").arg(f.step, f.station).arg(f.count);
        QCOMPARE(got, (QStringList{"verification st-1 1", "verification st-2 1", "output current write, CH02 st-2 1"}));
        got.clear();
        for (const records::StationLast &l : records::lastUnits(connection, kSince.addSecs(-3600), &error))
            got << QStringLiteral("%1 %2").arg(l.station, l.lastUtc.toString(Qt::ISODateWithMs));
        QCOMPARE(got, (QStringList{"st-1 2026-12-14T07:20:00.000Z", "st-2 2026-12-14T09:59:59.999Z",
                                   "st-3 2026-12-14T05:00:00.000Z"}));
        const records::TestCount count = records::countTests(connection, kSince, evening, &error);
        QCOMPARE(count.tests, 5);
        QCOMPARE(count.passed, 2);
        QCOMPARE(records::countTests(connection, evening, evening.addDays(1), &error).tests, 0);
        // The line's figures: the one serial first tested before the range.
        QCOMPARE(testing::figuresText(QStringLiteral("line"), records::lineFigures(connection, kSince, evening, &error)),
                 QStringLiteral("line 0 5 -- -- 5"));
        QCOMPARE(testing::figuresText(QStringLiteral("line"),
                                      records::lineFigures(connection, kSince.addSecs(-3600), evening, &error)),
                 QStringLiteral("line 1 6 100.0 100.0 5"));
        // The find's limit holds, and is never over kMaxFound.
        QCOMPARE(records::findUnit(connection, QStringLiteral("SN-1"), 5, &error).size(), 5);   // all six share it
        QCOMPARE(records::findUnit(connection, QStringLiteral("SN-1"), 500, &error).size(), 6);
        QCOMPARE(records::findUnit(connection, QStringLiteral("SN-1"), 2, &error).first().id, list[5].id);   // oldest first
        QCOMPARE(records::findUnit(connection, list[3].id, 500, &error).size(), 1);
        QCOMPARE(error, QString());
    }
    // A query that fails says so.
    QString error;
    QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("ALTER TABLE units RENAME TO gone"));
    records::stationRanges(QStringLiteral("server"), {kSince, evening}, &error);
    QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("ALTER TABLE gone RENAME TO units"));
    QVERIFY2(error.contains(QLatin1String("units")), qPrintable(error));
}

ORVEX_TEST_GUILESS_MAIN(TestSummary)
#include "tst_summary.moc"
