#include "records.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <atomic>

namespace records {

namespace {

std::atomic<int> g_connections{0};

QString newConnectionName(const char *kind)
{
    return QStringLiteral("orvex-%1-%2").arg(QLatin1String(kind)).arg(++g_connections);
}

const char *const kColumns =
    "id, finished_utc, station, port, config_file, config_sha256, hex_file, hex_sha256, firmware_checksum, result, "
    "failed_step, failed_outcome, duration_ms, readback";

void bind(QSqlQuery &q, const Record &r)
{
    q.addBindValue(r.id);
    q.addBindValue(r.finishedUtc.toUTC().toString(Qt::ISODateWithMs));
    q.addBindValue(r.station);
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

Record fromQuery(const QSqlQuery &q, int first = 0)
{
    Record r;
    r.id = q.value(first + 0).toString();
    r.finishedUtc = QDateTime::fromString(q.value(first + 1).toString(), Qt::ISODateWithMs);
    r.finishedUtc.setTimeSpec(Qt::UTC);
    r.station = q.value(first + 2).toString();
    r.port = q.value(first + 3).toString();
    r.configFile = q.value(first + 4).toString();
    r.configSha256 = q.value(first + 5).toString();
    r.hexFile = q.value(first + 6).toString();
    r.hexSha256 = q.value(first + 7).toString();
    r.firmwareChecksum = q.value(first + 8).toString();
    r.result = q.value(first + 9).toString();
    r.failedStep = q.value(first + 10).toString();
    r.failedOutcome = q.value(first + 11).toString();
    r.durationMs = q.value(first + 12).toLongLong();
    r.readBack = q.value(first + 13).toString();
    return r;
}

QString insertSql(bool server)
{
    return QStringLiteral("INSERT INTO units (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)%2")
        .arg(QLatin1String(kColumns), server ? QStringLiteral(" ON CONFLICT (id) DO NOTHING") : QString());
}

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

QString defaultDatabasePath()
{
    // One place for the station and the console program alike.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("orvex-station/records.sqlite"));
}

bool createSchema(const QString &connection, bool server, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const QStringList ddl = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS units ("
                       "id TEXT PRIMARY KEY, finished_utc TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL, "
                       "config_file TEXT, config_sha256 TEXT, hex_file TEXT, hex_sha256 TEXT, firmware_checksum TEXT, "
                       "result TEXT NOT NULL, failed_step TEXT, failed_outcome TEXT, duration_ms BIGINT NOT NULL, "
                       "readback TEXT)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS units_finished ON units (finished_utc)"),
    };
    for (const QString &sql : ddl) {
        if (!exec(db, sql, error))
            return false;
    }
    if (!server && !exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                                            "unit_id TEXT NOT NULL)"),
                         error))
        return false;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT version FROM schema_version"))) {
        *error = q.lastError().text();
        return false;
    }
    if (q.next()) {
        if (q.value(0).toInt() != kSchemaVersion) {
            *error = QStringLiteral("the records database has schema version %1; this program knows %2")
                         .arg(q.value(0).toInt())
                         .arg(kSchemaVersion);
            return false;
        }
        return true;
    }
    return exec(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(kSchemaVersion), error);
}

LocalRecords::LocalRecords(const QString &path) : path_(path), connection_(newConnectionName("local")) {}

LocalRecords::~LocalRecords()
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool LocalRecords::open(QString *error)
{
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path_);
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
    if (!unit.exec() || !outbox.exec()) {
        *error = unit.lastError().isValid() ? unit.lastError().text() : outbox.lastError().text();
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

QVector<Record> LocalRecords::between(const QDateTime &fromUtc, const QDateTime &toUtc, QString *error) const
{
    QVector<Record> out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("SELECT %1 FROM units WHERE finished_utc >= ? AND finished_utc < ? ORDER BY finished_utc, id")
                  .arg(QLatin1String(kColumns)));
    q.addBindValue(fromUtc.toUTC().toString(Qt::ISODateWithMs));
    q.addBindValue(toUtc.toUTC().toString(Qt::ISODateWithMs));
    if (!q.exec()) {
        *error = q.lastError().text();
        return out;
    }
    while (q.next())
        out.append(fromQuery(q));
    return out;
}

int LocalRecords::pending() const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) && q.next() ? q.value(0).toInt() : -1;
}

