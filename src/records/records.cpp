/*
 * Keeps unit records in a local SQLite file and copies them to a PostgreSQL server from a
 * background thread. Adding a record writes it together with an outbox row; the thread takes these
 * rows in order, inserts each record on the server and deletes the row only after that, so a
 * record may be sent twice but is kept once under its id. Both databases get their tables from one
 * list of schema steps, and the thread checks the server's version and rights before it copies.
 * Inserting, reading and exporting share one column list and must all follow its order.
 */
#include "records.h"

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

#include <atomic>

namespace records {

namespace {

std::atomic<int> g_connections{0};

// Qt keeps connections by name for the whole process, and adding a name again replaces the
// connection that had it, so every call gives a new number, as in orvex-local-1 and then
// orvex-server-2. The counter is atomic because the copier's thread asks for names too.
QString newConnectionName(const char *kind)
{
    return QStringLiteral("orvex-%1-%2").arg(QLatin1String(kind)).arg(++g_connections);
}

// The order is a contract: bind() adds its values, fromQuery() reads its offsets and toCsv() lists
// its fields in this order, and insertSql() has one placeholder for each of the 15 names.
// nextPending() also relies on the comma and single space between names.
const char *const kColumns =
    "id, finished_utc, station, serial, port, config_file, config_sha256, hex_file, hex_sha256, firmware_checksum, result, "
    "failed_step, failed_outcome, duration_ms, readback";

void bind(QSqlQuery &q, const Record &r)
{
    q.addBindValue(r.id);
    // SQLite compares this column as text. One zone and one format with milliseconds make text
    // order the same as time order, which the range queries and the sorting need.
    q.addBindValue(r.finishedUtc.toUTC().toString(Qt::ISODateWithMs));
    q.addBindValue(r.station);
    q.addBindValue(r.serial);
    q.addBindValue(r.port);
    q.addBindValue(r.configFile);
    q.addBindValue(r.configSha256);
    q.addBindValue(r.hexFile);
    q.addBindValue(r.hexSha256);
    q.addBindValue(r.firmwareChecksum);
    q.addBindValue(r.result);
    q.addBindValue(r.failedStep);
    q.addBindValue(r.failedOutcome);
    q.addBindValue(r.durationMs);
    q.addBindValue(r.readBack);
}

// `first` is the result column where the unit's columns begin: 0 for a plain select, 1 in
// nextPending(), where the outbox number comes before them. The query must already stand on a row.
Record fromQuery(const QSqlQuery &q, int first = 0)
{
    Record r;
    r.id = q.value(first + 0).toString();
    const QVariant finished = q.value(first + 1);
    // Text in the local database, a timestamp on the server.
    r.finishedUtc = finished.type() == QVariant::DateTime ? finished.toDateTime().toUTC()
                                                          : QDateTime::fromString(finished.toString(), Qt::ISODateWithMs);
    // Keeps the clock time and changes only its zone: a text without a Z, which Qt parses as local
    // time, counts as UTC, and a value already in UTC stays as it is.
    r.finishedUtc.setTimeSpec(Qt::UTC);
    r.station = q.value(first + 2).toString();
    r.serial = q.value(first + 3).toString();
    r.port = q.value(first + 4).toString();
    r.configFile = q.value(first + 5).toString();
    r.configSha256 = q.value(first + 6).toString();
    r.hexFile = q.value(first + 7).toString();
    r.hexSha256 = q.value(first + 8).toString();
    r.firmwareChecksum = q.value(first + 9).toString();
    r.result = q.value(first + 10).toString();
    r.failedStep = q.value(first + 11).toString();
    r.failedOutcome = q.value(first + 12).toString();
    r.durationMs = q.value(first + 13).toLongLong();
    r.readBack = q.value(first + 14).toString();
    return r;
}

// On the server a second insert of an id succeeds and changes nothing, which lets the copier send
// a record again after a crash. Locally there is no such clause, so a duplicate id fails and add()
// rolls back.
QString insertSql(bool server)
{
    return QStringLiteral("INSERT INTO units (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)%2")
        .arg(QLatin1String(kColumns), server ? QStringLiteral(" ON CONFLICT (id) DO NOTHING") : QString());
}

// Writes `error` only on failure, so a text from an earlier call stays in it otherwise.
bool exec(QSqlDatabase db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

}  // namespace

// Only builds the path; LocalRecords::open() creates the directory.
QString defaultDatabasePath()
{
    // One place for the station and the console program alike.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("orvex-station/records.sqlite"));
}

namespace {

// One step of the schema: the statements that bring version `to - 1` to `to`.
struct Step {
    int to;
    QStringList local;
    QStringList server;
};

// The list must run from version 1 without gaps and reach kSchemaVersion: migrate() takes the
// entry at index `version` as the next step, so a database at version 1 gets index 1, the step to
// 2.
const QVector<Step> &steps()
{
    static const QVector<Step> all = [] {
        // The table as version 1 had it. A new database runs this and then step 2, which adds
        // serial, so a new column needs a new step: a database already past this one does not run
        // it again. As serial comes last in the table but fourth in kColumns, statements must name
        // their columns.
        const QString units = QStringLiteral(
            "CREATE TABLE IF NOT EXISTS units ("
            "id TEXT PRIMARY KEY, finished_utc TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL, "
            "config_file TEXT, config_sha256 TEXT, hex_file TEXT, hex_sha256 TEXT, firmware_checksum TEXT, "
            "result TEXT NOT NULL, failed_step TEXT, failed_outcome TEXT, duration_ms BIGINT NOT NULL, "
            "readback TEXT)");
        const QString version = QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        const QString index = QStringLiteral("CREATE INDEX IF NOT EXISTS units_finished ON units (finished_utc)");
        // AUTOINCREMENT does not give a deleted number out again, so rows sorted by seq come in
        // the order they were added. Only the local database has this table.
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
        return s;
    }();
    return all;
}

}  // namespace

// Gives 0 when the version table is absent or empty, and -1 with `error` set when a query fails.
// The catalogue is asked first because selecting from an absent table is an error, and in
// PostgreSQL an error inside migrate()'s transaction makes the statements after it fail as well.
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
    // SQLite answers with a count of 0 or 1, PostgreSQL with a boolean; toBool() reads both.
    if (!q.value(0).toBool())
        return 0;
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next()) {
        *error = q.lastError().text();
        return -1;
    }
    // MAX over an empty table gives one row holding null, not an empty result.
    return q.value(0).isNull() ? 0 : q.value(0).toInt();
}

