// bench_board: the line's board over a line of twenty stations with
// 4 million tests (a month, 2 % of them retests; a station silent, one not
// started today, one failing and one of low yield) on a PostgreSQL cluster
// of its own. Prints the refresher's time per snapshot, now and at the end of a
// local day (the most a snapshot counts), beside psql running the
// snapshot's own statements with their values written in, and the plans of
// those statements; what 50 screens polling /api/line get (requests per
// second, p50 and p99 latency), and the transactions the records server saw
// per minute with no screen and with 50: the board's load on the database is
// that of its one refresher, whatever the screens.
//
//   bench_board [--units N] [--clients N] [--seconds S] [--screenshot FILE[:WxH]]...
//
// --screenshot FILE also saves the page, as headless chromium shows it at
// 1920x1080 (or WxH), into FILE (the board guide's pictures); it may be
// given more than once.
#include "boardapp.h"
#include "boardqueries.h"
#include "pgcluster.h"
#include "recordsserver.h"
#include "records.h"
#include "snapshot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The scans of table `units` so far: every query of the board reads it once;
// nothing else in this bench does (the statistics of other sessions reach
// the view within a second or so).
qint64 unitScans(const QString &connection)
{
    QSqlQuery q(QSqlDatabase::database(connection));
    if (!q.exec(QStringLiteral("SELECT pg_stat_clear_snapshot()")) ||
        !q.exec(QStringLiteral("SELECT COALESCE(seq_scan, 0) + COALESCE(idx_scan, 0) FROM pg_stat_user_tables "
                               "WHERE relname = 'units'"))
        || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 units = 4000000;
    int clients = 50;
    int seconds = 10;
    QStringList screenshots;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--units"))
            units = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--clients"))
            clients = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--screenshot"))
            screenshots << args[i + 1];
    }
    if (units < 1000 || clients < 1 || clients > 500 || seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "bench_board: --units >= 1000, --clients 1..500, --seconds 1..600\n");
        return 2;
    }
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error) || !cluster.start(&error)) {
        std::fprintf(stderr, "bench_board: %s\n", qPrintable(error));
        return 1;
    }
    records::ServerAddress address;
    records::parseServerUrl(cluster.url(), &address, &error);
    records::addServerConnection(QStringLiteral("owner"), address, QString());
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("owner"));
    if (!db.isOpen() || !records::migrate(QStringLiteral("owner"), true, &error)) {
        std::fprintf(stderr, "bench_board: %s %s\n", qPrintable(db.lastError().text()), qPrintable(error));
        return 1;
    }
    // A month of twenty stations, the newest test a few seconds old, with a
    // station silent, one not started today, one failing and one of low
    // yield (testing::addLineOfStations()). The units are counted as the
    // records go in (the schema's triggers, in one go for the whole
    // statement); the indexes are built after the rows, as a restore would.
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-5);
    std::printf("Making %lld units over 30 days, 20 stations...\n", units);
    std::fflush(stdout);
    QElapsedTimer fill;
    fill.start();
    QSqlQuery q(db);
    const QStringList before = {
        QStringLiteral("SET work_mem = '256MB'"),
        QStringLiteral("DROP INDEX IF EXISTS units_finished, units_failed, units_serial, units_serial_folded, units_station_finished"),
    };
    const QStringList after = {
        // The indexes as the schema has them.
        QStringLiteral("CREATE INDEX units_finished ON units (finished_utc) INCLUDE (station, result)"),
        QStringLiteral("CREATE INDEX units_failed ON units (finished_utc) INCLUDE (station, failed_step) "
                       "WHERE result <> 'PASS'"),
        QStringLiteral("CREATE INDEX units_serial ON units (serial)"),
        QStringLiteral("CREATE INDEX units_serial_folded ON units (lower(serial COLLATE \"C\"))"),
        QStringLiteral("CREATE INDEX units_station_finished ON units (station, finished_utc)"),
        QStringLiteral("VACUUM ANALYZE units"),
        QStringLiteral("VACUUM ANALYZE unit_stations"),
        QStringLiteral("CREATE ROLE orvex_board LOGIN"),
        records::boardGrants(QStringLiteral("orvex_board")),
    };
    for (const QString &s : before) {
        if (!q.exec(s)) {
            std::fprintf(stderr, "bench_board: %s\n", qPrintable(q.lastError().text()));
            return 1;
        }
    }
    if (!testing::addLineOfStations(QStringLiteral("owner"), newest, units, 30, &error)) {
        std::fprintf(stderr, "bench_board: %s\n", qPrintable(error));
        return 1;
    }
    for (const QString &s : after) {
        if (!q.exec(s)) {
            std::fprintf(stderr, "bench_board: %s\n", qPrintable(q.lastError().text()));
            return 1;
        }
    }
    std::printf("made in %.1f s\n", fill.elapsed() / 1000.0);

    // The refresher's work, on a connection of the board's role: a snapshot
    // now, and one at the end of a local day (the whole day counted), beside
    // psql running the same statements with their values written in, on the
    // same server in the same run.
    records::ServerAddress boardAddress;
    records::parseServerUrl(cluster.url(QStringLiteral("orvex_board"), QStringLiteral("127.0.0.1"), QString()),
                            &boardAddress, &error);
    records::addServerConnection(QStringLiteral("board"), boardAddress, QString());
    QSqlDatabase bdb = QSqlDatabase::database(QStringLiteral("board"));
    const QString psql = testing::PgCluster::binDir() + QStringLiteral("/psql");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime dayEnd = board::localMidnight(now).addSecs(-30);   // yesterday 23:59:30, local time
    for (const auto &at : {std::make_pair("now", now), std::make_pair("at 23:59:30", dayEnd)}) {
        std::vector<double> snapshotMs;
        const qint64 shift = now.msecsTo(at.second);
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            board::Snapshot s;
            bdb.transaction();
            QSqlQuery(bdb).exec(QStringLiteral("SET TRANSACTION READ ONLY"));
            if (!board::takeSnapshot(QStringLiteral("board"), QDateTime::currentDateTimeUtc().addMSecs(shift),
                                     board::Rules(), &s, &error)) {
                std::fprintf(stderr, "bench_board: %s\n", qPrintable(error));
                return 1;
            }
            bdb.commit();
            snapshotMs.push_back(t.nsecsElapsed() / 1e6);
            if (i == 0)
                std::printf("snapshot %s: %d stations; today %d units, %d tests, first-pass %.1f %%, final %.1f %%, "
                            "%d retests; %d failed steps ranked\n",
                            at.first, s.stations.size(), s.today.units, s.today.tests, s.today.firstPassYield(),
                            s.today.finalYield(), s.today.retests(), s.failures.size());
            if (i == 0) {
                QStringList order;
                for (const board::StationFigures &f : s.stations)
                    order << f.name + QLatin1Char(' ') + board::stateName(f.state);
                std::printf("  in the board's order: %s\n", qPrintable(order.join(QStringLiteral(", "))));
            }
        }
        // psql: the snapshot's statements in a read-only transaction, 20
        // times in one session, each one's time as psql measures it.
        QStringList script{QStringLiteral("\\timing on")};
        int perRun = 0;
        for (int i = 0; i < 20; ++i) {
            const QVector<records::Statement> statements = board::snapshotStatements(at.second, board::Rules());
            script << QStringLiteral("BEGIN READ ONLY;");
            for (const records::Statement &st : statements)
                script << records::writtenIn(QStringLiteral("board"), st) + QLatin1Char(';');
            script << QStringLiteral("COMMIT;");
            perRun = statements.size() + 2;
        }
        QProcess p;
        p.start(psql, {"-X", "-q", "-h", "127.0.0.1", "-p", QString::number(cluster.port()), "-U", "orvex_board", "-d",
                       "postgres", "-v", "ON_ERROR_STOP=1", "-o", "/dev/null"});
        p.write(script.join(QLatin1Char('\n')).toUtf8() + '\n');
        p.closeWriteChannel();
        std::vector<double> psqlMs;
        if (!p.waitForFinished(300000) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_board: psql failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
        double run = 0;
        int n = 0;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            if (!line.startsWith("Time: "))
                continue;
            run += line.mid(6).split(' ').value(0).toDouble();
            if (++n % perRun == 0) {
                psqlMs.push_back(run);
                run = 0;
            }
        }
        const double ours = percentile(snapshotMs, 0.5), theirs = percentile(psqlMs, 0.5);
        std::printf("snapshot %s (20 runs): median %.1f ms, max %.1f ms (goal <= 200 ms); psql, the same statements "
                    "(20 runs): median %.1f ms; %.2fx psql (goal <= 1.5x)\n",
                    at.first, ours, percentile(snapshotMs, 1.0), theirs, ours / qMax(1e-9, theirs));
    }
    // What the server does for them, for the record.
    {
        QSqlQuery plan(bdb);
        bdb.transaction();
        for (const records::Statement &st : board::snapshotStatements(dayEnd, board::Rules())) {
            if (!st.text.startsWith(QLatin1String("SELECT b.i")) && !st.text.contains(QLatin1String("failed_step"))
                && !st.text.startsWith(QLatin1String("WITH RECURSIVE"))) {
                plan.exec(st.text);   // the transaction's setting
                continue;
            }
            if (!plan.exec(QStringLiteral("EXPLAIN (ANALYZE, BUFFERS, TIMING OFF) ") + records::writtenIn(QStringLiteral("board"), st)))
                continue;
            std::printf("\n");
            while (plan.next())
                std::printf("  %s\n", qPrintable(plan.value(0).toString()));
        }
        bdb.rollback();
    }
    bdb.close();

    // The board itself, refreshing every second.
    board::Options o;
    o.serverUrl = cluster.url(QStringLiteral("orvex_board"), QStringLiteral("127.0.0.1"), QString());
    o.listenPort = 0;
    o.refreshS = 1;
    board::Board b;
    QString message;
    if (b.start(o, QStringLiteral(ORVEX_BOARD_PAGE), &message) != board::Board::kOk) {
        std::fprintf(stderr, "bench_board: %s\n", qPrintable(message));
        return 1;
    }
    QThread::sleep(3);
    const int port = b.port();

    // Queries on the server per minute: with no screen, then with the
    // clients polling; and the snapshots the board took meanwhile.
    const qint64 idle0 = unitScans(QStringLiteral("owner"));
    const long idleSnapshots0 = b.refresher()->snapshots();
    QElapsedTimer idleWall;
    idleWall.start();
    QThread::msleep(qint64(seconds) * 1000);
    const qint64 idle1 = unitScans(QStringLiteral("owner"));
    const long idleSnapshots = b.refresher()->snapshots() - idleSnapshots0;
    const double idleElapsed = idleWall.nsecsElapsed() / 1e9;

    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<long> failed{0};
    std::vector<std::thread> threads;
    const qint64 busy0 = unitScans(QStringLiteral("owner"));
    const long busySnapshots0 = b.refresher()->snapshots();
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(10, 0);
            std::vector<double> mine;
            while (!stop) {
                const auto start = std::chrono::steady_clock::now();
                const httplib::Result r = client.Get("/api/line");
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (!r || r->status != 200)
                    ++failed;
                else
                    mine.push_back(ms);
            }
            std::lock_guard<std::mutex> g(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    QThread::msleep(qint64(seconds) * 1000);
    stop = true;
    for (std::thread &t : threads)
        t.join();
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const qint64 busy1 = unitScans(QStringLiteral("owner"));
    const long busySnapshots = b.refresher()->snapshots() - busySnapshots0;
    std::printf("%d clients polling /api/line for %.1f s: %.0f requests/s, p50 %.2f ms, p99 %.2f ms (goal <= 50 ms), "
                "%ld failed\n",
                clients, elapsed, latencies.size() / elapsed, percentile(latencies, 0.5), percentile(latencies, 0.99),
                failed.load());
    std::printf("queries on units per minute: %.0f with no screen (%.0f snapshots/min), %.0f with %d screens "
                "(%.0f snapshots/min); the board refreshes every 1 s here\n",
                (idle1 - idle0) * 60.0 / idleElapsed, idleSnapshots * 60.0 / idleElapsed,
                (busy1 - busy0) * 60.0 / elapsed, clients, busySnapshots * 60.0 / elapsed);
    std::printf("snapshots taken by the board: %ld, the last in %.1f ms\n", b.refresher()->snapshots(),
                b.refresher()->lastSnapshotMs());

    int code = 0;
    for (const QString &shot : screenshots) {
        const QRegularExpressionMatch sized = QRegularExpression(QStringLiteral("^(.+):(\\d+x\\d+)$")).match(shot);
        const QString file = sized.hasMatch() ? sized.captured(1) : shot;
        const QString size = sized.hasMatch() ? sized.captured(2) : QStringLiteral("1920x1080");
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(ORVEX_BOARD_BROWSER), QStringLiteral("http://127.0.0.1:%1/").arg(port),
                 QStringLiteral("shot"), file, size});
        if (!p.waitForFinished(240000) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_board: the screenshot %s failed\n", qPrintable(file));
            code = 1;
        } else {
            std::printf("page saved as %s (%s)\n", qPrintable(file), qPrintable(size));
        }
    }
    b.stop();
    return code;
}
