// A station's own database of unit records, its outbox, and CSV.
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

// Only names the file; LocalRecords::open() makes its folder.
QString defaultDatabasePath()
{
    // One place for the station and the console program alike.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("orvex-station/records.sqlite"));
}

// Only the connection's name is made here. open() adds the connection itself and so belongs on the
// thread that will use the object.
LocalRecords::LocalRecords(const QString &path) : path_(path), connection_(newConnectionName("local")) {}

// The inner block lets go of the handle before removeDatabase(), which must find the connection
// unused.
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
    // SQLite creates the file but not the folders above it.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path_);
    // Another connection may be writing to the same file; a statement then waits up to 5 s for the
    // lock instead of failing at once.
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

// The record and its outbox entry go in as one transaction: both are stored or neither, so no unit
// is kept here without being queued for the server.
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
    // When the first insert fails the second is not run, so the unit's error is looked at first.
    // The rollback matters: a transaction left open would make the next add() fail.
    if (!unit.exec() || !outbox.exec()) {
        *error = unit.lastError().isValid() ? unit.lastError().text() : outbox.lastError().text();
        db.rollback();
        return false;
    }
    // A commit can fail and leave the transaction open, hence the rollback here too.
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
    const QString bound = server ? QStringLiteral("CAST(? AS timestamptz)") : QStringLiteral("?");
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    // "%2" stands twice and arg() fills both, which gives two placeholders, bound below in the
    // order from, to. The id settles the order of units finished in the same millisecond.
    q.prepare(QStringLiteral("SELECT %1 FROM units WHERE finished_utc >= %2 AND finished_utc < %2 ORDER BY finished_utc, id")
                  .arg(QLatin1String(kColumns), bound));
    // The local database compares text, which sorts as time because the form has a fixed width and
    // is in UTC: "...T08:15:02.500Z" comes before "...T08:15:03.000Z".
    q.addBindValue(fromUtc.toUTC().toString(Qt::ISODateWithMs));
    q.addBindValue(toUtc.toUTC().toString(Qt::ISODateWithMs));
    // A failed query returns an empty list, as an empty range does. Success leaves `*error`
    // untouched, so a caller that tells them apart by it must pass it in empty.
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


// The connection must already be open on the calling thread; it is looked up by name and not
// opened here.
QVector<Record> serverRecordsBetween(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                     QString *error)
{
    return unitsBetween(connection, true, fromUtc, toUtc, error);
}

// Gives -1 when the count fails; Copier::run() then neither reports records waiting nor starts a
// comparison.
int LocalRecords::pending() const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) && q.next() ? q.value(0).toInt() : -1;
}

// Reads the entry with the lowest seq without removing it, so the same record comes back until
// markCopied(). False means an empty outbox or a failed query, and leaves both outputs as they
// were.
bool LocalRecords::nextPending(qint64 *seq, Record *record) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Puts "u." before each column: "id, finished_utc" becomes "u.id, u.finished_utc". This relies
    // on kColumns parting its names with a comma and one space.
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

// Deletes the outbox entry only; the unit itself stays for between(). A seq that is not there
// deletes nothing and still gives true.
bool LocalRecords::markCopied(qint64 seq)
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("DELETE FROM outbox WHERE seq = ?"));
    q.addBindValue(seq);
    return q.exec();
}

QByteArray csvHeader()
{
    return QString::fromLatin1(kColumns).remove(QLatin1Char(' ')).toUtf8() + '\n';
}

// Quotes a field only when it holds a comma, a quote or a newline, and doubles the quotes inside:
// say "hi" becomes "say ""hi""". Looking at single bytes is right for UTF-8, where no part of a
// longer character equals one of these.
void rows::appendCsvField(QByteArray &line, const char *data, int size)
{
    const char *end = data + size;
    bool quote = false;
    for (const char *c = data; c != end && !quote; ++c)
        quote = *c == ',' || *c == '"' || *c == '\n';
    if (!quote) {
        line.append(data, size);
        return;
    }
    line += '"';
    for (const char *c = data; c != end; ++c) {
        if (*c == '"')
            line += '"';
        line += *c;
    }
    line += '"';
}

QByteArray csvLine(const Record &r)
{
    // The order must be that of kColumns, from which csvHeader() is made; change both together.
    const QString values[] = {r.id,         r.finishedUtc.toUTC().toString(Qt::ISODateWithMs),
                              r.station,    r.serial,
                              r.port,
                              r.configFile, r.configSha256,
                              r.hexFile,    r.hexSha256,
                              r.firmwareChecksum, r.result,
                              r.failedStep, r.failedOutcome,
                              QString::number(r.durationMs), r.readBack,
                              r.jobName,    r.jobSha256,
                              r.notes};
    QByteArray line;
    line.reserve(512);
    for (const QString &v : values) {
        // Comparing addresses finds the first value, which gets no comma before it.
        if (&v != values)
            line += ',';
        const QByteArray utf8 = v.toUtf8();
        rows::appendCsvField(line, utf8.constData(), utf8.size());
    }
    line += '\n';
    return line;
}

// Builds the whole text in memory; no records give the header alone.
QByteArray toCsv(const QVector<Record> &records)
{
    QByteArray out = csvHeader();
    for (const Record &r : records)
        out += csvLine(r);
    return out;
}
}  // namespace records