// Goes up one step per transaction until kSchemaVersion is reached. The version is read anew in
// each transaction, after the lock, so a program that had to wait sees the other's finished step
// and does not repeat it. With two steps an empty database goes from 0 to 1, then to 2, and the
// third pass finds nothing to do. `from`, if given, gets the version found in the first pass.
bool migrate(const QString &connection, bool server, QString *error, int *from)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    bool first = true;
    for (;;) {
        // SQLite: take the write lock at once, so that two programs opening
        // the same file do not both start the same step.
        if (!exec(db, server ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), error))
            return false;
        // Ends the transaction, which undoes the step and frees its locks, the advisory one
        // included. The rollback's own error is dropped so that it does not replace the cause.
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
        // A newer database is left unchanged. This test and the next also keep the index into
        // steps() within the list.
        if (version > kSchemaVersion)
            return fail(QStringLiteral("the records database has schema version %1; this program knows %2")
                            .arg(version)
                            .arg(kSchemaVersion));
        // This pass wrote nothing, so the rollback only ends the transaction and frees the lock;
        // earlier steps are committed already.
        if (version == kSchemaVersion) {
            exec(db, QStringLiteral("ROLLBACK"), &why);
            return true;
        }
        const Step &step = steps().at(version);
        for (const QString &sql : server ? step.server : step.local) {
            if (!exec(db, sql, &why))
                return fail(QStringLiteral("schema version %1 to %2: %3").arg(version).arg(step.to).arg(why));
        }
        // The version table holds one row: the first step inserts it, later ones change it. The
        // mark is committed with the step's own statements, so after a crash both are there or
        // neither is.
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

// One letter or underscore, then up to 62 letters, digits or underscores: 63 in all, the longest
// name PostgreSQL keeps by default. station_7 fits; 7station and line-2 do not.
bool isPlainIdentifier(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    return plain.match(name).hasMatch();
}

// The role goes into the SQL unquoted, so it must be a name that isPlainIdentifier() accepts.
// SELECT on units is needed beside INSERT because ON CONFLICT (id) reads the key, and
// checkServer() asks for both. SELECT on schema_version lets a station compare versions.
QStringList stationGrants(const QString &role)
{
    return {QStringLiteral("GRANT SELECT, INSERT ON TABLE units TO %1;").arg(role),
            QStringLiteral("GRANT SELECT ON TABLE schema_version TO %1;").arg(role)};
}

// Only picks a name. open() makes the connection, and must run in the thread that will use this
// object, as a Qt SQL connection belongs to the thread that created it.
LocalRecords::LocalRecords(const QString &path) : path_(path), connection_(newConnectionName("local")) {}

