// The record of every unit a station finished: written to a local SQLite
// database first (WAL, one transaction per unit), then copied through an
// outbox to a shared PostgreSQL server when one is set, in order and never
// twice.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>

namespace records {

struct Record {
    QString id;                 // unique over every station: a UUID
    QDateTime finishedUtc;
    QString station;            // the station's name (its host name unless set)
    QString serial;             // the unit's serial: typed, scanned or numbered from the job
    QString port;
    QString configFile;
    QString configSha256;
    QString hexFile;
    QString hexSha256;
    QString firmwareChecksum;   // as the firmware dialog shows it
    QString result;             // PASS or FAIL
    QString failedStep;
    QString failedOutcome;
    qint64 durationMs = 0;
    QString readBack;           // JSON of the values read back at verification
    QString jobName;            // the sealed job the station ran, empty without one
    QString jobSha256;          // the job file's own SHA-256
    QString notes;              // what the result alone does not say, one note per line
                                // (a driver found in its bootloader, a label not printed)
};

// Version 1: the first tables (the finish time as text on the server).
// Version 2: the finish time as timestamptz on the server, and the serial.
// Version 3: indexes on the serial, and on the station with the finish time.
// Version 4: the job's name and SHA-256, and the unit's notes.
// Version 5: the units as the line counts them (unit_stations: each unit's
// first and latest test on each station and on the line, kept by triggers
// from the records), and indexes that hold what the figures read.
// Version 6: an index on the serial with A to Z folded to lower case.
constexpr int kSchemaVersion = 6;

// The default place of the local database: the user's application data folder.
QString defaultDatabasePath();

// The local database. Not thread-safe: one object per thread.
class LocalRecords
{
public:
    explicit LocalRecords(const QString &path);
    ~LocalRecords();
    bool open(QString *error);
    QString path() const { return path_; }
    // The Qt SQL connection of this database, for the queries (queries.h).
    QString connectionName() const { return connection_; }

    // Writes one record and its outbox entry in one transaction.
    bool add(const Record &record, QString *error);
    QVector<Record> between(const QDateTime &fromUtc, const QDateTime &toUtc, QString *error) const;
    int pending() const;   // records not yet copied to the server

    // The outbox, oldest first.
    bool nextPending(qint64 *seq, Record *record) const;
    bool markCopied(qint64 seq);

private:
    QString path_;
    QString connection_;
};

// CSV of records, one line each, with a header line.
QByteArray toCsv(const QVector<Record> &records);
// The same line by line: the header line, and one record's line (each with
// its newline).
QByteArray csvHeader();
QByteArray csvLine(const Record &record);

// One host of a records server URL.
struct ServerHost {
    QString name;   // a host name or address (an IPv6 address without its brackets)
    int port = 5432;
    QString shown() const;   // "db-a:5432", "[fd00::5]:5432"
};

// What a records server URL names: where to connect, and the libpq options
// (TLS, connect timeout, the session a host must give) in the form the QPSQL
// driver takes them.
struct ServerAddress {
    QVector<ServerHost> hosts;   // in the URL's order: libpq tries them in turn
    QString database;
    QString user;
    QString targetSessionAttrs;  // as given; empty: libpq's default (any host)
    QString connectOptions;      // key='value' pairs separated by ';'
    QString hostList() const;    // "db-a:5432,db-b:5432"
};

// Checks a server URL in libpq's form, postgresql://USER@HOST[:PORT]
// [,HOST[:PORT]...]/DATABASE (an IPv6 address in brackets), with the query
// keys sslmode, sslrootcert, sslcert, sslkey, connect_timeout and
// target_session_attrs only, and never a password. False with the reason
// (which never holds a password).
bool parseServerUrl(const QString &url, ServerAddress *address, QString *error);

// Adds a QPSQL connection by name for the address (not yet opened).
void addServerConnection(const QString &connection, const ServerAddress &address, const QString &applicationName);

// The host of an open server connection that libpq reached, of the URL's
// hosts ("db-b:5432"); empty when the connection is not open.
QString reachedHost(const QString &connection);

// The state of the records server as a station sees it.
enum class ServerState {
    Connecting,    // not checked yet
    Connected,     // answered, schema and rights as a station needs, nothing waiting
    Waiting,       // answered, records still being copied
    Unreachable,   // no answer (network, server down, timeout)
    Refused,       // answered but will not take records: see Refusal
    ReadOnly,      // answered but takes no writes (a standby, or a primary set to
                   // read-only): records wait until the URL leads to the primary
};

enum class Refusal { None, Login, Rights, SchemaVersion, Tls, Url };

struct ServerStatus {
    ServerState state = ServerState::Connecting;
    Refusal refusal = Refusal::None;
    int pending = -1;          // records waiting in the outbox; -1 unknown
    int schemaVersion = 0;     // what the server has; 0 unknown or none
    QDateTime sinceUtc;        // when the present state began
    QString lastError;         // the server's or the network's words
    QString text;              // the whole state in words, to show
    QString reached;           // the host reached, of the URL's ("db-b:5432"); empty when none
    qint64 copiedAgain = 0;    // records the server had lost, copied again since the copier started
    QDateTime reconciledUtc;   // when the station last compared its records with the server's

