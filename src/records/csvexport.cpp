// The records of a range as CSV, row by row: from the server straight off
// libpq in single-row mode where Qt's driver hands its connection out,
// otherwise through the rows of sql::forEachRow().
#include "queries.h"
#include "rows.h"
#include "sqlhelpers.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

namespace records {

namespace {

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
            for (int i = 0; i < rows::kColumnCount; ++i)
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
    const bool read = sql::forEachRow(
        connection, csvColumns(server), fromUtc, toUtc,
        [&](const QSqlQuery &q) {
            for (int i = 0; i < rows::kColumnCount; ++i) {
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