LocalRecords::~LocalRecords()
{
    {
        // This handle must be gone before removeDatabase() below, since Qt does not cleanly drop a
        // connection that is still in use; hence the inner block.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool LocalRecords::open(QString *error)
{
    // SQLite creates a missing file but not a missing directory.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path_);
    // A statement that meets another connection's lock waits up to 5000 ms before it fails; the
    // copier has its own connection to this file. The option must be set before open() to take
    // effect.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // A power cut loses at most the unit in progress: every record is its own
    // transaction, synced through the write-ahead log.
    return exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), error)
        && exec(db, QStringLiteral("PRAGMA synchronous=FULL"), error) && createSchema(connection_, false, error);
}

// Record and outbox row are committed together. A record without its row would not be seen by the
// copier, and a row without its record would be counted by pending() but dropped by the join in
// nextPending(). A duplicate id fails on the primary key and leaves neither.
bool LocalRecords::add(const Record &record, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery unit(db);
    unit.prepare(insertSql(false));
    bind(unit, record);
    QSqlQuery outbox(db);
    outbox.prepare(QStringLiteral("INSERT INTO outbox (unit_id) VALUES (?)"));
    outbox.addBindValue(record.id);
    // When the unit's insert fails, the outbox insert is not run, so the error is looked for in
    // the first query and then in the second.
    if (!unit.exec() || !outbox.exec()) {
        *error = unit.lastError().isValid() ? unit.lastError().text() : outbox.lastError().text();
        db.rollback();
        return false;
    }
    // The commit is where the data is synced to disk and can fail by itself; the record then
    // counts as not added.
    if (!db.commit()) {
        *error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

namespace {

// The units finished in [fromUtc, toUtc), oldest first: the finish time is
// ISO text in the local database and a timestamp on the server.
QVector<Record> unitsBetween(const QString &connection, bool server, const QDateTime &fromUtc, const QDateTime &toUtc,
                             QString *error)
{
    QVector<Record> out;
    // The bounds are bound as text in both cases. The server's column is a timestamptz, so there
    // the text is cast.
    const QString bound = server ? QStringLiteral("CAST(? AS timestamptz)") : QStringLiteral("?");
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    // The marker %2 stands twice and arg() fills both, which makes two placeholders: the start is
    // bound first, the end second. Sorting by id as well gives records with the same finish time a
    // fixed order.
    q.prepare(QStringLiteral("SELECT %1 FROM units WHERE finished_utc >= %2 AND finished_utc < %2 ORDER BY finished_utc, id")
                  .arg(QLatin1String(kColumns), bound));
    q.addBindValue(fromUtc.toUTC().toString(Qt::ISODateWithMs));
    q.addBindValue(toUtc.toUTC().toString(Qt::ISODateWithMs));
    // An empty list means no units or a failed query, and only `error` tells which. It is not
    // cleared on success, so pass an empty string. The server's messages can span lines and are
    // folded into one.
    if (!q.exec()) {
        *error = server ? q.lastError().text().simplified() : q.lastError().text();
        return out;
    }
    while (q.next())
        out.append(fromQuery(q));
    return out;
}

}  // namespace

QVector<Record> LocalRecords::between(const QDateTime &fromUtc, const QDateTime &toUtc, QString *error) const
{
    return unitsBetween(connection_, false, fromUtc, toUtc, error);
}

QVector<Record> serverRecordsBetween(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                     QString *error)
{
    return unitsBetween(connection, true, fromUtc, toUtc, error);
}

// Gives -1 when the count cannot be read.
int LocalRecords::pending() const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) && q.next() ? q.value(0).toInt() : -1;
}

// Looks at the oldest outbox row without removing it, so a second call gives the same row until
// markCopied() deletes it. False stands for an empty outbox and for a failed query alike; `seq`
// and `record` are then left as they were.
bool LocalRecords::nextPending(qint64 *seq, Record *record) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Turns "id, finished_utc" into "u.id, u.finished_utc": the first name gets its prefix here,
    // the others through the replacement.
    QString columns = QStringLiteral("u.") + QString::fromLatin1(kColumns);
    columns.replace(QLatin1String(", "), QLatin1String(", u."));
    if (!q.exec(QStringLiteral("SELECT o.seq, %1 FROM outbox o JOIN units u ON u.id = o.unit_id ORDER BY o.seq LIMIT 1")
                    .arg(columns))
        || !q.next())
        return false;
    *seq = q.value(0).toLongLong();
    *record = fromQuery(q, 1);
    return true;
}

