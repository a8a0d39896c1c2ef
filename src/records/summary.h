// The line at a glance, from the unit records of one or many stations: units,
// tests and yields hour by hour, each station's tests per hour, and the
// failed steps ranked by how often they failed (a Pareto of the failures).
//
// A record is a test; a unit is a serial (a record without a serial is a
// unit of its own). A unit belongs to the hour of its first test, so its
// place never moves: its first-pass result is that test's, its final result
// its latest test's so far. Each station counts the units it tested with
// their first and latest test there; the line counts every unit once, with
// its first and latest test anywhere on the line.
#pragma once

#include "records.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace records {

// The figures of a range, a station's or the whole line's.
struct Figures {
    int tests = 0;         // records finished in the range
    int passed = 0;        // of them PASS
    int units = 0;         // units first tested in the range
    int firstPassed = 0;   // of them, those whose first test passed
    int finalPassed = 0;   // of them, those whose latest test passed
    int failed() const { return tests - passed; }
    int retests() const { return tests - units; }
    // In percent; -1 when there is nothing to count.
    double yield() const { return tests ? passed * 100.0 / tests : -1.0; }   // PASS tests / tests
    double firstPassYield() const { return units ? firstPassed * 100.0 / units : -1.0; }
    double finalYield() const { return units ? finalPassed * 100.0 / units : -1.0; }
    Figures &operator+=(const Figures &o)
    {
        tests += o.tests;
        passed += o.passed;
        units += o.units;
        firstPassed += o.firstPassed;
        finalPassed += o.finalPassed;
        return *this;
    }
    bool operator==(const Figures &o) const
    {
        return tests == o.tests && passed == o.passed && units == o.units && firstPassed == o.firstPassed
            && finalPassed == o.finalPassed;
    }
    bool operator!=(const Figures &o) const { return !(*this == o); }
};

// One hour (UTC).
struct HourCount : Figures {
    QDateTime hourUtc;   // the hour's start
};

struct StationSummary : Figures {
    QString station;
    // Tests per hour (the station's pace) over the hours the station worked:
    // from the hour of its first test to the hour of its last one, both counted.
    double testsPerHour = 0;
    QVector<HourCount> hours;   // every hour of the summary, oldest first
};

struct FailureCount {
    QString step;   // Record::failedStep
    int count = 0;  // FAIL tests
    double share = 0;   // of every failure, in percent
};

struct Summary : Figures {
    QDateTime sinceUtc;
    QDateTime untilUtc;
    QVector<HourCount> hours;             // the whole line, every hour from since to until
    QVector<StationSummary> stations;     // by name
    QVector<FailureCount> failures;       // most frequent first, then by step
};

// The summary of [sinceUtc, untilUtc) without records: the range, and its
// hours from the hour of sinceUtc to the hour before untilUtc (at most
// kMaxHours, the latest ones).
Summary emptySummary(const QDateTime &sinceUtc, const QDateTime &untilUtc);

constexpr int kMaxHours = 24 * 31;

// The summary of [sinceUtc, untilUtc) on an open connection (queries.h),
// counted by its aggregates stationRanges() over the summary's hours and
// stepFailures(); on a failed query *error is set and the summary is empty.
Summary summarize(const QString &connection, const QDateTime &sinceUtc, const QDateTime &untilUtc, QString *error);

// The consecutive ranges summarize() counts: sinceUtc, the start of every
// hour of the summary after it, and untilUtc.
QVector<QDateTime> summaryBounds(const Summary &empty);

// The summary as text for a person, and as one JSON document.
QString toText(const Summary &summary);
QByteArray toJson(const Summary &summary);

// The figures as JSON fields, as the summary and the board give them: units,
// tests, passed, failed, yield, first_pass_yield, final_yield, retests (a
// yield in percent to 0.1, null when there is nothing to count).
QJsonObject toJson(const Figures &figures);

// A yield as text: "66.7 %", or "--" when there is nothing to count.
QString percentText(double yield);

}  // namespace records
