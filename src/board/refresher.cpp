/*
 * Reads the records server on one thread and leaves the results where other threads can fetch them
 * as plain text. run() sleeps until the next refresh is due or a lookup is queued, and does both
 * over the same database connection, one after the other. Each read starts with begin(), which
 * opens the connection if needed and starts a transaction, and ends with a commit or with
 * abandon(). The mutex guards the queue, the stop flag, the finished JSON and the counters; the
 * connection and the outage state belong to the reader's thread and have no lock. The log, the
 * timeout and the like must be set before start().
 */
#include "refresher.h"

#include "boardqueries.h"
#include "foundtext.h"
#include "queries.h"
#include "snapshot.h"
#include "unitjson.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <chrono>

namespace board {

namespace {

// Asked for a standby but reading a primary, the board opens its
// connection through the URL again this often, so that a standby that came
// (back) takes the screens off the primary.
constexpr int kLookForStandbyS = 60;

// Building the object through QJsonDocument escapes quotes and line breaks in the text, which
// joining strings would not.
std::string errorJson(const QString &error)
{
    return QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact).toStdString();
}

// Compares without regard to case, and one match is enough.
bool hasAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The connection itself went, as opposed to a statement that failed on it.
bool connectionLost(const QString &error)
{
    return hasAny(error, {"server closed the connection", "terminating connection", "no connection to the server",
                          "could not receive data", "could not send data", "SSL SYSCALL", "unexpected eof",
                          "connection to server", "closed unexpectedly"});
}

}  // namespace

// The order of the tests decides the wording. A query that failed because the connection broke is
// reported like a server that cannot be reached, and only then are timeouts and missing
// permissions looked for. The driver's text is matched by its English words, so a message in
// another language ends in the general answer at the bottom.
QString failureReason(ReadFailure where, const QString &error)
{
    if (where == ReadFailure::Rights)
        return QStringLiteral("records server not read (the board's role may do more than read)");
    // Only a refused login and a TLS refusal get words of their own; every other failure to
    // connect counts as not answering.
    if (where == ReadFailure::Connect) {
        records::ServerStatus status;
        records::classifyConnectError(error, &status);
        if (status.state == records::ServerState::Refused && status.refusal == records::Refusal::Login)
            return QStringLiteral("records server refusing the board's login");
        if (status.state == records::ServerState::Refused && status.refusal == records::Refusal::Tls)
            return QStringLiteral("TLS with the records server failing");
        return QStringLiteral("records server not answering");
    }
    if (connectionLost(error))
        return QStringLiteral("records server not answering");
    if (hasAny(error, {"statement timeout", "canceling statement"}))
        return QStringLiteral("records server too slow");
    if (hasAny(error, {"permission denied"}))
        return QStringLiteral("records server refusing the board's reads");
    return QStringLiteral("records server answering with an error");
}

// The random part of the connection's name keeps two Refreshers in one process apart, since Qt
// holds its database connections in one table by name.
Refresher::Refresher(const records::ServerAddress &address, const Rules &rules, int refreshS)
    : address_(address),
      connection_(QStringLiteral("board-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      rules_(rules),
      refreshS_(refreshS)
{
    // The JSON is filled in before a thread exists, so lineJson() has something to return from the
    // first moment. It shows an empty snapshot with the reason that nothing has been read yet.
    ServerView none;
    none.reason = QStringLiteral("records server not read yet");
    none.downSinceUtc = QDateTime::currentDateTimeUtc();
    none.checkedUtc = none.downSinceUtc;
    none.refreshS = refreshS;
    lastGood_.rules = rules;
    json_ = std::make_shared<const std::string>(toJson(lastGood_, none).toStdString());
}

Refresher::~Refresher()
{
    stop();
}

void Refresher::start()
{
    thread_ = std::thread([this] { run(); });
}

// May be called more than once, as the destructor does after an explicit stop: the second call
// finds no thread to join. A lookup or refresh in progress is finished first. The flag is never
// cleared, so a Refresher cannot be started again.
void Refresher::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// The caller gets a share of the text, not a copy. A refresh puts a new string in its place and
// never alters the old one, which lives until its last reader lets go.
std::shared_ptr<const std::string> Refresher::lineJson() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return json_;
}

long Refresher::snapshots() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshots_;
}

