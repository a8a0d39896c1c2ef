#include "queries.h"
#include "rows.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

#include <algorithm>

namespace records {

namespace {

// A bound point in time as the database compares it.
QString timeParameter(bool server)
{
    return server ? QStringLiteral("CAST(? AS timestamptz)") : QStringLiteral("?");
}

// The units per station and hour over a range with its two bounds as
// parameters: the hour as a number the client turns into a time without any
// time zone. On the server hours since 1970 in UTC, whatever the session's
// time zone (the hour truncated in UTC, the number taken per group only);
// locally the ISO 8601 UTC text's first 13 characters.
QString stationHoursSql(bool server)
{
    if (server)
        return QStringLiteral(
            "SELECT station, CAST(extract(epoch FROM hour) AS bigint) / 3600, units, passed FROM ("
            "SELECT station, date_trunc('hour', finished_utc AT TIME ZONE 'UTC') AS hour, COUNT(*) AS units, "
            "COUNT(*) FILTER (WHERE result = 'PASS') AS passed FROM units "
            "WHERE finished_utc >= CAST(? AS timestamptz) AND finished_utc < CAST(? AS timestamptz) "
            "GROUP BY station, hour) AS h ORDER BY station, hour");
    return QStringLiteral("SELECT station, substr(finished_utc, 1, 13) AS hour, COUNT(*), "
                          "SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END) FROM units "
                          "WHERE finished_utc >= ? AND finished_utc < ? GROUP BY station, hour ORDER BY station, hour");
}

QDateTime hourFrom(const QVariant &value, bool server)
{
    if (server)
        return QDateTime::fromSecsSinceEpoch(value.toLongLong() * 3600, Qt::UTC);
    QDateTime t = QDateTime::fromString(value.toString() + QStringLiteral(":00:00Z"), Qt::ISODate);
    return t.toUTC();
}

const QString kNoStep = QStringLiteral("(no step recorded)");

// Prepares and runs a query over a range with the range's two bounds first.
bool runRange(QSqlQuery &q, const QString &sql, const QDateTime &fromUtc, const QDateTime &toUtc, QString *error)
{
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        *error = q.lastError().text().simplified();
        return false;
    }
    q.addBindValue(rows::timeText(fromUtc));
    q.addBindValue(rows::timeText(toUtc));
    if (!q.exec()) {
        *error = q.lastError().text().simplified();
        return false;
    }
    return true;
}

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

// Every row of [fromUtc, toUtc) with `columns`, oldest first, to `row`
// until it returns false: the server's through the cursor, the local
// database's as SQLite steps through them.
bool forEachRow(const QString &connection, const QString &columns, const QDateTime &fromUtc, const QDateTime &toUtc,
                const std::function<bool(const QSqlQuery &)> &row, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (rows::isServer(connection))
        return forEachServerRow(db, columns, fromUtc, toUtc, row, error);
    QSqlQuery q(db);
    const QString sql =
        QStringLiteral("SELECT %1 FROM units WHERE finished_utc >= ? AND finished_utc < ? ORDER BY finished_utc, id")
            .arg(columns);
    if (!runRange(q, sql, fromUtc, toUtc, error))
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

// The columns of a CSV line as text, as the database has them: the finish
// time on the server as its own ISO-style text of the UTC time
// ("2026-03-01 08:15:02.5"), the local database's as it is stored.
QString csvColumns(bool server)
{
    QString columns = QString::fromLatin1(rows::kColumns);
    if (server)
        columns.replace(QStringLiteral("finished_utc,"), QStringLiteral("CAST(finished_utc AT TIME ZONE 'UTC' AS text),"))
            .replace(QStringLiteral("duration_ms,"), QStringLiteral("CAST(duration_ms AS text),"));
    return columns;
}

bool isDigits(const char *s, int n)
{
    for (int i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// The finish time as csvLine() writes it (2026-03-01T08:15:02.500Z) from
// the database's text: the server's "YYYY-MM-DD HH:MM:SS[.f...]" with the
// fraction cut to milliseconds, or the local database's text, which is
// already that when the station wrote it; anything else through QDateTime
// as a Record would go.
void appendCsvTime(QByteArray &line, const QByteArray &text)
{
    const char *s = text.constData();
    const int n = text.size();
    const bool date = n >= 19 && isDigits(s, 4) && s[4] == '-' && isDigits(s + 5, 2) && s[7] == '-'
                      && isDigits(s + 8, 2) && isDigits(s + 11, 2) && s[13] == ':' && isDigits(s + 14, 2)
                      && s[16] == ':' && isDigits(s + 17, 2);
    if (date && s[10] == 'T' && n == 24 && s[19] == '.' && isDigits(s + 20, 3) && s[23] == 'Z') {
        line.append(s, n);
        return;
    }
    if (date && s[10] == ' ' && (n == 19 || (n > 20 && n <= 26 && s[19] == '.' && isDigits(s + 20, n - 20)))) {
        line.append(s, 10);
        line += 'T';
        line.append(s + 11, 8);
        line += '.';
        for (int i = 20; i < 23; ++i)
            line += i < n ? s[i] : '0';
        line += 'Z';
        return;
    }
    QDateTime t = QDateTime::fromString(QString::fromUtf8(text), Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    line += t.toString(Qt::ISODateWithMs).toUtf8();
}

}  // namespace

QVector<StationHour> stationHours(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                  QString *error)
{
    QVector<StationHour> out;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!runRange(q, stationHoursSql(server), fromUtc, toUtc, error))
        return out;
    while (q.next())
        out.append(StationHour{q.value(0).toString(), hourFrom(q.value(1), server), q.value(2).toInt(),
                               q.value(3).toInt()});
    return out;
}

QVector<StepFailure> stepFailures(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                  QString *error)
{
    QVector<StepFailure> out;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const QString sql = QStringLiteral(
                            "SELECT COALESCE(failed_step, ''), station, COUNT(*) FROM units "
                            "WHERE finished_utc >= %1 AND finished_utc < %1 AND result <> 'PASS' "
                            "GROUP BY COALESCE(failed_step, ''), station")
                            .arg(timeParameter(server));
    if (!runRange(q, sql, fromUtc, toUtc, error))
        return out;
    QMap<QString, int> perStep;
    while (q.next()) {
        StepFailure f{q.value(0).toString(), q.value(1).toString(), q.value(2).toInt()};
        if (f.step.isEmpty())
            f.step = kNoStep;
        perStep[f.step] += f.count;
        out.append(f);
    }
    // Ranked here, in Qt's order of strings, so that the server and a
    // station rank ties alike.
    std::sort(out.begin(), out.end(), [&](const StepFailure &a, const StepFailure &b) {
        const int ta = perStep.value(a.step), tb = perStep.value(b.step);
        if (ta != tb)
            return ta > tb;
        if (a.step != b.step)
            return a.step < b.step;
        if (a.count != b.count)
            return a.count > b.count;
        return a.station < b.station;
    });
    return out;
}

QVector<StationLast> lastUnits(const QString &connection, const QDateTime &sinceUtc, QString *error)
{
    QVector<StationLast> out;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT station, MAX(finished_utc) FROM units WHERE finished_utc >= %1 "
                                  "GROUP BY station ORDER BY station")
                       .arg(timeParameter(server)))) {
        *error = q.lastError().text().simplified();
        return out;
    }
    q.addBindValue(rows::timeText(sinceUtc));
    if (!q.exec()) {
        *error = q.lastError().text().simplified();
        return out;
    }
    while (q.next()) {
        const QVariant v = q.value(1);
        QDateTime t = v.type() == QVariant::DateTime ? v.toDateTime().toUTC()
                                                     : QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        t = t.toUTC();
        out.append(StationLast{q.value(0).toString(), t});
    }
    return out;
}

