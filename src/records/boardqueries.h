// What the line's board asks of the records server, beside the queries of
// queries.h: units per station in hours of the board's own clock (local
// time, whatever its offset from UTC), the rights of the board's role, and
// the grant that gives a board role what it needs and nothing more.
// PostgreSQL only; values reach the server as bound parameters.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

namespace records {

// One station's units in one of the ranges given to stationRanges().
struct StationRange {
    QString station;
    int index = 0;   // the range: [bounds[index], bounds[index + 1])
    int units = 0;
    int passed = 0;
    QDateTime lastUtc;   // the range's last unit of the station
};

// Units, PASS and the last unit per station over the consecutive ranges [bounds[i],
// bounds[i+1]) (bounds ascending, at least two, whole seconds), by station,
// then range. Only ranges with units have a row. On a failed query `error`
// gets the server's words and the result is empty.
QVector<StationRange> stationRanges(const QString &connection, const QVector<QDateTime> &boundsUtc, QString *error);

// The rights beyond SELECT that the connection's role has on `units`
// (INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER, and "OWNER" when it
// owns the table), in that order; empty when it may only read. False with
// the server's words when it could not be asked (or there is no `units`).
bool extraUnitRights(const QString &connection, QStringList *rights, QString *error);

// The statement that gives a board's role what it needs on the server and
// nothing else: to read the unit records and the schema version. The role
// must be a plain identifier (isPlainIdentifier()).
QString boardGrants(const QString &role);

}  // namespace records