// Deletes by number and not by unit id, so just the row that nextPending() gave goes; the record
// itself stays in units. True also when the row is already gone.
bool LocalRecords::markCopied(qint64 seq)
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("DELETE FROM outbox WHERE seq = ?"));
    q.addBindValue(seq);
    return q.exec();
}

// Writes a header line and one line per record, in UTF-8. The header comes from kColumns while the
// values are listed by hand, so a new column must be put at the same place in both.
QByteArray toCsv(const QVector<Record> &records)
{
    // A value is quoted only if it holds a comma, a quote or a line feed, and quotes inside are
    // doubled: 5" pipe becomes "5"" pipe".
    const auto field = [](const QString &v) {
        QString s = v;
        if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) || s.contains(QLatin1Char('\n'))) {
            s.replace(QLatin1String("\""), QLatin1String("\"\""));
            s = QLatin1Char('"') + s + QLatin1Char('"');
        }
        return s;
    };
    // Without the spaces the header reads id,finished_utc and a reader need not trim the names.
    QString out = QString::fromLatin1(kColumns).remove(QLatin1Char(' ')) + QLatin1Char('\n');
    for (const Record &r : records) {
        const QStringList values = {r.id,         r.finishedUtc.toUTC().toString(Qt::ISODateWithMs),
                                    r.station,    r.serial,
                                    r.port,
                                    r.configFile, r.configSha256,
                                    r.hexFile,    r.hexSha256,
                                    r.firmwareChecksum, r.result,
                                    r.failedStep, r.failedOutcome,
                                    QString::number(r.durationMs), r.readBack};
        QStringList fields;
        for (const QString &v : values)
            fields.append(field(v));
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

// ---------------------------------------------------------------------------

namespace {

// Serves both places where a URL can hold a password: the user info and a query item.
const QString kPasswordAdvice = QStringLiteral(
    "the records server URL holds a password: put it into ~/.pgpass instead "
    "(HOST:PORT:DATABASE:USER:PASSWORD, mode 600), never into the settings");

// libpq's quoting of a connection option value: in single quotes, with a
// backslash before ' and \.
QString quoted(QString value)
{
    // Backslashes first, or those put before a quote would be doubled as well: it's becomes
    // 'it\'s'.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

}  // namespace

// Fills `address` only after every check has passed, so on false it keeps what it had. The query
// items are limited to a short list of keys and turned into the option string that the QPSQL
// driver takes.
bool parseServerUrl(const QString &url, ServerAddress *address, QString *error)
{
    const QUrl u(url, QUrl::StrictMode);
    // A password is refused before anything else, so that no message about
    // the rest of the URL ever carries it.
    if (u.isValid() && !u.password().isEmpty()) {
        *error = kPasswordAdvice;
        return false;
    }
    // The path must be a slash and one name: /records passes, / alone is shorter than 2 and fails,
    // /a/b has a second slash and fails. The message does not repeat the URL, since an invalid one
    // may still hold a password.
    if (!u.isValid() || (u.scheme() != QLatin1String("postgresql") && u.scheme() != QLatin1String("postgres"))
        || u.host().isEmpty() || u.path().size() < 2 || u.path().indexOf(QLatin1Char('/'), 1) >= 0) {
        *error = QStringLiteral("the records server must be a URL postgresql://USER@HOST:PORT/DATABASE");
        return false;
    }
    const QUrlQuery query(u);
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    // Runs over all items before the loop below, whose messages quote keys and values. The items
    // are decoded already, so a percent-encoded spelling of the key is found too.
    for (const auto &item : items) {
        if (item.first == QLatin1String("password")) {
            *error = kPasswordAdvice;
            return false;
        }
    }
    // What passes here goes into the connection string, where a key such as host would compete
    // with the part taken from the URL itself.
    static const QStringList allowed = {QStringLiteral("sslmode"), QStringLiteral("sslrootcert"),
                                        QStringLiteral("sslcert"), QStringLiteral("sslkey"),
                                        QStringLiteral("connect_timeout")};
    static const QStringList modes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                      QStringLiteral("require"), QStringLiteral("verify-ca"),
                                      QStringLiteral("verify-full")};
    QStringList seen;
    QString options;
    bool timeout = false;
    for (const auto &item : items) {
        const QString &key = item.first;
        const QString &value = item.second;
        if (!allowed.contains(key)) {
            *error = QStringLiteral("the records server URL has the key \"%1\", which is not taken here "
                                    "(only %2)")
                         .arg(key, allowed.join(QStringLiteral(", ")));
            return false;
        }
        // A repeated key is refused, so it does not depend on the order which value counts.
        if (seen.contains(key)) {
            *error = QStringLiteral("the records server URL gives %1 twice").arg(key);
            return false;
        }
        seen.append(key);
        // The QPSQL driver turns every ';' into a space, and a control
        // character has no place in a file name or a mode.
        bool plain = !value.isEmpty() && !value.contains(QLatin1Char(';'));
        for (const QChar ch : value)
            plain = plain && ch.unicode() >= 0x20 && ch.unicode() != 0x7f;
        if (!plain) {
            *error = QStringLiteral("the records server URL's %1 must be a value without ';' or control "
                                    "characters")
                         .arg(key);
            return false;
        }
        if (key == QLatin1String("sslmode") && !modes.contains(value)) {
            *error = QStringLiteral("the records server URL's sslmode must be one of %1, not %2")
                         .arg(modes.join(QStringLiteral(", ")), value);
            return false;
        }
        if (key == QLatin1String("connect_timeout")) {
            bool ok = false;
            // `ok` turns false for an empty text, for 5s and for a number too big for an int, so
            // the range test sees only whole numbers.
            const int seconds = value.toInt(&ok);
            if (!ok || seconds < 1 || seconds > 600) {
                *error = QStringLiteral("the records server URL's connect_timeout must be 1..600 seconds, not %1")
                             .arg(value);
                return false;
            }
            timeout = true;
        }
        if (!options.isEmpty())
            options += QLatin1Char(';');
        options += key + QLatin1Char('=') + quoted(value);
    }
    // Without a limit a connect to a silent host could block the copier's thread for long. With
    // only sslmode=require in the URL the result is sslmode='require';connect_timeout=3.
    if (!timeout)
        options += QString(options.isEmpty() ? QString() : QStringLiteral(";")) + QStringLiteral("connect_timeout=3");
    address->host = u.host();
    // 5432 is PostgreSQL's usual port, taken when the URL names none. The next line drops the
    // leading slash, so /records gives the database records.
    address->port = u.port(5432);
    address->database = u.path().mid(1);
    address->user = u.userName();
    address->connectOptions = options;
    return true;
}

// Only registers the connection under its name; the caller opens it, in the same thread, and
// removes it when done.
void addServerConnection(const QString &connection, const ServerAddress &address, const QString &applicationName)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(address.host);
    db.setPort(address.port);
    db.setDatabaseName(address.database);
    db.setUserName(address.user);
    QString options = address.connectOptions;
    // The options from parseServerUrl() hold at least the timeout, so the name can be added with a
    // leading ';'.
    if (!applicationName.isEmpty()) {
        QString name = applicationName;
        name.replace(QLatin1Char(';'), QLatin1Char(' '));
        options += QStringLiteral(";application_name=") + quoted(name);
    }
    db.setConnectOptions(options);
}