bool LocalRecords::nextPending(qint64 *seq, Record *record) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT o.seq, u.id, u.finished_utc, u.station, u.port, u.config_file, u.config_sha256, "
                               "u.hex_file, u.hex_sha256, u.firmware_checksum, u.result, u.failed_step, "
                               "u.failed_outcome, u.duration_ms, u.readback FROM outbox o JOIN units u ON u.id = o.unit_id "
                               "ORDER BY o.seq LIMIT 1"))
        || !q.next())
        return false;
    *seq = q.value(0).toLongLong();
    *record = fromQuery(q, 1);
    return true;
}

bool LocalRecords::markCopied(qint64 seq)
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("DELETE FROM outbox WHERE seq = ?"));
    q.addBindValue(seq);
    return q.exec();
}

QByteArray toCsv(const QVector<Record> &records)
{
    const auto field = [](const QString &v) {
        QString s = v;
        if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) || s.contains(QLatin1Char('\n'))) {
            s.replace(QLatin1String("\""), QLatin1String("\"\""));
            s = QLatin1Char('"') + s + QLatin1Char('"');
        }
        return s;
    };
    QString out = QString::fromLatin1(kColumns).remove(QLatin1Char(' ')) + QLatin1Char('\n');
    for (const Record &r : records) {
        const QStringList values = {r.id,         r.finishedUtc.toUTC().toString(Qt::ISODateWithMs),
                                    r.station,    r.port,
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

Copier::Copier(const QString &localPath, const QString &serverUrl, QObject *parent)
    : QThread(parent), localPath_(localPath), url_(serverUrl)
{
}

Copier::~Copier()
{
    stop();
    wait();
}

void Copier::stop()
{
    stop_ = true;
}

bool Copier::parseUrl(const QString &url, QString *host, int *port, QString *database, QString *user, QString *error)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != QLatin1String("postgresql") && u.scheme() != QLatin1String("postgres"))
        || u.host().isEmpty() || u.path().size() < 2) {
        *error = QStringLiteral("the records server must be a URL postgresql://USER@HOST:PORT/DATABASE");
        return false;
    }
    if (!u.password().isEmpty()) {
        *error = QStringLiteral("the records server URL holds a password: put it into ~/.pgpass instead "
                                "(HOST:PORT:DATABASE:USER:PASSWORD, mode 600), never into the settings");
        return false;
    }
    *host = u.host();
    *port = u.port(5432);
    *database = u.path().mid(1);
    *user = u.userName();
    return true;
}

QString Copier::shownUrl(const QString &url)
{
    return QUrl(url).toString(QUrl::RemovePassword);
}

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

void Copier::run()
{
    LocalRecords local(localPath_);
    QString error;
    if (!local.open(&error)) {
        emit serverState(false, QStringLiteral("local records: ") + error, -1);
        return;
    }
    QString host, database, user;
    int port = 0;
    if (!parseUrl(url_, &host, &port, &database, &user, &error)) {
        emit serverState(false, error, local.pending());
        return;
    }
    const QString server = newConnectionName("server");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), server);
        db.setHostName(host);
        db.setPort(port);
        db.setDatabaseName(database);
        db.setUserName(user);
        QString options = QStringLiteral("connect_timeout=3");
        if (!applicationName_.isEmpty()) {
            // libpq's quoting of an option value: backslash before ' and \.
            QString quoted = applicationName_;
            quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
            options += QStringLiteral(";application_name='%1'").arg(quoted);
        }
        db.setConnectOptions(options);
        bool schemaReady = false;
        QString lastState;
        bool lastConnected = false;
        int lastPending = -2;
        while (!stop_) {
            bool connected = db.isOpen() || db.open();
            QString state;
            int pending = local.pending();
            if (connected && !schemaReady)
                schemaReady = createSchema(server, true, &error);
            if (connected && schemaReady && copyAll(server, local, &pending, &error)) {
                state = QStringLiteral("connected to %1").arg(shownUrl(url_));
            } else {
                connected = false;
                schemaReady = false;
                state = QStringLiteral("server not answering (%1)")
                            .arg((db.lastError().isValid() ? db.lastError().text() : error).simplified().left(120));
                db.close();
            }
            if (state != lastState || connected != lastConnected || pending != lastPending) {
                emit serverState(connected, state, pending);
                lastState = state;
                lastConnected = connected;
                lastPending = pending;
            }
            // Look again in a second, or at once when a record comes.
            for (int i = 0; i < 20 && !stop_ && !poked_; ++i)
                QThread::msleep(50);
            poked_ = false;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(server);
}

}  // namespace records
