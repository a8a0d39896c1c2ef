/*
 * Walks the station's finished records that are not in the outbox, oldest first, and finds those
 * the server does not hold. Ids are gathered into batches; a full batch, and the rest at the end,
 * goes to the server in one query, and the ids that do not come back are read again locally and
 * inserted there one at a time. Both connections must already exist under their names. The counts
 * grow as the work goes on, so after a failure or an early stop they still tell what was done.
 */
#include "reconcile.h"

#include "rows.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace records {

namespace {

// The ids as one PostgreSQL array literal, each element in double quotes
// (a backslash before '"' and '\'), bound as one value.
QString arrayLiteral(const QStringList &ids)
{
    QString out = QStringLiteral("{");
    for (const QString &id : ids) {
        if (out.size() > 1)
            out += QLatin1Char(',');
        QString element = id;
        // Backslashes are doubled first; the other way round, the one put before a quote would be
        // doubled too. The id a"b becomes "a\"b".
        element.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        out += QLatin1Char('"') + element + QLatin1Char('"');
    }
    return out + QLatin1Char('}');
}

// Which of `ids` the server lacks, in their order.
bool lacking(QSqlDatabase server, const QStringList &ids, QStringList *missing, QSqlError *error)
{
    QSqlQuery q(server);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT id FROM units WHERE id = ANY (CAST(? AS text[]))"))) {
        *error = q.lastError();
        return false;
    }
    q.addBindValue(arrayLiteral(ids));
    if (!q.exec()) {
        *error = q.lastError();
        return false;
    }
    // The server answers in no set order, so its ids go into a set and the walk over `ids` keeps
    // the caller's order.
    QSet<QString> present;
    while (q.next())
        present.insert(q.value(0).toString());
    for (const QString &id : ids) {
        if (!present.contains(id))
            missing->append(id);
    }
    return true;
}

// Copies the station's records `ids` to the server; counts those it took.
bool copyAgain(QSqlDatabase local, QSqlDatabase server, const QStringList &ids, qint64 *copied, QSqlError *error)
{
    for (const QString &id : ids) {
        QSqlQuery read(local);
        read.setForwardOnly(true);
        read.prepare(QStringLiteral("SELECT %1 FROM units WHERE id = ?").arg(QLatin1String(rows::kColumns)));
        read.addBindValue(id);
        if (!read.exec()) {
            *error = read.lastError();
            return false;
        }
        if (!read.next())
            continue;   // gone from the station meanwhile
        const Record r = rows::fromQuery(read);
        QSqlQuery write(server);
        // An id that reached the server since the question adds no row here, so it is not counted
        // as copied.
        write.prepare(rows::insertSql(true));
        rows::bind(write, r);
        if (!write.exec()) {
            *error = write.lastError();
            return false;
        }
        *copied += write.numRowsAffected() > 0 ? 1 : 0;
    }
    return true;
}

}  // namespace

// Compares the SQLSTATE and not the text, which changes with the server's language.
bool isReadOnlyError(const QSqlError &error)
{
    // read_only_sql_transaction
    return error.nativeErrorCode() == QLatin1String("25006");
}

bool reconcile(const LocalRecords &local, const QString &server, const QDateTime &sinceUtc, bool dryRun,
               Reconciled *result, QSqlError *error, const std::atomic<bool> *stop)
{
    *result = Reconciled();
    QSqlDatabase localDb = QSqlDatabase::database(local.connectionName(), false);
    QSqlDatabase serverDb = QSqlDatabase::database(server, false);
    // The station's records of the range, through the index on the finish
    // time, read step by step; the outbox is read once into SQLite's own
    // lookup table.
    QSqlQuery ids(localDb);
    ids.setForwardOnly(true);
    ids.prepare(QStringLiteral("SELECT id FROM units WHERE finished_utc >= ? "
                               "AND id NOT IN (SELECT unit_id FROM outbox) ORDER BY finished_utc"));
    ids.addBindValue(rows::timeText(sinceUtc));
    if (!ids.exec()) {
        *error = ids.lastError();
        return false;
    }
    QStringList batch;
    // Deals with one batch and empties it. It is counted only once the server has answered; a dry
    // run counts the missing ones too.
    const auto settle = [&] {
        QStringList missing;
        if (!lacking(serverDb, batch, &missing, error))
            return false;
        result->checked += batch.size();
        result->missing += missing.size();
        batch.clear();
        return missing.isEmpty() || dryRun || copyAgain(localDb, serverDb, missing, &result->copied, error);
    };
    for (;;) {
        // An early stop returns true; ids gathered but not yet settled are not counted.
        if (stop && *stop)
            return true;
        const bool more = ids.next();
        if (more)
            batch.append(ids.value(0).toString());
        // With batches of 1000, 2500 ids are settled as 1000, 1000 and 500; with 2000 the last
        // turn finds an empty batch and asks nothing.
        if (batch.size() == kReconcileBatch || (!more && !batch.isEmpty())) {
            if (!settle())
                return false;
        }
        if (!more)
            break;
    }
    // next() gives false at the end and on a failed read alike; only the error tells them apart.
    if (ids.lastError().isValid()) {
        *error = ids.lastError();
        return false;
    }
    return true;
}

}  // namespace records
