// The one reader of the records server: on its own thread with its own
// connection, it takes a snapshot of the line every refresh interval and
// looks up units for the web handlers in between. Every query runs in a
// read-only transaction with a statement timeout, so that a hot standby
// serves the board as well as the primary; a connection that fails is
// opened again through the URL at the next refresh (to whichever of its
// hosts answers as it asks), and one asked for a standby that reads a
// primary is too. What it hands out is plain
// immutable text (std::string behind a shared_ptr), so that the web
// handlers never touch a Qt object.
#pragma once

#include "records.h"
#include "snapshot.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace board {

// Where a read of the records server failed: opening the connection, the
// role's rights, or a query.
enum class ReadFailure { Connect, Rights, Query };

// The answer to a unit lookup: an HTTP status and its JSON body.
struct Answer {
    int status = 503;
    std::string body;
};

class Refresher
{
public:
    // Lookups waiting for the reader beyond these are answered "busy" at once.
    static constexpr size_t kMaxWaitingLookups = 16;
    // A line for the board's log (each outage of the records server and its
    // end), on the reader's thread.
    using Log = std::function<void(const QString &)>;

    Refresher(const records::ServerAddress &address, const Rules &rules, int refreshS);
    ~Refresher();

    // Every query's limit on the server, in ms (set before start()).
    void setStatementTimeoutMs(int ms) { statementTimeoutMs_ = ms; }
    // Where the outages are logged (set before start()).
    void setLog(Log log) { log_ = std::move(log); }
    // Takes the snapshots as if the clock were `ms` ahead (behind when
    // negative): the suites put the line at another time of day with it.
    void setClockShiftMs(qint64 ms) { clockShiftMs_ = ms; }

    void start();
    void stop();

    // The last snapshot as JSON; never null after start() (before the first
    // refresh it says that the server has not been read yet).
    std::shared_ptr<const std::string> lineJson() const;
    // How many snapshots were taken and how long the last one took (ms).
    long snapshots() const;
    double lastSnapshotMs() const;
    // How many lookups the reader put to the records server.
    long lookups() const;

    // Looks a unit up by serial or record id (at most 100 records; a key
    // that records::keyProblem() accepts), waiting at most `waitMs` for the
    // reader. 200 with the records, 404 when there are none, 503 when the
    // server cannot be read or the reader is busy; the reason in plain words,
    // never the server's own (the board's log has those).
    Answer findUnit(const std::string &key, int waitMs);

    // Opens a connection, checks that the role may only read `units`, and
    // closes it again: false with the reason (an extra right is named).
    static bool checkReadOnly(const records::ServerAddress &address, QString *error);

private:
    void run();
    bool ensureOpen(QString *error, ReadFailure *failure);
    void close();
    bool begin(QString *error, ReadFailure *failure);
    // Ends a transaction that failed; the connection stays open unless it
    // broke.
    void abandon();
    void refresh();
    Answer lookup(const QString &key);
    // The server's state after a refresh: logs an outage's start, a change
    // of its reason and its end.
    void note(bool ok, const QDateTime &nowUtc, const QString &reason, const QString &error);
    void say(const QString &line) const;

    records::ServerAddress address_;
    QString connection_;
    Rules rules_;
    int refreshS_;
    int statementTimeoutMs_ = 5000;
    std::atomic<qint64> clockShiftMs_{0};
    bool open_ = false;
    QString host_;                 // the host the connection reached
    bool standbyAtOpen_ = false;   // it was a standby then
    std::chrono::steady_clock::time_point openedAt_;

    struct Request {
        std::string key;
        std::promise<Answer> answer;
    };

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::deque<std::shared_ptr<Request>> requests_;
    std::shared_ptr<const std::string> json_;
    long snapshots_ = 0;
    double lastMs_ = 0;
    long lookups_ = 0;
    std::thread thread_;
    Log log_;

    // The server's state as the reader saw it (the reader's thread only).
    bool everRead_ = false;
    bool reachable_ = false;
    QDateTime downSinceUtc_;
    QString downReason_;
    Snapshot lastGood_;   // shown, marked stale, while the server cannot be read
};

// Why the board could not read the server, in plain words for the banner
// and the log ("records server not answering"), from where the read failed
// and the driver's words.
QString failureReason(ReadFailure where, const QString &error);

}  // namespace board
