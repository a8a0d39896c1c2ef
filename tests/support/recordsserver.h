// A records server of the suite's own: a throwaway PostgreSQL cluster with
// the records schema, one connection open on it, and units put straight
// into its table. For the suites that read the whole line's records (the
// summary's queries, the board).
#pragma once

#include "pgcluster.h"
#include "records.h"

#include <QString>

namespace testing {

// Makes and starts `cluster`, gives its database the time zone `timeZone`
// for every session (empty: the server's own), migrates the records schema
// as the owner and opens the connection `connection` on it. False with the
// reason when any of it fails.
bool startRecordsServer(PgCluster &cluster, const QString &connection, QString *error,
                        const QString &timeZone = QString());

// Puts one record into the server's units as it stands (the server's
// timestamptz from the record's time to the millisecond); false with the
// server's words.
bool addServerUnit(const QString &connection, const records::Record &record, QString *error);

}  // namespace testing
