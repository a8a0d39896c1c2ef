/*
 * Sets up a PostgreSQL server with the records schema and fills its units table for tests.
 * startRecordsServer() starts the cluster, sets the database's time zone over a short-lived
 * connection if one is given, then opens the lasting connection and migrates over it. The two add
 * functions find that connection by its name, so they need a successful startRecordsServer()
 * first. Failures come back as false with the reason in error.
 */
#include "recordsserver.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace testing {

// A failure after the cluster has started leaves it running; PgCluster's destructor stops it.
bool startRecordsServer(PgCluster &cluster, const QString &connection, QString *error, const QString &timeZone)
{
    if (!cluster.init(error) || !cluster.start(error))
        return false;
    records::ServerAddress address;
    // Asking for url() pins the cluster's port, so the address parsed here holds for later starts
    // too.
    if (!records::parseServerUrl(cluster.url(), &address, error))
        return false;
    if (!timeZone.isEmpty()) {
        // A setting of the database: the sessions opened after it have it.
        const QString setup = connection + QStringLiteral("-setup");
        {
            // This inner block ends the lives of db and q before removeDatabase() below, since Qt
            // wants no handle left on a connection being removed.
            records::addServerConnection(setup, address, QString());
            QSqlDatabase db = QSqlDatabase::database(setup);
            QSqlQuery q(db);
            const bool set = db.isOpen()
                             && q.exec(QStringLiteral("ALTER DATABASE postgres SET timezone TO '%1'").arg(timeZone));
            // A closed connection never ran the query, so the reason is then taken from the
            // connection instead.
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
    // The values follow the column order of the INSERT. The time goes as UTC text ending in Z,
    // such as "T10:00:00.250Z", so the cast does not depend on the session's time zone.
    for (const QVariant &v : QVariantList{r.id, r.finishedUtc.toUTC().toString(Qt::ISODateWithMs), r.station, r.serial,
                                          r.port, r.result, r.failedStep, r.durationMs})
        q.addBindValue(v);
    if (q.exec())
        return true;
    *error = q.lastError().text();
    return false;
}

// Test g falls (g - 1) steps of days / tests after the start. With 2880 tests over 1 day the step
// is 30 seconds, and the last test lies 30 seconds before newest.
bool addLineOfStations(const QString &connection, const QDateTime &newest, qint64 tests, int days, QString *error)
{
    // Start of newest's day in this machine's local time, not the server's; st-04's extra failures
    // begin here.
    const QDateTime midnight = QDateTime(newest.toLocalTime().date(), QTime(0, 0), Qt::LocalTime).toUTC();
    const auto at = [](const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); };
    QSqlQuery q(QSqlDatabase::database(connection));
    // Reads from the inside out: times and stations, then the failure flags, then the columns.
    // Test 49 fails on st-10; test 69 (69 % 49 = 20) takes serial 49 again, also on st-10. Test 20
    // has no failure before it and gets serial 0. The last WHERE drops the silent stations' rows,
    // so fewer than tests units may be stored.
    q.prepare(QStringLiteral(
        "INSERT INTO units (id, finished_utc, station, serial, port, config_file, config_sha256, hex_file, "
        "hex_sha256, firmware_checksum, result, failed_step, failed_outcome, duration_ms, readback) "
        "SELECT md5(g::text), t, station, 'LN-' || lpad((CASE WHEN g % 49 = 20 THEN g - 20 ELSE g END)::text, 8, '0'), "
        "'/dev/ttyUSB' || (g % 8), 'line-a.json', repeat('a', 64), 'firmware-2.4.hex', repeat('b', 64), '0x5A3C', "
        "CASE WHEN failing OR fail THEN 'FAIL' ELSE 'PASS' END, "
        "CASE WHEN failing THEN 'output current write, CH02' WHEN fail "
        "THEN (ARRAY['verification', 'output current write, CH02', 'firmware block'])[g % 3 + 1] ELSE '' END, "
        "CASE WHEN failing OR fail THEN 'no reply' ELSE '' END, 4000 + g % 900, NULL "
        "FROM (SELECT g, t, station, station = 'st-07' AND t > CAST(? AS timestamptz) AS failing, "
        "g % 49 = 0 OR (station = 'st-04' AND t >= CAST(? AS timestamptz) AND g % 9 = 0) AS fail "
        "FROM (SELECT g, CAST(? AS timestamptz) + (g - 1) * (CAST(? AS interval) / CAST(? AS bigint)) AS t, "
        "'st-' || lpad((g % 20 + 1)::text, 2, '0') AS station FROM generate_series(1, CAST(? AS bigint)) g) AS x) AS y "
        "WHERE NOT (station = 'st-20' AND t > CAST(? AS timestamptz)) "
        "AND NOT (station = 'st-13' AND t > CAST(? AS timestamptz))"));
    // Bound in the order of the question marks: st-07's limit, midnight, the start, the span,
    // tests as divisor and as the series' end, then the limits of st-20 and st-13.
    for (const QVariant &v :
         QVariantList{at(newest.addSecs(-30 * 60)), at(midnight), at(newest.addDays(-days)),
                      QStringLiteral("%1 days").arg(days), tests, tests, at(newest.addSecs(-30 * 60)),
                      at(newest.addSecs(-30 * 3600))})
        q.addBindValue(v);
    if (q.exec())
        return true;
    *error = q.lastError().text();
    return false;
}

}  // namespace testing
