// The line's figures counted where the records are: tests and units per
// station over consecutive ranges, failures per step and station, each
// station's last test, and the tests of a range.
#include "queries.h"
#include "rows.h"
#include "sqlhelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace records {

namespace {

// The ranges as a table b(lo, hi, i) of the statement's first value(s),
// i counted from 0. On the server two bound arrays, cast once (the ranges
// are rows: each one an index range scan, no bucket worked out per row);
// locally one JSON array of [lo, hi] pairs.
QString rangesTable(bool server)
{
    // The placeholders must match rangesValues: two for the server, one locally. WITH ORDINALITY
    // numbers rows from 1, hence i - 1, while json_each's key for an array already starts at 0, so
    // both forms give the same index.
    if (server)
        return QStringLiteral("(SELECT lo, hi, i - 1 AS i FROM unnest(CAST(? AS timestamptz[]), "
                              "CAST(? AS timestamptz[])) WITH ORDINALITY AS r(lo, hi, i)) AS b");
    return QStringLiteral("(SELECT json_extract(value, '$[0]') AS lo, json_extract(value, '$[1]') AS hi, key AS i "
                          "FROM json_each(?)) AS b");
}

QVariantList rangesValues(bool server, const QVector<QDateTime> &bounds)
{
    // Neighbouring bounds pair up, so n bounds give n - 1 ranges: 08:00, 09:00 and 10:00 become lo
    // {08:00,09:00} and hi {09:00,10:00}. The two lists must keep the same order and length,
    // because unnest pairs them by position.
    if (server) {
        QStringList lo, hi;
        for (int i = 0; i + 1 < bounds.size(); ++i) {
            lo << rows::timeText(bounds.at(i));
            hi << rows::timeText(bounds.at(i + 1));
        }
        return {QStringLiteral("{%1}").arg(lo.join(QLatin1Char(','))), QStringLiteral("{%1}").arg(hi.join(QLatin1Char(',')))};
    }
    // Here the same three bounds become [[08:00,09:00],[09:00,10:00]], bound as one compact text.
    QJsonArray pairs;
    for (int i = 0; i + 1 < bounds.size(); ++i)
        pairs.append(QJsonArray{rows::timeText(bounds.at(i)), rows::timeText(bounds.at(i + 1))});
    return {QString::fromUtf8(QJsonDocument(pairs).toJson(QJsonDocument::Compact))};
}

QDateTime timeFrom(const QVariant &v)
{
    // The time may arrive as a QDateTime or as text, since SQLite has no date type of its own.
    // Text without a zone would be read as local time before the change to UTC.
    QDateTime t = v.type() == QVariant::DateTime ? v.toDateTime() : QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.toUTC();
}

const QString kNoStep = QStringLiteral("(no step recorded)");

}  // namespace

QString writtenIn(const QString &connection, const Statement &statement)
{
    // The false argument keeps the lookup from opening a closed connection.
    QSqlDriver *driver = QSqlDatabase::database(connection, false).driver();
    QString out;
    int next = 0;
    // Values go in by position, one for each question mark, written the way the driver formats
    // them: LIMIT ? with the integer 5 becomes LIMIT 5. The scan knows nothing of SQL quoting, so
    // a question mark inside a literal would take a value too. Marks left over once the values run
    // out stay as they are.
    for (const QChar c : statement.text) {
        if (c != QLatin1Char('?') || next >= statement.values.size()) {
            out += c;
            continue;
        }
        const QVariant &v = statement.values.at(next++);
        QSqlField field(QStringLiteral("v"), v.type());
        field.setValue(v);
        out += driver->formatValue(field);
    }
    return out;
}

QVector<Statement> stationRangesStatements(bool server, const QVector<QDateTime> &boundsUtc)
{
    const QVariantList ranges = rangesValues(server, boundsUtc);
    // Both statements put the range index in column 0 and the station in column 1, which
    // stationRanges relies on to merge them, so a column moved here must be moved there. The
    // ranges include lo and exclude hi: a record at exactly 09:00 counts only in the range that
    // starts at 09:00.
    return {
        // The tests: the records of each range, from the finish time's index
        // that holds the station and the result.
        {QStringLiteral("SELECT b.i, u.station, COUNT(*), SUM(CASE WHEN u.result = 'PASS' THEN 1 ELSE 0 END), "
                        "MAX(u.finished_utc) FROM %1 JOIN units u ON u.finished_utc >= b.lo AND u.finished_utc < b.hi "
                        "GROUP BY b.i, u.station")
             .arg(rangesTable(server)),
         ranges},
        // The units: those first tested in each range, from the first test's
        // index that holds what is counted.
        {QStringLiteral("SELECT b.i, f.station, COUNT(*), SUM(f.first_pass), SUM(f.last_pass), SUM(f.line_first), "
                        "SUM(f.line_first * f.first_pass), SUM(f.line_first * f.line_last_pass) "
                        "FROM %1 JOIN unit_stations f ON f.first_utc >= b.lo AND f.first_utc < b.hi "
                        "GROUP BY b.i, f.station")
             .arg(rangesTable(server)),
         ranges},
    };
}

