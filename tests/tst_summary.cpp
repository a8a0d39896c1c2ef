// The line at a glance: records summarized per hour, per station and per
// failed step, and `orvex-cli records summary` printing it from a database.
#include "testmain.h"
#include "cli.h"
#include "records.h"
#include "summary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using records::Record;

namespace {

// Every dated line and range in summarize_data() and hoursAreEveryHourOfTheRange() hangs on this
// instant. It sits exactly on an hour, so adding whole hours to it gives the start of an hour.
const QDateTime kSince(QDate(2026, 12, 14), QTime(6, 0), Qt::UTC);

// "st-1 07:10 PASS" or "st-2 08:05 FAIL output current write, CH02"
Record unit(const QString &line)
{
    // Fields 0 to 2 are station, time and result; whatever follows is the failed step.
    // QStringList::value() gives an empty string past the end, so a line that stops after FAIL
    // yields a record with an empty step instead of an index error.
    const QStringList f = line.split(QLatin1Char(' '));
    Record r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.station = f.value(0);
    // A "+1d" field does not parse as HH:mm and gives an invalid time here; the branch below then
    // replaces finishedUtc. mid(3) drops the "+1d" prefix, so the digit in it is not read and the
    // shift is one day.
    const QTime t = QTime::fromString(f.value(1), QStringLiteral("HH:mm"));
    r.finishedUtc = QDateTime(kSince.date(), t, Qt::UTC);
    if (f.value(1).startsWith(QLatin1Char('+')))   // "+1d06:30": the next day
        r.finishedUtc = QDateTime(kSince.date().addDays(1), QTime::fromString(f.value(1).mid(3), QStringLiteral("HH:mm")), Qt::UTC);
    r.result = f.value(2);
    // The split broke the step at its spaces, so the pieces are joined again: "output", "current",
    // "write,", "CH02" become "output current write, CH02".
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

// "07:00 3/2" per hour with units: units/passed.
QStringList hoursText(const QVector<records::HourCount> &hours)
{
    QStringList out;
    for (const records::HourCount &h : hours) {
        // Hours without units are skipped, so the expected lists name only the filled hours. The
        // number of hours has to be checked separately.
        if (h.units)
            out << QStringLiteral("%1 %2/%3").arg(h.hourUtc.toString(QStringLiteral("HH:mm"))).arg(h.units).arg(h.passed);
    }
    return out;
}

}  // namespace

// QTest stores column values as metatypes, so this type must be declared, at global scope, before
// addColumn and QFETCH use it.
Q_DECLARE_METATYPE(QVector<Record>)

class TestSummary : public QObject
{
    Q_OBJECT
private slots:
    void summarize_data();
    void summarize();
    void hoursAreEveryHourOfTheRange();
    void commandLine_data();
    void commandLine();
};

void TestSummary::summarize_data()
{
    QTest::addColumn<QVector<Record>>("records");
    QTest::addColumn<QDateTime>("until");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("passed");
    QTest::addColumn<QStringList>("hours");      // the line's hours with units
    QTest::addColumn<QStringList>("stations");   // "name units passed units/h"
    QTest::addColumn<QStringList>("failures");   // "step count share"
    // With kSince at 06:00 this makes a range of twelve hours, the last one starting at 17:00.
    const QDateTime evening(kSince.date(), QTime(18, 0), Qt::UTC);

    QTest::newRow("no records") << QVector<Record>() << evening << 0 << 0 << QStringList() << QStringList()
                                << QStringList();
    // The rate divides by the hours from a station's first unit to its last, both included: st-1
    // has 4 units over 07 and 08, so 2.0; st-2 has 4 over 07 to 09, so 1.3. Shares are of the 5
    // failures, not of the 8 units: 3 of 5 is 60.0. The two steps with one failure each are
    // expected in alphabetical order, although "verification" comes first in the input.
    QTest::newRow("two stations, failures ranked")
        << units({"st-1 07:10 PASS", "st-1 07:20 FAIL output current write, CH02", "st-1 07:50 PASS",
                  "st-2 07:15 PASS", "st-1 08:05 FAIL verification", "st-2 08:30 FAIL output current write, CH02",
                  "st-2 09:59 FAIL output current write, CH02", "st-2 09:00 FAIL interrupted"})
        << evening << 8 << 3 << QStringList{"07:00 4/3", "08:00 2/0", "09:00 2/0"}
        << QStringList{"st-1 4 2 2.0", "st-2 4 1 1.3"}
        << QStringList{"output current write, CH02 3 60.0", "interrupted 1 20.0", "verification 1 20.0"};
    // The start is inclusive and the end exclusive: 06:00 and 17:59 count, 05:59 and 18:00 do not.
    // The next day's 06:30 must not land in the 06:00 hour of this day. Empty hours between units
    // count in the rate: 2 units over 06 to 17 is 2 / 12, shown as 0.2.
    QTest::newRow("outside the range is left out")
        << units({"st-1 05:59 PASS", "st-1 06:00 PASS", "st-1 17:59 FAIL verification", "st-1 18:00 FAIL verification",
                  "st-1 +1d06:30 PASS"})
        << evening << 2 << 1 << QStringList{"06:00 1/1", "17:00 1/0"} << QStringList{"st-1 2 1 0.2"}
        << QStringList{"verification 1 100.0"};
    QTest::newRow("a FAIL without a step still counts")
        << units({"st-3 10:00 FAIL", "st-3 10:30 PASS"}) << evening << 2 << 1 << QStringList{"10:00 2/1"}
        << QStringList{"st-3 2 1 2.0"} << QStringList{"(no step recorded) 1 100.0"};
    QTest::newRow("until before since") << units({"st-1 07:10 PASS"}) << kSince.addSecs(-1) << 0 << 0 << QStringList()
                                        << QStringList() << QStringList();
}

void TestSummary::summarize()
{
    QFETCH(QVector<Record>, records);
    QFETCH(QDateTime, until);
    QFETCH(int, units);
    QFETCH(int, passed);
    QFETCH(QStringList, hours);
    QFETCH(QStringList, stations);
    QFETCH(QStringList, failures);
    const records::Summary s = records::summarize(records, kSince, until);
    QCOMPARE(s.units, units);
    QCOMPARE(s.passed, passed);
    QCOMPARE(hoursText(s.hours), hours);
    QStringList got;
    int perHourTotal = 0;
    for (const records::StationSummary &st : s.stations) {
        got << QStringLiteral("%1 %2 %3 %4").arg(st.station).arg(st.units).arg(st.passed).arg(st.unitsPerHour, 0, 'f', 1);
        for (const records::HourCount &h : st.hours)
            perHourTotal += h.units;
        // Each station carries the same number of hours as the whole summary, its idle hours
        // included.
        QCOMPARE(st.hours.size(), s.hours.size());
    }
    QCOMPARE(got, stations);
    QCOMPARE(perHourTotal, units);   // every unit in one station's hour
    got.clear();
    for (const records::FailureCount &f : s.failures)
        got << QStringLiteral("%1 %2 %3").arg(f.step).arg(f.count).arg(f.share, 0, 'f', 1);
    QCOMPARE(got, failures);
    // A negative yield stands for "no units", which keeps it apart from 0, where units ran and all
    // failed.
    QCOMPARE(s.yield() < 0, units == 0);
    // The guard avoids dividing by zero. For the two-station row this is 3 * 100.0 / 8 = 37.5.
    if (units)
        QCOMPARE(s.yield(), passed * 100.0 / units);
}

void TestSummary::hoursAreEveryHourOfTheRange()
{
    // From the hour of `since` to the hour before `until`, empty ones included;
    // a long range keeps its latest hours.
    const records::Summary day = records::summarize({}, kSince.addSecs(25 * 60), kSince.addSecs(12 * 3600));
    // A start of 06:25 is taken back to 06:00 and the end is 18:00, so the hours run from 06:00 to
    // 17:00.
    QCOMPARE(day.hours.size(), 12);
    QCOMPARE(day.hours.first().hourUtc, kSince);
    QCOMPARE(day.hours.last().hourUtc, kSince.addSecs(11 * 3600));
    QCOMPARE(day.hours.first().yield(), -1.0);
    const records::Summary year = records::summarize(units({"st-1 07:10 PASS"}), kSince.addDays(-365), kSince.addSecs(3 * 3600));
    // A year has far more hours than the cap. The list is cut at its old end, so the hour before
    // `until`, 08:00, stays last and the unit at 07:10 is still shown.
    QCOMPARE(year.hours.size(), records::kMaxHours);
    QCOMPARE(year.hours.last().hourUtc, kSince.addSecs(2 * 3600));
    QCOMPARE(year.units, 1);
    QCOMPARE(hoursText(year.hours), QStringList{"07:00 1/1"});
}

void TestSummary::commandLine_data()
{
    QTest::addColumn<QStringList>("args");   // DB stands for the database with records
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");        // a line the output must hold
    QTest::addColumn<QString>("err");
    // The records are stamped ten minutes before the run, so starting from yesterday still covers
    // them when the test runs just after midnight.
    const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    QTest::newRow("text") << QStringList{"records", "summary", "--db", "DB", "--since", yesterday} << 0
                          << "st-1\t3\t2\t66.7 %\t" << QString();
    QTest::newRow("failures ranked") << QStringList{"records", "summary", "--db", "DB"} << 0
                                     << "output current write, CH02\t1\t100.0 %" << QString();
    QTest::newRow("json") << QStringList{"records", "summary", "--db", "DB", "--json"} << 0 << "\"units\":3"
                          << QString();
    QTest::newRow("since in the future") << QStringList{"records", "summary", "--db", "DB", "--since", "2099-01-01"} << 2
                                   << QString() << "orvex-cli: --since 2099-01-01 lies in the future\n";
    QTest::newRow("bad date") << QStringList{"records", "summary", "--db", "DB", "--since", "monday"} << 2 << QString()
                              << "orvex-cli: --since takes a date YYYY-MM-DD, not monday\n";
    QTest::newRow("no database") << QStringList{"records", "summary", "--db", "NONE"} << 2 << QString()
                                 << "orvex-cli: no records yet at NONE\n";
    // With --json a refusal is reported twice, as JSON on stdout and as the usual text on stderr.
    QTest::newRow("no database, json") << QStringList{"records", "summary", "--db", "NONE", "--json"} << 2
                                       << "\"result\":\"refused\"" << "orvex-cli: no records yet at NONE\n";
    QTest::newRow("csv is not for it") << QStringList{"records", "summary", "--db", "DB", "--csv", "x.csv"} << 2
                                       << QString() << "orvex-cli: records summary prints to stdout: no --csv or -o\n";
}

void TestSummary::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("records.sqlite"));
    const QString none = dir.filePath(QStringLiteral("none.sqlite"));
    {
        // The inner scope destroys this object before cli::run() reads the same file.
        records::LocalRecords local(db);
        QString error;
        QVERIFY2(local.open(&error), qPrintable(error));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const char *line : {"st-1 PASS", "st-1 PASS", "st-1 FAIL output current write, CH02"}) {
            // unit() expects a time in the second field. Without the inserted 00:00, "PASS" would
            // be read as the time and the result would be empty. The time itself is overwritten
            // next.
            Record r = unit(QString::fromLatin1(line).replace(QStringLiteral("st-1 "), QStringLiteral("st-1 00:00 ")));
            r.finishedUtc = now.addSecs(-600);
            QVERIFY2(local.add(r, &error), qPrintable(error));
        }
    }
    // Only an argument that equals a placeholder as a whole is replaced. The paths exist only now,
    // because each row gets its own temporary directory.
    for (QString &a : args)
        a = a == QLatin1String("DB") ? db : a == QLatin1String("NONE") ? none : a;
    err.replace(QStringLiteral("NONE"), none);
    cli::Context c;
    QString gotOut, gotErr;
    // Both callbacks append, so output written in several pieces is compared as one text.
    c.io.out = [&](const QString &t) { gotOut += t; };
    c.io.err = [&](const QString &t) { gotErr += t; };
    QCOMPARE(cli::run(args, c), exitCode);
    if (!out.isEmpty())
        QVERIFY2(gotOut.contains(out), qPrintable(gotOut));
    if (exitCode == 0) {
        QCOMPARE(gotErr, QString());
        if (args.contains(QStringLiteral("--json"))) {
            const QJsonObject o = QJsonDocument::fromJson(gotOut.toUtf8()).object();
            QCOMPARE(o.value("units").toInt(), 3);
            QCOMPARE(o.value("passed").toInt(), 2);
            // The JSON yield is rounded to one decimal: 2 of 3 is 66.666..., which would not
            // compare equal to 66.7.
            QCOMPARE(o.value("yield").toDouble(), 66.7);
            QCOMPARE(o.value("stations").toArray().size(), 1);
            QCOMPARE(o.value("failures").toArray().at(0).toObject().value("step").toString(),
                     QStringLiteral("output current write, CH02"));
        } else {
            QVERIFY2(gotOut.startsWith(QStringLiteral("Units from ")), qPrintable(gotOut));
            QVERIFY2(gotOut.contains(QStringLiteral(": 3, PASS 2, FAIL 1, yield 66.7 %\n")), qPrintable(gotOut));
        }
    } else {
        // Only the start of stderr is fixed, so further text may follow the message.
        QVERIFY2(gotErr.startsWith(err), qPrintable(gotErr));
        // A row that fails with no expected output demands an empty stdout, so a refusal cannot
        // leave half a report there.
        if (out.isEmpty())
            QCOMPARE(gotOut, QString());
    }
}

ORVEX_TEST_GUILESS_MAIN(TestSummary)
#include "tst_summary.moc"