// There is no default case, so a compiler can warn when a new state lacks a name. The return at
// the end serves values outside the enum.
QString stateName(ServerState state)
{
    switch (state) {
    case ServerState::Connecting:
        return QStringLiteral("connecting");
    case ServerState::Connected:
        return QStringLiteral("connected");
    case ServerState::Waiting:
        return QStringLiteral("waiting");
    case ServerState::Unreachable:
        return QStringLiteral("unreachable");
    case ServerState::Refused:
        return QStringLiteral("refused");
    }
    return QString();
}

// None gives an empty name; publish() in Copier::run() does not ask for the name in that case.
QString refusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return QString();
    case Refusal::Login:
        return QStringLiteral("login");
    case Refusal::Rights:
        return QStringLiteral("rights");
    case Refusal::SchemaVersion:
        return QStringLiteral("schema version");
    case Refusal::Tls:
        return QStringLiteral("TLS");
    case Refusal::Url:
        return QStringLiteral("URL");
    }
    return QString();
}

// Follows libpq's own rule: PGPASSFILE if it is set and not empty, else .pgpass in the home
// directory. The path serves the messages here; libpq finds the file by itself.
QString passwordFilePath()
{
    const QByteArray file = qgetenv("PGPASSFILE");
    return file.isEmpty() ? QDir::home().filePath(QStringLiteral(".pgpass")) : QString::fromLocal8Bit(file);
}

// Gives the reason why libpq would skip the file, or an empty string if there is none or the file
// does not exist. One permission bit for group or others is enough: mode 640 gives the message,
// 600 does not.
QString ignoredPasswordFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QString();
    const QFile::Permissions loose = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    if (!(info.permissions() & loose))
        return QString();
    return QStringLiteral("%1 is ignored: group or others may read it (chmod 600 %1)").arg(path);
}

