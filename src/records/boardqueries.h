// What the line's board asks of the records server beside the queries of
// queries.h (whose stationRanges() gives its figures in hours of its own
// clock): the rights of the board's role, and the grant that gives a board
// role what it needs and nothing more. PostgreSQL only; values reach the
// server as bound parameters.
#pragma once

#include <QString>
#include <QStringList>

namespace records {

// The rights beyond SELECT that the connection's role has on `units`
// (INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER, and "OWNER" when it
// owns the table), in that order; empty when it may only read. False with
// the server's words when it could not be asked (or there is no `units`).
bool extraUnitRights(const QString &connection, QStringList *rights, QString *error);

// The statement that gives a board's role what it needs on the server and
// nothing else: to read the unit records, the units as the line counts them
// and the schema version. The role
// must be a plain identifier (isPlainIdentifier()).
QString boardGrants(const QString &role);

}  // namespace records
