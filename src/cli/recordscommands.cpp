// orvex-cli's commands on unit records: the summary, the CSV export and
// one unit's records, from a station's database or the records server, and
// the server's schema and state.
#include "commands.h"

#include "boardqueries.h"
#include "foundtext.h"
#include "job.h"
#include "labelprinter.h"
#include "queries.h"
#include "records.h"
#include "reconcile.h"
#include "stationsettings.h"
#include "summary.h"
#include "wholefile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>

#include <memory>

namespace cli {

namespace {

// A connection to the records server for one command, closed and removed
// when it goes.
class ServerSession
{
public:
    // The constructor only registers the connection under a fixed name; open() does the
    // connecting. Qt keeps connections in one registry keyed by that name, so two sessions alive
    // at once would share one entry, and the first to go would remove it for both.
    explicit ServerSession(const records::ServerAddress &address)
        : name_(QStringLiteral("orvex-cli-server"))
    {
        records::addServerConnection(name_, address, QStringLiteral("orvex-cli"));
    }
    ~ServerSession()
    {
        {
            // The handle lives in its own block because removeDatabase() must run when no
            // QSqlDatabase for the name is left; otherwise Qt warns and the resources behind it
            // may leak. The false keeps this lookup from opening a connection that was never
            // opened.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    const QString &name() const { return name_; }
    bool open(QString *error)
    {
        // With false the lookup does not open the connection itself, so the one attempt is the
        // db.open() below and its result and error text are the ones reported. *error is written
        // only on failure, with line breaks folded into spaces to keep the message on one line.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.open())
            return true;
        *error = db.lastError().text().simplified();
        return false;
    }
    // Opens the connection, or says on stderr why the server at `shown`
    // could not be reached.
    bool openOrSay(const QString &shown, const Context &c)
    {
        QString error;
        if (open(&error))
            return true;
        records::ServerStatus status;
        records::classifyConnectError(error, &status);
        c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(shown, status.lastError));
        return false;
    }

private:
    QString name_;
};

// The records one command reads: a station's database (--db, or the
// station's own) or the records server (--server).
class Source
{
public:
    // Opens it; -1 when open, otherwise the exit code (the reason said).
    int open(const Options &o, const Context &c, const QString &operation)
    {
        operation_ = operation;
        QString error;
        // --server wins: when both it and --db are given, the database path is not looked at here.
        if (!o.server.isEmpty()) {
            // The whole line: every station's records as the server holds them.
            records::ServerAddress address;
            if (!records::parseServerUrl(o.server, &address, &error))
                return refuse(c, o.json, operation, error);
            shown_ = records::Copier::shownUrl(o.server);
            // Held as a member because connection_ is only a name in Qt's registry: the session
            // has to live as long as the queries that look the name up. It also marks this source
            // as a server for failed().
            server_ = std::make_unique<ServerSession>(address);
            if (!server_->openOrSay(shown_, c))
                return kExitNoAdapter;
            connection_ = server_->name();
            // The host can be asked only once the connection is open, so shown_ is the bare URL in
            // a failed open's message and "URL at host" in later ones.
            shown_ += QStringLiteral(" at ") + records::reachedHost(connection_);
            return -1;
        }
        shown_ = o.database.isEmpty() ? records::defaultDatabasePath() : o.database;
        // Checked before opening, so a mistyped path is refused as having no records instead of
        // being handed to LocalRecords.
        if (!QFileInfo::exists(shown_))
            return refuse(c, o.json, operation, QStringLiteral("no records yet at %1").arg(shown_));
        local_ = std::make_unique<records::LocalRecords>(shown_);
        if (!local_->open(&error)) {
            c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(shown_, error));
            return kExitFailed;
        }
        connection_ = local_->connectionName();
        return -1;
    }
    const QString &connection() const { return connection_; }
    const QString &shown() const { return shown_; }
    // A query that failed: said on stderr; 3 for the server, 1 for a database.
    int failed(const Context &c, const QString &error) const
    {
        c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(shown_, error));
        // server_ is set only on the --server path, so a non-null pointer is enough to tell which
        // exit code fits.
        return server_ ? kExitNoAdapter : kExitFailed;
    }

private:
    QString operation_;
    QString shown_;
    // The Qt connection name that queries take. It is empty until open() has returned -1, and good
    // only while this Source lives.
    QString connection_;
    // At most one of server_ and local_ is set, by whichever branch open() took; each owns the
    // connection behind connection_.
    std::unique_ptr<ServerSession> server_;
    std::unique_ptr<records::LocalRecords> local_;
};

// A day given as YYYY-MM-DD: its first moment (UTC); false after saying why.
bool dayOption(const Options &o, const Context &c, const char *name, const QString &value, QDateTime *out,
               int *exitCode)
{
    // An impossible day is refused like a malformed one: 2023-02-30 gives an invalid QDate. On
    // success only *out is written, on failure only *exitCode, so callers can preset *out with
    // their default and leave it when the option is absent.
    const QDate day = QDate::fromString(value, Qt::ISODate);
    if (!day.isValid()) {
        *exitCode = usage(o, c, QStringLiteral("%1 takes a date YYYY-MM-DD, not %2").arg(QLatin1String(name), value));
        return false;
    }
    *out = QDateTime(day, QTime(0, 0), Qt::UTC);
    return true;
}

}  // namespace

