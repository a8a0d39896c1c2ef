#include "cli.h"
#include "rdm/command.h"

#include "firmware.h"
#include "program.h"
#include "session.h"
#include "wait.h"
#include "records.h"
#include "summary.h"
#include "queries.h"
#include "foundtext.h"
#include "boardqueries.h"
#include "wholefile.h"
#include "stationsettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>

#include <memory>


namespace cli {

using driver::Outcome;

namespace {

struct Options {
    QString command;
    QStringList positional;
    QStringList ports;
    bool all = false;
    bool json = false;
    bool noVerify = false;
    bool allowOutside = false;   // flash: a file whose bytes do not all fit
    QString output;
    driver::firmware::Entry entry = driver::firmware::Entry::Application;
    QString since;      // records
    QString until;      // records: the first day not included
    QString database;   // records: another database than the station's
    QString server;     // records server-init, status: the records server's URL
    QString stationRole = QStringLiteral("orvex_station");   // records server-init
    QString boardRole;   // records server-init: the line board's role, when given
    int waitSeconds = 10;
};

// What one port did.
struct PortResult {
    QString port;
    driver::Result work;   // how the work ended, and why
    qint64 durationMs = 0;
    QByteArray data;       // what `read` produced
};

// One JSON object on a line of its own: the form of every --json output.
QString jsonLine(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

// The exit code of a port's work: the severity order of the exit codes.
int exitFor(driver::End end)
{
    switch (end) {
    case driver::End::Done:
        return kExitOk;
    case driver::End::Failed:
    case driver::End::Differences:
        return kExitFailed;
    case driver::End::NotOpened:
    case driver::End::NoAdapter:
        return kExitNoAdapter;
    case driver::End::Lost:
    case driver::End::Interrupted:
        return kExitLost;
    }
    return kExitFailed;
}

// Progress of every port: the latest for the line on a terminal, and each
// change of stage for the plain lines otherwise.
class Board
{
public:
    void set(const QString &port, const driver::Progress &p)
    {
        QMutexLocker lock(&mutex_);
        driver::Progress &last = latest_[port];
        if (last.stage != p.stage)
            stages_.append(port + QStringLiteral(": ") + p.stage);
        last = p;
    }
    QMap<QString, driver::Progress> latest()
    {
        QMutexLocker lock(&mutex_);
        return latest_;
    }
    QStringList takeStages()
    {
        QMutexLocker lock(&mutex_);
        QStringList out;
        out.swap(stages_);
        return out;
    }

private:
    QMutex mutex_;
    QMap<QString, driver::Progress> latest_;
    QStringList stages_;
};

// One adapter: its own thread, which creates, uses and destroys its session.
class Worker : public QThread
{
public:
    using Job = std::function<driver::Result(driver::Session &, PortResult &)>;

    Worker(const QString &port, Job job, const Context &context, Board *board, QMutex *promptLock)
        : port_(port), job_(std::move(job)), context_(context), board_(board), promptLock_(promptLock)
    {
        result.port = port;
    }

    PortResult result;

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        driver::Session session(port_, context_.cancel);
        session.onProgress = [this](const driver::JobProgress &p) { board_->set(port_, p.step); };
        session.prompt = [this](const QString &text) { return prompt(text); };
        result.work = session.open();
        if (result.work.ok())
            result.work = job_(session, result);
        result.durationMs = clock.elapsed();
    }

private:
    bool prompt(const QString &text)
    {
        QMutexLocker lock(promptLock_);
        const Io &io = context_.io;
        if (io.inIsTerminal && io.readLine) {
            io.err(QStringLiteral("%1: %2 - then press Enter\n").arg(port_, text));
            io.readLine();
        } else {
            io.err(QStringLiteral("%1: %2 - going on in %3 s\n").arg(port_, text).arg(waitSeconds));
            if (!driver::waitFor(waitSeconds * 1000, context_.cancel, 50))
                return false;
        }
        return !(context_.cancel && context_.cancel->load());
    }

public:
    int waitSeconds = 10;

private:
    QString port_;
    Job job_;
    const Context &context_;
    Board *board_;
    QMutex *promptLock_;
};

QJsonObject toJsonObject(const PortResult &r, const QString &operation)
{
    QJsonArray diffs;
    for (const driver::Difference &d : r.work.differences)
        diffs.append(QJsonObject{{"key", d.key}, {"wrote", d.wrote}, {"reports", d.reports}});
    QJsonObject o{{"port", r.port},
                  {"operation", operation},
                  {"result", driver::endName(r.work.end)},
                  {"exit_code", exitFor(r.work.end)},
                  {"failed_step", r.work.failedStep.isEmpty() ? QJsonValue() : QJsonValue(r.work.failedStep)},
                  {"message", r.work.message},
                  {"duration_ms", double(r.durationMs)},
                  {"differences", diffs}};
    return o;
}

QString progressLine(const QMap<QString, driver::Progress> &entries, qint64 elapsedMs, bool prefix)
{
    QStringList parts;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const driver::Progress &p = it.value();
        const int pct = p.total > 0 ? p.done * 100 / p.total : 0;
        QString eta;
        if (p.done > 0 && p.done < p.total) {
            const qint64 left = elapsedMs * (p.total - p.done) / p.done / 1000;
            eta = QStringLiteral(" %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
        }
        const int width = 20;
        const QString bar = QString(pct * width / 100, QLatin1Char('#')) + QString(width - pct * width / 100, QLatin1Char('.'));
        parts.append(QStringLiteral("%1[%2] %3% %4 %5/%6%7")
                         .arg(prefix ? it.key() + QLatin1Char(' ') : QString(), bar)
                         .arg(pct)
                         .arg(p.stage)
                         .arg(p.stageDone)
                         .arg(p.stageTotal)
                         .arg(eta));
    }
    return parts.join(QStringLiteral(" | "));
}

// Opens a port, sends the tool check and closes it again.
driver::Result probe(const QString &name, const std::atomic<bool> *cancel)
{
    return driver::Session(name, cancel).open();
}

// Finds the ports a command works on; false (with a message) when none.
bool resolvePorts(const Options &o, const Context &c, QStringList *ports, QString *error)
{
    if (!o.ports.isEmpty()) {
        *ports = o.ports;
        return true;
    }
    const QStringList listed = c.lister();
    for (const QString &name : listed) {
        if (probe(name, c.cancel).ok()) {
            ports->append(name);
            if (!o.all)
                break;
        }
    }
    if (ports->isEmpty()) {
        *error = listed.isEmpty() ? QStringLiteral("no serial port found (is the adapter plugged in?)")
                                  : QStringLiteral("no programming adapter answers on %1").arg(listed.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// Every refusal before any I/O: the message on stderr and, under --json, one
// object on stdout. `json` is taken from the raw arguments, so that a refusal
// of the arguments themselves is JSON too.
int refuse(const Context &c, bool json, const QString &operation, const QString &message, bool hint = false)
{
    c.io.err(QStringLiteral("orvex-cli: %1\n").arg(message) + (hint ? QStringLiteral("Try 'orvex-cli --help'.\n") : QString()));
    if (json)
        c.io.out(jsonLine(QJsonObject{{"operation", operation.isEmpty() ? QJsonValue() : QJsonValue(operation)},
                                      {"result", "refused"},
                                      {"exit_code", kExitUsage},
                                      {"message", message}}));
    return kExitUsage;
}

int usage(const Options &o, const Context &c, const QString &message)
{
    return refuse(c, o.json, o.command, message, true);
}

bool parse(const QStringList &args, Options *o, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const auto value = [&](QString *out) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *out = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("--port")) {
            if (!value(&v))
                return false;
            o->ports.append(v);
        } else if (a == QLatin1String("--all")) {
            o->all = true;
        } else if (a == QLatin1String("--json")) {
            o->json = true;
        } else if (a == QLatin1String("--no-verify")) {
            o->noVerify = true;
        } else if (a == QLatin1String("--allow-outside")) {
            o->allowOutside = true;
        } else if (a == QLatin1String("--since")) {
            if (!value(&o->since))
                return false;
        } else if (a == QLatin1String("--until")) {
            if (!value(&o->until))
                return false;
        } else if (a == QLatin1String("--db")) {
            if (!value(&o->database))
                return false;
        } else if (a == QLatin1String("--server")) {
            if (!value(&o->server))
                return false;
        } else if (a == QLatin1String("--station-role")) {
            if (!value(&o->stationRole))
                return false;
        } else if (a == QLatin1String("--board-role")) {
            if (!value(&o->boardRole))
                return false;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output") || a == QLatin1String("--csv")) {
            if (!value(&o->output))
                return false;
        } else if (a == QLatin1String("--entry")) {
            if (!value(&v))
                return false;
            if (v == QLatin1String("app"))
                o->entry = driver::firmware::Entry::Application;
            else if (v == QLatin1String("power-on"))
                o->entry = driver::firmware::Entry::PowerOn;
            else {
                *error = QStringLiteral("--entry takes app or power-on, not %1").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--wait-s")) {
            if (!value(&v))
                return false;
            bool ok = false;
            o->waitSeconds = v.toInt(&ok);
            if (!ok || o->waitSeconds < 0 || o->waitSeconds > 3600) {
                *error = QStringLiteral("--wait-s takes a number of seconds 0..3600, not %1").arg(v);
                return false;
            }
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else if (o->command.isEmpty()) {
            o->command = a;
        } else {
            o->positional.append(a);
        }
    }
    if (o->all && !o->ports.isEmpty()) {
        *error = QStringLiteral("--all and --port exclude each other");
        return false;
    }
    return true;
}

int ports(const Options &o, const Context &c)
{
    const auto show = [&](const QString &name, bool answers, const QString &state) {
        if (o.json)
            c.io.out(jsonLine(QJsonObject{{"port", name}, {"answers", answers}, {"state", state}}));
        else
            c.io.out(QStringLiteral("%1\t%2\n").arg(name, state));
    };
    int answering = 0;
    const QStringList listed = c.lister();
    QStringList notSerial;
    serial::listPorts(&notSerial);
    for (const QString &name : listed) {
        const driver::Result check = probe(name, c.cancel);
        const bool answers = check.ok();
        const QString state = check.end == driver::End::NotOpened ? driver::describe(check.openError)
            : answers ? QStringLiteral("adapter answers")
                      : QStringLiteral("no adapter (%1)").arg(driver::describe(check.outcome));
        answering += answers ? 1 : 0;
        show(name, answers, state);
    }
    for (const QString &name : notSerial)
        show(name, false, QStringLiteral("not a serial device"));
    if (listed.isEmpty())
        c.io.err(QStringLiteral("orvex-cli: no serial port found\n"));
    return answering > 0 ? kExitOk : kExitNoAdapter;
}

// A connection to the records server for one command, closed and removed
// when it goes.
class ServerSession
{
public:
    explicit ServerSession(const records::ServerAddress &address)
        : name_(QStringLiteral("orvex-cli-server"))
    {
        records::addServerConnection(name_, address, QStringLiteral("orvex-cli"));
    }
    ~ServerSession()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    const QString &name() const { return name_; }
    bool open(QString *error)
    {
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

int serverInit(const Options &o, const Context &c)
{
    if (o.server.isEmpty())
        return usage(o, c, QStringLiteral("records server-init needs --server URL"));
    const auto notARole = [&](const char *option, const QString &name) {
        return usage(o, c, QStringLiteral("%1 takes a plain role name (a letter or '_', then letters, "
                                          "digits, '_'; at most 63), not %2")
                               .arg(QLatin1String(option), name));
    };
    if (!records::isPlainIdentifier(o.stationRole))
        return notARole("--station-role", o.stationRole);
    if (!o.boardRole.isEmpty() && !records::isPlainIdentifier(o.boardRole))
        return notARole("--board-role", o.boardRole);
    records::ServerAddress address;
    QString error;
    if (!records::parseServerUrl(o.server, &address, &error))
        return refuse(c, o.json, o.command, error);
    const QString shown = records::Copier::shownUrl(o.server);
    ServerSession session(address);
    if (!session.openOrSay(shown, c))
        return kExitNoAdapter;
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
    for (const QString &grant : records::stationGrants(o.stationRole))
        c.io.out(grant + QLatin1Char('\n'));
    if (!o.boardRole.isEmpty()) {
        c.io.err(QStringLiteral("and for the line board's role %1 (LOGIN, reads only; its password in the board's "
                                "~/.pgpass):\n")
                     .arg(o.boardRole));
        c.io.out(records::boardGrants(o.boardRole) + QLatin1Char('\n'));
    }
    return kExitOk;
}

int serverStatus(const Options &o, const Context &c)
{
    QString url = o.server;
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
    if (QFileInfo::exists(path)) {
        records::LocalRecords local(path);
        if (local.open(&error))
            status.pending = local.pending();
    }
    {
        ServerSession session(address);
        if (!session.open(&error))
            records::classifyConnectError(error, &status);
        else
            records::checkServer(session.name(), &status);
    }
    switch (status.state) {
    case records::ServerState::Connected:
    case records::ServerState::Waiting:
        status.text = QStringLiteral("connected to %1, schema version %2").arg(shown).arg(status.schemaVersion);
        break;
    case records::ServerState::Refused:
        status.text = QStringLiteral("%1 refused (%2): %3").arg(shown, records::refusalName(status.refusal), status.lastError);
        break;
    default:
        status.text = QStringLiteral("%1 unreachable: %2").arg(shown, status.lastError);
        break;
    }
    if (status.pending >= 0)
        status.text += QStringLiteral("; %1 record(s) waiting at %2").arg(status.pending).arg(path);
    const bool ok = status.state == records::ServerState::Connected;
    if (o.json) {
        QJsonObject object{{"operation", "records status"},
                           {"server", shown},
                           {"state", records::stateName(status.state)},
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

// The records one command reads: a station's database (--db, or the
// station's own) or the records server (--server).
class Source
{
public:
    // Opens it; -1 when open, otherwise the exit code (the reason said).
    int open(const Options &o, const Context &c, const QString &operation)
    {
        operation_ = operation;
        if (!o.server.isEmpty() && !o.database.isEmpty())
            return usage(o, c, QStringLiteral("%1 reads --server or --db, not both").arg(operation));
        QString error;
        if (!o.server.isEmpty()) {
            // The whole line: every station's records as the server holds them.
            records::ServerAddress address;
            if (!records::parseServerUrl(o.server, &address, &error))
                return refuse(c, o.json, operation, error);
            shown_ = records::Copier::shownUrl(o.server);
            server_ = std::make_unique<ServerSession>(address);
            if (!server_->openOrSay(shown_, c))
                return kExitNoAdapter;
            connection_ = server_->name();
            return -1;
        }
        shown_ = o.database.isEmpty() ? records::defaultDatabasePath() : o.database;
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
        return server_ ? kExitNoAdapter : kExitFailed;
    }

private:
    QString operation_;
    QString shown_;
    QString connection_;
    std::unique_ptr<ServerSession> server_;
    std::unique_ptr<records::LocalRecords> local_;
};

// A day given as YYYY-MM-DD: its first moment (UTC); false after saying why.
bool dayOption(const Options &o, const Context &c, const char *name, const QString &value, QDateTime *out,
               int *exitCode)
{
    const QDate day = QDate::fromString(value, Qt::ISODate);
    if (!day.isValid()) {
        *exitCode = usage(o, c, QStringLiteral("%1 takes a date YYYY-MM-DD, not %2").arg(QLatin1String(name), value));
        return false;
    }
    *out = QDateTime(day, QTime(0, 0), Qt::UTC);
    return true;
}

// records find's usage error: the count of its arguments (the table's check)
// or a blank one.
constexpr char kFindTakes[] = "records find takes one serial or record id";

int recordsFind(const Options &o, const Context &c)
{
    const QString operation = QStringLiteral("records find");
    if (o.positional.at(1).trimmed().isEmpty())
        return usage(o, c, QLatin1String(kFindTakes));
    if (!o.output.isEmpty() || !o.since.isEmpty() || !o.until.isEmpty())
        return usage(o, c, QStringLiteral("records find prints to stdout and takes no --since, --until or --csv"));
    const QString key = o.positional.at(1).trimmed();
    Source source;
    const int opened = source.open(o, c, operation);
    if (opened >= 0)
        return opened;
    QString error;
    const QVector<records::Record> found = records::findUnit(source.connection(), key, records::kMaxFound, &error);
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
    if (found.isEmpty())
        c.io.err(QStringLiteral("orvex-cli: no record of %1 at %2\n").arg(key, source.shown()));
    else if (found.size() == records::kMaxFound)
        c.io.err(QStringLiteral("orvex-cli: the first %1 records of %2 shown\n").arg(records::kMaxFound).arg(key));
    return code;
}

int records(const Options &o, const Context &c)
{
    int code = 0;
    QDateTime since(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    QDateTime until = QDateTime::currentDateTimeUtc().addYears(100);
    if (!o.since.isEmpty() && !dayOption(o, c, "--since", o.since, &since, &code))
        return code;
    if (!o.until.isEmpty() && !dayOption(o, c, "--until", o.until, &until, &code))
        return code;
    if (!o.until.isEmpty() && until <= since)
        return usage(o, c, QStringLiteral("--until %1 is not after --since %2").arg(o.until, o.since));
    Source source;
    const int opened = source.open(o, c, o.command);
    if (opened >= 0)
        return opened;
    // Row by row: the file written whole or not at all, or stdout in blocks.
    files::WholeFile file(o.output);
    if (!o.output.isEmpty() && !file.open()) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(file.error()));
        return kExitFailed;
    }
    QByteArray block = records::csvHeader();
    bool written = true;
    const auto flush = [&] {
        if (o.output.isEmpty())
            c.io.out(QString::fromUtf8(block));
        else if (!file.write(block))
            written = false;
        block.clear();
        return written;
    };
    qint64 count = 0;
    QString error;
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
    if (!flush() || (!o.output.isEmpty() && !file.commit())) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(file.error()));
        return kExitFailed;
    }
    c.io.err(QStringLiteral("%1 record(s) from %2\n").arg(count).arg(source.shown()));
    return kExitOk;
}

int recordsSummary(const Options &o, const Context &c)
{
    if (!o.output.isEmpty())
        return usage(o, c, QStringLiteral("records summary prints to stdout: no --csv or -o"));
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(1);
    QDateTime since = until.addSecs(-24 * 3600);
    if (!o.since.isEmpty()) {
        int code = 0;
        if (!dayOption(o, c, "--since", o.since, &since, &code))
            return code;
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

int hexinfo(const Options &o, const Context &c)
{
    QString error;
    const std::optional<hexfile::Selection> image =
        driver::firmware::loadImage(o.positional.first(), &error, /*allowOutside=*/true);
    if (!image)
        return refuse(c, o.json, o.command, QStringLiteral("%1: %2").arg(o.positional.first(), error));
    const hexfile::Fit &fit = image->fit;
    if (o.json) {
        c.io.out(jsonLine(QJsonObject{{"file", o.positional.first()},
                                      {"result", "ok"},
                                      {"kind", driver::firmware::kindText(image->HexFileType)},
                                      {"size", double(image->size)},
                                      {"checksum", image->checksumText},
                                      {"bytes_outside", double(fit.bytesOutside)},
                                      {"bytes_past_application", double(fit.bytesPastApplication)},
                                      {"fits", fit.fits()},
                                      {"fit_message", fit.describe()}}));
    } else {
        c.io.out(QStringLiteral("%1\nSize: %2 bytes\nChecksum: %3\n")
                     .arg(driver::firmware::kindText(image->HexFileType))
                     .arg(image->size)
                     .arg(image->checksumText));
        if (fit.bytesOutside > 0)
            c.io.out(QStringLiteral("Outside the flash areas: %1 bytes at %2-%3\n")
                         .arg(fit.bytesOutside)
                         .arg(hexfile::addressText(fit.outsideFirst), hexfile::addressText(fit.outsideLast)));
        if (fit.bytesPastApplication > 0)
            c.io.out(QStringLiteral("Past the application area: %1 bytes at %2-%3\n")
                         .arg(fit.bytesPastApplication)
                         .arg(hexfile::addressText(fit.pastFirst), hexfile::addressText(fit.pastLast)));
        if (!fit.fits())
            c.io.err(QStringLiteral("orvex-cli: flash refuses this file without --allow-outside\n"));
    }
    return kExitOk;
}

// The work on the ports: every port at once, one worker each, with progress,
// then each port's result; the exit code is the worst of them.
int onPorts(const Options &o, const Context &c, const Worker::Job &job)
{
    QString error;
    QStringList portList;
    if (!resolvePorts(o, c, &portList, &error)) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(error));
        if (o.json)
            c.io.out(jsonLine(QJsonObject{{"operation", o.command},
                                          {"result", "no adapter"},
                                          {"exit_code", kExitNoAdapter},
                                          {"message", error}}));
        return kExitNoAdapter;
    }

    Board board;
    QMutex promptLock;
    std::vector<std::unique_ptr<Worker>> workers;
    for (const QString &port : portList) {
        workers.push_back(std::make_unique<Worker>(port, job, c, &board, &promptLock));
        workers.back()->waitSeconds = o.waitSeconds;
        workers.back()->start();
    }
    const bool prefix = portList.size() > 1;
    QElapsedTimer clock;
    clock.start();
    bool lineShown = false;
    for (;;) {
        bool running = false;
        for (auto &w : workers)
            running = running || !w->wait(0);
        if (c.io.errIsTerminal) {
            const QMap<QString, driver::Progress> latest = board.latest();
            if (!latest.isEmpty()) {
                c.io.err(QStringLiteral("\r\x1b[K") + progressLine(latest, clock.elapsed(), prefix));
                lineShown = true;
            }
        } else {
            for (const QString &line : board.takeStages())
                c.io.err(line + QLatin1Char('\n'));
        }
        if (!running)
            break;
        driver::waitFor(100, nullptr);
    }
    if (lineShown)
        c.io.err(QStringLiteral("\n"));

    int exit = kExitOk;
    for (auto &w : workers) {
        const PortResult &r = w->result;
        exit = qMax(exit, exitFor(r.work.end));
        const QString who = prefix || o.json ? r.port + QStringLiteral(": ") : QString();
        if (o.json) {
            c.io.out(jsonLine(toJsonObject(r, o.command)));
        } else {
            for (const driver::Difference &d : r.work.differences)
                c.io.out(who + d.text() + QLatin1Char('\n'));
        }
        if (!r.data.isEmpty()) {
            if (o.output.isEmpty()) {
                if (!o.json)
                    c.io.out(QString::fromUtf8(r.data));
            } else {
                QString error;
                if (!files::writeWhole(o.output, r.data, &error)) {
                    c.io.err(QStringLiteral("orvex-cli: %1\n").arg(error));
                    exit = qMax(exit, int(kExitFailed));
                    continue;
                }
            }
        }
        if (r.work.ok())
            c.io.err(QStringLiteral("%1: %2 done in %3 s\n").arg(r.port, o.command).arg(r.durationMs / 1000.0, 0, 'f', 1));
        else
            c.io.err(QStringLiteral("%1: %2 FAILED: %3\n").arg(r.port, o.command, r.work.message));
    }
    return exit;
}

int readDriver(const Options &o, const Context &c)
{
    return onPorts(o, c, [](driver::Session &session, PortResult &out) {
        driver::Config config;
        const driver::Result r = session.read(&config);
        if (r.ok())
            out.data = driver::toJson(config);
        return r;
    });
}

// write and verify: the file is read whole before any port is touched.
int programFile(const Options &o, const Context &c, bool write)
{
    QString error;
    const std::optional<driver::Config> config = driver::loadConfigFile(o.positional.first(), &error);
    if (!config)
        return refuse(c, o.json, o.command, error);
    driver::Job work;
    work.config = *config;
    work.write = write;
    work.verify = !write || !o.noVerify;
    return onPorts(o, c, [work](driver::Session &session, PortResult &) { return session.program(work); });
}

int writeFile(const Options &o, const Context &c)
{
    return programFile(o, c, true);
}

int verifyFile(const Options &o, const Context &c)
{
    return programFile(o, c, false);
}

int flash(const Options &o, const Context &c)
{
    QString error;
    const std::optional<hexfile::Selection> image =
        driver::firmware::loadImage(o.positional.first(), &error, o.allowOutside);
    if (!image)
        return refuse(c, o.json, o.command, QStringLiteral("%1: %2").arg(o.positional.first(), error));
    if (!image->fit.fits())
        c.io.err(QStringLiteral("orvex-cli: %1: %2; flashed as it is (--allow-outside)\n")
                     .arg(o.positional.first(), image->fit.describe()));
    const driver::Plan plan = driver::firmware::updatePlan(*image, o.entry);
    return onPorts(o, c, [plan](driver::Session &session, PortResult &) { return session.run(plan); });
}

int exitBootloader(const Options &o, const Context &c)
{
    return onPorts(o, c, [](driver::Session &session, PortResult &) { return session.run(driver::firmware::exitPlan()); });
}

int dim(const Options &o, const Context &c)
{
    bool ok = false;
    const int level = o.positional.first().toInt(&ok);
    if (!ok || level < 0 || level > 255)
        return usage(o, c, QStringLiteral("LEVEL must be a whole number 0..255, not %1").arg(o.positional.first()));
    return onPorts(o, c, [level](driver::Session &session, PortResult &) {
        driver::Plan plan;
        plan.append(driver::dimStep(quint8(level)));
        return session.run(plan);
    });
}

// One command of orvex-cli. The help's command list and the dispatch both come
// from these rows, so that neither names a command the other does not know.
struct Command {
    const char *name;      // the command word
    const char *sub;       // the second word (records summary, find, ...), or nullptr
    const char *usage;     // its arguments as the help shows them
    const char *help;      // the help's words, one line each
    int args;              // its arguments after the words; -1: whatever comes
    const char *argsWrong; // the usage error when they are not `args`: %1 the
                           // command, %2 all its arguments
    const char *onePort;   // the usage error for --all or more than one --port,
                           // or nullptr where every port may work at once
    // The command's own work and checks, once the row's have passed (its
    // arguments are there).
    int (*run)(const Options &, const Context &);
    // A command with its own arguments and options, handed what follows its
    // word when that is the first argument (instead of `run`).
    int (*own)(const QStringList &, const Context &);
};

constexpr char kRecordsTakes[] = "%1 takes no argument but server-init, status or find, not %2";

// In the help's order. A row with a second word is taken when the first
// argument is that word; the one without (records) takes the rest.
constexpr Command kCommands[] = {
    {"ports", nullptr, "[--json]", "serial ports, and which answer the tool check", -1, nullptr, nullptr, ports,
     nullptr},
    {"read", nullptr, "[-o FILE]", "every setting -> configuration file (stdout without -o)", 0,
     "%1 takes no argument", "read reads one driver: give one --port", readDriver, nullptr},
    {"write", nullptr, "FILE [--no-verify]", "write what FILE holds, then read it back and compare", 1,
     "%1 takes one argument", nullptr, writeFile, nullptr},
    {"verify", nullptr, "FILE", "read back and compare; prints each difference", 1, "%1 takes one argument", nullptr,
     verifyFile, nullptr},
    {"flash", nullptr, "HEX [--entry app|power-on] [--wait-s N] [--allow-outside]",
     "the firmware update, with progress; the driver\n"
     "stays in its bootloader until exit-bootloader.\n"
     "A file with bytes outside the flash areas or\n"
     "past the application area is refused unless\n"
     "--allow-outside is given",
     1, "%1 takes one argument", nullptr, flash, nullptr},
    {"exit-bootloader", nullptr, "", "leave update mode, then write the time stamp", 0, "%1 takes no argument",
     nullptr, exitBootloader, nullptr},
    {"hexinfo", nullptr, "HEX",
     "image kind, size, checksum and what does not\n"
     "fit, or the load error with its reason and line",
     1, "hexinfo takes one HEX file", nullptr, hexinfo, nullptr},
    {"dim", nullptr, "LEVEL", "drive the output at LEVEL (0..255) now", 1, "%1 takes one argument", nullptr, dim,
     nullptr},
    {"records", "summary", "[--since YYYY-MM-DD] [--db PATH | --server URL] [--json]",
     "the line at a glance: units, yield and units per\n"
     "hour of each station, hour by hour, and the failed\n"
     "steps ranked (default: the last 24 hours); from a\n"
     "station's database, or the whole line's from the\n"
     "records server (exit 3 when it cannot be read)",
     0, kRecordsTakes, nullptr, recordsSummary, nullptr},
    {"records", nullptr, "[--since YYYY-MM-DD] [--until YYYY-MM-DD] [--csv FILE] [--db PATH | --server URL]",
     "unit records as CSV, row by row, from a station's\n"
     "database or the whole line's from the records\n"
     "server (--until: the first day not included;\n"
     "exit 2 when there are no records yet)",
     0, kRecordsTakes, nullptr, records, nullptr},
    {"records", "find", "SERIAL|ID [--db PATH | --server URL] [--json]",
     "every record of one unit, oldest first: time,\n"
     "station, port, result, failed step, the job's\n"
     "files and SHA-256s, firmware checksum, read-back\n"
     "values (exit 0 found, 1 not found, 2 and 3 as\n"
     "for records summary)",
     1, kFindTakes, nullptr, recordsFind, nullptr},
    {"records", "server-init", "--server URL [--station-role NAME] [--board-role NAME]",
     "create or migrate the records server's tables,\n"
     "as their owner, and print the GRANT statements\n"
     "the stations' role NAME (orvex_station) needs,\n"
     "and with --board-role those of the line\n"
     "board's read-only role",
     0, kRecordsTakes, nullptr, serverInit, nullptr},
    {"records", "status", "[--server URL] [--db PATH] [--json]",
     "what a station sees of the records server:\n"
     "exit 0 connected with the schema and rights a\n"
     "station needs, 3 unreachable or refused\n"
     "(URL: postgresql://USER@HOST:PORT/DATABASE with\n"
     "sslmode, sslrootcert, sslcert, sslkey,\n"
     "connect_timeout; the password from ~/.pgpass)",
     0, kRecordsTakes, nullptr, serverStatus, nullptr},
    {"rdm", nullptr, "SUBCOMMAND ...",
     "any RDM device on a DMX line, through olad\n"
     "(see 'orvex-cli rdm --help')",
     -1, nullptr, nullptr, nullptr, rdmCommand},
};

// The row for the parsed command; nullptr for a word no row has.
const Command *commandFor(const Options &o)
{
    const Command *found = nullptr;
    for (const Command &row : kCommands) {
        if (!row.run || o.command != QLatin1String(row.name))
            continue;
        if (row.sub && o.positional.value(0) == QLatin1String(row.sub))
            return &row;
        if (!row.sub && !found)
            found = &row;
    }
    return found;
}

// "  read [-o FILE]    every setting ...", one row after the other.
QString commandList()
{
    QString out;
    for (const Command &row : kCommands) {
        QString words = QLatin1String(row.name);
        if (row.sub)
            words += QLatin1Char(' ') + QLatin1String(row.sub);
        if (*row.usage)
            words += QLatin1Char(' ') + QLatin1String(row.usage);
        out += helpEntry(words, row.help);
    }
    return out;
}

}  // namespace

QString helpEntry(const QString &words, const char *help)
{
    constexpr int kHelpColumn = 37;
    QString out;
    QString line = QStringLiteral("  ") + words;
    for (const QString &text : QString::fromLatin1(help).split(QLatin1Char('\n'))) {
        if (line.size() >= kHelpColumn) {
            out += line + QLatin1Char('\n');
            line.clear();
        }
        out += line.leftJustified(kHelpColumn) + text + QLatin1Char('\n');
        line.clear();
    }
    return out;
}

QString helpText()
{
    return QStringLiteral(R"(Usage: orvex-cli COMMAND [ARGUMENTS] [PORT OPTIONS]

Commands:
%1
Port options:
  --port PATH   use this port (repeatable: every port at once, one worker each)
  --all         every port whose adapter answers the tool check
  (default: the first adapter found)

Other options:
  --json        one JSON result object per port on stdout; a refusal prints
                one object with "result": "refused" and its message
  -h, --help    this text

%2

Exit codes (the worst over all ports):
  0  done
  1  the driver refused, did not answer, or verification found a difference
  2  usage error, a refused file (nothing was sent), or no records yet
  3  no adapter found, or the port could not be opened (missing, busy, no permission)
     (records: the records server unreachable, or it refused)
  4  connection lost during the work, or interrupted (Ctrl-C)

Environment:
  ORVEX_EXTRA_PORTS  further ports to look at, paths or patterns separated by ':'
                     (for example the simulated adapters of orvex-sim)

Examples:
  orvex-cli ports
  orvex-cli read --port /dev/ttyUSB0 -o driver.json
  orvex-cli write driver.json --all
  orvex-cli verify driver.json --port /dev/ttyUSB0
  orvex-cli flash firmware.hex --all --json
  orvex-cli flash firmware.hex --entry power-on --port /dev/ttyUSB0
  orvex-cli exit-bootloader --port /dev/ttyUSB0
  orvex-cli hexinfo firmware.hex --json
)").arg(commandList(), driver::configHelp());
}

int run(const QStringList &arguments, const Context &c)
{
    if (!arguments.isEmpty())
        for (const Command &row : kCommands)
            if (row.own && arguments.first() == QLatin1String(row.name))
                return row.own(arguments.mid(1), c);
    Options o;
    QString error;
    if (arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"))) {
        c.io.out(helpText());
        return kExitOk;
    }
    if (arguments.contains(QLatin1String("--version"))) {
        c.io.out(QStringLiteral("orvex-cli " ORVEX_VERSION "\n"));
        return kExitOk;
    }
    if (!parse(arguments, &o, &error)) {
        o.json = arguments.contains(QLatin1String("--json"));
        return usage(o, c, error);
    }
    if (o.command.isEmpty())
        return usage(o, c, QStringLiteral("no command given"));
    // Everything a command needs is checked before any port is touched.
    const Command *command = commandFor(o);
    if (!command)
        return usage(o, c, QStringLiteral("unknown command %1").arg(o.command));
    if (command->args >= 0 && o.positional.size() != command->args + (command->sub ? 1 : 0))
        return usage(o, c, QString::fromLatin1(command->argsWrong)
                               .replace(QLatin1String("%1"), o.command)
                               .replace(QLatin1String("%2"), o.positional.join(QLatin1Char(' '))));
    if (command->onePort && (o.all || o.ports.size() > 1))
        return usage(o, c, QLatin1String(command->onePort));
    return command->run(o, c);
}

}  // namespace cli