UnitCount countUnits(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc, QString *error)
{
    UnitCount c;
    const bool server = rows::isServer(connection);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const QString sql = QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END) FROM units "
                                       "WHERE finished_utc >= %1 AND finished_utc < %1")
                            .arg(timeParameter(server));
    if (runRange(q, sql, fromUtc, toUtc, error) && q.next()) {
        c.units = q.value(0).toInt();
        c.passed = q.value(1).toInt();   // NULL without units
    }
    return c;
}

Summary summarize(const QString &connection, const QDateTime &sinceUtc, const QDateTime &untilUtc, QString *error)
{
    // The empty summary gives the range and its hours.
    Summary s = summarize(QVector<Record>(), sinceUtc, untilUtc);
    if (s.untilUtc <= s.sinceUtc)
        return s;
    QString why;
    const QVector<StationHour> hours = stationHours(connection, s.sinceUtc, s.untilUtc, &why);
    const QVector<StepFailure> failures = why.isEmpty() ? stepFailures(connection, s.sinceUtc, s.untilUtc, &why)
                                                        : QVector<StepFailure>();
    if (!why.isEmpty()) {
        *error = why;
        return s;
    }
    const QDateTime first = s.hours.isEmpty() ? QDateTime() : s.hours.first().hourUtc;
    const QVector<HourCount> empty = s.hours;   // every hour, no units yet
    QMap<QString, StationSummary> stations;
    QMap<QString, QPair<QDateTime, QDateTime>> spans;   // the hours of each station's first and last unit
    for (const StationHour &h : hours) {
        s.units += h.units;
        s.passed += h.passed;
        StationSummary &st = stations[h.station];
        if (st.hours.isEmpty()) {
            st.station = h.station;
            st.hours = empty;
            spans[h.station] = {h.hourUtc, h.hourUtc};
        }
        st.units += h.units;
        st.passed += h.passed;
        auto &span = spans[h.station];
        span.first = qMin(span.first, h.hourUtc);
        span.second = qMax(span.second, h.hourUtc);
        const qint64 index = first.secsTo(h.hourUtc) / 3600;
        if (h.hourUtc >= first && index < s.hours.size()) {
            s.hours[int(index)].units += h.units;
            s.hours[int(index)].passed += h.passed;
            st.hours[int(index)].units += h.units;
            st.hours[int(index)].passed += h.passed;
        }
    }
    for (auto it = stations.begin(); it != stations.end(); ++it) {
        const auto &span = spans[it.key()];
        const qint64 worked = span.first.secsTo(span.second) / 3600 + 1;
        it->unitsPerHour = double(it->units) / double(worked);
        s.stations.append(*it);
    }
    const int failed = s.units - s.passed;
    for (const StepFailure &f : failures) {
        if (!s.failures.isEmpty() && s.failures.last().step == f.step)
            s.failures.last().count += f.count;
        else
            s.failures.append(FailureCount{f.step, f.count, 0});
    }
    for (FailureCount &f : s.failures)
        f.share = f.count * 100.0 / failed;
    return s;
}

