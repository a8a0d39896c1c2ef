// The line at a glance, from the unit records of one or many stations: units
// and yield hour by hour, units per hour of each station, and the failed
// steps ranked by how often they failed (a Pareto of the failures).
#pragma once

#include "records.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

namespace records {

// One hour (UTC) of units.
struct HourCount {
    QDateTime hourUtc;   // the hour's start
    int units = 0;
    int passed = 0;
    // PASS in percent of the units; -1 for an hour without units.
    double yield() const { return units ? passed * 100.0 / units : -1.0; }
};

struct StationSummary {
    QString station;
    int units = 0;
    int passed = 0;
    // Units per hour over the hours the station worked: from the hour of its
    // first unit to the hour of its last one, both counted.
    double unitsPerHour = 0;
    QVector<HourCount> hours;   // every hour of the summary, oldest first
    double yield() const { return units ? passed * 100.0 / units : -1.0; }
};

struct FailureCount {
    QString step;   // Record::failedStep
    int count = 0;
    double share = 0;   // of every failure, in percent
};

struct Summary {
    QDateTime sinceUtc;
    QDateTime untilUtc;
    int units = 0;
    int passed = 0;
    QVector<HourCount> hours;             // the whole line, every hour from since to until
    QVector<StationSummary> stations;     // by name
    QVector<FailureCount> failures;       // most frequent first, then by step
    double yield() const { return units ? passed * 100.0 / units : -1.0; }
};

// The summary of [sinceUtc, untilUtc) without units: the range, and its
// hours from the hour of sinceUtc to the hour before untilUtc (at most
// kMaxHours, the latest ones).
Summary emptySummary(const QDateTime &sinceUtc, const QDateTime &untilUtc);

constexpr int kMaxHours = 24 * 31;

// The summary of the records finished in [sinceUtc, untilUtc) on an open
// connection (queries.h), counted by its aggregates stationHours() and
// stepFailures(); on a failed query *error is set and the summary has no
// units.
Summary summarize(const QString &connection, const QDateTime &sinceUtc, const QDateTime &untilUtc, QString *error);

// The summary as text for a person, and as one JSON document.
QString toText(const Summary &summary);
QByteArray toJson(const Summary &summary);

}  // namespace records