// Roles are checked first, then the server is opened, then either the board's grant alone is
// printed or the schema is migrated and the grants follow. Throughout, the SQL goes to stdout and
// everything said about it to stderr, so stdout can be piped to psql as it is.
int serverInitCommand(const Options &o, const Context &c)
{
    const auto notARole = [&](const char *option, const QString &name) {
        return usage(o, c, QStringLiteral("%1 takes a plain role name (a letter or '_', then letters, "
                                          "digits, '_'; at most 63), not %2")
                               .arg(QLatin1String(option), name));
    };
    // The role names end up inside the SQL text printed below, so they are held to plain
    // identifiers before anything connects. The station role is checked even with --only-board;
    // the board role may be empty, which means no board grants.
    if (!records::isPlainIdentifier(o.stationRole))
        return notARole("--station-role", o.stationRole);
    if (!o.boardRole.isEmpty() && !records::isPlainIdentifier(o.boardRole))
        return notARole("--board-role", o.boardRole);
    if (o.onlyBoard && o.boardRole.isEmpty())
        return usage(o, c, QStringLiteral("--only-board needs --board-role NAME"));
    records::ServerAddress address;
    QString error;
    if (!records::parseServerUrl(o.server, &address, &error))
        return refuse(c, o.json, o.command, error);
    const QString shown = records::Copier::shownUrl(o.server);
    ServerSession session(address);
    if (!session.openOrSay(shown, c))
        return kExitNoAdapter;
    // Kept as a template with %1 open because two paths use it: --only-board, and a full run that
    // also names a board role.
    const QString boardSays = QStringLiteral(
        "Run this as the tables' owner for the line board's role %1 (LOGIN, reads only; the board's service "
        "reads its password from /etc/orvex/board.pgpass, a board started by hand from the password file of "
        "its account, ~/.pgpass or $PGPASSFILE):\n");
    if (o.onlyBoard) {
        // Only the grant, for psql: the tables stay as they are, so that
        // setting up a board never moves the stations' schema.
        const int version = records::schemaVersion(session.name(), true, &error);
        // schemaVersion() answers in three ways here: below 0 the query failed and error says why,
        // 0 means there are no tables yet, and above 0 is the version found. Grants on tables that
        // do not exist would fail, hence the stop at 0.
        if (version < 0) {
            c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(shown, error.simplified()));
            return kExitFailed;
        }
        if (version == 0) {
            c.io.err(QStringLiteral("orvex-cli: %1: no records tables yet: run server-init without --only-board "
                                    "first\n")
                         .arg(shown));
            return kExitFailed;
        }
        c.io.err(QStringLiteral("%1: schema version %2, left as it is\n").arg(shown).arg(version));
        c.io.err(boardSays.arg(o.boardRole));
        c.io.out(records::boardGrants(o.boardRole) + QLatin1Char('\n'));
        return kExitOk;
    }
    // migrate() reports here the version it found before changing anything. If that already equals
    // kSchemaVersion there was nothing to do; otherwise the line shows the step, such as 2 -> 3
    // when from is 2 and kSchemaVersion is 3.
    int from = 0;
    if (!records::migrate(session.name(), true, &error, &from)) {
        c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(shown, error.simplified()));
        return kExitFailed;
    }
    if (from == records::kSchemaVersion)
        c.io.err(QStringLiteral("%1: schema version %2, nothing to do\n").arg(shown).arg(from));
    else
        c.io.err(QStringLiteral("%1: schema version %2 -> %3\n").arg(shown).arg(from).arg(records::kSchemaVersion));
    c.io.err(QStringLiteral("Run these as the tables' owner for the stations' role %1 (which needs LOGIN and "
                            "a password in each station's ~/.pgpass):\n")
                 .arg(o.stationRole));
    // The grants are printed for the tables' owner to run, not executed here, and come only after
    // migrate() has succeeded, so the tables they name are there.
    for (const QString &grant : records::stationGrants(o.stationRole))
        c.io.out(grant + QLatin1Char('\n'));
    if (!o.boardRole.isEmpty()) {
        c.io.err(boardSays.arg(o.boardRole));
        c.io.out(records::boardGrants(o.boardRole) + QLatin1Char('\n'));
    }
    return kExitOk;
}

