// The unit table's columns and the helpers every part of the records shares.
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

#include <atomic>

namespace records {

namespace rows {

namespace {

// One column list sets the order that the INSERT text, the bound values and the decoded rows
// depend on: insertSql() names the columns with a mark for each, bind() fills the marks by
// position, and fromQuery() reads the same positions back. A column added or moved here must
// change in bind() and fromQuery() at the same index. Finish times go out as UTC text through
// timeText() and come back as UTC QDateTime values.
constexpr char kColumnList[] =
    "id, finished_utc, station, serial, port, config_file, config_sha256, hex_file, hex_sha256, firmware_checksum, result, "
    "failed_step, failed_outcome, duration_ms, readback, job_name, job_sha256, notes";

// Counts separators, so it starts at 1: "a, b, c" has two commas and gives 3. An empty list would
// also give 1.
constexpr int columnsIn(const char *list)
{
    int n = 1;
    for (const char *c = list; *c; ++c)
        n += *c == ',';
    return n;
}
// The 17 commas give 18. This compares the number only; a changed order still compiles.
static_assert(columnsIn(kColumnList) == kColumnCount, "kColumnCount counts the columns of kColumns");

}  // namespace

const char *const kColumns = kColumnList;

void bind(QSqlQuery &q, const Record &r)
{
    q.addBindValue(r.id);
    q.addBindValue(timeText(r.finishedUtc));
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
    q.addBindValue(r.jobName);
    q.addBindValue(r.jobSha256);
    q.addBindValue(r.notes);
}

// `first` lets a query put its own columns ahead: with 1, the id is read from column 1 and the
// notes from column 18.
Record fromQuery(const QSqlQuery &q, int first)
{
    Record r;
    r.id = q.value(first + 0).toString();
    const QVariant finished = q.value(first + 1);
    // Text in the local database, a timestamp on the server.
    r.finishedUtc = finished.type() == QVariant::DateTime ? finished.toDateTime().toUTC()
                                                          : QDateTime::fromString(finished.toString(), Qt::ISODateWithMs);
    // Relabels the clock time as UTC without shifting it, so text without a zone suffix is not
    // taken as local time.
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
    r.jobName = q.value(first + 15).toString();
    r.jobSha256 = q.value(first + 16).toString();
    r.notes = q.value(first + 17).toString();
    return r;
}

// The expression takes the place of one column, so the positions fromQuery() reads stay the same.
QString selectColumns(bool server)
{
    QString columns = QString::fromLatin1(kColumns);
    if (server)
        columns.replace(QStringLiteral("finished_utc,"),
                        QStringLiteral("to_char(finished_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"));
    return columns;
}

bool isServer(const QString &connection)
{
    return QSqlDatabase::database(connection, false).driverName() == QLatin1String("QPSQL");
}

// Converting to UTC first makes text order match time order: 10:30:00.250 at +02:00 becomes
// 08:30:00.250Z.
QString timeText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}


namespace {

// Atomic, so that threads asking at the same moment get different numbers.
std::atomic<int> g_connections{0};

}  // namespace

QString newConnectionName(const char *kind)
{
    return QStringLiteral("orvex-%1-%2").arg(QLatin1String(kind)).arg(++g_connections);
}

// On the server, sending an id again succeeds and adds no row; locally a repeated id fails on the
// primary key.
QString insertSql(bool server)
{
    QStringList marks;
    for (int i = 0; i < kColumnCount; ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO units (%1) VALUES (%2)%3")
        .arg(QLatin1String(kColumns), marks.join(QLatin1String(", ")),
             server ? QStringLiteral(" ON CONFLICT (id) DO NOTHING") : QString());
}

// `error` is written on failure only, so earlier text in it survives a success.
bool exec(QSqlDatabase db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

}  // namespace rows

}  // namespace records
