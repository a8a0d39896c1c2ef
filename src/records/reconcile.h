// A station's records against the server's: which of them the server lacks
// (after a failover to a standby that had not received them, or a restored
// backup), and copying those again.
#pragma once

#include "records.h"

#include <QDateTime>
#include <QSqlError>
#include <QString>

#include <atomic>

namespace records {

struct Reconciled {
    qint64 checked = 0;   // the station's records looked at (those not waiting in the outbox)
    qint64 missing = 0;   // of those, the ones the server lacked
    qint64 copied = 0;    // of those, copied again (none on a dry run)
};

// How many ids one question to the server carries.
constexpr int kReconcileBatch = 1000;

// Asks the server (an open connection) which of the station's records
// finished at or after `sinceUtc` it lacks, kReconcileBatch ids at a time
// through its primary key, and copies those again unless `dryRun` (ON
// CONFLICT (id) DO NOTHING: never twice). The records still in the outbox
// are the copier's. The station's role needs SELECT and INSERT on units
// only. False with the database's error when a query fails (what was copied
// stays copied); `stop` ends it early.
bool reconcile(const LocalRecords &local, const QString &server, const QDateTime &sinceUtc, bool dryRun,
               Reconciled *result, QSqlError *error, const std::atomic<bool> *stop = nullptr);

// True for an error of a write on a server that takes none (a standby, or
// a server set to read-only).
bool isReadOnlyError(const QSqlError &error);

}  // namespace records