// The server is the one given or the one in the station's settings. Local pending records are
// counted first, then the server is asked, and both go into one status that is worded and printed.
// An unreachable server is a result here, not an aborted command, so it too reaches stdout or the
// JSON.
int serverStatusCommand(const Options &o, const Context &c)
{
    QString url = o.server;
    // Declared outside the if so that the problems met while reading the settings can be added to
    // the usage message. With --server given the settings are not read and this stays as
    // constructed.
    records::StationSettings stored;
    if (url.isEmpty())
        url = (stored = records::StationSettings::read()).recordsServer;
    if (url.isEmpty())
        return usage(o, c, QStringLiteral("no records server set%1: give --server URL")
                               .arg(stored.problems.isEmpty() ? QString()
                                                              : QStringLiteral(" (%1)").arg(stored.problems.join(QStringLiteral("; ")))));
    records::ServerAddress address;
    QString error;
    if (!records::parseServerUrl(url, &address, &error))
        return refuse(c, o.json, o.command, error);
    const QString shown = records::Copier::shownUrl(url);
    records::ServerStatus status;
    const QString path = o.database.isEmpty() ? records::defaultDatabasePath() : o.database;
    // The local count is an extra: without a database, or with one that does not open, pending is
    // left as it was and the server is still checked.
    if (QFileInfo::exists(path)) {
        records::LocalRecords local(path);
        if (local.open(&error))
            status.pending = local.pending();
    }
    {
        // The block closes the session before the result is worded; the host and the state
        // therefore have to be read into status inside it.
        ServerSession session(address);
        // Plain open() and not openOrSay(), because the failure is to be classified into status
        // and reported below with the same fields as any other state.
        if (!session.open(&error)) {
            records::classifyConnectError(error, &status);
        } else {
            status.reached = records::reachedHost(session.name());
            records::checkServer(session.name(), &status);
        }
    }
    const QString at = status.reached.isEmpty() ? QString() : QStringLiteral(" at ") + status.reached;
    switch (status.state) {
    case records::ServerState::Connected:
    // Waiting shares the wording of Connected but not its exit code: ok below is true for
    // Connected alone.
    case records::ServerState::Waiting:
        status.text = QStringLiteral("connected to %1%2, schema version %3").arg(shown, at).arg(status.schemaVersion);
        break;
    case records::ServerState::Refused:
        status.text = QStringLiteral("%1 refused (%2): %3").arg(shown, records::refusalName(status.refusal), status.lastError);
        break;
    case records::ServerState::ReadOnly:
        status.text = QStringLiteral("%1 read-only: waiting for the primary: %2").arg(shown, status.lastError);
        break;
    default:
        status.text = QStringLiteral("%1 unreachable: %2").arg(shown, status.lastError);
        break;
    }
    // A negative count means that the database was not counted, so nothing is said about it; 0 is
    // a real count and is shown as "0 record(s) waiting".
    if (status.pending >= 0)
        status.text += QStringLiteral("; %1 record(s) waiting at %2").arg(status.pending).arg(path);
    const bool ok = status.state == records::ServerState::Connected;
    if (o.json) {
        QJsonObject object{{"operation", "records status"},
                           {"server", shown},
                           {"state", records::stateName(status.state)},
                           {"host", status.reached},
                           {"refusal", records::refusalName(status.refusal)},
                           {"schema_version", status.schemaVersion},
                           {"pending", status.pending},
                           {"exit_code", ok ? kExitOk : kExitNoAdapter},
                           {"message", status.text}};
        c.io.out(jsonLine(object));
    } else {
        c.io.out(status.text + QLatin1Char('\n'));
    }
    return ok ? kExitOk : kExitNoAdapter;
}

