// The unit table's columns, how one row becomes a Record, and the small
// helpers the parts of the records library share: the schema, the local
// store, the server's address and state, the copier and the queries (not
// part of the library's API).
#pragma once

#include "records.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace records {
namespace rows {

// Every column of `units`, in the order of Record's fields, and how many.
extern const char *const kColumns;
constexpr int kColumnCount = 18;

// The same columns to select: on the server the finish time comes as ISO
// text in UTC, as the local database keeps it (no time zone conversions
// per row on the client).
QString selectColumns(bool server);

// Binds a record's fields in the order of kColumns.
void bind(QSqlQuery &q, const Record &r);

// The record in the columns of kColumns from `first` on.
Record fromQuery(const QSqlQuery &q, int first = 0);

// True for a connection to the records server (PostgreSQL), false for a
// station's own database (SQLite).
bool isServer(const QString &connection);

// Appends one CSV field of UTF-8 bytes to `line`: in quotes, each quote
// doubled, when it holds a comma, a quote or a line feed; else as it is.
void appendCsvField(QByteArray &line, const char *data, int size);

// A connection name of its own for each use ("orvex-KIND-N").
QString newConnectionName(const char *kind);

// The INSERT of one record; on the server a record it has is kept.
QString insertSql(bool server);

// Runs one statement; false with the database's words.
bool exec(QSqlDatabase db, const QString &sql, QString *error);

// A point in time as a bound value: ISO text, which the server casts to
// timestamptz and the local database compares as text.
QString timeText(const QDateTime &t);

}  // namespace rows
}  // namespace records