QVector<Record> findUnit(const QString &connection, const QString &key, int limit, QString *error)
{
    QVector<Record> out;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    // Two indexed lookups: the serial's index and the id's key.
    if (!q.prepare(QStringLiteral("SELECT %1 FROM units WHERE serial = ? OR id = ? ORDER BY finished_utc, id LIMIT ?")
                       .arg(rows::selectColumns(rows::isServer(connection))))) {
        *error = q.lastError().text().simplified();
        return out;
    }
    q.addBindValue(key);
    q.addBindValue(key);
    q.addBindValue(qBound(1, limit, kMaxFound));
    if (!q.exec()) {
        *error = q.lastError().text().simplified();
        return out;
    }
    while (q.next())
        out.append(rows::fromQuery(q));
    return out;
}

bool forEachUnit(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                 const std::function<bool(const Record &)> &row, QString *error)
{
    return forEachRow(connection, rows::selectColumns(rows::isServer(connection)), fromUtc, toUtc,
                      [&](const QSqlQuery &q) { return row(rows::fromQuery(q)); }, error);
}

namespace {

// CSV lines gathered into blocks of a few hundred kilobytes for `block`.
class CsvBlocks {
public:
    explicit CsvBlocks(const std::function<bool(const QByteArray &, qint64)> &block) : block_(block)
    {
        lines_.reserve(kBlock + 64 * 1024);
    }

    // One field of the row, `column` in the order of kColumns; a null
    // duration is 0, as in a Record.
    void field(int column, const char *data, int size, bool null)
    {
        if (column)
            lines_ += ',';
        if (null && column == 13)
            lines_ += '0';
        else if (column == 1)
            appendCsvTime(lines_, QByteArray::fromRawData(data, size));
        else
            rows::appendCsvField(lines_, data, size);
    }

    // Ends the row; false when `block` stopped.
    bool endRow()
    {
        lines_ += '\n';
        ++count_;
        if (lines_.size() < kBlock)
            return true;
        return flush();
    }