// Three outcomes are kept apart: a bad key is a usage error, a failed query goes through
// source.failed(), and a query that worked but matched nothing still writes its JSON, with an
// empty list, and exits with kExitFailed.
int recordsFindCommand(const Options &o, const Context &c)
{
    const QString operation = QStringLiteral("records find");
    // at(1) does no bounds check in a release build, so the caller must already have made sure
    // that positional holds two entries.
    if (o.positional.at(1).trimmed().isEmpty())
        return usage(o, c, QLatin1String(kFindTakes));
    const QString key = o.positional.at(1).trimmed();
    const QString bad = records::keyProblem(key);
    if (!bad.isEmpty())
        return usage(o, c, QStringLiteral("records find: %1").arg(bad));
    Source source;
    // Source::open() returns -1 to carry on; any value from 0 up is an exit code whose reason has
    // already been said.
    const int opened = source.open(o, c, operation);
    if (opened >= 0)
        return opened;
    QString error;
    const QVector<records::Record> found = records::findUnit(source.connection(), key, records::kMaxFound, &error);
    // An empty result is not a sign of failure, since it also means no match; only a non-empty
    // error tells the two apart.
    if (!error.isEmpty())
        return source.failed(c, error);
    const int code = found.isEmpty() ? kExitFailed : kExitOk;
    if (o.json) {
        QJsonArray list;
        for (const records::Record &r : found)
            list.append(records::recordJson(r));
        c.io.out(jsonLine(QJsonObject{{"operation", operation},
                                      {"key", key},
                                      {"found", found.size()},
                                      {"records", list},
                                      {"exit_code", code}}));
    } else {
        for (const records::Record &r : found)
            c.io.out(records::recordText(r));
    }
    // Both notes go to stderr, so stdout holds just the records or the JSON. Reaching kMaxFound is
    // the only hint that there may be more, so a unit with exactly that many records gets the note
    // as well.
    if (found.isEmpty())
        c.io.err(QStringLiteral("orvex-cli: no record of %1 at %2\n").arg(key, source.shown()));
    else if (found.size() == records::kMaxFound)
        c.io.err(QStringLiteral("orvex-cli: the first %1 records of %2 shown\n").arg(records::kMaxFound).arg(key));
    return code;
}

