// The schema of the unit records and its numbered migrations, the same
// steps for a station's SQLite database and the records server.
#include "records.h"
#include "rows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

namespace records {

using rows::bind;
using rows::exec;
using rows::fromQuery;
using rows::insertSql;
using rows::kColumns;
using rows::newConnectionName;

namespace {

// One step of the schema: the statements that bring version `to - 1` to `to`.
struct Step {
    int to;
    QStringList local;
    QStringList server;
};

const QVector<Step> &steps()
{
    static const QVector<Step> all = [] {
        const QString units = QStringLiteral(
            "CREATE TABLE IF NOT EXISTS units ("
            "id TEXT PRIMARY KEY, finished_utc TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL, "
            "config_file TEXT, config_sha256 TEXT, hex_file TEXT, hex_sha256 TEXT, firmware_checksum TEXT, "
            "result TEXT NOT NULL, failed_step TEXT, failed_outcome TEXT, duration_ms BIGINT NOT NULL, "
            "readback TEXT)");
        const QString version = QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        const QString index = QStringLiteral("CREATE INDEX IF NOT EXISTS units_finished ON units (finished_utc)");
        const QString outbox = QStringLiteral(
            "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, unit_id TEXT NOT NULL)");
        QVector<Step> s;
        s.append({1, {version, units, index, outbox}, {version, units, index}});
        // The server keeps the finish time as a point in time (the text was
        // always ISO 8601 UTC); SQLite has no such type and keeps the text.
        s.append({2,
                  {QStringLiteral("ALTER TABLE units ADD COLUMN serial TEXT")},
                  {QStringLiteral("ALTER TABLE units ALTER COLUMN finished_utc TYPE timestamptz "
                                  "USING finished_utc::timestamptz"),
                   QStringLiteral("ALTER TABLE units ADD COLUMN serial TEXT")}});
        // A unit found by its serial, and a station's units by time, without
        // reading the whole table. On a large server table the build holds
        // the stations' inserts back until it is done (they wait in the
        // outboxes).
        const QStringList indexes = {
            QStringLiteral("CREATE INDEX IF NOT EXISTS units_serial ON units (serial)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS units_station_finished ON units (station, finished_utc)")};
        s.append({3, indexes, indexes});
        // The sealed job a unit was made with, and notes beside its result.
        // Added columns are empty on every record there was.
        const QStringList jobAndNotes = {QStringLiteral("ALTER TABLE units ADD COLUMN job_name TEXT"),
                                         QStringLiteral("ALTER TABLE units ADD COLUMN job_sha256 TEXT"),
                                         QStringLiteral("ALTER TABLE units ADD COLUMN notes TEXT")};
        s.append({4, jobAndNotes, jobAndNotes});
        // A unit found by its serial with the letters A to Z in either case
        // (a scanner in another mode, a serial typed by hand). SQLite's
        // lower() folds those letters only; the server's does too under the
        // "C" collation, so that both find the same records.
        s.append({5,
                  {QStringLiteral("CREATE INDEX IF NOT EXISTS units_serial_folded ON units (lower(serial))")},
                  {QStringLiteral("CREATE INDEX IF NOT EXISTS units_serial_folded ON units "
                                  "(lower(serial COLLATE \"C\"))")}});
        return s;
    }();
    return all;
}

}  // namespace

int schemaVersion(const QString &connection, bool server, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery q(db);
    const QString exists = server ? QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL")
                                  : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                                                   "AND name = 'schema_version'");
    if (!q.exec(exists) || !q.next()) {
        *error = q.lastError().text();
        return -1;
    }
    if (!q.value(0).toBool())
        return 0;
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next()) {
        *error = q.lastError().text();
        return -1;
    }
    return q.value(0).isNull() ? 0 : q.value(0).toInt();
}

bool migrate(const QString &connection, bool server, QString *error, int *from)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    bool first = true;
    for (;;) {
        // SQLite: take the write lock at once, so that two programs opening
        // the same file do not both start the same step.
        if (!exec(db, server ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), error))
            return false;
        const auto fail = [&](const QString &why) {
            *error = why;
            QString ignored;
            exec(db, QStringLiteral("ROLLBACK"), &ignored);
            return false;
        };
        QString why;
        // Two server-inits at once wait for each other here.
        if (server && !exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(7305001)"), &why))
            return fail(why);
        const int version = schemaVersion(connection, server, &why);
        if (version < 0)
            return fail(why);
        if (first && from)
            *from = version;
        first = false;
        if (version > kSchemaVersion)
            return fail(QStringLiteral("the records database has schema version %1; this program knows %2")
                            .arg(version)
                            .arg(kSchemaVersion));
        if (version == kSchemaVersion) {
            exec(db, QStringLiteral("ROLLBACK"), &why);
            return true;
        }
        const Step &step = steps().at(version);
        for (const QString &sql : server ? step.server : step.local) {
            if (!exec(db, sql, &why))
                return fail(QStringLiteral("schema version %1 to %2: %3").arg(version).arg(step.to).arg(why));
        }
        const QString mark = version == 0
            ? QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(step.to)
            : QStringLiteral("UPDATE schema_version SET version = %1").arg(step.to);
        if (!exec(db, mark, &why) || !exec(db, QStringLiteral("COMMIT"), &why))
            return fail(QStringLiteral("schema version %1 to %2: %3").arg(version).arg(step.to).arg(why));
    }
}

bool createSchema(const QString &connection, bool server, QString *error)
{
    return migrate(connection, server, error);
}

bool isPlainIdentifier(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    return plain.match(name).hasMatch();
}

QStringList stationGrants(const QString &role)
{
    return {QStringLiteral("GRANT SELECT, INSERT ON TABLE units TO %1;").arg(role),
            QStringLiteral("GRANT SELECT ON TABLE schema_version TO %1;").arg(role)};
}
}  // namespace records
