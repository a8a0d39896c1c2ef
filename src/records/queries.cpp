#include "queries.h"
#include "rows.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace records {

namespace {

// A bound point in time as the database compares it.
QString timeParameter(bool server)
{
    return server ? QStringLiteral("CAST(? AS timestamptz)") : QStringLiteral("?");
}

// The units per station and hour over a range with its two bounds as
// parameters: the hour as a number the client turns into a time without any
// time zone. On the server hours since 1970 in UTC, whatever the session's
// time zone (the hour truncated in UTC, the number taken per group only);
// locally the ISO 8601 UTC text's first 13 characters.
QString stationHoursSql(bool server)
{
    if (server)
        return QStringLiteral(
            "SELECT station, CAST(extract(epoch FROM hour) AS bigint) / 3600, units, passed FROM ("
            "SELECT station, date_trunc('hour', finished_utc AT TIME ZONE 'UTC') AS hour, COUNT(*) AS units, "
            "COUNT(*) FILTER (WHERE result = 'PASS') AS passed FROM units "
            "WHERE finished_utc >= CAST(? AS timestamptz) AND finished_utc < CAST(? AS timestamptz) "
            "GROUP BY station, hour) AS h ORDER BY station, hour");
    return QStringLiteral("SELECT station, substr(finished_utc, 1, 13) AS hour, COUNT(*), "
                          "SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END) FROM units "
                          "WHERE finished_utc >= ? AND finished_utc < ? GROUP BY station, hour ORDER BY station, hour");
}

QDateTime hourFrom(const QVariant &value, bool server)
{
    if (server)
        return QDateTime::fromSecsSinceEpoch(value.toLongLong() * 3600, Qt::UTC);
    QDateTime t = QDateTime::fromString(value.toString() + QStringLiteral(":00:00Z"), Qt::ISODate);
    return t.toUTC();
}

const QString kNoStep = QStringLiteral("(no step recorded)");

// Prepares and runs a query over a range with the range's two bounds first.
bool runRange(QSqlQuery &q, const QString &sql, const QDateTime &fromUtc, const QDateTime &toUtc, QString *error)
{
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        *error = q.lastError().text().simplified();
        return false;
    }
    q.addBindValue(rows::timeText(fromUtc));
    q.addBindValue(rows::timeText(toUtc));
    if (!q.exec()) {
        *error = q.lastError().text().simplified();
        return false;
    }
    return true;
}

// The server's rows through a cursor, kFetch at a time: each batch is one
// result the client holds whole (a few megabytes), read row by row. A
// cursor's query cannot be a prepared statement, so the two times go in as
// the driver's own quoted literals of QDateTime values, never as text from
// outside.
constexpr int kFetch = 4000;

bool forEachServerUnit(QSqlDatabase db, const QDateTime &fromUtc, const QDateTime &toUtc,
                       const std::function<bool(const Record &)> &row, QString *error)
{
    const auto literal = [&](const QDateTime &t) {
        QSqlField field(QStringLiteral("t"), QVariant::String);
        field.setValue(rows::timeText(t));
        return db.driver()->formatValue(field);
    };
    QSqlQuery q(db);
    const auto fail = [&] {
        *error = q.lastError().text().simplified();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // The whole range is read: plan for all of it, not for its first rows.
    if (!q.exec(QStringLiteral("BEGIN READ ONLY")) || !q.exec(QStringLiteral("SET LOCAL cursor_tuple_fraction = 1.0")))
        return fail();
    if (!q.exec(QStringLiteral("DECLARE orvex_units NO SCROLL CURSOR FOR SELECT %1 FROM units WHERE finished_utc >= "
                               "CAST(%2 AS timestamptz) AND finished_utc < CAST(%3 AS timestamptz) "
                               "ORDER BY finished_utc, id")
                    .arg(rows::selectColumns(true), literal(fromUtc), literal(toUtc))))
        return fail();
    for (;;) {
        QSqlQuery batch(db);   // random access: the batch is one result
        if (!batch.exec(QStringLiteral("FETCH %1 FROM orvex_units").arg(kFetch))) {
            q = batch;
            return fail();
        }
        int n = 0;
        while (batch.next()) {
            ++n;
            if (!row(rows::fromQuery(batch))) {
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return true;
            }
        }
        if (n < kFetch)
            break;
    }
    QSqlQuery(db).exec(QStringLiteral("COMMIT"));
    return true;
}

}  // namespace

QVector<StationHour> stationHours(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                  QString *error)
{
    QVector<StationHour> out;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!runRange(q, stationHoursSql(server), fromUtc, toUtc, error))
        return out;
    while (q.next())
        out.append(StationHour{q.value(0).toString(), hourFrom(q.value(1), server), q.value(2).toInt(),
                               q.value(3).toInt()});
    return out;
}

