// The line's figures counted where the records are: units and PASS per
// station and hour, failures per step and station, each station's last
// unit, and the units of a range.
#include "queries.h"
#include "rows.h"
#include "sqlhelpers.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace records {

namespace {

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

}  // namespace

QVector<StationHour> stationHours(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                  QString *error)
{
    QVector<StationHour> out;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!sql::run(q, stationHoursSql(server), sql::range(fromUtc, toUtc), error))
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
    const QString statement = QStringLiteral(
                                  "SELECT COALESCE(failed_step, ''), station, COUNT(*) FROM units "
                                  "WHERE finished_utc >= %1 AND finished_utc < %1 AND result <> 'PASS' "
                                  "GROUP BY COALESCE(failed_step, ''), station")
                                  .arg(sql::timeParameter(server));
    if (!sql::run(q, statement, sql::range(fromUtc, toUtc), error))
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
    const QString statement = QStringLiteral("SELECT station, MAX(finished_utc) FROM units WHERE finished_utc >= %1 "
                                             "GROUP BY station ORDER BY station")
                                  .arg(sql::timeParameter(server));
    if (!sql::run(q, statement, {rows::timeText(sinceUtc)}, error))
        return out;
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
    const QString statement =
        QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END) FROM units "
                       "WHERE finished_utc >= %1 AND finished_utc < %1")
            .arg(sql::timeParameter(server));
    if (sql::run(q, statement, sql::range(fromUtc, toUtc), error) && q.next()) {
        c.units = q.value(0).toInt();
        c.passed = q.value(1).toInt();   // NULL without units
    }
    return c;
}

}  // namespace records
