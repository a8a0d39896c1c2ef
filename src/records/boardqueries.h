// What the line's board asks of the records server beside the queries of
// queries.h (whose stationRanges() gives its figures in hours of its own
// clock): the stations it lists with their last tests, the rights of the
// board's role, and the grant that gives a board role what it needs and
// nothing more. PostgreSQL only; values reach the server as bound
// parameters.
#pragma once

#include "queries.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

namespace records {

// A station the board lists: its last test before the snapshot's end, and
// its latest units there. Its units are told apart as unit_stations tells
// them (the serial, or the record id of a record without one); each counts
// by its latest test on the station.
struct StationSeen {
    QString station;
    QDateTime lastUtc;   // invalid when it has no test before the end
    int units = 0;       // of its latest `lastUnits` units, how many were found
    int failed = 0;      // and how many of those failed their latest test there
};

// The stations with a test in [sinceUtc, endUtc), and those in `named`
// that have any test before endUtc, by name; their latest `lastUnits` units
// are looked for among their last kTestsPerUnitLooked * lastUnits tests.
// Each station costs a few probes of the index on (station, finished_utc),
// however many records there are: the stations are walked from one name to
// the next, never read from the records of the range.
constexpr int kTestsPerUnitLooked = 10;
QVector<StationSeen> stationsSeen(const QString &connection, const QDateTime &sinceUtc, const QDateTime &endUtc,
                                  const QStringList &named, int lastUnits, QString *error);
// The statement stationsSeen() sends.
Statement stationsSeenStatement(const QDateTime &sinceUtc, const QDateTime &endUtc, const QStringList &named,
                                int lastUnits);

// The rights beyond SELECT that the connection's role has on `units`
// (INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER, and "OWNER" when it
// owns the table), in that order; empty when it may only read. False with
// the server's words when it could not be asked (or there is no `units`).
bool extraUnitRights(const QString &connection, QStringList *rights, QString *error);

// The statement that gives a board's role what it needs on the server and
// nothing else: to read the unit records, the units as the line counts them
// and the schema version. The role
// must be a plain identifier (isPlainIdentifier()).
QString boardGrants(const QString &role);

}  // namespace records
