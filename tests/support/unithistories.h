// One table of unit histories for the suites that count the line (the
// summary through a station's database and the server, the board, the
// console program): the records of each row, and the figures each station
// and the whole line must show for the local day of the first test and the
// day after. Header only.
//
// A test is "STATION SERIAL HH:MM RESULT" in the row's time zone (empty:
// the program's local time) on kHistoryDay, "+HH:MM" for the next day, and
// "-" for a record without a serial. A figure is "NAME units tests
// first-pass final retests", the yields in percent to 0.1 or "--", NAME
// "line" for the whole line; a station without a record that day has none.
#pragma once

#include "records.h"
#include "summary.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>
#include <QVector>
#include <QtTest>

namespace testing {

const QDate kHistoryDay(2026, 3, 10);

inline QTimeZone historyZone(const QString &zone)
{
    return zone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zone.toLatin1());
}

// The start of kHistoryDay + `day` in the row's time zone, in UTC.
inline QDateTime historyDay(const QString &zone, int day)
{
    return QDateTime(kHistoryDay.addDays(day), QTime(0, 0), historyZone(zone)).toUTC();
}

inline QVector<records::Record> historyRecords(const QString &zone, const QStringList &tests)
{
    QVector<records::Record> out;
    for (const QString &test : tests) {
        const QStringList f = test.split(QLatin1Char(' '));
        records::Record r;
        r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.station = f.value(0);
        r.serial = f.value(1) == QLatin1String("-") ? QString() : f.value(1);
        const bool next = f.value(2).startsWith(QLatin1Char('+'));
        r.finishedUtc = QDateTime(kHistoryDay.addDays(next ? 1 : 0),
                                  QTime::fromString(f.value(2).mid(next ? 1 : 0), QStringLiteral("HH:mm")),
                                  historyZone(zone))
                            .toUTC();
        r.result = f.value(3);
        r.failedStep = r.result == QLatin1String("PASS") ? QString() : QStringLiteral("verification");
        r.port = QStringLiteral("/dev/ttyUSB0");
        r.durationMs = 4000;
        out.append(r);
    }
    return out;
}

inline QString figuresText(const QString &name, const records::Figures &f)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(name)
        .arg(f.units)
        .arg(f.tests)
        .arg(f.units ? QString::number(f.firstPassYield(), 'f', 1) : QStringLiteral("--"),
             f.units ? QString::number(f.finalYield(), 'f', 1) : QStringLiteral("--"))
        .arg(f.retests());
}

// The figures of figuresText() back, for sums of days (the yields of a few
// units give their counts exactly).
inline records::Figures figuresFrom(const QString &text)
{
    const QStringList f = text.split(QLatin1Char(' '));
    records::Figures out;
    out.units = f.value(1).toInt();
    out.tests = f.value(2).toInt();
    out.firstPassed = f.value(3) == QLatin1String("--") ? 0 : qRound(f.value(3).toDouble() * out.units / 100.0);
    out.finalPassed = f.value(4) == QLatin1String("--") ? 0 : qRound(f.value(4).toDouble() * out.units / 100.0);
    return out;
}

// The figures of both days together, the stations by name, then the line
// (a unit belongs to one day: the figures of a range of days are their sums).
inline QStringList bothDays(const QStringList &day1, const QStringList &day2)
{
    QMap<QString, records::Figures> sum;
    for (const QString &text : day1 + day2)
        sum[text.section(QLatin1Char(' '), 0, 0)] += figuresFrom(text);
    QStringList out;
    for (auto it = sum.begin(); it != sum.end(); ++it) {
        if (it.key() != QLatin1String("line"))
            out << figuresText(it.key(), *it);
    }
    if (sum.contains(QStringLiteral("line")))
        out << figuresText(QStringLiteral("line"), sum.value(QStringLiteral("line")));
    return out;
}

