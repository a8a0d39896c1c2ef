// The questions asked of the unit records, answered where the records are:
// by aggregate queries in PostgreSQL on the records server and in SQLite in a
// station's own database, so that nothing here holds more than a bounded
// number of rows, however many units the range has.
//
// Every function takes the name of an open Qt SQL connection (QPSQL for the
// server, QSQLITE for a station's database; LocalRecords::connectionName()
// gives the latter) and has no widgets: the console program, the station and
// any other reader of the line use them alike. Times go in and come out as
// UTC; a range is [fromUtc, toUtc). Values reach the database only as bound
// parameters. On a failed query `error` gets the database's words (one line)
// and the result is empty.
#pragma once

#include "records.h"
#include "summary.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <functional>

namespace records {

// A statement as a query sends it: its text, with ? for each of its values.
struct Statement {
    QString text;
    QVariantList values;
};

// The statement with its values written into it as the connection's driver
// quotes them: what psql would be given to run the same query.
QString writtenIn(const QString &connection, const Statement &statement);

// One station's figures in one of the consecutive ranges given to
// stationRanges().
struct StationRange {
    QString station;
    int index = 0;   // the range: [bounds[index], bounds[index + 1])
    // The station's own: its tests, and the units first tested there in the
    // range with their first and latest test there.
    Figures figures;
    // The units whose first test on the line was this station's, in the
    // range: with their first and latest test anywhere on the line.
    int lineUnits = 0;
    int lineFirstPassed = 0;
    int lineFinalPassed = 0;
    QDateTime lastUtc;   // the station's last test in the range; invalid without tests
    // The station's share of the line's figures: its tests, and the line's
    // units that it tested first. Summed over the stations, the line's.
    Figures line() const { return Figures{figures.tests, figures.passed, lineUnits, lineFirstPassed, lineFinalPassed}; }
};

// The figures per station over the consecutive ranges [bounds[i],
// bounds[i+1]) (bounds ascending, at least two), by station, then range; a
// range with nothing of the station's has no row. Two aggregates over the
// ranges, whatever their number: tests from the records, units from the
// units as the line counts them (the schema's unit_stations).
QVector<StationRange> stationRanges(const QString &connection, const QVector<QDateTime> &boundsUtc, QString *error);
// The statements stationRanges() sends (server: PostgreSQL, else SQLite).
QVector<Statement> stationRangesStatements(bool server, const QVector<QDateTime> &boundsUtc);

// The statements summarize() sends (summary.h).
QVector<Statement> summaryStatements(bool server, const QDateTime &sinceUtc, const QDateTime &untilUtc);

// The whole line's figures over [fromUtc, toUtc) (of a station's own
// database: every unit it holds counted once).
Figures lineFigures(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, QString *error);

// How often one step failed on one station (FAIL records; an empty step is
// "(no step recorded)").
struct StepFailure {
    QString step;
    QString station;
    int count = 0;
};

// The failures over [fromUtc, toUtc) per step and station, the steps ranked
// by their count over every station (most first, then by name), and the
// stations within a step by count, then name.
QVector<StepFailure> stepFailures(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                  QString *error);
// The statement stepFailures() sends.
Statement stepFailuresStatement(bool server, const QDateTime &fromUtc, const QDateTime &toUtc);

// Each station's last test finished at or after `sinceUtc`, by station.
struct StationLast {
    QString station;
    QDateTime lastUtc;
};
QVector<StationLast> lastUnits(const QString &connection, const QDateTime &sinceUtc, QString *error);

// Tests (records) and PASS over [fromUtc, toUtc), every station together.
struct TestCount {
    int tests = 0;
    int passed = 0;
};
TestCount countTests(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, QString *error);

// Every record of a unit: those whose serial is `key` with the letters A
// to Z in either case, and the one whose record id is `key`; those whose
// serial is `key` exactly first, then oldest first; at most `limit` (1 to
// kMaxFound). The same on a station's database and the server: only A to Z
// are folded (as SQLite's lower() does, and the server's under the "C"
// collation), through an index on either.
constexpr int kMaxFound = 100;
QVector<Record> findUnit(const QString &connection, const QString &key, int limit, QString *error);

// The statement findUnit() runs on the server or a station's database, and
// the values it binds for `key`, in their order (for a look at its plan).
QString findUnitStatement(bool server);
QVariantList findUnitValues(const QString &key, int limit);

// A serial or record id that can be looked up has 1 to kMaxKeyLength
// characters of text, none of them a control character. keyProblem() says
// why `key` (as typed, already trimmed) is not one, in words for whoever
// typed it; empty when it is. Every front end asks it before a lookup, so
// that no such key reaches a database.
constexpr int kMaxKeyLength = 200;
QString keyProblem(const QString &key);

// Hands every record finished in [fromUtc, toUtc) to `row`, oldest first,
// one at a time as the database sends it (the server's rows come in
// single-row mode), until `row` returns false. False on a failed query, with
// `error` set; true when every row was handed over or `row` stopped.
bool forEachUnit(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                 const std::function<bool(const Record &)> &row, QString *error);

// The records finished in [fromUtc, toUtc) as CSV lines, byte for byte
// what csvLine() makes of each (no header), oldest first, handed to `block`
// a few hundred kilobytes of whole lines at a time with the number of rows
// so far, until `block` returns false. The fields go from the database's
// text to the line without becoming a Record. False on a failed query, with
// `error` set.
bool forEachCsvBlock(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                     const std::function<bool(const QByteArray &lines, qint64 rows)> &block, QString *error);

}  // namespace records
