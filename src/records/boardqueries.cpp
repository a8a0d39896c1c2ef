#include "boardqueries.h"
#include "rows.h"
#include "sqlhelpers.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace records {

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