// CSV blocks pass from the query through one buffer to a file or to stdout. The file appears under
// its name only after commit(), while blocks already sent to stdout cannot be taken back if the
// query fails later.
int recordsExportCommand(const Options &o, const Context &c)
{
    int code = 0;
    // Without options the range runs from 1970 to a hundred years ahead, which stands for all
    // records without a separate unbounded query.
    QDateTime since(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    QDateTime until = QDateTime::currentDateTimeUtc().addYears(100);
    if (!o.since.isEmpty() && !dayOption(o, c, "--since", o.since, &since, &code))
        return code;
    if (!o.until.isEmpty() && !dayOption(o, c, "--until", o.until, &until, &code))
        return code;
    // Both bounds are the first moment of their day, so --since 2024-03-01 --until 2024-03-02
    // spans 24 hours, while the same day given twice spans nothing and is refused.
    if (!o.until.isEmpty() && until <= since)
        return usage(o, c, QStringLiteral("--until %1 is not after --since %2").arg(o.until, o.since));
    Source source;
    const int opened = source.open(o, c, o.command);
    if (opened >= 0)
        return opened;
    // Row by row: the file written whole or not at all, or stdout in blocks.
    files::WholeFile file(o.output);
    // With no output path the WholeFile is constructed but never opened, and the data goes to
    // stdout; each later use of the file as a target tests o.output again.
    if (!o.output.isEmpty() && !file.open()) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(file.error()));
        return kExitFailed;
    }
    // The header starts out in the buffer and leaves with the first rows. If no rows come, the
    // last flush() below still writes it, so an empty range gives a CSV with only its header.
    QByteArray block = records::csvHeader();
    // Once false it stays false: a later flush() of an empty or good block cannot hide an earlier
    // failed write.
    bool written = true;
    const auto flush = [&] {
        // Each block is decoded from UTF-8 on its own, so a block must not end in the middle of a
        // character.
        if (o.output.isEmpty())
            c.io.out(QString::fromUtf8(block));
        else if (!file.write(block))
            written = false;
        block.clear();
        return written;
    };
    qint64 count = 0;
    QString error;
    // rows is taken as the running total, hence count = rows and not +=. Were it the size of one
    // block, the final message would count only the last one.
    const bool read = records::forEachCsvBlock(source.connection(), since, until,
                                               [&](const QByteArray &lines, qint64 rows) {
                                                   block += lines;
                                                   count = rows;
                                                   return flush();
                                               },
                                               &error);
    if (!read) {
        file.cancel();
        if (!o.output.isEmpty())
            c.io.err(QStringLiteral("orvex-cli: %1 not written\n").arg(o.output));
        return source.failed(c, error);
    }
    // The order matters: what is left in the buffer is written first, and || stops at a failed
    // write, so an incomplete file is never committed.
    if (!flush() || (!o.output.isEmpty() && !file.commit())) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(file.error()));
        return kExitFailed;
    }
    c.io.err(QStringLiteral("%1 record(s) from %2\n").arg(count).arg(source.shown()));
    return kExitOk;
}

int recordsSummaryCommand(const Options &o, const Context &c)
{
    // The window ends one second past now, and the default start is 24 hours before that end: at
    // 12:00:00 it runs from 12:00:01 yesterday to 12:00:01 today.
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(1);
    QDateTime since = until.addSecs(-24 * 3600);
    if (!o.since.isEmpty()) {
        int code = 0;
        if (!dayOption(o, c, "--since", o.since, &since, &code))
            return code;
        // Today's date passes, since its midnight in UTC lies before until; a later day would
        // leave an empty window.
        if (since >= until)
            return usage(o, c, QStringLiteral("--since %1 lies in the future").arg(o.since));
    }
    Source source;
    const int opened = source.open(o, c, QStringLiteral("records summary"));
    if (opened >= 0)
        return opened;
    // Counted where the records are: the rows that come back are one per
    // station and hour, and one per failed step and station.
    QString error;
    const records::Summary summary = records::summarize(source.connection(), since, until, &error);
    if (!error.isEmpty())
        return source.failed(c, error);
    c.io.out(o.json ? QString::fromUtf8(records::toJson(summary)) : records::toText(summary));
    return kExitOk;
}