// Sorts a failure by the words in its message, ignoring case. The order counts: login words are
// tried before TLS words, and what matches neither is taken as unreachable, which the copier
// retries sooner than a refusal.
void classifyConnectError(const QString &error, ServerStatus *status)
{
    const QString e = error.simplified();
    status->lastError = e;
    const auto has = [&](const char *words) { return e.contains(QLatin1String(words), Qt::CaseInsensitive); };
    // A connection that drops while TLS is up speaks of SSL too, but it is
    // the network, not a refusal.
    const bool dropped = has("SSL SYSCALL") || has("unexpected eof") || has("closed unexpectedly")
        || has("closed the connection");
    // The word database alone is not enough, as other messages name the database too; only
    // together with "does not exist" does it count here.
    if (has("password") || has("authentication") || has("pg_hba.conf") || has("role \"")
        || (has("database \"") && has("does not exist")) || has("permission denied")) {
        status->state = ServerState::Refused;
        status->refusal = Refusal::Login;
        // The server wanted a password and libpq had none. The text then gains what the user can
        // act on: the file is skipped for its permissions, or it has no password for this server.
        if (has("no password supplied")) {
            const QString ignored = ignoredPasswordFile(passwordFilePath());
            status->lastError += ignored.isEmpty()
                ? QStringLiteral(" (no password for this server in %1)").arg(passwordFilePath())
                : QStringLiteral(" (%1)").arg(ignored);
        }
    } else if (!dropped
               && (has("certificate") || has("SSL error") || has("does not support SSL") || has("SSL was required")
                   || has("sslmode") || has("private key") || has("sslcert") || has("sslkey") || has("GSSAPI"))) {
        status->state = ServerState::Refused;
        status->refusal = Refusal::Tls;
    } else {
        // Also the place for a refused TCP connection, a timeout or an unknown host.
        status->state = ServerState::Unreachable;
        status->refusal = Refusal::None;
    }
}

// Checks the tables, then the version, then the rights, and stops at the first that fails. The
// connection should be open. State, refusal and error text are set on every way out; the pending
// count and the start time are left to the caller.
void checkServer(const QString &connection, ServerStatus *status)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const auto refuse = [&](Refusal why, const QString &text) {
        status->state = ServerState::Refused;
        status->refusal = why;
        status->lastError = text.simplified();
    };
    QSqlQuery q(db);
    // to_regclass() gives null for an absent table instead of an error, so one query answers for
    // both tables.
    if (!q.exec(QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL, to_regclass('units') IS NOT NULL"))
        || !q.next()) {
        // A connection that broke since it opened fails here too.
        const QString error = q.lastError().text();
        if (error.contains(QLatin1String("permission denied"), Qt::CaseInsensitive))
            refuse(Refusal::Rights, error);
        else
            classifyConnectError(error, status);
        return;
    }
    if (!q.value(0).toBool() || !q.value(1).toBool()) {
        status->schemaVersion = 0;
        return refuse(Refusal::SchemaVersion,
                      QStringLiteral("no records tables on this server, this station knows schema version %1: "
                                     "run server-init")
                          .arg(kSchemaVersion));
    }
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next())
        return refuse(Refusal::Rights, QStringLiteral("cannot read the schema version: %1").arg(q.lastError().text()));
    status->schemaVersion = q.value(0).toInt();
    // An older schema is refused as well as a newer one. The copier does not migrate the server;
    // that is left to server-init.
    if (status->schemaVersion != kSchemaVersion)
        return refuse(Refusal::SchemaVersion, QStringLiteral("schema version %1, this station knows %2: run server-init")
                                                  .arg(status->schemaVersion)
                                                  .arg(kSchemaVersion));
    // Asks for the rights without trying an insert, so a role that lacks them is found even when
    // no record is waiting.
    if (!q.exec(QStringLiteral("SELECT current_user, has_table_privilege('units', 'INSERT'), "
                               "has_table_privilege('units', 'SELECT')"))
        || !q.next())
        return refuse(Refusal::Rights, q.lastError().text());
    if (!q.value(1).toBool() || !q.value(2).toBool())
        return refuse(Refusal::Rights, QStringLiteral("the role %1 may not add and read unit records: apply the "
                                                      "grants that server-init prints")
                                           .arg(q.value(0).toString()));
    status->state = ServerState::Connected;
    status->refusal = Refusal::None;
    status->lastError.clear();
}

Copier::Copier(const QString &localPath, const QString &serverUrl, QObject *parent)
    : QThread(parent), localPath_(localPath), url_(serverUrl)
{
    // The signal is sent from the copier's thread, and Qt can queue its argument for a receiver in
    // another thread only if the type is registered.
    qRegisterMetaType<records::ServerStatus>();
}

