// One unit's records, and every record of a range one at a time.
#include "queries.h"
#include "rows.h"
#include "sqlhelpers.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace records {

QVector<Record> findUnit(const QString &connection, const QString &key, int limit, QString *error)
{
    QVector<Record> out;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    // Two indexed lookups: the serial's index and the id's key.
    const QString statement = QStringLiteral("SELECT %1 FROM units WHERE serial = ? OR id = ? ORDER BY finished_utc, id LIMIT ?")
                                  .arg(rows::selectColumns(rows::isServer(connection)));
    if (!sql::run(q, statement, {key, key, qBound(1, limit, kMaxFound)}, error))
        return out;
    while (q.next())
        out.append(rows::fromQuery(q));
    return out;
}

bool forEachUnit(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                 const std::function<bool(const Record &)> &row, QString *error)
{
    return sql::forEachRow(connection, rows::selectColumns(rows::isServer(connection)), fromUtc, toUtc,
                           [&](const QSqlQuery &q) { return row(rows::fromQuery(q)); }, error);
}

}  // namespace records