QVector<StepFailure> stepFailures(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                  QString *error)
{
    QVector<StepFailure> out;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const QString sql = QStringLiteral(
                            "SELECT COALESCE(failed_step, ''), station, COUNT(*) FROM units "
                            "WHERE finished_utc >= %1 AND finished_utc < %1 AND result <> 'PASS' "
                            "GROUP BY COALESCE(failed_step, ''), station")
                            .arg(timeParameter(server));
    if (!runRange(q, sql, fromUtc, toUtc, error))
        return out;
    QMap<QString, int> perStep;
    while (q.next()) {
        StepFailure f{q.value(0).toString(), q.value(1).toString(), q.value(2).toInt()};
        if (f.step.isEmpty())
            f.step = kNoStep;
        perStep[f.step] += f.count;
        out.append(f);
    }
    // Ranked here, in Qt's order of strings, so that the server and a
    // station rank ties alike.
    std::sort(out.begin(), out.end(), [&](const StepFailure &a, const StepFailure &b) {
        const int ta = perStep.value(a.step), tb = perStep.value(b.step);
        if (ta != tb)
            return ta > tb;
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
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT station, MAX(finished_utc) FROM units WHERE finished_utc >= %1 "
                                  "GROUP BY station ORDER BY station")
                       .arg(timeParameter(server)))) {
        *error = q.lastError().text().simplified();
        return out;
    }
    q.addBindValue(rows::timeText(sinceUtc));
    if (!q.exec()) {
        *error = q.lastError().text().simplified();
        return out;
    }
    while (q.next()) {
        const QVariant v = q.value(1);
        QDateTime t = v.type() == QVariant::DateTime ? v.toDateTime().toUTC()
                                                     : QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        t = t.toUTC();
        out.append(StationLast{q.value(0).toString(), t});
    }
    return out;
}

UnitCount countUnits(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, QString *error)
{
    UnitCount c;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const QString sql = QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END) FROM units "
                                       "WHERE finished_utc >= %1 AND finished_utc < %1")
                            .arg(timeParameter(server));
    if (runRange(q, sql, fromUtc, toUtc, error) && q.next()) {
        c.units = q.value(0).toInt();
        c.passed = q.value(1).toInt();   // NULL without units
    }
    return c;
}

Summary summarize(const QString &connection, const QDateTime &sinceUtc, const QDateTime &untilUtc, QString *error)
{
    // The empty summary gives the range and its hours.
    Summary s = summarize(QVector<Record>(), sinceUtc, untilUtc);
    if (s.untilUtc <= s.sinceUtc)
        return s;
    QString why;
    const QVector<StationHour> hours = stationHours(connection, s.sinceUtc, s.untilUtc, &why);
    const QVector<StepFailure> failures = why.isEmpty() ? stepFailures(connection, s.sinceUtc, s.untilUtc, &why)
                                                        : QVector<StepFailure>();
    if (!why.isEmpty()) {
        *error = why;
        return s;
    }
    const QDateTime first = s.hours.isEmpty() ? QDateTime() : s.hours.first().hourUtc;
    const QVector<HourCount> empty = s.hours;   // every hour, no units yet
    QMap<QString, StationSummary> stations;
    QMap<QString, QPair<QDateTime, QDateTime>> spans;   // the hours of each station's first and last unit
    for (const StationHour &h : hours) {
        s.units += h.units;
        s.passed += h.passed;
        StationSummary &st = stations[h.station];
        if (st.hours.isEmpty()) {
            st.station = h.station;
            st.hours = empty;
            spans[h.station] = {h.hourUtc, h.hourUtc};
        }
        st.units += h.units;
        st.passed += h.passed;
        auto &span = spans[h.station];
        span.first = qMin(span.first, h.hourUtc);
        span.second = qMax(span.second, h.hourUtc);
        const qint64 index = first.secsTo(h.hourUtc) / 3600;
        if (h.hourUtc >= first && index < s.hours.size()) {
            s.hours[int(index)].units += h.units;
            s.hours[int(index)].passed += h.passed;
            st.hours[int(index)].units += h.units;
            st.hours[int(index)].passed += h.passed;
        }
    }
    for (auto it = stations.begin(); it != stations.end(); ++it) {
        const auto &span = spans[it.key()];
        const qint64 worked = span.first.secsTo(span.second) / 3600 + 1;
        it->unitsPerHour = double(it->units) / double(worked);
        s.stations.append(*it);
    }
    const int failed = s.units - s.passed;
    for (const StepFailure &f : failures) {
        if (!s.failures.isEmpty() && s.failures.last().step == f.step)
            s.failures.last().count += f.count;
        else
            s.failures.append(FailureCount{f.step, f.count, 0});
    }
    for (FailureCount &f : s.failures)
        f.share = f.count * 100.0 / failed;
    return s;
}

QVector<Record> findUnit(const QString &connection, const QString &key, int limit, QString *error)
{
    QVector<Record> out;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    // Two indexed lookups: the serial's index and the id's key.
    if (!q.prepare(QStringLiteral("SELECT %1 FROM units WHERE serial = ? OR id = ? ORDER BY finished_utc, id LIMIT ?")
                       .arg(rows::selectColumns(rows::isServer(connection))))) {
        *error = q.lastError().text().simplified();
        return out;
    }
    q.addBindValue(key);
    q.addBindValue(key);
    q.addBindValue(qBound(1, limit, kMaxFound));
    if (!q.exec()) {
        *error = q.lastError().text().simplified();
        return out;
    }
    while (q.next())
        out.append(rows::fromQuery(q));
    return out;
}

bool forEachUnit(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                 const std::function<bool(const Record &)> &row, QString *error)
{
    const bool server = rows::isServer(connection);
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (server)
        return forEachServerUnit(db, fromUtc, toUtc, row, error);
    QSqlQuery q(db);
    const QString sql =
        QStringLiteral("SELECT %1 FROM units WHERE finished_utc >= ? AND finished_utc < ? ORDER BY finished_utc, id")
            .arg(rows::selectColumns(false));
    if (!runRange(q, sql, fromUtc, toUtc, error))
        return false;
    while (q.next()) {
        if (!row(rows::fromQuery(q)))
            return true;
    }
    if (q.lastError().isValid()) {
        *error = q.lastError().text().simplified();
        return false;
    }
    return true;
}

}  // namespace records