    bool operator==(const ServerStatus &o) const
    {
        return state == o.state && refusal == o.refusal && pending == o.pending && text == o.text
            && reached == o.reached && copiedAgain == o.copiedAgain && reconciledUtc == o.reconciledUtc;
    }
    bool operator!=(const ServerStatus &o) const { return !(*this == o); }
};

QString stateName(ServerState state);     // connected, waiting, unreachable, refused, read-only, connecting
QString refusalName(Refusal refusal);     // login, rights, schema version, TLS, URL; empty for none

// Looks at an open server connection as a station would, without changing
// anything: the schema version, the rights to add and read records, and
// whether the server takes writes. Fills state (Connected, Refused or
// ReadOnly), refusal, schemaVersion, lastError.
void checkServer(const QString &connection, ServerStatus *status);

// Sorts a failed connection's error into unreachable, refused (login, TLS)
// or read-only (no host of the URL gave the session it asks for, and one
// of them is a standby or read-only). Names a ~/.pgpass that the client
// ignores when a password is missing.
void classifyConnectError(const QString &error, ServerStatus *status);

// Why libpq ignores the password file at `path`, or empty when it does not
// (missing, or only readable by its owner).
QString ignoredPasswordFile(const QString &path);
// The password file libpq reads: $PGPASSFILE, or ~/.pgpass.
QString passwordFilePath();

// Copies the outbox to the server on its own thread, with its own connections.
// It looks at the server at a steady interval even with nothing waiting, and
// after a failure again after 1 s, doubling up to 30 s; a server that went
// away or takes no writes is looked for again through the URL, so that
// several hosts lead to whichever is the primary now. After every
// connection and every hour it copies again the recent records the server
// lacks (reconcile.h). It never changes the server's schema: that is
// server-init's work, as the schema's owner.
class Copier : public QThread
{
    Q_OBJECT
public:
    // `serverUrl`: postgresql://user@host:port/database[?sslmode=...] (the
    // password comes from ~/.pgpass, as for every PostgreSQL client).
    Copier(const QString &localPath, const QString &serverUrl, QObject *parent = nullptr);
    ~Copier() override;
    void stop();
    // The station's name, sent to the server as its application name (set
    // before start()).
    void setApplicationName(const QString &name) { applicationName_ = name; }
    // How often the server is looked at when all is well, and the back-off
    // after failures (set before start()).
    void setTiming(int checkMs, int firstRetryMs, int maxRetryMs)
    {
        checkMs_ = checkMs;
        firstRetryMs_ = firstRetryMs;
        maxRetryMs_ = maxRetryMs;
    }
    // The station's records of the last `hours` are compared with the
    // server's after every connection and every `everyMs`, and those it
    // lacks copied again (set before start()).
    void setReconcile(int hours, int everyMs)
    {
        reconcileHours_ = hours;
        reconcileEveryMs_ = everyMs;
    }
    // Makes the copier look at the outbox now.
    void poke() { poked_ = true; }
    // How many times the copier has tried the server.
    int attempts() const { return attempts_; }

    // Checks a server URL; false with the reason.
    static bool parseUrl(const QString &url, QString *host, int *port, QString *database, QString *user,
                         QString *error);
    // The URL without any password, to show.
    static QString shownUrl(const QString &url);

signals:
    void serverState(const records::ServerStatus &status);

protected:
    void run() override;

private:
    bool copyAll(const QString &server, LocalRecords &local, int *pending, QSqlError *error);
    // Sleeps up to `ms`, or less when stopped or poked; true when poked.
    bool pause(int ms);

    QString localPath_;
    QString url_;
    QString applicationName_;
    int checkMs_ = 5000;
    int firstRetryMs_ = 1000;
    int maxRetryMs_ = 30000;
    int reconcileHours_ = 72;
    int reconcileEveryMs_ = 3600 * 1000;
    std::atomic<bool> stop_{false};
    std::atomic<bool> poked_{false};
    std::atomic<int> attempts_{0};
};

// Creates the tables or brings them to kSchemaVersion on a database connection
// by name, one transaction per version step; running it again changes
// nothing. `from`: the version found before.
bool migrate(const QString &connection, bool server, QString *error, int *from = nullptr);
// The same, kept for the local database's callers.
bool createSchema(const QString &connection, bool server, QString *error);
// The schema version on a connection: 0 when there are no tables yet, -1 on an
// error.
int schemaVersion(const QString &connection, bool server, QString *error);

// A role name that can go into a GRANT as it is: a letter or underscore, then
// letters, digits, underscores, at most 63 characters.
bool isPlainIdentifier(const QString &name);
// The records on a server connection finished in [fromUtc, toUtc), oldest
// first (every station's). `error` is set when the query fails.
QVector<Record> serverRecordsBetween(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                                     QString *error);
// The statements that give a station's role what it needs on the server and
// nothing else: add and read unit records, read the schema version and the
// units as the line counts them.
QStringList stationGrants(const QString &role);

}  // namespace records

Q_DECLARE_METATYPE(records::ServerStatus)