QVector<StationRange> stationRanges(const QString &connection, const QVector<QDateTime> &boundsUtc, QString *error)
{
    QVector<StationRange> out;
    // A single bound makes no range, so the answer is empty without a query.
    if (boundsUtc.size() < 2)
        return out;
    const bool server = rows::isServer(connection);
    const QVector<Statement> statements = stationRangesStatements(server, boundsUtc);
    // Sorted by station, then range index, which is also the order of the returned list.
    QMap<QPair<QString, int>, StationRange> found;
    const auto at = [&](const QSqlQuery &q) -> StationRange & {
        const QPair<QString, int> key{q.value(1).toString(), q.value(0).toInt()};
        // The entry is made when it is missing, so a station that only one of the two queries
        // returns still gets a row, with the other query's figures left at their defaults.
        StationRange &r = found[key];
        r.station = key.first;
        r.index = key.second;
        return r;
    };
    QSqlQuery tests(QSqlDatabase::database(connection, false));
    if (!sql::run(tests, statements.at(0).text, statements.at(0).values, error))
        return out;
    while (tests.next()) {
        StationRange &r = at(tests);
        r.figures.tests = tests.value(2).toInt();
        r.figures.passed = tests.value(3).toInt();
        r.lastUtc = timeFrom(tests.value(4));
    }
    QSqlQuery units(QSqlDatabase::database(connection, false));
    // out is filled only after both queries, so a failure here returns nothing rather than tests
    // without their units.
    if (!sql::run(units, statements.at(1).text, statements.at(1).values, error))
        return out;
    while (units.next()) {
        StationRange &r = at(units);
        r.figures.units = units.value(2).toInt();
        r.figures.firstPassed = units.value(3).toInt();
        r.figures.finalPassed = units.value(4).toInt();
        r.lineUnits = units.value(5).toInt();
        r.lineFirstPassed = units.value(6).toInt();
        r.lineFinalPassed = units.value(7).toInt();
    }
    for (const StationRange &r : found) {
        // An index needs both of its bounds: 3 bounds allow 0 and 1.
        if (r.index >= 0 && r.index + 1 < boundsUtc.size())
            out.append(r);
    }
    return out;
}

Figures lineFigures(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, QString *error)
{
    Figures f;
    // An empty list can mean no records or a failed query, so the error text is collected here to
    // tell them apart. The caller's error is written only on failure.
    QString why;
    for (const StationRange &r : stationRanges(connection, {fromUtc, toUtc}, &why))
        f += r.line();
    if (!why.isEmpty()) {
        *error = why;
        return Figures();
    }
    return f;
}

// One row for each step and station. COALESCE puts a NULL step together with an empty one, so both
// reach stepFailures as an empty string.
Statement stepFailuresStatement(bool server, const QDateTime &fromUtc, const QDateTime &toUtc)
{
    // Read from the index of the FAIL records alone.
    return {QStringLiteral("SELECT COALESCE(failed_step, ''), station, COUNT(*) FROM units "
                           "WHERE finished_utc >= %1 AND finished_utc < %1 AND result <> 'PASS' "
                           "GROUP BY COALESCE(failed_step, ''), station")
                .arg(sql::timeParameter(server)),
            sql::range(fromUtc, toUtc)};
}

QVector<StepFailure> stepFailures(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                  QString *error)
{
    QVector<StepFailure> out;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const Statement statement = stepFailuresStatement(server, fromUtc, toUtc);
    if (!sql::run(q, statement.text, statement.values, error))
        return out;
    QMap<QString, int> perStep;
    while (q.next()) {
        StepFailure f{q.value(0).toString(), q.value(1).toString(), q.value(2).toInt()};
        // The name is replaced before the count is added, so that perStep and the sort below use
        // the same key.
        if (f.step.isEmpty())
            f.step = kNoStep;
        perStep[f.step] += f.count;
        out.append(f);
    }
    // Ranked here, in Qt's order of strings, so that the server and a
    // station rank ties alike.
    std::sort(out.begin(), out.end(), [&](const StepFailure &a, const StepFailure &b) {
        // Steps rank by their total over the stations, and a step's rows then by their own count.
        // If step A fails 3 times at one station and 2 at another, and step B 4 times at one, A's
        // total of 5 puts its rows, 3 then 2, before B's 4.
        const int ta = perStep.value(a.step), tb = perStep.value(b.step);
        if (ta != tb)
            return ta > tb;
        // Steps with equal totals are parted by name, which keeps the rows of one step next to
        // each other.
        if (a.step != b.step)
            return a.step < b.step;
        if (a.count != b.count)
            return a.count > b.count;
        return a.station < b.station;
    });
    return out;
}

QVector<StationLast> lastUnits(const QString &connection, const QDateTime &sinceUtc, QString *error)
{
    QVector<StationLast> out;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const QString statement = QStringLiteral("SELECT station, MAX(finished_utc) FROM units WHERE finished_utc >= %1 "
                                             "GROUP BY station ORDER BY station")
                                  .arg(sql::timeParameter(server));
    // A station with no test since sinceUtc gets no row and is missing from the list, not listed
    // with an empty time.
    if (!sql::run(q, statement, {rows::timeText(sinceUtc)}, error))
        return out;
    while (q.next())
        out.append(StationLast{q.value(0).toString(), timeFrom(q.value(1))});
    return out;
}

TestCount countTests(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, QString *error)
{
    TestCount c;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const QString statement =
        QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END) FROM units "
                       "WHERE finished_utc >= %1 AND finished_utc < %1")
            .arg(sql::timeParameter(server));
    // An aggregate without GROUP BY gives one row even for an empty range, which therefore comes
    // out as 0 tests. A failed query returns the counts as constructed.
    if (sql::run(q, statement, sql::range(fromUtc, toUtc), error) && q.next()) {
        c.tests = q.value(0).toInt();
        c.passed = q.value(1).toInt();   // NULL without records
    }
    return c;
}

}  // namespace records