// The columns: zone (QString), tests (QStringList), day1 and day2
// (QStringList of figures, the stations by name, then the line).
inline void unitHistories_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QStringList>("tests");
    QTest::addColumn<QStringList>("day1");
    QTest::addColumn<QStringList>("day2");
    QTest::newRow("P") << QString() << QStringList{"st-01 SN-1 21:10 PASS"}
                       << QStringList{"st-01 1 1 100.0 100.0 0", "line 1 1 100.0 100.0 0"} << QStringList();
    QTest::newRow("F -> P") << QString() << QStringList{"st-01 SN-1 21:10 FAIL", "st-01 SN-1 21:20 PASS"}
                            << QStringList{"st-01 1 2 0.0 100.0 1", "line 1 2 0.0 100.0 1"} << QStringList();
    QTest::newRow("F -> F -> P") << QString()
                                 << QStringList{"st-01 SN-1 21:00 FAIL", "st-01 SN-1 21:10 FAIL", "st-01 SN-1 21:20 PASS"}
                                 << QStringList{"st-01 1 3 0.0 100.0 2", "line 1 3 0.0 100.0 2"} << QStringList();
    QTest::newRow("P -> P") << QString() << QStringList{"st-01 SN-1 21:10 PASS", "st-01 SN-1 21:20 PASS"}
                            << QStringList{"st-01 1 2 100.0 100.0 1", "line 1 2 100.0 100.0 1"} << QStringList();
    QTest::newRow("F alone") << QString() << QStringList{"st-01 SN-1 21:10 FAIL"}
                             << QStringList{"st-01 1 1 0.0 0.0 0", "line 1 1 0.0 0.0 0"} << QStringList();
    QTest::newRow("two records without serials")
        << QString() << QStringList{"st-01 - 21:10 FAIL", "st-01 - 21:20 PASS"}
        << QStringList{"st-01 2 2 50.0 50.0 0", "line 2 2 50.0 50.0 0"} << QStringList();
    // Each station counts the unit with its tests there; the line once,
    // with its first test on st-01 and its latest on st-02.
    QTest::newRow("F on st-01, then P on st-02")
        << QString() << QStringList{"st-01 SN-1 21:10 FAIL", "st-02 SN-1 21:20 PASS"}
        << QStringList{"st-01 1 1 0.0 0.0 0", "st-02 1 1 100.0 100.0 0", "line 1 2 0.0 100.0 1"} << QStringList();
    // The unit stays in the day of its first test; the retest is the next
    // day's test, not its unit.
    QTest::newRow("23:50, retested at 00:10")
        << QString() << QStringList{"st-01 SN-1 23:50 FAIL", "st-01 SN-1 +00:10 PASS"}
        << QStringList{"st-01 1 1 0.0 100.0 0", "line 1 1 0.0 100.0 0"}
        << QStringList{"st-01 0 1 -- -- 1", "line 0 1 -- -- 1"};
    QTest::newRow("23:50, retested at 00:10, half an hour off UTC")
        << QStringLiteral("Asia/Kolkata") << QStringList{"st-01 SN-1 23:50 FAIL", "st-01 SN-1 +00:10 PASS"}
        << QStringList{"st-01 1 1 0.0 100.0 0", "line 1 1 0.0 100.0 0"}
        << QStringList{"st-01 0 1 -- -- 1", "line 0 1 -- -- 1"};
    // All of it at once: several units, a retest on the other station, a
    // record without a serial, and a unit that never passed.
    QTest::newRow("a line of units")
        << QString()
        << QStringList{"st-01 SN-1 21:00 FAIL", "st-01 SN-1 21:05 PASS", "st-01 SN-2 21:10 PASS", "st-02 SN-3 21:00 FAIL",
                       "st-01 SN-3 21:15 FAIL", "st-02 - 21:20 PASS", "st-02 SN-4 21:20 PASS"}
        << QStringList{"st-01 3 4 33.3 66.7 1", "st-02 3 3 66.7 66.7 0", "line 5 7 60.0 80.0 2"} << QStringList();
}

}  // namespace testing