double Refresher::lastSnapshotMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastMs_;
}

long Refresher::lookups() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lookups_;
}

void Refresher::say(const QString &line) const
{
    if (log_)
        log_(line);
}

// Called on the web handlers' threads. The request is shared between the caller and the queue, so
// when the caller gives up after waitMs, the reader can still fulfil the promise without touching
// freed memory.
Answer Refresher::findUnit(const std::string &key, int waitMs)
{
    auto request = std::make_shared<Request>();
    request->key = key;
    std::future<Answer> answer = request->answer.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Testing stop_ under the same lock that run() takes to empty the queue means that no
        // request can slip in after the last ones were answered. With 16 waiting, the next is
        // turned away; the one being looked up has left the queue and does not count.
        if (stop_ || requests_.size() >= kMaxWaitingLookups)
            return Answer{503, "{\"error\":\"the board is busy; try again\"}"};
        requests_.push_back(request);
    }
    wake_.notify_all();
    if (answer.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return Answer{503, "{\"error\":\"the records server did not answer in time\"}"};
    return answer.get();
}

// Works on a connection of its own, so it can run on the calling thread without a Refresher.
// Failing to find out the role's rights counts as a failure, just like having too many.
bool Refresher::checkReadOnly(const records::ServerAddress &address, QString *error)
{
    const QString name = QStringLiteral("board-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    {
        records::addServerConnection(name, address, QStringLiteral("orvex-board"));
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.open()) {
            *error = QStringLiteral("cannot read the records server: %1").arg(db.lastError().text().simplified());
        } else {
            QStringList rights;
            QString why;
            if (!records::extraUnitRights(name, &rights, &why))
                *error = QStringLiteral("cannot check the rights of role %1 on table units: %2").arg(address.user, why);
            else if (!rights.isEmpty())
                *error = QStringLiteral("role %1 may do more than read table units: it has %2; the board takes a "
                                        "role with SELECT only (orvex-cli records server-init --board-role NAME)")
                             .arg(address.user, rights.join(QStringLiteral(", ")));
            else
                ok = true;
            db.close();
        }
    }
    // The inner block has ended by now and with it the QSqlDatabase handle; Qt warns that a
    // connection is still in use when it is removed while a handle exists.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// *failure is set ahead of each step, so that an early return already carries the right kind.
// After a success it has no meaning.
bool Refresher::ensureOpen(QString *error, ReadFailure *failure)
{
    if (open_)
        return true;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    *failure = ReadFailure::Connect;
    if (!db.open()) {
        *error = db.lastError().text().simplified();
        return false;
    }
    // The role may have been given more rights since the start.
    QStringList rights;
    *failure = ReadFailure::Query;
    // open_ is still false here, so the connection is closed on both failing paths and the next
    // read begins with a new login and a new check of the rights.
    if (!records::extraUnitRights(connection_, &rights, error)) {
        db.close();
        return false;
    }
    if (!rights.isEmpty()) {
        *failure = ReadFailure::Rights;
        *error = QStringLiteral("role %1 may do more than read table units (%2): not read")
                     .arg(address_.user, rights.join(QStringLiteral(", ")));
        db.close();
        return false;
    }
    open_ = true;
    openedAt_ = std::chrono::steady_clock::now();
    host_ = records::reachedHost(connection_);
    QSqlQuery q(db);
    // Remembered so that refresh() can tell a standby that was promoted from a primary that was
    // reached from the start. A failed query counts as no standby.
    standbyAtOpen_ = q.exec(QStringLiteral("SELECT pg_is_in_recovery()")) && q.next() && q.value(0).toBool();
    return true;
}

void Refresher::close()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (db.isOpen())
        db.close();
    open_ = false;
}

// After true a transaction is open, and the caller must end it by a commit or by abandon(). After
// false there is nothing to end.
bool Refresher::begin(QString *error, ReadFailure *failure)
{
    if (!ensureOpen(error, failure))
        return false;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // READ ONLY has to come before the first query of the transaction. SET LOCAL lasts only until
    // the transaction ends, so the timeout is set anew each time; a number without a unit is in
    // milliseconds.
    if (!db.transaction() || !q.exec(QStringLiteral("SET TRANSACTION READ ONLY"))
        || !q.exec(QStringLiteral("SET LOCAL statement_timeout = %1").arg(statementTimeoutMs_))) {
        *error = (q.lastError().isValid() ? q.lastError() : db.lastError()).text().simplified();
        *failure = ReadFailure::Connect;   // these fail only when the connection did
        if (db.isOpen())
            db.rollback();
        close();
        return false;
    }
    return true;
}