Copier::~Copier()
{
    // stop() must come first, or wait() would not return while the loop runs. The wait is needed
    // because run() uses this object's members. A connect in progress is not cut short, so this
    // can take as long as its timeout.
    stop();
    wait();
}

// Only sets a flag and returns at once; run(), copyAll() and pause() look at it between their
// steps.
void Copier::stop()
{
    stop_ = true;
}

// The connect options are checked too but not handed out. The outputs are written only on success.
bool Copier::parseUrl(const QString &url, QString *host, int *port, QString *database, QString *user, QString *error)
{
    ServerAddress a;
    if (!parseServerUrl(url, &a, error))
        return false;
    *host = a.host;
    *port = a.port;
    *database = a.database;
    *user = a.user;
    return true;
}

QString Copier::shownUrl(const QString &url)
{
    // Built from its parts, so that a password can never come through, in
    // the user info or in the query.
    const QUrl u(url, QUrl::TolerantMode);
    if (!u.isValid() || u.host().isEmpty())
        return QStringLiteral("(not a server URL)");
    QUrl shown;
    shown.setScheme(u.scheme());
    shown.setUserName(u.userName());
    shown.setHost(u.host());
    // port() gives -1 when the URL names none, and setting -1 leaves the port out again.
    shown.setPort(u.port());
    shown.setPath(u.path());
    QUrlQuery query(u);
    QUrlQuery kept;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        // Looks for "pass" anywhere in the key and in any case, so password and sslpassword are
        // both left out while sslmode stays.
        if (!item.first.contains(QLatin1String("pass"), Qt::CaseInsensitive))
            kept.addQueryItem(item.first, item.second);
    }
    shown.setQuery(kept);
    return shown.toString();
}

// Sends the outbox one record at a time, oldest first. At the first failed insert it returns
// false; that record's row stays and is the next to be sent. `pending` is set only on success, and
// can then be above 0 when a stop came or a record was added after the last look.
bool Copier::copyAll(const QString &server, LocalRecords &local, int *pending, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(server, false);
    qint64 seq = 0;
    Record r;
    while (!stop_ && local.nextPending(&seq, &r)) {
        QSqlQuery q(db);
        q.prepare(insertSql(true));
        bind(q, r);
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        // Copied: a crash before this line sends it again, and the server
        // keeps the one it has (the id is its key).
        local.markCopied(seq);
    }
    *pending = local.pending();
    return true;
}

// Waits up to `ms`, or until a stop or a poke. True means poked; exchange() clears the flag, so
// several pokes before that count as one, and a poke made before the call ends the wait at once.
bool Copier::pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Sleeps in slices of at most 50 ms, so 120 ms is about 50, 50 and 20, and a stop is noticed
    // within one slice. The lower bound of 1 holds when the time runs out between the test and the
    // sleep.
    while (!stop_ && !poked_ && clock.elapsed() < ms)
        QThread::msleep(qBound<qint64>(1, ms - clock.elapsed(), 50));
    return poked_.exchange(false);
}