int recordsReconcileCommand(const Options &o, const Context &c)
{
    const QString operation = QStringLiteral("records reconcile");
    const records::StationSettings stored = records::StationSettings::read();
    // The default window comes from the station's settings: a reconcileHours of 48 goes back
    // 172800 seconds. The qint64 keeps the multiplication out of int range trouble. An explicit
    // --since replaces the window.
    QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-3600 * qint64(stored.reconcileHours));
    int code = 0;
    if (!o.since.isEmpty() && !dayOption(o, c, "--since", o.since, &since, &code))
        return code;
    records::ServerAddress address;
    QString error;
    if (!records::parseServerUrl(o.server, &address, &error))
        return refuse(c, o.json, operation, error);
    const QString path = o.database.isEmpty() ? records::defaultDatabasePath() : o.database;
    if (!QFileInfo::exists(path))
        return refuse(c, o.json, operation, QStringLiteral("no records yet at %1").arg(path));
    // The station's side is opened before the server's, so a missing or unreadable database is
    // reported without connecting anywhere.
    records::LocalRecords local(path);
    if (!local.open(&error)) {
        c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(path, error));
        return kExitFailed;
    }
    const QString url = records::Copier::shownUrl(o.server);
    ServerSession session(address);
    if (!session.openOrSay(url, c))
        return kExitNoAdapter;
    const QString host = records::reachedHost(session.name());
    const QString shown = url + QStringLiteral(" at ") + host;
    // Copying needs what a station needs; a dry run only reads (a standby
    // will do).
    if (!o.dryRun) {
        // Any state but Connected stops the command before reconcile() can write. The message
        // separates a read-only server, where waiting for the primary may help, from the rest,
        // which are shown with their refusal.
        records::ServerStatus status;
        records::checkServer(session.name(), &status);
        if (status.state != records::ServerState::Connected) {
            c.io.err(QStringLiteral("orvex-cli: %1 %2: %3\n")
                         .arg(shown,
                              status.state == records::ServerState::ReadOnly
                                  ? QStringLiteral("read-only: waiting for the primary")
                                  : QStringLiteral("refused (%1)").arg(records::refusalName(status.refusal)),
                              status.lastError));
            return kExitNoAdapter;
        }
    }
    records::Reconciled found;
    QSqlError failed;
    // c.cancel lets an interrupt stop the work midway; found then holds the counts reached so far,
    // which is why the failure and interrupt messages below can quote them.
    const bool ok = records::reconcile(local, session.name(), since, o.dryRun, &found, &failed, c.cancel);
    // Worded before the result is looked at because all three endings use it. Each arg() call
    // fills the lowest markers still open, so the calls must keep the order of %1 to %7. A dry run
    // that finds 3 gaps in 120 records reads "120 record(s) ... 3 missing, 0 copied (dry run)".
    const QString words = QStringLiteral("%1 record(s) of %2 since %3 UTC checked against %4: %5 missing, %6 copied%7")
                              .arg(found.checked)
                              .arg(path, since.toString(QStringLiteral("yyyy-MM-dd HH:mm")), shown)
                              .arg(found.missing)
                              .arg(found.copied)
                              .arg(o.dryRun ? QStringLiteral(" (dry run)") : QString());
    if (!ok) {
        c.io.err(QStringLiteral("orvex-cli: %1: %2 (so far %3)\n").arg(shown, failed.text().simplified(), words));
        return kExitNoAdapter;
    }
    // cancel may be null, so it is tested before it is read. This comes after the !ok case: when
    // both apply, the database error is what gets reported.
    if (c.cancel && *c.cancel) {
        c.io.err(QStringLiteral("orvex-cli: interrupted (so far %1)\n").arg(words));
        return kExitLost;
    }
    // 1 when the server lacked records: copied now, or to copy (dry run).
    code = found.missing > 0 ? kExitFailed : kExitOk;
    if (o.json)
        c.io.out(jsonLine(QJsonObject{{"operation", operation},
                                      {"database", path},
                                      {"server", url},
                                      {"host", host},
                                      {"since", since.toString(Qt::ISODate)},
                                      {"checked", found.checked},
                                      {"missing", found.missing},
                                      {"copied", found.copied},
                                      {"dry_run", o.dryRun},
                                      {"exit_code", code}}));
    else
        c.io.out(words + QLatin1Char('\n'));
    return code;
}

