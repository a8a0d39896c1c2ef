// The SQL helpers the records' queries share (not part of the library's
// API): one statement prepared, bound and run with its error in one line,
// a point in time bound as either database compares it, and the rows of a
// range streamed from either.
#pragma once

#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>

namespace records {
namespace sql {

// A bound point in time as the database compares it: cast to timestamptz
// on the server, the ISO text as it is in a station's database.
QString timeParameter(bool server);

// Prepares `statement` on `q` (forward only), binds `values` in their order
// and runs it. False with the database's words, on one line, in *error.
bool run(QSqlQuery &q, const QString &statement, const QVariantList &values, QString *error);

// The two bounds of a range [fromUtc, toUtc) as bound values.
QVariantList range(const QDateTime &fromUtc, const QDateTime &toUtc);

// Every row of [fromUtc, toUtc) with `columns`, oldest first, to `row`
// until it returns false: the server's through a cursor a batch at a time,
// the station's as SQLite steps through them. False on a failed query,
// with *error set.
bool forEachRow(const QString &connection, const QString &columns, const QDateTime &fromUtc, const QDateTime &toUtc,
                const std::function<bool(const QSqlQuery &)> &row, QString *error);

}  // namespace sql
}  // namespace records