// A rollback that fails shows that the session is gone; close() then clears open_, which makes the
// next ensureOpen() connect again.
void Refresher::abandon()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // A statement that failed (a timeout, say) leaves the session usable:
    // it is kept, and no new login follows. One that broke is opened afresh
    // at the next refresh.
    if (!db.isOpen() || !db.rollback())
        close();
}

// Must be called before refresh() updates everRead_ and reachable_, because it compares the new
// result with the state left by the previous one.
void Refresher::note(bool ok, const QDateTime &nowUtc, const QString &reason, const QString &error)
{
    const auto when = [](const QDateTime &t) { return records::recordTime(t, records::ShownTime::Local); };
    if (ok) {
        // The first wording is for a server that was read before and went away, the second for one
        // that could not be read since the start.
        if (downSinceUtc_.isValid() && everRead_ && !reachable_)
            say(QStringLiteral("records server read again at %1: the outage (%2) lasted %3, from %4 to %5")
                    .arg(when(nowUtc), downReason_, durationWords(downSinceUtc_.secsTo(nowUtc), true),
                         when(downSinceUtc_), when(nowUtc)));
        else if (!everRead_ && downSinceUtc_.isValid())
            say(QStringLiteral("records server read at %1, after %2 without (%3) since %4")
                    .arg(when(nowUtc), durationWords(downSinceUtc_.secsTo(nowUtc), true), downReason_,
                         when(downSinceUtc_)));
        downSinceUtc_ = QDateTime();
        downReason_.clear();
        return;
    }
    // An outage starts when the last refresh succeeded or when the very first one fails. Later
    // failures with the same reason log nothing, so an hour's outage at one refresh every 5 s
    // gives one line, not 720.
    if (reachable_ || !downSinceUtc_.isValid()) {
        downSinceUtc_ = nowUtc;
        downReason_ = reason;
        say(QStringLiteral("outage since %1: %2: %3").arg(when(nowUtc), reason, error));
    } else if (reason != downReason_) {
        // Only the reason changes, the start stays: the line that ends the outage gives its whole
        // length, with the last reason.
        say(QStringLiteral("outage since %1 goes on, now %2: %3").arg(when(downSinceUtc_), reason, error));
        downReason_ = reason;
    }
}

void Refresher::refresh()
{
    QElapsedTimer timer;
    timer.start();
    // The shifted time is used for the snapshot, the outage times and the view alike, so they
    // agree with each other. The timer above is not affected by the shift.
    const QDateTime now = QDateTime::currentDateTimeUtc().addMSecs(clockShiftMs_);
    QString error;
    Snapshot snapshot;
    ReadFailure failure = ReadFailure::Connect;
    bool ok = begin(&error, &failure);
    bool standby = false;
    if (ok) {
        failure = ReadFailure::Query;
        ok = takeSnapshot(connection_, now, rules_, &snapshot, &error);
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (ok) {
            // Asked at each refresh, not only on opening, because a standby can be promoted while
            // the connection stays up.
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("SELECT pg_is_in_recovery()")) && q.next();
            standby = ok && q.value(0).toBool();
            if (!ok)
                error = q.lastError().text().simplified();
        }
        // The snapshot counts only once the commit has succeeded; until then lastGood_ is left
        // alone.
        if (ok && !db.commit()) {
            error = db.lastError().text().simplified();
            ok = false;
        }
        if (!ok)
            abandon();
    }
    const QString reason = ok ? QString() : failureReason(failure, error);
    note(ok, now, reason, error);
    ServerView view;
    view.checkedUtc = now;
    view.refreshS = refreshS_;
    if (ok) {
        lastGood_ = snapshot;
        everRead_ = true;
        reachable_ = true;
        view.reachable = true;
        view.everRead = true;
        view.host = host_;
        view.standby = standby;
        // A standby asked for, and a primary read: the standby was promoted
        // (the board follows through the URL now), or there was none when
        // the connection was opened (looked for again now and then).
        const bool wantsStandby = address_.targetSessionAttrs == QLatin1String("standby")
            || address_.targetSessionAttrs == QLatin1String("prefer-standby");
        // A promoted standby is left at once. A primary reached from the start is kept until the
        // connection is 60 s old, which avoids a new login at each refresh while there is no
        // standby. Closing is enough, as the next read opens the connection again.
        if (wantsStandby && !standby
            && (standbyAtOpen_
                || std::chrono::steady_clock::now() - openedAt_ >= std::chrono::seconds(kLookForStandbyS)))
            close();
    } else {
        reachable_ = false;
        view.everRead = everRead_;
        view.downSinceUtc = downSinceUtc_;
        view.error = error;
        view.reason = reason;
    }
    // On failure the last good figures are sent again with the new view, which carries the reason.
    // The text is built before the lock is taken, so web handlers wait only for the exchange of a
    // pointer.
    auto json = std::make_shared<const std::string>(toJson(ok ? snapshot : lastGood_, view).toStdString());
    std::lock_guard<std::mutex> lock(mutex_);
    json_ = std::move(json);
    if (ok) {
        ++snapshots_;
        // Covers the whole refresh, with connecting and building the JSON; 12500000 ns become 12.5
        // ms. A failed refresh leaves the previous figure.
        lastMs_ = timer.nsecsElapsed() / 1e6;
    }
}

