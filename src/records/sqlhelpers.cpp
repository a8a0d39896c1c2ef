// The SQL helpers every query of the records uses.
#include "sqlhelpers.h"
#include "rows.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QVariant>

namespace records {
namespace sql {

QString timeParameter(bool server)
{
    return server ? QStringLiteral("CAST(? AS timestamptz)") : QStringLiteral("?");
}

bool run(QSqlQuery &q, const QString &statement, const QVariantList &values, QString *error)
{
    q.setForwardOnly(true);
    if (!q.prepare(statement)) {
        *error = q.lastError().text().simplified();
        return false;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = q.lastError().text().simplified();
        return false;
    }
    return true;
}

QVariantList range(const QDateTime &fromUtc, const QDateTime &toUtc)
{
    return {rows::timeText(fromUtc), rows::timeText(toUtc)};
}

namespace {

// The server's rows through a cursor, kFetch at a time: each batch is one
// result the client holds whole (a few megabytes), read row by row. A
// cursor's query cannot be a prepared statement, so the two times go in as
// the driver's own quoted literals of QDateTime values, never as text from
// outside.
constexpr int kFetch = 4000;

bool forEachServerRow(QSqlDatabase db, const QString &columns, const QDateTime &fromUtc, const QDateTime &toUtc,
                      const std::function<bool(const QSqlQuery &)> &row, QString *error)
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
    // Times as text in ISO style, whatever the session had.
    if (!q.exec(QStringLiteral("BEGIN READ ONLY")) || !q.exec(QStringLiteral("SET LOCAL cursor_tuple_fraction = 1.0"))
        || !q.exec(QStringLiteral("SET LOCAL DateStyle = 'ISO, YMD'")))
        return fail();
    if (!q.exec(QStringLiteral("DECLARE orvex_units NO SCROLL CURSOR FOR SELECT %1 FROM units WHERE finished_utc >= "
                               "CAST(%2 AS timestamptz) AND finished_utc < CAST(%3 AS timestamptz) "
                               "ORDER BY finished_utc, id")
                    .arg(columns, literal(fromUtc), literal(toUtc))))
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
            if (!row(batch)) {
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

bool forEachRow(const QString &connection, const QString &columns, const QDateTime &fromUtc, const QDateTime &toUtc,
                const std::function<bool(const QSqlQuery &)> &row, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (rows::isServer(connection))
        return forEachServerRow(db, columns, fromUtc, toUtc, row, error);
    QSqlQuery q(db);
    const QString statement =
        QStringLiteral("SELECT %1 FROM units WHERE finished_utc >= ? AND finished_utc < ? ORDER BY finished_utc, id")
            .arg(columns);
    if (!run(q, statement, range(fromUtc, toUtc), error))
        return false;
    while (q.next()) {
        if (!row(q))
            return true;
    }
    if (q.lastError().isValid()) {
        *error = q.lastError().text().simplified();
        return false;
    }
    return true;
}

}  // namespace sql
}  // namespace records
