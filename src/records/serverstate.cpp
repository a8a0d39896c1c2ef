// The records server's state as a station sees it: its schema, the
// rights of the station's role, and why a connection failed.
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

// The switch has no default, so a compiler can warn when a new state is not handled. The empty
// string at the end is only for a value outside the enumeration.
QString stateName(ServerState state)
{
    switch (state) {
    case ServerState::Connecting:
        return QStringLiteral("connecting");
    case ServerState::Connected:
        return QStringLiteral("connected");
    case ServerState::Waiting:
        return QStringLiteral("waiting");
    case ServerState::Unreachable:
        return QStringLiteral("unreachable");
    case ServerState::Refused:
        return QStringLiteral("refused");
    case ServerState::ReadOnly:
        return QStringLiteral("read-only");
    }
    return QString();
}

// Refusal::None gives an empty string, so the result can be tested for emptiness before it is
// shown.
QString refusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return QString();
    case Refusal::Login:
        return QStringLiteral("login");
    case Refusal::Rights:
        return QStringLiteral("rights");
    case Refusal::SchemaVersion:
        return QStringLiteral("schema version");
    case Refusal::Tls:
        return QStringLiteral("TLS");
    case Refusal::Url:
        return QStringLiteral("URL");
    }
    return QString();
}

// Follows libpq: PGPASSFILE wins if it is set and not empty, otherwise .pgpass in the home
// directory. The file need not exist.
QString passwordFilePath()
{
    const QByteArray file = qgetenv("PGPASSFILE");
    return file.isEmpty() ? QDir::home().filePath(QStringLiteral(".pgpass")) : QString::fromLocal8Bit(file);
}

// Returns the reason libpq passes over the file, or an empty string if its mode is no obstacle. A
// missing file also gives an empty string, so that result does not mean a password was found.
QString ignoredPasswordFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QString();
    // Any single one of these bits is enough: mode 640 has ReadGroup and is reported, mode 600 has
    // none of them.
    const QFile::Permissions loose = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    if (!(info.permissions() & loose))
        return QString();
    return QStringLiteral("%1 is ignored: group or others may read it (chmod 600 %1)").arg(path);
}

// Decides by the words of the message alone, so the order of the branches matters: login, then
// TLS, then read-only, and whatever is left counts as unreachable. It always sets state, refusal
// and lastError, but leaves schemaVersion alone.
void classifyConnectError(const QString &error, ServerStatus *status)
{
    // Messages can run over several lines. Joining them with single spaces lets the phrases below
    // match across a line break.
    const QString e = error.simplified();
    status->lastError = e;
    const auto has = [&](const char *words) { return e.contains(QLatin1String(words), Qt::CaseInsensitive); };
    // A connection that drops while TLS is up speaks of SSL too, but it is
    // the network, not a refusal.
    const bool dropped = has("SSL SYSCALL") || has("unexpected eof") || has("closed unexpectedly")
        || has("closed the connection");
    // Tested before TLS because a message about a missing pg_hba.conf entry can mention encryption
    // too, though it is the login that was refused. "database" needs its second phrase, since a
    // database name may appear in other errors.
    if (has("password") || has("authentication") || has("pg_hba.conf") || has("role \"")
        || (has("database \"") && has("does not exist")) || has("permission denied")) {
        status->state = ServerState::Refused;
        status->refusal = Refusal::Login;
        if (has("no password supplied")) {
            const QString ignored = ignoredPasswordFile(passwordFilePath());
            // The hint goes onto lastError only; the tests keep reading the unchanged e.
            status->lastError += ignored.isEmpty()
                ? QStringLiteral(" (no password for this server in %1)").arg(passwordFilePath())
                : QStringLiteral(" (%1)").arg(ignored);
        }
    } else if (!dropped
               && (has("certificate") || has("SSL error") || has("does not support SSL") || has("SSL was required")
                   || has("sslmode") || has("private key") || has("sslcert") || has("sslkey") || has("GSSAPI"))) {
        // "SSL error: certificate verify failed" ends here. "SSL error: unexpected eof while
        // reading" matches the same words but is held back by dropped and falls through to
        // Unreachable.
        status->state = ServerState::Refused;
        status->refusal = Refusal::Tls;
    } else if (has("session is read-only") || has("server is in hot standby mode")) {
        // target_session_attrs=read-write or primary, and the hosts that
        // answered were standbys or read-only.
        status->state = ServerState::ReadOnly;
        status->refusal = Refusal::None;
    } else {
        // Also the result for an empty or unknown message, so an error nobody foresaw is not
        // presented as a refusal.
        status->state = ServerState::Unreachable;
        status->refusal = Refusal::None;
    }
}

