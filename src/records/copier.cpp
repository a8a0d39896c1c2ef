// The copier: the outbox to the records server on a thread of its own.
#include "records.h"
#include "reconcile.h"
#include "wait.h"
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

// Nothing is opened here: the constructor runs on the creating thread, and a Qt SQL connection may
// be used only on the thread that made it, so run() makes both connections itself.
Copier::Copier(const QString &localPath, const QString &serverUrl, QObject *parent)
    : QThread(parent), localPath_(localPath), url_(serverUrl)
{
    // serverState() is emitted from the copier's thread; a queued connection can carry a
    // ServerStatus only when its type is registered.
    qRegisterMetaType<records::ServerStatus>();
}

// A QThread must not be destroyed while it runs. stop() only raises a flag, so wait() can last as
// long as the database call in progress.
Copier::~Copier()
{
    stop();
    wait();
}

void Copier::stop()
{
    stop_ = true;
}

// Sends the outbox oldest first, one insert at a time, and takes a record out only after the
// server accepted it: if the third of five fails, three stay pending. `*error` is set only on
// failure and `*pending` only on success; true may also mean that stop_ ended the loop with
// records left.
bool Copier::copyAll(const QString &server, LocalRecords &local, int *pending, QSqlError *error)
{
    QSqlDatabase db = QSqlDatabase::database(server, false);
    qint64 seq = 0;
    Record r;
    while (!stop_ && local.nextPending(&seq, &r)) {
        QSqlQuery q(db);
        q.prepare(insertSql(true));
        bind(q, r);
        if (!q.exec()) {
            *error = q.lastError();
            return false;
        }
        // Copied: a crash before this line sends it again, and the server
        // keeps the one it has (the id is its key).
        local.markCopied(seq);
    }
    *pending = local.pending();
    return true;
}

// Waits up to `ms`, less when stopped or poked; true when poked. The exchange clears the poke as
// it reads it, so each is used once, and one that came while the thread was busy copying is still
// seen by the next pause.
bool Copier::pause(int ms)
{
    driver::waitFor(ms, [this] { return stop_ || poked_; }, 50);
    return poked_.exchange(false);
}