// Runs on the reader's thread. A failure here is logged but does not touch the outage state, which
// only refresh() changes.
Answer Refresher::lookup(const QString &key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++lookups_;
    }
    QString error;
    ReadFailure failure = ReadFailure::Connect;
    if (!begin(&error, &failure)) {
        say(QStringLiteral("a unit lookup found the records server unread: %1").arg(error));
        return Answer{503, errorJson(failureReason(failure, error) + QStringLiteral(": the unit cannot be looked up now"))};
    }
    const QVector<records::Record> found = records::findUnit(connection_, key, records::kMaxFound, &error);
    // An empty result is no failure, so the error text decides: with a text the transaction is
    // abandoned, without one an empty list becomes 404.
    if (!error.isEmpty()) {
        abandon();
        say(QStringLiteral("a unit lookup failed: %1").arg(error));
        return Answer{503, errorJson(failureReason(ReadFailure::Query, error)
                                     + QStringLiteral(": the unit could not be looked up; try again"))};
    }
    QSqlDatabase::database(connection_, false).commit();
    return Answer{found.isEmpty() ? 404 : 200, unitJson(key, found).toStdString()};
}

void Refresher::run()
{
    // The connection is registered here and not in the constructor, because Qt wants a database
    // connection used on the thread that created it.
    records::addServerConnection(connection_, address_, QStringLiteral("orvex-board"));
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        std::shared_ptr<Request> request;
        bool due = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The first deadline is the present moment, so the first refresh starts at once. The
            // condition is tested before sleeping, so a request queued during a refresh is not
            // missed.
            wake_.wait_until(lock, next, [&] { return stop_ || !requests_.empty(); });
            if (stop_)
                break;
            if (!requests_.empty()) {
                request = requests_.front();
                requests_.pop_front();
            }
            // Tested even when a request was taken, so a steady stream of lookups cannot hold back
            // the snapshots. When both are there, the refresh goes first and the lookup follows in
            // the same round.
            due = std::chrono::steady_clock::now() >= next;
        }
        if (due) {
            refresh();
            // Counted from the end of the refresh: with an interval of 5 s and a refresh that
            // takes 2 s, one starts every 7 s, and slow ones never pile up.
            next = std::chrono::steady_clock::now() + std::chrono::seconds(refreshS_);
        }
        if (request)
            request->answer.set_value(lookup(QString::fromStdString(request->key)));
    }
    // Whatever still waits gets an answer.
    std::deque<std::shared_ptr<Request>> left;
    {
        // The queue is swapped out under the lock and answered outside it, so the callers that
        // wake up do not run into a held mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(requests_);
    }
    for (auto &r : left)
        r->answer.set_value(Answer{503, "{\"error\":\"the board is stopping\"}"});
    // The handle inside close() is gone when it returns, which the removal on the next line needs.
    close();
    QSqlDatabase::removeDatabase(connection_);
}

}  // namespace board
