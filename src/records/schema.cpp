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

const QString kUnitStationsColumns = QStringLiteral(
    "serial, record_id, station, first_utc, first_pass, last_utc, last_pass, line_first, line_last_pass");

// The units as the line counts them, counted again from the records of
// some units: `serials` picks the units with a serial (%1: the column of a
// serial; "%1 = %1" picks all), `ids` the records without one (%1: the
// column of a record id).
// A unit with a serial has a row per station it was tested on: its first
// and latest test there (PASS when a test at that moment passed), whether
// that station's first test was its first on the line (one station, the
// earliest, then the first by name), and whether its latest test anywhere
// passed. A record without a serial is a unit of its own, one row. The same
// statements for SQLite and PostgreSQL: they only differ in what picks.
QStringList unitStationsRecount(const QString &serials, const QString &ids)
{
    return {
        QStringLiteral("DELETE FROM unit_stations WHERE record_id = '' AND %1").arg(serials.arg(QStringLiteral("serial"))),
        QStringLiteral("DELETE FROM unit_stations WHERE serial = '' AND %1").arg(ids.arg(QStringLiteral("record_id"))),
        QStringLiteral(
            "INSERT INTO unit_stations (%1) "
            "SELECT serial, '', station, f, CASE WHEN fp = f THEN 1 ELSE 0 END, l, CASE WHEN lp = l THEN 1 ELSE 0 END, "
            "CASE WHEN ROW_NUMBER() OVER (PARTITION BY serial ORDER BY f, station) = 1 THEN 1 ELSE 0 END, "
            "CASE WHEN MAX(lp) OVER (PARTITION BY serial) = MAX(l) OVER (PARTITION BY serial) THEN 1 ELSE 0 END "
            "FROM (SELECT serial, station, MIN(finished_utc) AS f, MAX(finished_utc) AS l, "
            "MIN(CASE WHEN result = 'PASS' THEN finished_utc END) AS fp, "
            "MAX(CASE WHEN result = 'PASS' THEN finished_utc END) AS lp "
            "FROM units WHERE COALESCE(serial, '') <> '' AND %2 GROUP BY serial, station) AS g")
            .arg(kUnitStationsColumns, serials.arg(QStringLiteral("serial"))),
        QStringLiteral("INSERT INTO unit_stations (%1) "
                       "SELECT '', id, station, finished_utc, CASE WHEN result = 'PASS' THEN 1 ELSE 0 END, finished_utc, "
                       "CASE WHEN result = 'PASS' THEN 1 ELSE 0 END, 1, CASE WHEN result = 'PASS' THEN 1 ELSE 0 END "
                       "FROM units WHERE COALESCE(serial, '') = '' AND %2")
            .arg(kUnitStationsColumns, ids.arg(QStringLiteral("id"))),
    };
}

QString unitStationsTable(const QString &time)
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS unit_stations (serial TEXT NOT NULL, record_id TEXT NOT NULL, "
                          "station TEXT NOT NULL, first_utc %1 NOT NULL, first_pass INTEGER NOT NULL, "
                          "last_utc %1 NOT NULL, last_pass INTEGER NOT NULL, line_first INTEGER NOT NULL, "
                          "line_last_pass INTEGER NOT NULL, PRIMARY KEY (serial, record_id, station))")
        .arg(time);
}

// Version 5 on a station's database: the triggers recount the units of each
// record added, removed or changed.
QStringList unitStationsLocal()
{
    QStringList out{unitStationsTable(QStringLiteral("TEXT"))};
    out += unitStationsRecount(QStringLiteral("%1 = %1"), QStringLiteral("%1 = %1"));
    out << QStringLiteral("CREATE INDEX IF NOT EXISTS unit_stations_first ON unit_stations (first_utc, station, "
                          "first_pass, last_pass, line_first, line_last_pass)")
        << QStringLiteral("DROP INDEX IF EXISTS units_finished")
        << QStringLiteral("CREATE INDEX units_finished ON units (finished_utc, station, result)")
        << QStringLiteral("CREATE INDEX IF NOT EXISTS units_failed ON units (finished_utc, station, failed_step) "
                          "WHERE result <> 'PASS'");
    const auto trigger = [](const QString &name, const QString &event, const QStringList &rows) {
        QStringList body;
        for (const QString &row : rows)
            body += unitStationsRecount(QStringLiteral("%1 = ") + row + QStringLiteral(".serial"),
                                        QStringLiteral("%1 = ") + row + QStringLiteral(".id"));
        return QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER %2 ON units BEGIN %3; END")
            .arg(name, event, body.join(QStringLiteral("; ")));
    };
    out << trigger(QStringLiteral("unit_stations_insert"), QStringLiteral("INSERT"), {QStringLiteral("NEW")})
        << trigger(QStringLiteral("unit_stations_delete"), QStringLiteral("DELETE"), {QStringLiteral("OLD")})
        << trigger(QStringLiteral("unit_stations_update"), QStringLiteral("UPDATE OF id, serial, station, finished_utc, result"),
                   {QStringLiteral("OLD"), QStringLiteral("NEW")});
    return out;
}

