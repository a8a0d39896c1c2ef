// The records at a line's volume: a scratch PostgreSQL cluster with a month
// of a twenty-station line (4 million tests, about 2 % FAIL, each FAIL
// tested again, the newest a minute old), and orvex-cli's summary, export,
// find and reconcile on it, each with its wall time and peak memory (the
// child's maximum resident set), beside psql running the same statements
// (the summary's own, their values written in) or the same COPY on the same
// cluster (the floor).
//
//   bench_records [--units N]
//
// Goals: the month's summary (units, tests, first-pass and final yield,
// retests) in at most 10 s and 150 MB, and within 2x psql's run of its
// statements; every other operation under 100 MB; the export at least half
// of COPY's rows per second; a find in under 50 ms (the query; the whole
// process is printed beside it); a station's day (about 7,000 records)
// reconciled in at most 2 s.
#include "pgcluster.h"
#include "queries.h"
#include "reconcile.h"
#include "records.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The defaults describe a run that could not be started or waited for. A program ended by a signal
// also has exit -1, but with its time and memory filled in.
struct Run {
    int exit = -1;
    double seconds = 0;
    double peakMb = 0;
};

// Runs a program, its output to `out` (or /dev/null), and measures it.
// Its errors go to ours when `errors`.
Run measure(const QString &program, const QStringList &args, const QString &out = QStringLiteral("/dev/null"),
            bool errors = false)
{
    // The byte arrays own the argument text and argv only points into them, so they must live
    // until execv. All of it is built before the fork, which leaves the child nothing to do but
    // redirect its output and start the program.
    std::vector<QByteArray> owned{program.toLocal8Bit()};
    for (const QString &a : args)
        owned.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray outPath = out.toLocal8Bit();
    // The child inherits a copy of any text still in the stdio buffers, and freopen would write
    // that copy out a second time. Flushing first keeps the table's lines single.
    std::fflush(stdout);
    std::fflush(stderr);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // From here to the last _exit only the child runs. 127 is the shell's code for a command
        // that could not be run. _exit leaves without the exit handlers and destructors that
        // belong to the parent. execv does not search PATH, so `program` has to be a path.
        if (!std::freopen(outPath.constData(), "w", stdout))
            ::_exit(127);
        if (!errors && !std::freopen("/dev/null", "w", stderr))
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Run r;
    int status = 0;
    struct rusage usage {};
    // wait4 returns the usage of this one child, where RUSAGE_CHILDREN would give the largest of
    // all the children so far, and one big run would hide the later ones. A failed fork (pid -1)
    // skips the block and keeps the defaults. The time includes the fork and the program's start.
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        r.seconds = clock.nsecsElapsed() / 1e9;
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.peakMb = usage.ru_maxrss / 1024.0;   // kilobytes on Linux
    }
    return r;
}

void print(const char *what, const Run &r, qint64 rows = -1)
{
    std::printf("  %-34s exit %d  %8.2f s  %7.1f MB", what, r.exit, r.seconds, r.peakMb);
    // The default of -1 leaves the rate out. So does a file that could not be read, for which the
    // callers pass -1 - 1 = -2. The test on the seconds keeps a run that never started from
    // dividing by zero.
    if (rows >= 0 && r.seconds > 0)
        std::printf("  %9.0f rows/s", rows / r.seconds);
    std::printf("\n");
    std::fflush(stdout);
}

// Counts newline characters in 64 KB pieces, so a month's export is never held in memory. A last
// line without a newline is not counted. The callers take one off for the CSV header. -1 means the
// file could not be opened.
qint64 lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 n = 0;
    char buffer[1 << 16];
    // read() gives 0 at the end and -1 on an error, and both end the loop.
    for (qint64 got; (got = f.read(buffer, sizeof buffer)) > 0;)
        for (qint64 i = 0; i < got; ++i)
            n += buffer[i] == '\n';
    return n;
}

}  // namespace