// The printer, the template and the record are settled in that order before anything is sent, so a
// bad option or an unknown unit costs no label.
int recordsLabelCommand(const Options &o, const Context &c)
{
    const QString operation = QStringLiteral("records label");
    const QString key = o.positional.at(1).trimmed();
    if (key.isEmpty())
        return usage(o, c, QStringLiteral("records label takes one serial or record id"));
    if (!o.label.isEmpty() && !o.job.isEmpty())
        return usage(o, c, QStringLiteral("records label takes --label TEMPLATE or --job FILE, not both"));
    labels::Printer printer;
    QString error;
    if (!labels::parsePrinter(o.printer, &printer, &error))
        return refuse(c, o.json, operation, error);
    // The template: a file's, a sealed job's, or the built-in label.
    labels::Template layout = labels::Template::builtIn();
    // The built-in layout stands unless one of the two options replaces it. A file or job that
    // does not load ends the command; it does not fall back to the built-in label.
    if (!o.label.isEmpty()) {
        const std::optional<labels::Template> t = labels::Template::load(o.label, &error);
        if (!t)
            return refuse(c, o.json, operation, error);
        layout = *t;
    } else if (!o.job.isEmpty()) {
        jobs::Label label;
        if (!jobs::loadSealedLabel(o.job, &label, &error))
            return refuse(c, o.json, operation, error);
        layout = label.layout;
    }
    Source source;
    const int opened = source.open(o, c, operation);
    if (opened >= 0)
        return opened;
    const QVector<records::Record> found = records::findUnit(source.connection(), key, records::kMaxFound, &error);
    if (!error.isEmpty())
        return source.failed(c, error);
    // This return also guards found.last() below, which is undefined on an empty vector.
    if (found.isEmpty()) {
        c.io.err(QStringLiteral("orvex-cli: no record of %1 at %2\n").arg(key, source.shown()));
        if (o.json)
            c.io.out(jsonLine(QJsonObject{{"operation", operation}, {"key", key}, {"printed", false}, {"exit_code", kExitFailed}}));
        return kExitFailed;
    }
    // The unit's newest record: its final result.
    const records::Record &r = found.last();
    // Filled by print() with the reason when it fails; printedText() then turns printer, outcome
    // and reason into the one sentence used by both the JSON and stderr.
    QString why;
    const bool printed = labels::print(printer, layout, labels::fieldsOf(r), &why);
    const QString said = labels::printedText(printer, printed, why);
    const int code = printed ? kExitOk : kExitFailed;
    if (o.json)
        c.io.out(jsonLine(QJsonObject{{"operation", operation},
                                      {"key", key},
                                      {"record", r.id},
                                      {"serial", r.serial},
                                      {"printer", printer.url},
                                      {"printed", printed},
                                      {"message", said},
                                      {"exit_code", code}}));
    // The record's id and finishing time are named along with the serial, so that whoever printed
    // can see which of a unit's several records the label shows.
    const QString unit = QStringLiteral("%1 (record %2, %3 UTC)")
                             .arg(r.serial, r.id, r.finishedUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (printed)
        c.io.err(QStringLiteral("%1: %2\n").arg(unit, said));
    else
        c.io.err(QStringLiteral("orvex-cli: %1: %2\n").arg(unit, said));
    return code;
}

}  // namespace cli