// Version 5 on the server: the same, one statement at a time (the records
// a statement added, removed or changed, as its transition table). The
// functions run as the tables' owner, so that a station's role, which may
// only add and read records, keeps the units with them. Two stations
// adding records of one unit at the same moment count it in turn, never
// both as its first test. The roles that read the records may read the
// units too.
QStringList unitStationsServer()
{
    QStringList out{QStringLiteral("SET LOCAL work_mem = '256MB'"), unitStationsTable(QStringLiteral("timestamptz"))};
    out += unitStationsRecount(QStringLiteral("%1 = %1"), QStringLiteral("%1 = %1"));
    QStringList recount = unitStationsRecount(QStringLiteral("%1 IN (SELECT serial FROM changed)"),
                                              QStringLiteral("%1 IN (SELECT id FROM changed)"));
    out << QStringLiteral("CREATE INDEX IF NOT EXISTS unit_stations_first ON unit_stations (first_utc) "
                          "INCLUDE (station, first_pass, last_pass, line_first, line_last_pass)")
        << QStringLiteral("DROP INDEX IF EXISTS units_finished")
        << QStringLiteral("CREATE INDEX units_finished ON units (finished_utc) INCLUDE (station, result)")
        << QStringLiteral("CREATE INDEX IF NOT EXISTS units_failed ON units (finished_utc) INCLUDE (station, failed_step) "
                          "WHERE result <> 'PASS'")
        << QStringLiteral("CREATE OR REPLACE FUNCTION unit_stations_changed() RETURNS trigger LANGUAGE plpgsql "
                          "SECURITY DEFINER AS $$ BEGIN "
                          "IF NOT EXISTS (SELECT 1 FROM changed) THEN RETURN NULL; END IF; "
                          "LOCK TABLE unit_stations IN SHARE ROW EXCLUSIVE MODE; %1; RETURN NULL; END $$")
               .arg(recount.join(QStringLiteral("; ")))
        << QStringLiteral("CREATE OR REPLACE FUNCTION unit_stations_truncated() RETURNS trigger LANGUAGE plpgsql "
                          "SECURITY DEFINER AS $$ BEGIN TRUNCATE unit_stations; RETURN NULL; END $$");
    // The functions find the tables where they are, and nothing of a
    // session's own (pg_temp last).
    for (const char *f : {"unit_stations_changed", "unit_stations_truncated"})
        out << QStringLiteral("DO $$ BEGIN EXECUTE format('ALTER FUNCTION %1() SET search_path = %I, pg_temp', "
                              "current_schema()); END $$")
                   .arg(QLatin1String(f));
    const auto trigger = [](const QString &name, const QString &event, const QString &table) {
        return QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON units REFERENCING %3 TABLE AS changed FOR EACH STATEMENT "
                              "EXECUTE FUNCTION unit_stations_changed()")
            .arg(name, event, table);
    };
    out << trigger(QStringLiteral("unit_stations_insert"), QStringLiteral("INSERT"), QStringLiteral("NEW"))
        << trigger(QStringLiteral("unit_stations_delete"), QStringLiteral("DELETE"), QStringLiteral("OLD"))
        << trigger(QStringLiteral("unit_stations_update_old"), QStringLiteral("UPDATE"), QStringLiteral("OLD"))
        << trigger(QStringLiteral("unit_stations_update_new"), QStringLiteral("UPDATE"), QStringLiteral("NEW"))
        << QStringLiteral("CREATE TRIGGER unit_stations_truncate AFTER TRUNCATE ON units FOR EACH STATEMENT "
                          "EXECUTE FUNCTION unit_stations_truncated()")
        << QStringLiteral(
               "DO $$ DECLARE r record; BEGIN "
               "FOR r IN SELECT DISTINCT CASE WHEN a.grantee = 0 THEN 'PUBLIC' "
               "ELSE quote_ident(pg_get_userbyid(a.grantee)) END AS who "
               "FROM pg_class c, aclexplode(c.relacl) a WHERE c.oid = 'units'::regclass "
               "AND a.privilege_type = 'SELECT' AND a.grantee <> c.relowner LOOP "
               "EXECUTE 'GRANT SELECT ON TABLE unit_stations TO ' || r.who; END LOOP; END $$");
    return out;
}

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
        // The units as the line counts them, kept beside the records, and
        // indexes that hold what the figures read, so that a range's
        // figures come from the indexes alone.
        s.append({5, unitStationsLocal(), unitStationsServer()});
        // A unit found by its serial with the letters A to Z in either case
        // (a scanner in another mode, a serial typed by hand). SQLite's
        // lower() folds those letters only; the server's does too under the
        // "C" collation, so that both find the same records.
        s.append({6,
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
            QStringLiteral("GRANT SELECT ON TABLE schema_version, unit_stations TO %1;").arg(role)};
}
}  // namespace records