// Each turn of the loop looks at the server, empties the outbox, compares recent records when that
// is due, publishes the outcome and waits. Bad local records or a bad URL end the thread before
// any connection to the server is made.
void Copier::run()
{
    ServerStatus status;
    status.sinceUtc = QDateTime::currentDateTimeUtc();
    ServerStatus shown;
    ServerAddress address;
    // Builds the text from the state and emits only when the status differs from the last one
    // emitted, so repeated looks with the same outcome stay silent. `address` is captured by
    // reference because it is filled in later.
    const auto publish = [&] {
        const QString url = shownUrl(url_);
        const QString at = status.reached.isEmpty() ? QString() : QStringLiteral(" at ") + status.reached;
        const QString since = status.sinceUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        switch (status.state) {
        case ServerState::Connecting:
            status.text = QStringLiteral("connecting to %1").arg(url);
            break;
        case ServerState::Connected:
            status.text = QStringLiteral("connected to %1%2").arg(url, at);
            break;
        case ServerState::Waiting:
            status.text = QStringLiteral("connected to %1%2, %3 record(s) waiting").arg(url, at).arg(status.pending);
            break;
        case ServerState::Unreachable:
            status.text = QStringLiteral("server %1 unreachable since %2 UTC: %3").arg(url, since, status.lastError.left(300));
            break;
        case ServerState::ReadOnly: {
            // With several hosts and no session asked for, libpq keeps
            // taking the first that answers, standby or not.
            const bool anyHost = address.hosts.size() > 1 && address.targetSessionAttrs != QLatin1String("read-write")
                && address.targetSessionAttrs != QLatin1String("primary");
            status.text = QStringLiteral("server %1 read-only: waiting for the primary since %2 UTC: %3%4")
                              .arg(url, since, status.lastError.left(300),
                                   anyHost ? QStringLiteral(" (give target_session_attrs=read-write, so that the "
                                                            "hosts are tried until the primary answers)")
                                           : QString());
            break;
        }
        case ServerState::Refused:
            if (status.refusal == Refusal::None || status.refusal == Refusal::Url) {   // nothing sent
                status.text = status.lastError;
                break;
            }
            status.text = QStringLiteral("server %1 refused (%2): %3")
                              .arg(url, refusalName(status.refusal), status.lastError.left(300));
            break;
        }
        if (status != shown) {
            shown = status;
            emit serverState(status);
        }
    };
    // The time moves only when the state changes, so it must be compared before it is set:
    // failures at 08:00:00, 08:00:01 and 08:00:03 all show "unreachable since 08:00:00".
    const auto enter = [&](ServerState state) {
        if (state != status.state)
            status.sinceUtc = QDateTime::currentDateTimeUtc();
        status.state = state;
    };

    LocalRecords local(localPath_);
    QString error;
    if (!local.open(&error)) {
        status.state = ServerState::Refused;
        status.refusal = Refusal::None;
        status.lastError = QStringLiteral("local records: ") + error;
        publish();
        return;
    }
    // Counted before the URL is parsed, so that a refused URL still reports how many records wait.
    status.pending = local.pending();
    if (!parseServerUrl(url_, &address, &error)) {
        status.state = ServerState::Refused;
        status.refusal = Refusal::Url;
        status.lastError = error;
        publish();
        return;
    }
    publish();
    const QString server = newConnectionName("server");
    addServerConnection(server, address, applicationName_);
    {
        // This handle lives in a block of its own because removeDatabase() below needs every
        // handle to the connection gone first.
        QSqlDatabase db = QSqlDatabase::database(server, false);
        int retryMs = firstRetryMs_;
        // The station's recent records are compared with the server's after
        // every connection (it may be another server now: a promoted standby,
        // a restored backup), and at a steady interval.
        bool reconcileDue = true;
        QElapsedTimer sinceReconcile;
        while (!stop_) {
            ++attempts_;
            // Every look checks the schema and the rights again: cheap, and
            // it sees a server that went away with nothing waiting.
            ServerStatus seen = status;
            // The connection stays open between good looks and is closed after a bad one. The
            // findings go into the copy `seen`, so `status` keeps its state until the outcome is
            // known.
            const bool opening = !db.isOpen();
            if (opening && !db.open()) {
                classifyConnectError(db.lastError().text(), &seen);
            } else {
                if (opening) {
                    reconcileDue = true;
                    status.reached = reachedHost(server);
                }
                checkServer(server, &seen);
            }
            if (seen.state == ServerState::Connected) {
                status.pending = local.pending();
                if (status.pending > 0) {
                    // Published before the copying starts, so that a long backlog is shown as
                    // waiting while it is being sent.
                    enter(ServerState::Waiting);
                    publish();
                }
                int pending = 0;
                QSqlError failure;
                bool copied = copyAll(server, local, &pending, &failure);
                // Compared only with an empty outbox, when no record is merely still on its way.
                // reconcileDue stays set until a comparison has run to its end, so one that failed
                // or was stopped is repeated.
                if (copied && pending == 0 && !stop_
                    && (reconcileDue || (sinceReconcile.isValid() && sinceReconcile.hasExpired(reconcileEveryMs_)))) {
                    Reconciled found;
                    const QDateTime now = QDateTime::currentDateTimeUtc();
                    copied = reconcile(local, server, now.addSecs(-3600 * qint64(reconcileHours_)), false, &found,
                                       &failure, &stop_);
                    // Added even when the comparison failed, since the records it had copied by
                    // then count too.
                    status.copiedAgain += found.copied;
                    if (copied && !stop_) {
                        status.reconciledUtc = now;
                        reconcileDue = false;
                        sinceReconcile.start();
                    }
                }
                if (copied) {
                    status.pending = pending;
                    status.lastError.clear();
                    status.refusal = Refusal::None;
                    status.schemaVersion = seen.schemaVersion ? seen.schemaVersion : status.schemaVersion;
                    // Records can be left after a good copy, for instance one added between the
                    // last nextPending() and the count.
                    enter(pending > 0 ? ServerState::Waiting : ServerState::Connected);
                } else {
                    // Lost in the middle, or the server stopped taking records.
                    const QString words = failure.text().simplified();
                    // The probe tells a rejected statement from a lost connection: only when the
                    // server still answers are the words taken as read-only or missing rights.
                    // Anything else counts as unreachable.
                    const bool open = db.isOpen() && QSqlQuery(db).exec(QStringLiteral("SELECT 1"));
                    seen.refusal = Refusal::None;
                    seen.lastError = words;
                    if (open && isReadOnlyError(failure)) {
                        seen.state = ServerState::ReadOnly;
                    } else if (open && words.contains(QLatin1String("permission denied"), Qt::CaseInsensitive)) {
                        seen.state = ServerState::Refused;
                        seen.refusal = Refusal::Rights;
                    } else {
                        seen.state = ServerState::Unreachable;
                    }
                }
            }
            // Not an else of the branch above: a copy that failed there has changed seen.state and
            // must pass through here as well.
            if (seen.state != ServerState::Connected) {
                enter(seen.state);
                status.refusal = seen.refusal;
                status.lastError = seen.lastError;
                status.schemaVersion = seen.schemaVersion;
                status.pending = local.pending();
                // Opened again through the URL: to whichever host answers as
                // the URL asks (the primary, after a failover).
                db.close();
                status.reached.clear();
            }
            publish();
            if (status.state == ServerState::Connected || status.state == ServerState::Waiting) {
                retryMs = firstRetryMs_;
                if (status.state == ServerState::Waiting && !stop_)
                    continue;
                // Sleeps until the next comparison or the next look, whichever is sooner: with 10
                // s left and checkMs_ at 30 s it is 10 s. An overdue comparison gives a negative
                // figure, which qBound() makes 0.
                const qint64 untilReconcile =
                    sinceReconcile.isValid() ? reconcileEveryMs_ - sinceReconcile.elapsed() : checkMs_;
                pause(int(qBound<qint64>(0, untilReconcile, checkMs_)));
                continue;
            }
            // A refusal does not go away by itself: look again only at the
            // longest interval. An unreachable or read-only server: 1 s,
            // doubling.
            int waitMs = status.state == ServerState::Refused ? maxRetryMs_ : retryMs;
            // From 1000 ms the waits go 1000, 2000, 4000 and on up to maxRetryMs_; a good look
            // sets them back to the first.
            retryMs = qMin(retryMs * 2, maxRetryMs_);
            QElapsedTimer clock;
            clock.start();
            // A poke ends pause() early but not the back-off: poked 3 s into a wait of 8 s, the
            // loop pauses again for the remaining 5 s.
            while (!stop_ && clock.elapsed() < waitMs) {
                if (pause(int(waitMs - clock.elapsed()))) {
                    // A new record while the server is away: count it, and
                    // keep to the back-off.
                    status.pending = local.pending();
                    publish();
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(server);
}

}  // namespace records
