#include "boardqueries.h"
#include "rows.h"
#include "sqlhelpers.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace records {

QVector<StationRange> stationRanges(const QString &connection, const QVector<QDateTime> &boundsUtc, QString *error)
{
    QVector<StationRange> out;
    if (boundsUtc.size() < 2)
        return out;
    // The bounds as one bound array of seconds since 1970: width_bucket()
    // puts every unit in its range, however the ranges fall on UTC hours.
    QStringList seconds;
    for (const QDateTime &t : boundsUtc)
        seconds << QString::number(t.toSecsSinceEpoch());
    const QString array = QLatin1Char('{') + seconds.join(QLatin1Char(',')) + QLatin1Char('}');
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const QString statement = QStringLiteral(
        "SELECT station, width_bucket(extract(epoch FROM finished_utc)::double precision, "
        "CAST(? AS double precision[])) AS b, COUNT(*), SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END), "
        "MAX(finished_utc) "
        "FROM units WHERE finished_utc >= CAST(? AS timestamptz) AND finished_utc < CAST(? AS timestamptz) "
        "GROUP BY station, b ORDER BY station, b");
    if (!sql::run(q, statement, QVariantList{array} + sql::range(boundsUtc.first(), boundsUtc.last()), error))
        return out;
    while (q.next()) {
        const int bucket = q.value(1).toInt();   // 1 for the first range
        if (bucket < 1 || bucket >= boundsUtc.size())
            continue;
        out.append(StationRange{q.value(0).toString(), bucket - 1, q.value(2).toInt(), q.value(3).toInt(),
                                q.value(4).toDateTime().toUTC()});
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
    return QStringLiteral("GRANT SELECT ON TABLE units, schema_version TO %1;").arg(role);
}

}  // namespace records
