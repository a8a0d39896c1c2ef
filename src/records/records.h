// The record of every unit a station finished: written to a local SQLite
// database first (WAL, one transaction per unit), then copied through an
// outbox to a shared PostgreSQL server when one is set, in order and never
// twice.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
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
};

constexpr int kSchemaVersion = 1;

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

// Copies the outbox to the server on its own thread, with its own connections.
class Copier : public QThread
{
    Q_OBJECT
public:
    // `serverUrl`: postgresql://user@host:port/database (the password comes
    // from ~/.pgpass, as for every PostgreSQL client).
    Copier(const QString &localPath, const QString &serverUrl, QObject *parent = nullptr);
    ~Copier() override;
    void stop();
    // The station's name, sent to the server as its application name (set
    // before start()).
    void setApplicationName(const QString &name) { applicationName_ = name; }
    // Makes the copier look at the outbox now.
    void poke() { poked_ = true; }

    // Checks a server URL; false with the reason.
    static bool parseUrl(const QString &url, QString *host, int *port, QString *database, QString *user,
                         QString *error);
    // The URL without any password, to show.
    static QString shownUrl(const QString &url);

signals:
    // connected: the server answered at the last try; `state` in words.
    void serverState(bool connected, const QString &state, int pending);

protected:
    void run() override;

private:
    bool copyAll(const QString &server, LocalRecords &local, int *pending, QString *error);

    QString localPath_;
    QString url_;
    QString applicationName_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> poked_{false};
};

// Creates the units table (and schema version) on a database connection by name.
bool createSchema(const QString &connection, bool server, QString *error);

}  // namespace records
