#include "boardqueries.h"
#include "rows.h"
#include "sqlhelpers.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace records {

namespace {

// A list of names as one bound text[] value.
QString textArray(const QStringList &names)
{
    QStringList quoted;
    for (QString n : names) {
        n.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        quoted << QLatin1Char('"') + n + QLatin1Char('"');
    }
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

}  // namespace

Statement stationsSeenStatement(const QDateTime &sinceUtc, const QDateTime &endUtc, const QStringList &named,
                                int lastUnits)
{
    // s: every station name, one index probe from each to the next; l: its
    // last test (read once: OFFSET 0 keeps it a subquery of its own); r: its
    // latest units among its last tests, each by its latest test there
    // (DISTINCT ON the unit, newest first), the newest lastUnits of them
    // counted. A station's last tests are read backwards from the index on
    // (station, finished_utc), which alone can take the row comparison as
    // its bound: read from the index of the finish time, a station that
    // stopped a day ago would cost the day's records of every other station.
    const QString end = rows::timeText(endUtc);
    return {QStringLiteral(
                "WITH RECURSIVE s(station) AS (SELECT MIN(station) FROM units UNION ALL "
                "SELECT (SELECT MIN(u.station) FROM units u WHERE u.station > s.station) FROM s "
                "WHERE s.station IS NOT NULL) "
                "SELECT s.station, l.last, r.units, r.failed FROM s "
                "CROSS JOIN LATERAL (SELECT (SELECT u.finished_utc FROM units u WHERE u.station = s.station "
                "AND (u.station, u.finished_utc) < (s.station, CAST(? AS timestamptz)) "
                "ORDER BY u.station DESC, u.finished_utc DESC LIMIT 1) AS last OFFSET 0) l "
                "CROSS JOIN LATERAL (SELECT COUNT(*) AS units, COUNT(*) FILTER (WHERE n.result <> 'PASS') AS failed "
                "FROM (SELECT d.result FROM (SELECT DISTINCT ON (w.k) w.k, w.finished_utc, w.result "
                "FROM (SELECT COALESCE(NULLIF(u.serial, ''), u.id) AS k, u.finished_utc, u.result FROM units u "
                "WHERE u.station = s.station AND (u.station, u.finished_utc) < (s.station, CAST(? AS timestamptz)) "
                "ORDER BY u.station DESC, u.finished_utc DESC LIMIT ?) w ORDER BY w.k, w.finished_utc DESC) d "
                "ORDER BY d.finished_utc DESC LIMIT ?) n) r "
                "WHERE s.station IS NOT NULL AND l.last IS NOT NULL "
                "AND (l.last >= CAST(? AS timestamptz) OR s.station = ANY (CAST(? AS text[]))) "
                "ORDER BY s.station"),
            {end, end, lastUnits * kTestsPerUnitLooked, lastUnits, rows::timeText(sinceUtc), textArray(named)}};
}

QVector<StationSeen> stationsSeen(const QString &connection, const QDateTime &sinceUtc, const QDateTime &endUtc,
                                  const QStringList &named, int lastUnits, QString *error)
{
    QVector<StationSeen> out;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const Statement statement = stationsSeenStatement(sinceUtc, endUtc, named, lastUnits);
    if (!sql::run(q, statement.text, statement.values, error))
        return out;
    while (q.next()) {
        const QVariant last = q.value(1);
        out.append(StationSeen{q.value(0).toString(), last.toDateTime().toUTC(), q.value(2).toInt(), q.value(3).toInt()});
    }
    return out;
}

bool extraUnitRights(const QString &connection, QStringList *rights, QString *error)
{
    rights->clear();
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const QString statement = QStringLiteral(
        "SELECT has_table_privilege('units', 'INSERT'), has_table_privilege('units', 'UPDATE'), "
        "has_table_privilege('units', 'DELETE'), has_table_privilege('units', 'TRUNCATE'), "
        "has_table_privilege('units', 'REFERENCES'), has_table_privilege('units', 'TRIGGER'), "
        "pg_has_role((SELECT tableowner FROM pg_tables WHERE tablename = 'units' "
        "AND schemaname = ANY (current_schemas(false)) LIMIT 1), 'USAGE')");
    if (!sql::run(q, statement, {}, error))
        return false;
    if (!q.next()) {
        *error = q.lastError().text().simplified();
        return false;
    }
    static const char *const names[] = {"INSERT", "UPDATE", "DELETE", "TRUNCATE", "REFERENCES", "TRIGGER", "OWNER"};
    for (int i = 0; i < 7; ++i) {
        if (q.value(i).toBool())
            rights->append(QLatin1String(names[i]));
    }
    return true;
}

QString boardGrants(const QString &role)
{
    return QStringLiteral("GRANT SELECT ON TABLE units, unit_stations, schema_version TO %1;").arg(role);
}

}  // namespace records
