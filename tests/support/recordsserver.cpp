#include "recordsserver.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace testing {

bool startRecordsServer(PgCluster &cluster, const QString &connection, QString *error, const QString &timeZone)
{
    if (!cluster.init(error) || !cluster.start(error))
        return false;
    records::ServerAddress address;
    if (!records::parseServerUrl(cluster.url(), &address, error))
        return false;
    if (!timeZone.isEmpty()) {
        // A setting of the database: the sessions opened after it have it.
        const QString setup = connection + QStringLiteral("-setup");
        {
            records::addServerConnection(setup, address, QString());
            QSqlDatabase db = QSqlDatabase::database(setup);
            QSqlQuery q(db);
            const bool set = db.isOpen()
                             && q.exec(QStringLiteral("ALTER DATABASE postgres SET timezone TO '%1'").arg(timeZone));
            if (!set)
                *error = db.isOpen() ? q.lastError().text() : db.lastError().text();
            db.close();
            if (!set) {
                QSqlDatabase::removeDatabase(setup);
                return false;
            }
        }
        QSqlDatabase::removeDatabase(setup);
    }
    records::addServerConnection(connection, address, QString());
    QSqlDatabase db = QSqlDatabase::database(connection);
    if (!db.isOpen()) {
        *error = db.lastError().text();
        return false;
    }
    return records::migrate(connection, true, error);
}

bool addServerUnit(const QString &connection, const records::Record &r, QString *error)
{
    QSqlQuery q(QSqlDatabase::database(connection));
    q.prepare(QStringLiteral("INSERT INTO units (id, finished_utc, station, serial, port, result, failed_step, "
                             "duration_ms) VALUES (?, CAST(? AS timestamptz), ?, ?, ?, ?, ?, ?)"));
    for (const QVariant &v : QVariantList{r.id, r.finishedUtc.toUTC().toString(Qt::ISODateWithMs), r.station, r.serial,
                                          r.port, r.result, r.failedStep, r.durationMs})
        q.addBindValue(v);
    if (q.exec())
        return true;
    *error = q.lastError().text();
    return false;
}

}  // namespace testing