// The order of the parts matters: the summary, the export and the find only read the filled table,
// and reconcile comes last because it first deletes rows from it.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 units = 4000000;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--units"))
        units = args[2].toLongLong();
    const QString cli = QStringLiteral(ORVEX_CLI);
    const QString psql = testing::PgCluster::binDir() + QStringLiteral("/psql");
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error) || !cluster.start(&error)) {
        std::fprintf(stderr, "bench_records: %s\n", qPrintable(error));
        return 1;
    }
    const QString url = cluster.url();
    // -X keeps a user's psqlrc out of the measurement, and ON_ERROR_STOP stops at the first
    // failing statement, so that the callers can go by the exit code.
    const QStringList psqlArgs = {"-X", "-q", "-h", "127.0.0.1", "-p", QString::number(cluster.port()), "-U", "orvex",
                                  "-d", "postgres", "-v", "ON_ERROR_STOP=1"};
    // Several statements in one -c string travel as one request and run in one transaction, on one
    // connection. psql's errors are let through to stderr here, since they are the only
    // explanation of a failed statement.
    const auto sql = [&](const QString &statement) {
        return measure(psql, psqlArgs + QStringList{"-c", statement}, QStringLiteral("/dev/null"), true);
    };
    // This has to come before the fill, which inserts into `units` and drops indexes of it by
    // name.
    if (measure(cli, {"records", "server-init", "--server", url}).exit != 0) {
        std::fprintf(stderr, "bench_records: server-init failed\n");
        return 1;
    }
    // A month of twenty stations, one test every 30 days / N, the newest a
    // minute old; every 50th a FAIL at one of three steps, tested again (a
    // PASS, the same serial) on its station 20 tests later. The indexes are
    // built after the rows, as a restore would; the units are counted as
    // the rows go in (the schema's triggers, once for the whole statement).
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime newest = now.addSecs(-60);
    const QDateTime oldest = newest.addDays(-30);
    std::printf("Making %lld units over 30 days, 20 stations...\n", units);
    std::fflush(stdout);
    // With 4 million units the step is 2,592,000 s / 4,000,000 = 0.648 s. Row g = 50 is a FAIL of
    // LN-00000050 on st-11 (50 % 20 + 1). Row 70 has 70 % 50 = 20, so it takes serial 70 - 20 = 50
    // again and passes, 12.96 s later. The distance of 20 is what keeps both on one station. Keep
    // the space after each modulo sign: arg() would take a percent sign with a digit right behind
    // it for a placeholder.
    const Run fill = sql(QStringLiteral(
        "SET work_mem = '256MB'; DROP INDEX units_finished, units_failed, units_serial, units_serial_folded, units_station_finished; "
        "INSERT INTO units (id, finished_utc, station, serial, port, config_file, config_sha256, hex_file, hex_sha256, "
        "firmware_checksum, result, failed_step, failed_outcome, duration_ms, readback) "
        "SELECT md5(g::text), TIMESTAMPTZ '%1' + (g - 1) * (INTERVAL '30 days' / %2), "
        "'st-' || lpad((g % 20 + 1)::text, 2, '0'), "
        "'LN-' || lpad((CASE WHEN g % 50 = 20 THEN g - 20 ELSE g END)::text, 8, '0'), '/dev/ttyUSB' || (g % 8), "
        "'line-a.json', repeat('a', 64), 'firmware-2.4.hex', repeat('b', 64), '0x5A3C', "
        "CASE WHEN g % 50 = 0 THEN 'FAIL' ELSE 'PASS' END, "
        "CASE WHEN g % 50 = 0 THEN (ARRAY['verification', 'output current write, CH02', 'firmware block'])[g % 3 + 1] "
        "ELSE '' END, CASE WHEN g % 50 = 0 THEN 'no reply' ELSE '' END, 4000 + g % 900, "
        "'{\"otp_celsius\":85,\"output_current_mA\":[700,1200,2000],\"dmx_address\":1}' "
        "FROM generate_series(1, %2) g; "
        "CREATE INDEX units_finished ON units (finished_utc) INCLUDE (station, result); "
        "CREATE INDEX units_failed ON units (finished_utc) INCLUDE (station, failed_step) WHERE result <> 'PASS'; "
        "CREATE INDEX units_serial ON units (serial); "
        "CREATE INDEX units_serial_folded ON units (lower(serial COLLATE \"C\")); "
        "CREATE INDEX units_station_finished ON units (station, finished_utc);")
                             .arg(oldest.toString(Qt::ISODateWithMs))
                             .arg(units));
    print("made by SQL", fill);
    // VACUUM cannot run inside a transaction, so each one needs a call of its own and cannot be
    // added to the fill's string. It marks the pages as visible to all, which index-only scans
    // rely on, and ANALYZE gives the planner its statistics for the new rows.
    if (fill.exit != 0 || sql(QStringLiteral("VACUUM ANALYZE units")).exit != 0
        || sql(QStringLiteral("VACUUM ANALYZE unit_stations")).exit != 0)
        return 1;
    records::ServerAddress address;
    records::parseServerUrl(url, &address, &error);
    // The connection is registered under a name because the records functions called below find it
    // by that name.
    records::addServerConnection(QStringLiteral("bench"), address, QStringLiteral("bench_records"));
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("bench"));

    QTemporaryDir dir;
    const QDate today = now.date();
    // 31 days and not 30: in the first minute after midnight UTC the newest row belongs to
    // yesterday, and the oldest then falls on the date 31 days back.
    const QDate monthAgo = today.addDays(-31);
    // Yesterday is the last day that is over, so its rows run from midnight to midnight.
    const QDate day = today.addDays(-1);
    // For a UTC time the ISO text ends in Z, so the server reads the bound as UTC whatever the
    // session's time zone is.
    const auto at = [](const QDate &d) { return QDateTime(d, QTime(0, 0), Qt::UTC).toString(Qt::ISODate); };
    const auto aggregate = [&](const QDate &since) {
        // What the summary sends, with its values written in.
        QStringList statements;
        for (const records::Statement &st : records::summaryStatements(
                 true, QDateTime(since, QTime(0, 0), Qt::UTC), QDateTime::currentDateTimeUtc().addSecs(1)))
            statements << records::writtenIn(QStringLiteral("bench"), st) + QLatin1Char(';');
        // Joined into one string, the statements share one psql process and one connection, so
        // process start and connecting are paid once, as in a single orvex-cli run.
        return statements.join(QLatin1Char(' '));
    };
    // The range includes `since` and excludes `until`. \copy is psql's own command: it writes the
    // file on the client's side, and it has to stand alone in its -c string.
    const auto copy = [&](const QDate &since, const QDate &until, const QString &file) {
        return measure(psql, psqlArgs + QStringList{"-c", QStringLiteral("\\copy (SELECT * FROM units WHERE finished_utc >= '%1' "
                                                                         "AND finished_utc < '%2' ORDER BY finished_utc, id) "
                                                                         "TO '%3' CSV HEADER")
                                                              .arg(at(since), at(until), file)},
                       QStringLiteral("/dev/null"), true);
    };

    std::printf("\nSummary: units, tests, first-pass and final yield, retests, failures (orvex-cli records summary "
                "--server URL --json, then psql running its statements)\n");
    for (const QDate &since : {monthAgo, day}) {
        const char *name = since == monthAgo ? "month" : "day";
        // Both passes use this name; measure() opens it for writing and so empties it first.
        const QString json = dir.filePath(QStringLiteral("summary.json"));
        const Run ours =
            measure(cli, {"records", "summary", "--server", url, "--since", since.toString(Qt::ISODate), "--json"}, json);
        const Run floor = sql(aggregate(since));
        print(qPrintable(QStringLiteral("%1: orvex-cli").arg(QLatin1String(name))), ours);
        print(qPrintable(QStringLiteral("%1: psql, its statements").arg(QLatin1String(name))), floor);
        // The lower limit on the divisor covers a psql run that never started and has 0 seconds.
        std::printf("  %s: %.2fx psql's run%s\n", name, ours.seconds / qMax(1e-9, floor.seconds),
                    since == monthAgo ? " (goals: at most 10 s, 150 MB, 2x psql)" : "");
        QFile f(json);
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            std::printf("  %s: %d units, %d tests, first-pass %.1f %%, final %.1f %%, %d retests\n", name,
                        o.value("units").toInt(), o.value("tests").toInt(), o.value("first_pass_yield").toDouble(),
                        o.value("final_yield").toDouble(), o.value("retests").toInt());
        }
    }

    std::printf("\nExport (orvex-cli records --server URL --since D --until E --csv FILE, then psql's COPY)\n");
    for (const bool month : {false, true}) {
        const QDate since = month ? monthAgo : day;
        // The end is exclusive, so the month ends at tomorrow's midnight to take in today's rows,
        // while yesterday ends at today's.
        const QDate until = month ? today.addDays(1) : today;
        const QString ours = dir.filePath(QStringLiteral("ours.csv"));
        const QString theirs = dir.filePath(QStringLiteral("copy.csv"));
        const Run a = measure(cli, {"records", "--server", url, "--since", since.toString(Qt::ISODate), "--until",
                                    until.toString(Qt::ISODate), "--csv", ours});
        const qint64 rows = lines(ours) - 1;
        const Run b = copy(since, until, theirs);
        const qint64 copied = lines(theirs) - 1;
        const char *name = month ? "month" : "day";
        print(qPrintable(QStringLiteral("%1: orvex-cli (%2 rows)").arg(QLatin1String(name)).arg(rows)), a, rows);
        print(qPrintable(QStringLiteral("%1: psql COPY (%2 rows)").arg(QLatin1String(name)).arg(copied)), b, copied);
        // For example 4,000,000 rows in 20 s against COPY's 10 s is 200,000 / 400,000 = 0.50, just
        // the goal.
        std::printf("  %s: %.2f of COPY's rows per second\n", name,
                    (rows / qMax(1e-9, a.seconds)) / (copied / qMax(1e-9, b.seconds)));
        // The names are used again for the month, and a month's two files are large, so they go as
        // soon as they are counted.
        QFile::remove(ours);
        QFile::remove(theirs);
    }

    std::printf("\nFind (orvex-cli records find SERIAL --server URL --json)\n");
    // With the default 4,000,000 this is LN-02000000. 2,000,000 is a multiple of 50, so the unit
    // failed and was tested again as row 2,000,020: the serial has two rows.
    const QString serial = QStringLiteral("LN-%1").arg(units / 2, 8, 10, QLatin1Char('0'));
    print("a unit, whole process", measure(cli, {"records", "find", serial, "--server", url, "--json"}));
    print("in lower case, whole process", measure(cli, {"records", "find", serial.toLower(), "--server", url, "--json"}));
    print("unknown serial, whole process (exit 1)", measure(cli, {"records", "find", "LN-NONE", "--server", url, "--json"}));
    // The statement records find runs, its values written in.
    QString same = records::findUnitStatement(true);
    // Each value replaces the first question mark still left, so the values must come in the order
    // of the placeholders. Text is quoted without escaping, which holds because this serial
    // contains neither a quote nor a question mark.
    for (const QVariant &v : records::findUnitValues(serial, records::kMaxFound))
        same.replace(same.indexOf(QLatin1Char('?')), 1,
                     v.type() == QVariant::Int ? v.toString() : QLatin1Char('\'') + v.toString() + QLatin1Char('\''));
    print("psql, the same query", sql(same));
    {
        for (const QString &key : {serial, serial.toLower()}) {
            double best = 1e9;
            int found = 0;
            for (int i = 0; i < 20; ++i) {
                QElapsedTimer clock;
                clock.start();
                found = records::findUnit(QStringLiteral("bench"), key, records::kMaxFound, &error).size();
                // The best run is kept, so that cold caches and other work on the machine count as
                // little as possible.
                best = qMin(best, clock.nsecsElapsed() / 1e6);
            }
            std::printf("  %-34s %d record(s), best of 20: %.2f ms\n",
                        key == serial ? "the query on an open connection" : "the same, in lower case", found, best);
        }

        // A station's own database holds its day (one station's units of
        // yesterday); the server lost 50 of them.
        std::printf("\nReconcile (orvex-cli records reconcile --db DAY --server URL --since D, a station's day)\n");
        const QString station = dir.filePath(QStringLiteral("station.sqlite"));
        QStringList ids, lost;
        {
            // This block ends before orvex-cli opens the same file. The queries and `ldb` are
            // declared after `local`, so they are destroyed before it.
            records::LocalRecords local(station);
            if (!local.open(&error)) {
                std::fprintf(stderr, "bench_records: %s\n", qPrintable(error));
                return 1;
            }
            // `false` asks for the handle only, as local.open() has been called already.
            QSqlDatabase ldb = QSqlDatabase::database(local.connectionName(), false);
            QSqlQuery read(db);
            read.setForwardOnly(true);
            // The time is turned to UTC before it is formatted, so the Z at the end is true in any
            // session time zone. About 4,000,000 / 30 / 20 = 6,667 rows come back.
            read.prepare(QStringLiteral("SELECT id, to_char(finished_utc AT TIME ZONE 'UTC', "
                                        "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM units WHERE station = 'st-01' "
                                        "AND finished_utc >= CAST(? AS timestamptz) AND finished_utc < CAST(? AS timestamptz)"));
            read.addBindValue(at(day));
            read.addBindValue(at(today));
            QSqlQuery write(ldb);
            write.prepare(QStringLiteral("INSERT INTO units (id, finished_utc, station, serial, port, result, duration_ms) "
                                         "VALUES (?, ?, 'st-01', '', '/dev/ttyUSB0', 'PASS', 4000)"));
            // One transaction around all the inserts saves SQLite a commit to disk for each row.
            if (!read.exec() || !ldb.transaction())
                return 1;
            while (read.next()) {
                write.addBindValue(read.value(0));
                write.addBindValue(read.value(1));
                if (!write.exec())
                    return 1;
                ids << read.value(0).toString();
            }
            if (!ldb.commit())
                return 1;
        }
        // 50 spread over the day (every one of a smaller day).
        const qint64 day7k = ids.size();
        // With 6,667 ids the picks are 0, 133, 266 and so on up to 49 * 6667 / 50 = 6533. With 30
        // ids the divisor is 30 and each id is picked once. With none the loop does not run, so
        // nothing is divided by zero.
        for (qint64 i = 0; i < qMin<qint64>(50, day7k); ++i)
            lost << QLatin1Char('\'') + ids.at(int(i * day7k / qMin<qint64>(50, day7k))) + QLatin1Char('\'');
        // An empty list would make `IN ()`, which is a syntax error in PostgreSQL.
        if (lost.isEmpty())
            return 1;
        if (sql(QStringLiteral("DELETE FROM units WHERE id IN (%1)").arg(lost.join(QLatin1Char(',')))).exit != 0)
            return 1;
        const QStringList reconcile = {"records", "reconcile", "--db", station, "--server", url, "--since",
                                       day.toString(Qt::ISODate)};
        // The two runs are the same command, and the exit codes in the labels are the expected
        // ones, not checked here. The second can only find none lost once the first has dealt with
        // the deleted rows, so their order is fixed.
        print(qPrintable(QStringLiteral("%1 records, %2 lost (exit 1)").arg(day7k).arg(lost.size())),
              measure(cli, reconcile));
        print("again, none lost (exit 0)", measure(cli, reconcile));
        {
            records::LocalRecords local(station);
            local.open(&error);
            double best = 1e9;
            // Declared outside the loop, so the counts printed are those of the last of the five
            // passes, while the time is the best one.
            records::Reconciled found;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer clock;
                clock.start();
                QSqlError failed;
                records::reconcile(local, QStringLiteral("bench"),
                                   QDateTime(day, QTime(0, 0), Qt::UTC), true, &found, &failed);
                best = qMin(best, clock.nsecsElapsed() / 1e6);
            }
            std::printf("  %-34s %lld checked, %lld missing, best of 5: %.0f ms (goal: at most 2000 ms)\n",
                        "the comparison on open connections", found.checked, found.missing, best);
        }
        db.close();
    }
    // Qt warns that a connection is still in use if a handle to it is left when it is removed, so
    // `db` is emptied first.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    // The goals are for the reader to compare: 0 means the benchmark reached its end, not that
    // they were met.
    return 0;
}