// Expects a connection that is already open under this name. It asks in turn for the tables, the
// schema version, the rights and the write mode, and stops at the first that fails. Each way out
// sets state, refusal and lastError, so nothing from an earlier check lingers in them.
void checkServer(const QString &connection, ServerStatus *status)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const auto refuse = [&](Refusal why, const QString &text) {
        status->state = ServerState::Refused;
        status->refusal = why;
        status->lastError = text.simplified();
    };
    QSqlQuery q(db);
    // to_regclass gives NULL for a missing table where naming it directly would raise an error, so
    // a failure of this query means something other than missing tables.
    if (!q.exec(QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL, to_regclass('units') IS NOT NULL"))
        || !q.next()) {
        // A connection that broke since it opened fails here too.
        const QString error = q.lastError().text();
        // Sorted out first because classifyConnectError would file "permission denied" under
        // Login, while here the login has already succeeded.
        if (error.contains(QLatin1String("permission denied"), Qt::CaseInsensitive))
            refuse(Refusal::Rights, error);
        else
            classifyConnectError(error, status);
        return;
    }
    if (!q.value(0).toBool() || !q.value(1).toBool()) {
        // 0 stands for no tables at all.
        status->schemaVersion = 0;
        return refuse(Refusal::SchemaVersion,
                      QStringLiteral("no records tables on this server, this station knows schema version %1: "
                                     "run server-init")
                          .arg(kSchemaVersion));
    }
    // MAX over an empty table still returns one row, holding NULL. It reads as 0 below and is
    // refused as a version mismatch.
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next())
        return refuse(Refusal::Rights, QStringLiteral("cannot read the schema version: %1").arg(q.lastError().text()));
    status->schemaVersion = q.value(0).toInt();
    // The versions must be equal, so a server newer than this station is refused as well as an
    // older one.
    if (status->schemaVersion != kSchemaVersion)
        return refuse(Refusal::SchemaVersion, QStringLiteral("schema version %1, this station knows %2: run server-init")
                                                  .arg(status->schemaVersion)
                                                  .arg(kSchemaVersion));
    // A statement's own transaction is read-only on a standby and on a
    // server set to default_transaction_read_only: an INSERT would fail.
    if (!q.exec(QStringLiteral("SELECT current_user, has_table_privilege('units', 'INSERT'), "
                               "has_table_privilege('units', 'SELECT'), current_setting('transaction_read_only')"))
        || !q.next())
        return refuse(Refusal::Rights, q.lastError().text());
    // Both rights are needed, and they are only looked up; no trial record is written. Because
    // this comes before the read-only test, missing grants are reported on a standby too.
    if (!q.value(1).toBool() || !q.value(2).toBool())
        return refuse(Refusal::Rights, QStringLiteral("the role %1 may not add and read unit records: apply the "
                                                      "grants that server-init prints")
                                           .arg(q.value(0).toString()));
    if (q.value(3).toString() == QLatin1String("on")) {
        status->state = ServerState::ReadOnly;
        status->refusal = Refusal::None;
        // The host is named because the URL may list several, and only one of them answered.
        status->lastError = QStringLiteral("%1 takes no writes (a standby, or a server set to read-only)")
                                .arg(reachedHost(connection));
        return;
    }
    // Reached only when every check has passed. The old error text is cleared so that it does not
    // outlive the problem.
    status->state = ServerState::Connected;
    status->refusal = Refusal::None;
    status->lastError.clear();
}

}  // namespace records