// The thread's whole life: open the local file, check the URL, then look, copy, publish and wait
// until stopped. Both connections are made here and not in the constructor, as they belong to the
// thread that creates them. A local file that does not open, or a refused URL, ends the thread
// after one status.
void Copier::run()
{
    ServerStatus status;
    status.sinceUtc = QDateTime::currentDateTimeUtc();
    ServerStatus shown;
    // Builds the text for the current state and sends the signal only if the status differs from
    // the last one sent, so repeated looks with the same outcome stay silent.
    const auto publish = [&] {
        const QString url = shownUrl(url_);
        switch (status.state) {
        case ServerState::Connecting:
            status.text = QStringLiteral("connecting to %1").arg(url);
            break;
        case ServerState::Connected:
            status.text = QStringLiteral("connected to %1").arg(url);
            break;
        case ServerState::Waiting:
            status.text = QStringLiteral("connected to %1, %2 record(s) waiting").arg(url).arg(status.pending);
            break;
        case ServerState::Unreachable:
            status.text = QStringLiteral("server %1 unreachable since %2 UTC: %3")
                              .arg(url, status.sinceUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                   status.lastError.left(300));
            break;
        case ServerState::Refused:
            // These two come from the station itself, so the text is the bare error and does not
            // say that a server refused.
            if (status.refusal == Refusal::None || status.refusal == Refusal::Url) {   // nothing sent
                status.text = status.lastError;
                break;
            }
            status.text = QStringLiteral("server %1 refused (%2): %3")
                              .arg(url, refusalName(status.refusal), status.lastError.left(300));
            break;
        }
        if (status != shown) {
            shown = status;
            emit serverState(status);
        }
    };
    // `sinceUtc` moves only when the state changes: after several failed tries in a row the text
    // still gives the time of the first. It must run before `status.state` is overwritten.
    const auto enter = [&](ServerState state) {
        if (state != status.state)
            status.sinceUtc = QDateTime::currentDateTimeUtc();
        status.state = state;
    };

    LocalRecords local(localPath_);
    QString error;
    if (!local.open(&error)) {
        status.state = ServerState::Refused;
        status.refusal = Refusal::None;
        status.lastError = QStringLiteral("local records: ") + error;
        publish();
        return;
    }
    status.pending = local.pending();
    ServerAddress address;
    if (!parseServerUrl(url_, &address, &error)) {
        status.state = ServerState::Refused;
        status.refusal = Refusal::Url;
        status.lastError = error;
        publish();
        return;
    }
    publish();
    const QString server = newConnectionName("server");
    addServerConnection(server, address, applicationName_);
    {
        // The handle lives in this inner scope so that it is gone before removeDatabase() at the
        // end.
        QSqlDatabase db = QSqlDatabase::database(server, false);
        int retryMs = firstRetryMs_;
        while (!stop_) {
            ++attempts_;
            // Every look checks the schema and the rights again: cheap, and
            // it sees a server that went away with nothing waiting.
            ServerStatus seen = status;
            if (!db.isOpen() && !db.open())
                classifyConnectError(db.lastError().text(), &seen);
            else
                checkServer(server, &seen);
            if (seen.state == ServerState::Connected) {
                status.pending = local.pending();
                // Shows the backlog before copying starts, since copyAll() reports nothing until
                // it returns.
                if (status.pending > 0) {
                    enter(ServerState::Waiting);
                    publish();
                }
                int pending = 0;
                if (copyAll(server, local, &pending, &error)) {
                    status.pending = pending;
                    status.lastError.clear();
                    status.refusal = Refusal::None;
                    status.schemaVersion = seen.schemaVersion ? seen.schemaVersion : status.schemaVersion;
                    enter(pending > 0 ? ServerState::Waiting : ServerState::Connected);
                } else {
                    // Lost in the middle, or the server stopped taking records.
                    const bool open = db.isOpen() && QSqlQuery(db).exec(QStringLiteral("SELECT 1"));
                    if (open && error.contains(QLatin1String("permission denied"), Qt::CaseInsensitive)) {
                        seen.state = ServerState::Refused;
                        seen.refusal = Refusal::Rights;
                        seen.lastError = error.simplified();
                    } else {
                        seen.state = ServerState::Unreachable;
                        seen.refusal = Refusal::None;
                        seen.lastError = error.simplified();
                    }
                }
            }
            if (seen.state == ServerState::Unreachable || seen.state == ServerState::Refused) {
                enter(seen.state);
                status.refusal = seen.refusal;
                status.lastError = seen.lastError;
                status.schemaVersion = seen.schemaVersion;
                status.pending = local.pending();
                // isOpen() can stay true after the network dropped the connection. Closing it
                // makes the next look connect anew instead of using a dead one.
                db.close();
            }
            publish();
            if (status.state == ServerState::Connected || status.state == ServerState::Waiting) {
                // A good look resets the back-off. Waiting at this point means that the outbox
                // still has rows after copyAll(), for example a record added just then, so the
                // loop goes round without a pause.
                retryMs = firstRetryMs_;
                if (status.state == ServerState::Waiting && !stop_)
                    continue;
                // A poke ends this early, so a new record need not wait for the next regular
                // check.
                pause(checkMs_);
                continue;
            }
            // A refusal does not go away by itself: look again only at the
            // longest interval. An unreachable server: 1 s, doubling.
            int waitMs = status.state == ServerState::Refused ? maxRetryMs_ : retryMs;
            // `waitMs` was taken before the doubling, so from 1 s the waits run 1, 2, 4, 8 s and
            // so on up to maxRetryMs_.
            retryMs = qMin(retryMs * 2, maxRetryMs_);
            QElapsedTimer clock;
            clock.start();
            // pause() returns early when poked, so the loop goes back for the rest: a poke after 3
            // s of an 8 s wait leaves 5 s.
            while (!stop_ && clock.elapsed() < waitMs) {
                if (pause(int(waitMs - clock.elapsed()))) {
                    // A new record while the server is away: count it, and
                    // keep to the back-off.
                    status.pending = local.pending();
                    publish();
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(server);
}

}  // namespace records