    bool flush()
    {
        stopped_ = !block_(lines_, count_);
        lines_.resize(0);
        return !stopped_;
    }

    void finish()
    {
        if (!stopped_ && !lines_.isEmpty())
            flush();
    }

private:
    static constexpr int kBlock = 256 * 1024;
    const std::function<bool(const QByteArray &, qint64)> &block_;
    QByteArray lines_;
    qint64 count_ = 0;
    bool stopped_ = false;
};

constexpr int kCsvColumns = 15;

// The server's connection as libpq has it, when Qt's driver gives it out and
// the session writes times in ISO style (as Qt sets it); else null.
PGconn *libpqConnection(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    PGconn *conn = *static_cast<PGconn *const *>(handle.constData());
    const char *style = conn ? PQparameterStatus(conn, "DateStyle") : nullptr;
    if (!style || qstrncmp(style, "ISO", 3) != 0 || PQtransactionStatus(conn) != PQTRANS_IDLE)
        return nullptr;
    return conn;
}

// The server's rows as one query in libpq's single-row mode: PostgreSQL
// sends them as it finds them while the client writes the ones it has, as
// COPY would, with the two times as bound parameters. Each row is one small
// result, freed once its line is made; the socket holds the server back when
// the client is slower.
bool forEachServerCsvRow(PGconn *conn, const QDateTime &fromUtc, const QDateTime &toUtc, CsvBlocks &out,
                         QString *error)
{
    const QByteArray sql =
        QStringLiteral("SELECT %1 FROM units WHERE finished_utc >= CAST($1 AS timestamptz) "
                       "AND finished_utc < CAST($2 AS timestamptz) ORDER BY finished_utc, id")
            .arg(csvColumns(true))
            .toUtf8();
    const QByteArray from = rows::timeText(fromUtc).toUtf8();
    const QByteArray to = rows::timeText(toUtc).toUtf8();
    const char *const values[2] = {from.constData(), to.constData()};
    if (!PQsendQueryParams(conn, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0)) {
        *error = QString::fromUtf8(PQerrorMessage(conn)).simplified();
        return false;
    }
    bool stopped = !PQsetSingleRowMode(conn);
    if (stopped)
        *error = QStringLiteral("the server's rows could not be read one at a time");
    QString failed;
    // Every result is taken, also after a stop, so that the connection is
    // left idle for its next query.
    while (PGresult *res = PQgetResult(conn)) {
        const ExecStatusType status = PQresultStatus(res);
        if (status == PGRES_SINGLE_TUPLE && !stopped) {
            for (int i = 0; i < kCsvColumns; ++i)
                out.field(i, PQgetvalue(res, 0, i), PQgetlength(res, 0, i), PQgetisnull(res, 0, i));
            if (!out.endRow()) {
                stopped = true;
                if (PGcancel *cancel = PQgetCancel(conn)) {
                    char why[256];
                    PQcancel(cancel, why, sizeof why);
                    PQfreeCancel(cancel);
                }
            }
        } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && failed.isEmpty()) {
            failed = QString::fromUtf8(PQresultErrorMessage(res)).simplified();
        }
        PQclear(res);
    }
    if (!error->isEmpty())
        return false;
    if (!failed.isEmpty() && !stopped) {   // after a stop: the cancel's own error
        *error = failed;
        return false;
    }
    return true;
}

}  // namespace

bool forEachCsvBlock(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                     const std::function<bool(const QByteArray &, qint64)> &block, QString *error)
{
    CsvBlocks out(block);
    const bool server = rows::isServer(connection);
    if (server) {
        if (PGconn *conn = libpqConnection(QSqlDatabase::database(connection, false))) {
            error->clear();
            if (!forEachServerCsvRow(conn, fromUtc, toUtc, out, error))
                return false;
            out.finish();
            return true;
        }
    }
    const bool read = forEachRow(
        connection, csvColumns(server), fromUtc, toUtc,
        [&](const QSqlQuery &q) {
            for (int i = 0; i < kCsvColumns; ++i) {
                const QVariant v = q.value(i);
                const QByteArray text = v.toString().toUtf8();
                out.field(i, text.constData(), text.size(), v.isNull());
            }
            return out.endRow();
        },
        error);
    if (!read)
        return false;
    out.finish();
    return true;
}

}  // namespace records
