// A records server of the suite's own: a throwaway PostgreSQL cluster with
// the records schema, one connection open on it, and units put straight
// into its table. For the suites that read the whole line's records (the
// summary's queries, the board).
#pragma once

#include "pgcluster.h"
#include "records.h"

#include <QDateTime>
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

// A line of twenty stations, st-01 to st-20, with `tests` tests over the
// `days` days up to `newest`, evenly spaced, the stations in turn: every
// 49th a FAIL at one of three steps (every station's 49th), tested again (a
// PASS, the same serial) on its station 20 tests later. And a station in each state of trouble:
// st-20 silent (no test in the last 30 minutes), st-13 not started today
// (none in the last 30 hours), st-07 failing (every test of the last 30
// minutes a FAIL at "output current write, CH02") and st-04 of low yield
// (one in nine of today's tests, local time, a FAIL). One INSERT; the
// schema's triggers count the units.
bool addLineOfStations(const QString &connection, const QDateTime &newest, qint64 tests, int days, QString *error);

}  // namespace testing
