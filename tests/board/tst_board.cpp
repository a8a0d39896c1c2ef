// The line's board: its options, the snapshot against a PostgreSQL cluster
// started here (figures as `records summary` counts them, the table of unit
// histories in the snapshot and in /api/line, silent stations, hours of the
// local clock), the rights it insists on, and its web side (status codes,
// headers, methods, bodies, long requests, unit lookups, the stale state
// when the server goes away).
#include "boardapp.h"
#include "boardqueries.h"
#include "options.h"
#include "queries.h"
#include "recordsserver.h"
#include "snapshot.h"
#include "testmain.h"
#include "unithistories.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>

#include <httplib.h>

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using records::Record;

namespace {

// One HTTP exchange over a plain socket, so that any request can be sent
// exactly as written.
struct Reply {
    int status = 0;
    QMap<QString, QString> headers;   // names in lower case
    QStringList repeated;             // headers that came more than once
    QByteArray body;
};

// A connection to the board on 127.0.0.1:port from the address `from`:
// every address of 127/8 is this machine's loopback, so that each stands
// for another client on the plant network. -1 when it cannot be made.
int connectFrom(const char *from, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Reply exchange(int port, const QByteArray &request, const char *from = "127.0.0.1")
{
    Reply r;
    const int fd = connectFrom(from, port);
    if (fd < 0)
        return r;
    qint64 sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, int(n));
    }
    ::close(fd);
    const int end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    const QList<QByteArray> lines = all.left(end).split('\n');
    r.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0 && r.headers.contains(QString::fromLatin1(lines.at(i).left(colon)).toLower()))
            r.repeated << QString::fromLatin1(lines.at(i).left(colon));
        if (colon > 0)
            r.headers.insert(QString::fromLatin1(lines.at(i).left(colon)).toLower(),
                             QString::fromLatin1(lines.at(i).mid(colon + 1).trimmed()));
    }
    r.body = all.mid(end + 4);
    return r;
}

Reply get(int port, const QByteArray &path, const QByteArray &method = "GET", const QByteArray &extra = QByteArray())
{
    return exchange(port, method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
}

QByteArray percent(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

// One client on an address of its own (127.0.0.2) that holds `count`
// connections to the board from a thread of its own, for as long as it
// lives: idle ones, reopened as the board closes them; ones that asked once
// and keep the connection; ones that send their headers a line every 2 s;
// or one that sends a 10 MB body slowly. It keeps the status line of what
// the board sent on each connection it closed.
class Flood
{
public:
    enum Kind { Idle, KeptAlive, SlowHeaders, SlowBody };

    Flood(int port, Kind kind, int count) : port_(port), kind_(kind), count_(count)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }
    int connected() const { return connected_; }
    // The status lines of the answers on the connections the board closed
    // ("" for one closed without an answer).
    QStringList closedWith() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closedWith_;
    }

private:
    struct Held {
        int fd;
        QByteArray got;
        std::chrono::steady_clock::time_point next;   // the next line or block
        qint64 bodySent = 0;
    };

    void open(std::vector<Held> &held)
    {
        const int fd = connectFrom("127.0.0.2", port_);
        if (fd < 0)
            return;
        ++connected_;
        const QByteArray start = kind_ == KeptAlive     ? "GET /api/line HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                 : kind_ == SlowHeaders ? "GET /api/line HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 : kind_ == SlowBody    ? "GET /api/line HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                          "Content-Length: 10485760\r\n\r\n"
                                                        : "";
        if (!start.isEmpty())
            ::send(fd, start.constData(), size_t(start.size()), MSG_NOSIGNAL);
        held.push_back(Held{fd, {}, std::chrono::steady_clock::now() + std::chrono::seconds(2)});
    }

    void run()
    {
        std::vector<Held> held;
        const QByteArray block(64 * 1024, 'x');
        while (!stop_) {
            // A client that sends one body sends it once.
            while (int(held.size()) < count_ && !stop_ && !(kind_ == SlowBody && connected_ > 0)) {
                const size_t before = held.size();
                open(held);
                if (held.size() == before)
                    break;
            }
            std::vector<pollfd> polled;
            for (const Held &h : held)
                polled.push_back(pollfd{h.fd, POLLIN, 0});
            ::poll(polled.data(), nfds_t(polled.size()), 50);
            const auto now = std::chrono::steady_clock::now();
            for (size_t i = held.size(); i-- > 0;) {
                Held &h = held[i];
                bool gone = false;
                if (polled[i].revents) {
                    char buffer[65536];
                    const ssize_t n = ::recv(h.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0)
                        h.got.append(buffer, int(n));
                    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        gone = true;
                }
                if (!gone && kind_ == SlowHeaders && now >= h.next) {
                    gone = ::send(h.fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) < 0;
                    h.next = now + std::chrono::seconds(2);
                }
                if (!gone && kind_ == SlowBody && now >= h.next && h.bodySent < 10485760) {
                    const ssize_t n = ::send(h.fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    gone = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                    h.bodySent += qMax<ssize_t>(n, 0);
                    h.next = now + std::chrono::milliseconds(100);
                }
                if (gone) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        closedWith_ << QString::fromLatin1(h.got.left(h.got.indexOf("\r\n")));
                    }
                    ::close(h.fd);
                    held.erase(held.begin() + long(i));
                }
            }
        }
        for (const Held &h : held)
            ::close(h.fd);
    }

    const int port_;
    const Kind kind_;
    const int count_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connected_{0};
    mutable std::mutex mutex_;
    QStringList closedWith_;
    std::thread thread_;
};

// The sessions the board has open on the records server, as the server
// lists them (process id and start): a new one is a new login.
QString boardSessions()
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    if (!q.exec(QStringLiteral("SELECT string_agg(pid || '@' || backend_start, ',' ORDER BY pid) FROM pg_stat_activity "
                               "WHERE usename = 'board_ro' AND application_name = 'orvex-board'"))
        || !q.next())
        return QStringLiteral("error: ") + q.lastError().text();
    return q.value(0).toString();
}

// The figures of /api/line's "today" objects as unithistories.h writes them.
QString figuresText(const QString &name, const QJsonObject &o)
{
    const auto yield = [&](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isNull() ? QStringLiteral("--") : QString::number(v.toDouble(), 'f', 1);
    };
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(name)
        .arg(o.value("units").toInt())
        .arg(o.value("tests").toInt())
        .arg(yield("first_pass_yield"), yield("final_yield"))
        .arg(o.value("retests").toInt());
}

}  // namespace

class TestBoard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void options_data();
    void options();
    void keyFile_data();
    void keyFile();
    void localHours();
    void outageWords_data();
    void outageWords();
    void failureReasons_data();
    void failureReasons();
    void snapshot();
    void states_data();
    void states();
    void usualPace_data();
    void usualPace();
    void grant();
    void rights_data();
    void rights();
    void refusedByTheProgram();
    void api_data();
    void api();
    void unitHistories_data();
    void unitHistories();
    void tls();
    void compressedOnce();
    void unitLookup_data();
    void unitLookup();
    void keysRefusedBeforeTheServer_data();
    void keysRefusedBeforeTheServer();
    void oneBoardPerAddress();
    void noClientStallsTheScreens_data();
    void noClientStallsTheScreens();
    void busyBoardClosesIdleConnectionsEarly();
    void lineFigures();
    void stationsFromTheIndex();
    void page();
    void pageSaysWhenItsFiguresStopComing();
    void staleWhenTheServerStops();

private:
    // Runs the browser check (board_browser.py) in one of its phases.
    void browse(const QStringList &args);
    // The server's units: a line of twenty stations, the newest test at
    // `newest` (testing::addLineOfStations()).
    void fillLine(const QDateTime &newest);
    // Starts board_ (once), reading as the board's role, refreshing every second.
    void startBoard();
    void addUnit(const QString &station, const QDateTime &finished, const QString &result,
                 const QString &step = QString(), const QString &serial = QString());
    QString roleUrl(const QString &role) const { return cluster_.url(role, QStringLiteral("127.0.0.1"), QString()); }

    // Starts a board as the line runs it, on a free port; its port.
    int startProgram(QProcess &p, const QStringList &extra = QStringList());

    testing::PgCluster cluster_;
    QTemporaryDir dir_;
    board::Board board_;
    int port_ = 0;
    std::mutex logMutex_;
    QStringList log_;   // what board_ logged
};

void TestBoard::initTestCase()
{
    // Half an hour off UTC: a local hour is never a UTC hour here.
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    // Room for the flooding clients' connections and the board's own, in
    // this process: a few hundred of each.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    board_.setLog([this](const QString &line) {
        std::lock_guard<std::mutex> lock(logMutex_);
        log_ << line;
    });
    QString error;
    QVERIFY2(testing::startRecordsServer(cluster_, QStringLiteral("server"), &error), qPrintable(error));
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    QVERIFY(q.exec(QStringLiteral("CREATE ROLE board_ro LOGIN")));
    QVERIFY(q.exec(records::boardGrants(QStringLiteral("board_ro"))));
}

void TestBoard::cleanupTestCase()
{
    board_.stop();
    QSqlDatabase::removeDatabase(QStringLiteral("server"));
}

void TestBoard::addUnit(const QString &station, const QDateTime &finished, const QString &result,
                        const QString &step, const QString &serial)
{
    records::Record r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.finishedUtc = finished;
    r.station = station;
    r.serial = serial.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : serial;
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.result = result;
    r.failedStep = step;
    r.durationMs = 1200;
    QString error;
    QVERIFY2(testing::addServerUnit(QStringLiteral("server"), r, &error), qPrintable(error));
}

void TestBoard::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");   // a part of it; empty: accepted
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("rules");   // as rulesText() gives them
    const QString url = QStringLiteral("postgresql://board@db.plant:5432/records");
    const QString defaults = QStringLiteral("silent 10 min, days 7, stations (), failing 5 units or 80 %, low 95 %");
    QTest::newRow("defaults") << QStringList{"--server", url} << QString() << "127.0.0.1:8080" << defaults;
    QTest::newRow("plant address") << QStringList{"--server", url, "--listen", "10.1.2.3:80", "--silent-after", "30",
                                                  "--refresh-s", "2"}
                                   << QString() << "10.1.2.3:80"
                                   << "silent 30 min, days 7, stations (), failing 5 units or 80 %, low 95 %";
    QTest::newRow("IPv6") << QStringList{"--server", url, "--listen", "[::1]:8443"} << QString() << "::1:8443" << defaults;
    QTest::newRow("the states' rules")
        << QStringList{"--server", url, "--stations-days", "14", "--stations", " st-1 ,st-9,st-1", "--failing-units",
                       "3", "--failing-yield", "70", "--yield-warn", "97.5"}
        << QString() << "127.0.0.1:8080"
        << "silent 10 min, days 14, stations (st-1 st-9), failing 3 units or 70 %, low 97.5 %";
    QTest::newRow("yield warning 100 %") << QStringList{"--server", url, "--yield-warn", "100", "--failing-yield", "0"}
                                         << QString() << "127.0.0.1:8080"
                                         << "silent 10 min, days 7, stations (), failing 5 units or 0 %, low 100 %";
    QTest::newRow("no server") << QStringList{} << "--server URL is needed" << QString() << QString();
    QTest::newRow("password in the URL") << QStringList{"--server", "postgresql://board:secret@db/records"}
                                         << "password" << QString() << QString();
    QTest::newRow("host name to listen on") << QStringList{"--server", url, "--listen", "board.plant:8080"}
                                            << "numeric address" << QString() << QString();
    QTest::newRow("port out of range") << QStringList{"--server", url, "--listen", "127.0.0.1:70000"}
                                       << "port 1..65535" << QString() << QString();
    QTest::newRow("silent after zero") << QStringList{"--server", url, "--silent-after", "0"} << "--silent-after"
                                       << QString() << QString();
    QTest::newRow("refresh not a number") << QStringList{"--server", url, "--refresh-s", "fast"} << "--refresh-s"
                                          << QString() << QString();
    QTest::newRow("stations days zero") << QStringList{"--server", url, "--stations-days", "0"}
                                        << "--stations-days takes days 1..366, not 0" << QString() << QString();
    QTest::newRow("an empty station name") << QStringList{"--server", url, "--stations", "st-1,,st-2"}
                                           << "(an empty name)" << QString() << QString();
    QTest::newRow("a control character in a station name")
        << QStringList{"--server", url, "--stations", QStringLiteral("st-1,st") + QChar(7) + QStringLiteral("2")}
        << "no control characters" << QString() << QString();
    QTest::newRow("a station name too long") << QStringList{"--server", url, "--stations", QString(101, 'x')}
                                             << "at most 100 characters" << QString() << QString();
    QTest::newRow("failing units zero") << QStringList{"--server", url, "--failing-units", "0"}
                                        << "--failing-units takes units 1..100, not 0" << QString() << QString();
    QTest::newRow("failing yield over 100") << QStringList{"--server", url, "--failing-yield", "100.5"}
                                            << "--failing-yield takes a percentage 0..100" << QString() << QString();
    QTest::newRow("yield warning negative") << QStringList{"--server", url, "--yield-warn", "-1"}
                                            << "--yield-warn takes a percentage 0..100" << QString() << QString();
    QTest::newRow("yield warning with a sign") << QStringList{"--server", url, "--yield-warn", "95%"}
                                               << "--yield-warn takes a percentage 0..100" << QString() << QString();
    QTest::newRow("cert without key") << QStringList{"--server", url, "--tls-cert", "/etc/hostname"}
                                      << "go together" << QString() << QString();
    QTest::newRow("unknown option") << QStringList{"--server", url, "--write"} << "unknown option --write" << QString()
                                    << QString();
    QTest::newRow("value missing") << QStringList{"--server"} << "--server needs a value" << QString() << QString();
}

void TestBoard::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QString, listen);
    QFETCH(QString, rules);
    board::Options o;
    QString why;
    const bool ok = board::parseOptions(args, &o, &why);
    if (error.isEmpty()) {
        QVERIFY2(ok, qPrintable(why));
        QCOMPARE(QStringLiteral("%1:%2").arg(o.listenAddress).arg(o.listenPort), listen);
        const board::Rules &r = o.rules;
        QCOMPARE(QStringLiteral("silent %1 min, days %2, stations (%3), failing %4 units or %5 %, low %6 %")
                     .arg(r.silentAfterMin)
                     .arg(r.stationsDays)
                     .arg(r.stations.join(QLatin1Char(' ')))
                     .arg(r.failingUnits)
                     .arg(r.failingYield)
                     .arg(r.yieldWarn),
                 rules);
    } else {
        QVERIFY(!ok);
        QVERIFY2(why.contains(error), qPrintable(why));
        QVERIFY2(!why.contains(QStringLiteral("secret")), qPrintable(why));
    }
}

void TestBoard::keyFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error");
    QTest::newRow("owner only") << 0600 << QString();
    QTest::newRow("owner read only") << 0400 << QString();
    QTest::newRow("group reads") << 0640 << "mode 0640";
    QTest::newRow("others read") << 0604 << "mode 0604";
    QTest::newRow("missing") << -1 << "does not exist";
}

void TestBoard::keyFile()
{
    QFETCH(int, mode);
    QFETCH(QString, error);
    const QString key = dir_.filePath(QStringLiteral("board.key"));
    QFile::remove(key);
    if (mode >= 0) {
        QFile f(key);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("-----BEGIN PRIVATE KEY-----\n");
        f.close();
        QVERIFY(::chmod(QFile::encodeName(key).constData(), mode_t(mode)) == 0);
    }
    const QString why = board::checkKeyFile(key);
    if (error.isEmpty())
        QVERIFY2(why.isEmpty(), qPrintable(why));
    else
        QVERIFY2(why.contains(error), qPrintable(why));
    // The options refuse it the same way, with the reason.
    const QString cert = dir_.filePath(QStringLiteral("board.crt"));
    QFile c(cert);
    QVERIFY(c.open(QIODevice::WriteOnly));
    c.close();
    board::Options o;
    QString parsed;
    const bool ok = board::parseOptions({"--server", cluster_.url(), "--tls-cert", cert, "--tls-key", key}, &o, &parsed);
    QCOMPARE(ok, error.isEmpty());
    if (!ok)
        QCOMPARE(parsed, why);
}

void TestBoard::localHours()
{
    // 10:40 in Kolkata is 05:10 UTC: the local hours start at :30 UTC.
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(10, 40), Qt::LocalTime).toUTC();
    const QVector<QDateTime> hours = board::localHourStarts(now, 12);
    QCOMPARE(hours.size(), 12);
    QCOMPARE(hours.last(), QDateTime(QDate(2026, 3, 10), QTime(4, 30), Qt::UTC));
    QCOMPARE(hours.first(), QDateTime(QDate(2026, 3, 9), QTime(17, 30), Qt::UTC));
    for (int i = 1; i < hours.size(); ++i)
        QCOMPARE(hours.at(i - 1).secsTo(hours.at(i)), qint64(3600));
    QCOMPARE(board::localMidnight(now), QDateTime(QDate(2026, 3, 9), QTime(18, 30), Qt::UTC));
}

void TestBoard::outageWords_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("banner");   // the page's words
    QTest::addColumn<QString>("exact");    // the log's
    QTest::newRow("just now") << qint64(0) << "0 s" << "0 s";
    QTest::newRow("seconds") << qint64(45) << "45 s" << "45 s";
    QTest::newRow("minutes") << qint64(125) << "2 min" << "2 min 5 s";
    QTest::newRow("whole minutes") << qint64(120) << "2 min" << "2 min";
    QTest::newRow("an hour") << qint64(3600) << "1 h" << "1 h";
    QTest::newRow("hours and minutes") << qint64(3903) << "1 h 5 min" << "1 h 5 min 3 s";
}

void TestBoard::outageWords()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, banner);
    QFETCH(QString, exact);
    QCOMPARE(board::durationWords(seconds), banner);
    QCOMPARE(board::durationWords(seconds, true), exact);
    board::ServerView down;
    down.reason = QStringLiteral("records server not answering");
    down.downSinceUtc = QDateTime(QDate(2026, 3, 10), QTime(14, 2), Qt::UTC);
    down.checkedUtc = down.downSinceUtc.addSecs(seconds);
    down.error = QStringLiteral("connection refused");
    QCOMPARE(board::outageText(down), QStringLiteral("records server not answering for ") + banner);
    // The page's JSON: the words, the reason and the driver's text apart.
    const QJsonObject server = QJsonDocument::fromJson(board::toJson(board::Snapshot(), down)).object().value("server").toObject();
    QCOMPARE(server.value("text").toString(), board::outageText(down));
    QCOMPARE(server.value("reason").toString(), down.reason);
    QCOMPARE(server.value("details").toString(), down.error);
    QCOMPARE(qint64(server.value("down_s").toDouble()), seconds);
}

void TestBoard::failureReasons_data()
{
    QTest::addColumn<int>("where");
    QTest::addColumn<QString>("error");   // the driver's words
    QTest::addColumn<QString>("reason");
    const int connect = int(board::ReadFailure::Connect), query = int(board::ReadFailure::Query);
    QTest::newRow("refused") << connect
                             << "connection to server at \"db\" (10.0.0.2), port 5432 failed: Connection refused"
                             << "records server not answering";
    QTest::newRow("timed out") << connect << "connection to server at \"db\" failed: timeout expired"
                               << "records server not answering";
    QTest::newRow("password") << connect << "FATAL: password authentication failed for user \"orvex_board\""
                              << "records server refusing the board's login";
    QTest::newRow("no hba line") << connect << "FATAL: no pg_hba.conf entry for host \"10.0.0.5\""
                                 << "records server refusing the board's login";
    QTest::newRow("certificate") << connect << "SSL error: certificate verify failed"
                                 << "TLS with the records server failing";
    QTest::newRow("statement timeout") << query << "ERROR: canceling statement due to statement timeout"
                                       << "records server too slow";
    QTest::newRow("dropped in a query") << query << "server closed the connection unexpectedly"
                                        << "records server not answering";
    QTest::newRow("a right taken") << query << "ERROR: permission denied for table units"
                                   << "records server refusing the board's reads";
    QTest::newRow("anything else") << query << "ERROR: relation \"units\" does not exist"
                                   << "records server answering with an error";
    QTest::newRow("a right too many") << int(board::ReadFailure::Rights)
                                      << "role orvex_board may do more than read table units (INSERT): not read"
                                      << "records server not read (the board's role may do more than read)";
}

void TestBoard::failureReasons()
{
    QFETCH(int, where);
    QFETCH(QString, error);
    QFETCH(QString, reason);
    QCOMPARE(board::failureReason(board::ReadFailure(where), error), reason);
}

void TestBoard::snapshot()
{
    QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("TRUNCATE units"));
    const auto local = [](int day, int h, int m, int s = 0) {
        return QDateTime(QDate(2026, 3, day), QTime(h, m, s), Qt::LocalTime);
    };
    const QDateTime now = local(10, 10, 40).toUTC();
    // st-a: both sides of the local hour 10:00, inside one UTC hour (04:00).
    addUnit("st-a", local(10, 9, 55), "PASS");
    addUnit("st-a", local(10, 9, 59, 59), "FAIL", "verification");
    addUnit("st-a", local(10, 10, 0), "PASS");
    addUnit("st-a", local(10, 10, 38), "PASS");
    // st-b: before local midnight (the same UTC day), and early today.
    addUnit("st-b", local(9, 23, 50), "PASS");
    addUnit("st-b", local(10, 0, 10), "FAIL", "output current write, CH02");
    addUnit("st-b", local(10, 3, 20), "FAIL", "output current write, CH02");
    addUnit("st-b", local(10, 10, 35), "PASS");
    // st-c: quiet for 35 minutes.
    addUnit("st-c", local(10, 8, 15), "FAIL", "verification");
    addUnit("st-c", local(10, 10, 5), "PASS");
    // After the snapshot's time: not counted.
    addUnit("st-c", local(10, 10, 41), "PASS");

    board::Snapshot s;
    QString error;
    QVERIFY2(board::takeSnapshot(QStringLiteral("server"), now, board::Rules(), &s, &error), qPrintable(error));
    QCOMPARE(s.stations.size(), 3);
    // Each record with its own serial: a unit per test.
    // Trouble first: st-c silent, then the two whose first-pass yield today
    // is under 95 %, by name.
    QStringList seen;
    for (const board::StationFigures &f : s.stations)
        seen << QStringLiteral("%1 hour %2 (%3 units) today %4/%5 (%6 units) %7 last %8")
                    .arg(f.name)
                    .arg(f.testsHour)
                    .arg(f.unitsHour)
                    .arg(f.today.passed)
                    .arg(f.today.tests)
                    .arg(f.today.units)
                    .arg(board::stateName(f.state), f.lastUtc.toLocalTime().toString(QStringLiteral("HH:mm")));
    QCOMPARE(seen, (QStringList{"st-c hour 1 (1 units) today 1/2 (2 units) silent last 10:05",
                                "st-a hour 2 (2 units) today 3/4 (4 units) low_yield last 10:38",
                                "st-b hour 1 (1 units) today 1/3 (3 units) low_yield last 10:35"}));
    QCOMPARE(s.stations.at(0).stateText, QStringLiteral("silent 35 min"));
    QCOMPARE(s.stations.at(1).stateText, QStringLiteral("first-pass 75.0 % today"));
    // The 8-hour charts by local hour: st-a has 2 tests in 09:00 and 2 in 10:00.
    QCOMPARE(s.stations.at(1).hours, (QVector<int>{0, 0, 0, 0, 0, 0, 2, 2}));
    // The last 60 minutes, from 09:40:40: st-a's tests at 09:55, 09:59:59
    // and 10:00 and 10:38, its first pass 3 of 4.
    QCOMPARE(s.stations.at(1).lastHour, (records::Figures{4, 3, 4, 3, 3}));
    // By name, as the summary gives them.
    QVector<board::StationFigures> byName = s.stations;
    std::sort(byName.begin(), byName.end(),
              [](const board::StationFigures &a, const board::StationFigures &b) { return a.name < b.name; });

    // The same figures as the summary of the same ranges.
    const QDateTime end = now.addSecs(1);
    const records::Summary today = records::summarize(QStringLiteral("server"), board::localMidnight(now), end, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(today.stations.size(), s.stations.size());
    for (int i = 0; i < today.stations.size(); ++i) {
        QCOMPARE(byName.at(i).name, today.stations.at(i).station);
        QCOMPARE(byName.at(i).today, static_cast<const records::Figures &>(today.stations.at(i)));
        QCOMPARE(byName.at(i).today.tests, today.stations.at(i).tests);
        QCOMPARE(byName.at(i).today.passed, today.stations.at(i).passed);
    }
    QCOMPARE(s.today, static_cast<const records::Figures &>(today));
    QCOMPARE(s.today.tests, 9);
    QCOMPARE(s.today.passed, today.passed);
    const records::Summary twelve = records::summarize(QStringLiteral("server"), s.hourStartsUtc.first(), end, &error);
    records::Figures lineHours;
    for (const records::Figures &h : s.lineHours)
        lineHours += h;
    QCOMPARE(lineHours.tests, twelve.tests);
    QCOMPARE(lineHours, static_cast<const records::Figures &>(twelve));
    const records::Summary eight = records::summarize(QStringLiteral("server"), s.hourStartsUtc.at(4), end, &error);
    QCOMPARE(s.failures.size(), eight.failures.size());
    for (int i = 0; i < s.failures.size(); ++i) {
        QCOMPARE(s.failures.at(i).step, eight.failures.at(i).step);
        QCOMPARE(s.failures.at(i).count, eight.failures.at(i).count);
    }
    QCOMPARE(s.failures.first().step, QStringLiteral("verification"));
    QCOMPARE(s.failures.first().stations.size(), 2);

    // The JSON the page reads: local hours and times.
    board::ServerView read;
    read.reachable = true;
    read.everRead = true;
    const QJsonObject json = QJsonDocument::fromJson(board::toJson(s, read)).object();
    QCOMPARE(json.value("line").toObject().value("hours").toArray().last().toString(), QStringLiteral("10:00"));
    QCOMPARE(json.value("line").toObject().value("today").toObject().value("tests").toInt(), 9);
    QCOMPARE(json.value("line").toObject().value("units_today").toInt(), 9);
    const QJsonArray stations = json.value("stations").toArray();
    QCOMPARE(stations.at(1).toObject().value("tests_hour").toInt(), 2);
    QCOMPARE(json.value("line").toObject().value("tests").toArray().size(), board::kLineHours);
    QCOMPARE(json.value("station_hours").toArray().size(), 8);
    QCOMPARE(stations.at(0).toObject().value("last_unit").toString(), QStringLiteral("2026-03-10T10:05:00+05:30"));
    QCOMPARE(stations.at(0).toObject().value("state").toString(), QStringLiteral("silent"));
    QCOMPARE(stations.at(0).toObject().value("state_text").toString(), QStringLiteral("silent 35 min"));
    QCOMPARE(stations.at(0).toObject().value("last_test_text").toString(), QStringLiteral("last test 10:05"));
    QCOMPARE(stations.at(1).toObject().value("last_hour").toObject().value("units").toInt(), 4);
    // The chart's stations stay by name, each with its colour.
    QStringList chart;
    for (const QJsonValue &v : json.value("line").toObject().value("stations").toArray())
        chart << v.toObject().value("name").toString();
    QCOMPARE(chart, (QStringList{"st-a", "st-b", "st-c"}));
    // How many in each state, in the order of trouble.
    QStringList states;
    for (const QJsonValue &v : json.value("states").toArray())
        states << QStringLiteral("%1 %2")
                      .arg(v.toObject().value("state").toString())
                      .arg(v.toObject().value("count").toInt());
    QCOMPARE(states, (QStringList{"not_started 0", "silent 1", "failing 0", "low_yield 2", "running 0", "idle 0"}));
    QCOMPARE(json.value("stale").toBool(), false);
}

void TestBoard::states_data()
{
    // Each test as "STATION MINUTES-AGO RESULT [SERIAL]" (a serial of its
    // own when none is given, "-" for none at all); the board at 14:00 UTC,
    // 19:30 in Kolkata, so that local midnight was 19.5 h before.
    QTest::addColumn<QStringList>("tests");
    QTest::addColumn<QStringList>("options");   // of orvex-board's
    QTest::addColumn<QStringList>("cards");     // "STATION STATE WORDS", in the board's order
    const auto run = [](const QString &station, int from, int count, const char *result = "PASS") {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << QStringLiteral("%1 %2 %3").arg(station).arg(from + i).arg(QLatin1String(result));
        return out;
    };
    QTest::newRow("one quiet") << QStringList{"st-0 1 PASS", "st-1 2 PASS", "st-2 30 PASS"} << QStringList()
                               << QStringList{"st-2 silent silent 30 min", "st-0 running", "st-1 running"};
    QTest::newRow("at the limit still running")
        << QStringList{"st-0 1 PASS", "st-1 10 PASS", "st-2 11 PASS"} << QStringList()
        << QStringList{"st-2 silent silent 11 min", "st-0 running", "st-1 running"};
    QTest::newRow("silent for hours") << QStringList{"st-0 1 PASS", "st-1 65 PASS"} << QStringList()
                                      << QStringList{"st-1 silent silent 1 h 5 min", "st-0 running"};
    QTest::newRow("the whole line quiet") << QStringList{"st-0 20 PASS", "st-1 30 PASS", "st-2 40 PASS"} << QStringList()
                                          << QStringList{"st-0 idle", "st-1 idle", "st-2 idle"};
    QTest::newRow("last test 30 h ago") << QStringList{"st-a 1800 PASS", "st-b 1 PASS", "st-c 2 PASS"} << QStringList()
                                        << QStringList{"st-a not_started not started today", "st-b running",
                                                       "st-c running"};
    QTest::newRow("quiet line, one not started")
        << QStringList{"st-a 1800 PASS", "st-b 20 PASS"} << QStringList()
        << QStringList{"st-a idle not started today", "st-b idle"};
    QTest::newRow("named, never tested") << QStringList{"st-b 1 PASS"} << QStringList{"--stations", "st-new"}
                                         << QStringList{"st-new not_started not started today", "st-b running"};
    QTest::newRow("named with a quote and a backslash")
        << QStringList{"st-b 1 PASS", "st-old 11520 PASS"} << QStringList{"--stations", "q\"1\\,st-old"}
        << QStringList{"q\"1\\ not_started not started today", "st-old not_started not started today", "st-b running"};
    QTest::newRow("8 days ago: not listed") << QStringList{"st-old 11520 PASS", "st-b 1 PASS"} << QStringList()
                                            << QStringList{"st-b running"};
    QTest::newRow("8 days ago, named") << QStringList{"st-old 11520 PASS", "st-b 1 PASS"}
                                       << QStringList{"--stations", "st-x,st-old"}
                                       << QStringList{"st-old not_started not started today",
                                                      "st-x not_started not started today", "st-b running"};
    QTest::newRow("8 days ago, within --stations-days 9")
        << QStringList{"st-old 11520 PASS", "st-b 1 PASS"} << QStringList{"--stations-days", "9"}
        << QStringList{"st-old not_started not started today", "st-b running"};
    QTest::newRow("tested after the board's time: not seen")
        << QStringList{"st-late -5 PASS", "st-b 1 PASS"} << QStringList() << QStringList{"st-b running"};
    QTest::newRow("last 5 units failed") << run("st-f", 1, 5, "FAIL") + QStringList{"st-b 1 PASS"} << QStringList()
                                         << QStringList{"st-f failing last 5 units failed", "st-b running"};
    // Over an hour ago, so that the yield of the last hour has too few units.
    QTest::newRow("the sixth unit back passed")
        << run("st-f", 1, 1, "FAIL") + run("st-f", 70, 4, "FAIL") + run("st-f", 80, 1) + QStringList{"st-b 1 PASS"}
        << QStringList() << QStringList{"st-f failing last 5 units failed", "st-b running"};
    QTest::newRow("4 of the last 5 units failed")
        << run("st-f", 1, 1, "FAIL") + run("st-f", 70, 3, "FAIL") + run("st-f", 80, 1) << QStringList()
        << QStringList{"st-f low_yield first-pass 20.0 % today"};
    QTest::newRow("4 units, all failed") << run("st-f", 1, 1, "FAIL") + run("st-f", 70, 3, "FAIL") << QStringList()
                                         << QStringList{"st-f low_yield first-pass 0.0 % today"};
    QTest::newRow("--failing-units 4") << run("st-f", 1, 1, "FAIL") + run("st-f", 70, 3, "FAIL")
                                       << QStringList{"--failing-units", "4"}
                                       << QStringList{"st-f failing last 4 units failed"};
    // One unit failing again and again is one unit.
    QTest::newRow("one unit failed 6 times")
        << QStringList{"st-r 1 FAIL U1", "st-r 2 FAIL U1", "st-r 3 FAIL U1", "st-r 4 FAIL U1", "st-r 5 FAIL U1",
                       "st-r 6 FAIL U1"}
        << QStringList() << QStringList{"st-r low_yield first-pass 0.0 % today"};
    // A unit counts by its latest test: passed at the retest, it did not fail.
    QTest::newRow("a unit that passed at its retest")
        << QStringList{"st-r 1 PASS U5", "st-r 75 FAIL U5", "st-r 70 FAIL U1", "st-r 71 FAIL U2", "st-r 72 FAIL U3",
                       "st-r 73 FAIL U4"}
        << QStringList() << QStringList{"st-r low_yield first-pass 0.0 % today"};
    QTest::newRow("records without serials are units each")
        << QStringList{"st-n 1 FAIL -", "st-n 2 FAIL -", "st-n 3 FAIL -", "st-n 74 FAIL -", "st-n 75 FAIL -"}
        << QStringList() << QStringList{"st-n failing last 5 units failed"};
    QTest::newRow("first-pass 70 % in the last hour")
        << run("st-y", 1, 7) + run("st-y", 8, 3, "FAIL") << QStringList()
        << QStringList{"st-y failing first-pass 70.0 % last hour"};
    QTest::newRow("first-pass 80 % in the last hour is not under 80 %")
        << run("st-y", 1, 8) + run("st-y", 9, 2, "FAIL") << QStringList()
        << QStringList{"st-y low_yield first-pass 80.0 % today"};
    QTest::newRow("--failing-yield 85") << run("st-y", 1, 8) + run("st-y", 9, 2, "FAIL")
                                        << QStringList{"--failing-yield", "85"}
                                        << QStringList{"st-y failing first-pass 80.0 % last hour"};
    QTest::newRow("under 80 % over 4 units in the last hour")
        << run("st-y", 1, 2) + run("st-y", 3, 2, "FAIL") << QStringList()
        << QStringList{"st-y low_yield first-pass 50.0 % today"};
    QTest::newRow("an hour ago is not the last hour")
        << run("st-y", 1, 1) + run("st-y", 61, 2) + run("st-y", 63, 8, "FAIL") + run("st-y", 71, 30) << QStringList()
        << QStringList{"st-y low_yield first-pass 80.5 % today"};
    QTest::newRow("95.0 % today is not low") << run("st-l", 100, 19) + run("st-l", 1, 1, "FAIL") << QStringList()
                                             << QStringList{"st-l running"};
    QTest::newRow("94.7 % today is low") << run("st-l", 100, 17) + run("st-l", 200, 1, "FAIL") + run("st-l", 1, 1)
                                         << QStringList()
                                         << QStringList{"st-l low_yield first-pass 94.7 % today"};
    QTest::newRow("--yield-warn 97.5") << run("st-l", 100, 37) + run("st-l", 1, 1, "FAIL") + run("st-l", 2, 1)
                                       << QStringList{"--yield-warn", "97.5"}
                                       << QStringList{"st-l low_yield first-pass 97.4 % today"};
    QTest::newRow("trouble first, then by name")
        << run("z-run", 1, 3) + run("a-run", 2, 3) + QStringList{"m-silent 40 PASS", "c-not 1800 PASS"}
               + run("b-fail", 1, 5, "FAIL") + run("y-low", 100, 9) + run("y-low", 1, 1, "FAIL")
        << QStringList{"--stations", "d-never"}
        << QStringList{"c-not not_started not started today", "d-never not_started not started today",
                       "m-silent silent silent 40 min", "b-fail failing last 5 units failed",
                       "y-low low_yield first-pass 90.0 % today", "a-run running", "z-run running"};
}

void TestBoard::states()
{
    QFETCH(QStringList, tests);
    QFETCH(QStringList, options);
    QFETCH(QStringList, cards);
    QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("TRUNCATE units"));
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(14, 0), Qt::UTC);
    for (const QString &test : tests) {
        const QStringList f = test.split(QLatin1Char(' '));
        records::Record r;
        r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.finishedUtc = now.addSecs(-60 * f.at(1).toInt());
        r.station = f.at(0);
        r.serial = f.size() < 4 ? QUuid::createUuid().toString(QUuid::WithoutBraces) : f.at(3) == "-" ? QString() : f.at(3);
        r.port = QStringLiteral("/dev/ttyUSB0");
        r.result = f.at(2);
        r.failedStep = r.result == QLatin1String("FAIL") ? QStringLiteral("verification") : QString();
        r.durationMs = 1200;
        QString error;
        QVERIFY2(testing::addServerUnit(QStringLiteral("server"), r, &error), qPrintable(error));
    }
    board::Options o;
    QString error;
    QVERIFY2(board::parseOptions(QStringList{"--server", cluster_.url()} + options, &o, &error), qPrintable(error));
    board::Snapshot s;
    QVERIFY2(board::takeSnapshot(QStringLiteral("server"), now, o.rules, &s, &error), qPrintable(error));
    QStringList got;
    for (const board::StationFigures &f : s.stations)
        got << QStringLiteral("%1 %2 %3").arg(f.name, board::stateName(f.state), f.stateText).trimmed();
    QCOMPARE(got, cards);
    // The JSON says the same, with the count of each state in the order of
    // trouble.
    board::ServerView read;
    read.reachable = read.everRead = true;
    const QJsonObject json = QJsonDocument::fromJson(board::toJson(s, read)).object();
    QStringList served;
    QMap<QString, int> counted;
    for (const QJsonValue &v : json.value("stations").toArray()) {
        const QJsonObject station = v.toObject();
        served << QStringLiteral("%1 %2 %3")
                      .arg(station.value("name").toString(), station.value("state").toString(),
                           station.value("state_text").toString())
                      .trimmed();
        ++counted[station.value("state").toString()];
    }
    QCOMPARE(served, cards);
    QStringList order;
    for (const QJsonValue &v : json.value("states").toArray()) {
        const QString state = v.toObject().value("state").toString();
        order << state;
        QCOMPARE(v.toObject().value("count").toInt(), counted.value(state));
    }
    QCOMPARE(order, (QStringList{"not_started", "silent", "failing", "low_yield", "running", "idle"}));
}

void TestBoard::usualPace_data()
{
    // Units per local hour over the 12 hours, the last one this hour's.
    QTest::addColumn<QVector<int>>("units");
    QTest::addColumn<int>("usual");   // -1: none
    QTest::newRow("steady") << QVector<int>{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 1} << 4;
    QTest::newRow("a break and a slow hour") << QVector<int>{0, 0, 0, 0, 0, 5, 6, 0, 2, 6, 7, 9} << 6;
    QTest::newRow("two hours") << QVector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 5, 3} << 4;
    QTest::newRow("this hour only") << QVector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3} << -1;
}

void TestBoard::usualPace()
{
    QFETCH(QVector<int>, units);
    QFETCH(int, usual);
    QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("TRUNCATE units"));
    // 10:40 local: the hours start at 23:00 the day before.
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(10, 40), Qt::LocalTime).toUTC();
    const QVector<QDateTime> hours = board::localHourStarts(now, board::kLineHours);
    for (int h = 0; h < units.size(); ++h) {
        for (int i = 0; i < units.at(h); ++i) {
            // Each unit tested twice: a retest is no unit.
            const QString serial = QStringLiteral("SN-%1-%2").arg(h).arg(i);
            addUnit("st-a", hours.at(h).addSecs(60 * i + 10), "FAIL", "verification", serial);
            addUnit("st-a", hours.at(h).addSecs(60 * i + 20), "PASS", QString(), serial);
        }
    }
    board::Snapshot s;
    QString error;
    QVERIFY2(board::takeSnapshot(QStringLiteral("server"), now, board::Rules(), &s, &error), qPrintable(error));
    QCOMPARE(s.stations.size(), 1);
    QCOMPARE(s.stations.at(0).unitHours, units);
    QCOMPARE(s.stations.at(0).usualUnitsHour, usual);
    board::ServerView read;
    read.reachable = read.everRead = true;
    const QJsonValue shown = QJsonDocument::fromJson(board::toJson(s, read))
                                 .object().value("stations").toArray().at(0).toObject().value("usual_units_hour");
    QCOMPARE(shown.isNull() ? -1 : shown.toInt(), usual);
}

void TestBoard::grant()
{
    QCOMPARE(records::boardGrants(QStringLiteral("orvex_board")),
             QStringLiteral("GRANT SELECT ON TABLE units, unit_stations, schema_version TO orvex_board;"));
    // initTestCase ran it for board_ro: the role reads the three tables.
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    QVERIFY(q.exec(QStringLiteral("SELECT has_table_privilege('board_ro', 'units', 'SELECT'), "
                                  "has_table_privilege('board_ro', 'schema_version', 'SELECT'), "
                                  "has_table_privilege('board_ro', 'schema_version', 'INSERT'), "
                                  "has_table_privilege('board_ro', 'unit_stations', 'SELECT'), "
                                  "has_table_privilege('board_ro', 'unit_stations', 'INSERT')")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toBool(), true);
    QCOMPARE(q.value(1).toBool(), true);
    QCOMPARE(q.value(2).toBool(), false);
    QCOMPARE(q.value(3).toBool(), true);
    QCOMPARE(q.value(4).toBool(), false);
}

void TestBoard::rights_data()
{
    QTest::addColumn<QString>("grant");   // %1: the role
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("board grant") << records::boardGrants(QStringLiteral("%1")) << QStringList();
    QTest::newRow("station grant") << QStringLiteral("GRANT SELECT, INSERT ON TABLE units TO %1") << QStringList{"INSERT"};
    QTest::newRow("update and delete") << QStringLiteral("GRANT SELECT, UPDATE, DELETE ON TABLE units TO %1")
                                       << QStringList{"UPDATE", "DELETE"};
    QTest::newRow("truncate, references, trigger")
        << QStringLiteral("GRANT SELECT, TRUNCATE, REFERENCES, TRIGGER ON TABLE units TO %1")
        << QStringList{"TRUNCATE", "REFERENCES", "TRIGGER"};
    QTest::newRow("owner") << QStringLiteral("ALTER TABLE units OWNER TO %1")
                           << QStringList{"INSERT", "UPDATE", "DELETE", "TRUNCATE", "REFERENCES", "TRIGGER", "OWNER"};
}

void TestBoard::rights()
{
    QFETCH(QString, grant);
    QFETCH(QStringList, extra);
    const QString role = QStringLiteral("r_%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]"), "_"));
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    QVERIFY2(q.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)), qPrintable(q.lastError().text()));
    QVERIFY2(q.exec(grant.arg(role)), qPrintable(q.lastError().text()));
    records::ServerAddress address;
    QString error;
    QVERIFY(records::parseServerUrl(roleUrl(role), &address, &error));
    const QString name = QStringLiteral("rights");
    {
        records::addServerConnection(name, address, QString());
        QSqlDatabase db = QSqlDatabase::database(name);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QStringList rights;
        QVERIFY2(records::extraUnitRights(name, &rights, &error), qPrintable(error));
        QCOMPARE(rights, extra);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // The board starts only with the first.
    const bool ok = board::Refresher::checkReadOnly(address, &error);
    QCOMPARE(ok, extra.isEmpty());
    if (!ok)
        QVERIFY2(error.contains(extra.first()) && error.contains(role), qPrintable(error));
    if (grant.startsWith(QLatin1String("ALTER")))
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE units OWNER TO orvex")));
}

void TestBoard::refusedByTheProgram()
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    QVERIFY(q.exec(QStringLiteral("CREATE ROLE board_writer LOGIN")));
    QVERIFY(q.exec(QStringLiteral("GRANT SELECT, INSERT ON TABLE units TO board_writer")));
    QProcess p;
    p.start(QStringLiteral(ORVEX_BOARD_PROGRAM),
            {"--server", roleUrl("board_writer"), "--listen", QStringLiteral("127.0.0.1:%1").arg(testing::PgCluster::freePort())});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("INSERT")) && err.contains(QStringLiteral("board_writer")), qPrintable(err));
}

void TestBoard::api_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("type");   // the start of Content-Type
    const QByteArray head = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    QTest::newRow("page") << QByteArray("GET /" + head + "\r\n") << 200 << "text/html";
    QTest::newRow("script") << QByteArray("GET /board.js" + head + "\r\n") << 200 << "text/javascript";
    QTest::newRow("charts") << QByteArray("GET /chart.js" + head + "\r\n") << 200 << "text/javascript";
    QTest::newRow("style") << QByteArray("GET /board.css" + head + "\r\n") << 200 << "text/css";
    QTest::newRow("line") << QByteArray("GET /api/line" + head + "\r\n") << 200 << "application/json";
    QTest::newRow("line, HEAD") << QByteArray("HEAD /api/line" + head + "\r\n") << 200 << "application/json";
    QTest::newRow("no such path") << QByteArray("GET /etc/passwd" + head + "\r\n") << 404 << "application/json";
    QTest::newRow("path up") << QByteArray("GET /../../etc/passwd" + head + "\r\n") << 404 << "application/json";
    QTest::newRow("POST") << QByteArray("POST /api/line" + head + "Content-Length: 2\r\n\r\n{}") << 405
                          << "application/json";
    QTest::newRow("PUT") << QByteArray("PUT /api/unit/x" + head + "Content-Length: 0\r\n\r\n") << 405
                         << "application/json";
    QTest::newRow("DELETE") << QByteArray("DELETE /api/unit/x" + head + "\r\n") << 405 << "application/json";
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS /" + head + "\r\n") << 405 << "application/json";
    QTest::newRow("PATCH") << QByteArray("PATCH /" + head + "\r\n") << 405 << "application/json";
    QTest::newRow("GET with a body") << QByteArray("GET /api/line" + head + "Content-Length: 5\r\n\r\nhello") << 413
                                     << "application/json";
    QTest::newRow("GET with a chunked body")
        << QByteArray("GET /api/line" + head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n") << 413
        << "application/json";
    QTest::newRow("over-long path") << QByteArray("GET /api/unit/" + QByteArray(9000, 'A') + head + "\r\n") << 414
                                    << QString();
    QTest::newRow("over-long header")
        << QByteArray("GET /api/line" + head + "X-Filler: " + QByteArray(9000, 'B') + "\r\n\r\n") << 400 << QString();
    QTest::newRow("over-long key") << QByteArray("GET /api/unit/" + QByteArray(201, 'C') + head + "\r\n") << 400
                                   << "application/json";
}

void TestBoard::api()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, type);
    startBoard();
    QVERIFY(port_ > 0);
    const Reply r = exchange(port_, request);
    QCOMPARE(r.status, status);
    if (!type.isEmpty())
        QVERIFY2(r.headers.value("content-type").startsWith(type), qPrintable(r.headers.value("content-type")));
    if (status == 405)
        QCOMPARE(r.headers.value("allow"), QStringLiteral("GET, HEAD"));
    if (request.startsWith("HEAD"))
        QVERIFY(r.body.isEmpty());
    // Every answer httplib routes carries the headers; those it refuses
    // before routing (bad or over-long request lines) carry at least no body
    // of ours.
    QVERIFY2(r.repeated.isEmpty(), qPrintable(r.repeated.join(", ")));
    if (!type.isEmpty()) {
        QVERIFY(!r.headers.value("cache-control").isEmpty());
        QCOMPARE(r.headers.value("x-content-type-options"), QStringLiteral("nosniff"));
        QCOMPARE(r.headers.value("referrer-policy"), QStringLiteral("no-referrer"));
        QCOMPARE(r.headers.value("content-security-policy"), QString::fromLatin1(board::kContentSecurityPolicy));
    }
}

void TestBoard::startBoard()
{
    if (port_)
        return;
    board::Options o;
    o.serverUrl = roleUrl(QStringLiteral("board_ro"));
    o.listenPort = 0;
    o.refreshS = 1;
    QString message;
    QCOMPARE(board_.start(o, QStringLiteral(ORVEX_BOARD_PAGE), &message), int(board::Board::kOk));
    port_ = board_.port();
    QVERIFY(port_ > 0);
}

void TestBoard::unitHistories_data()
{
    testing::unitHistories_data();
}

void TestBoard::unitHistories()
{
    QFETCH(QString, zone);
    QFETCH(QStringList, tests);
    QFETCH(QStringList, day1);
    QFETCH(QStringList, day2);
    // Every row is in the board's local time here, half an hour off UTC.
    QCOMPARE(testing::historyZone(zone).offsetFromUtc(testing::historyDay(zone, 0)),
             QDateTime(testing::kHistoryDay, QTime(0, 0), Qt::LocalTime).offsetFromUtc());
    QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("TRUNCATE units"));
    const QVector<Record> list = testing::historyRecords(zone, tests);
    QString error;
    QDateTime last;
    for (const Record &r : list) {
        QVERIFY2(testing::addServerUnit(QStringLiteral("server"), r, &error), qPrintable(error));
        last = qMax(last, r.finishedUtc);
    }
    // The board 20 minutes after the last test: "today" is that day's, and
    // the 12 hours hold the day before's tests as well.
    const QDateTime now = last.addSecs(20 * 60);
    const bool nextDay = now >= testing::historyDay(zone, 1);
    const QStringList today = nextDay ? day2 : day1;
    board::Snapshot s;
    QVERIFY2(board::takeSnapshot(QStringLiteral("server"), now, board::Rules(), &s, &error), qPrintable(error));
    // The stations by name, as the table has them.
    QMap<QString, QString> byName;
    for (const board::StationFigures &f : s.stations) {
        if (f.today.tests)
            byName.insert(f.name, testing::figuresText(f.name, f.today));
    }
    QStringList got = byName.values();
    if (s.today.tests)
        got << testing::figuresText(QStringLiteral("line"), s.today);
    QCOMPARE(got, today);
    // The day before, from the line's hours before midnight.
    records::Figures before;
    for (int h = 0; h < board::kLineHours; ++h) {
        if (s.hourStartsUtc.at(h) < board::localMidnight(now))
            before += s.lineHours.at(h);
    }
    if (nextDay)
        QCOMPARE(testing::figuresText(QStringLiteral("line"), before), day1.last());
    // The line's hours add up to the 12 hours' summary, and its stacked
    // units to the line's.
    const records::Summary twelve =
        records::summarize(QStringLiteral("server"), s.hourStartsUtc.first(), now.addSecs(1), &error);
    records::Figures hours;
    int stacked = 0;
    for (int h = 0; h < board::kLineHours; ++h) {
        hours += s.lineHours.at(h);
        for (const QVector<int> &station : s.lineUnits)
            stacked += station.at(h);
    }
    QCOMPARE(testing::figuresText(QStringLiteral("line"), hours),
             testing::figuresText(QStringLiteral("line"), twelve));
    QCOMPARE(stacked, twelve.units);

    // /api/line at the same time of day says the same as the snapshot's JSON.
    board::ServerView read;
    read.reachable = read.everRead = true;
    const QJsonObject taken = QJsonDocument::fromJson(board::toJson(s, read)).object();
    startBoard();
    board_.refresher()->setClockShiftMs(QDateTime::currentDateTimeUtc().msecsTo(now));
    const auto unshift = qScopeGuard([this] { board_.refresher()->setClockShiftMs(0); });
    // A refresh may have begun before: the second one after is of this row.
    const long refreshes = board_.refresher()->snapshots();
    QTRY_VERIFY_WITH_TIMEOUT(board_.refresher()->snapshots() >= refreshes + 2, 20000);
    const QJsonObject served = QJsonDocument::fromJson(get(port_, "/api/line").body).object();
    const QDateTime at = QDateTime::fromString(served.value("snapshot").toString(), Qt::ISODate);
    QVERIFY2(at >= now && at < now.addSecs(60), qPrintable(served.value("snapshot").toString()));
    for (const char *part : {"stations", "line"}) {
        const QJsonValue a = served.value(QLatin1String(part)), b = taken.value(QLatin1String(part));
        QVERIFY2(a == b, qPrintable(QStringLiteral("%1: served %2, taken %3")
                                        .arg(QLatin1String(part),
                                             QString::fromUtf8(QJsonDocument(QJsonArray{a}).toJson(QJsonDocument::Compact)),
                                             QString::fromUtf8(QJsonDocument(QJsonArray{b}).toJson(QJsonDocument::Compact)))));
    }
    // And in the names of the summary.
    byName.clear();
    for (const QJsonValue &v : served.value("stations").toArray()) {
        const QJsonObject o = v.toObject().value("today").toObject();
        if (o.value("tests").toInt())
            byName.insert(v.toObject().value("name").toString(), figuresText(v.toObject().value("name").toString(), o));
    }
    got = byName.values();
    const QJsonObject line = served.value("line").toObject().value("today").toObject();
    if (line.value("tests").toInt())
        got << figuresText(QStringLiteral("line"), line);
    QCOMPARE(got, today);
}

void TestBoard::tls()
{
    const QString key = dir_.filePath(QStringLiteral("tls.key"));
    const QString cert = dir_.filePath(QStringLiteral("tls.crt"));
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                                "2", "-subj", "/CN=127.0.0.1"}),
             0);
    QVERIFY(::chmod(QFile::encodeName(key).constData(), 0600) == 0);
    board::Options o;
    QString message;
    QVERIFY2(board::parseOptions({"--server", roleUrl(QStringLiteral("board_ro")), "--tls-cert", cert, "--tls-key", key},
                                 &o, &message),
             qPrintable(message));
    o.listenPort = 0;
    board::Board https;
    QCOMPARE(https.start(o, QStringLiteral(ORVEX_BOARD_PAGE), &message), int(board::Board::kOk));
    QVERIFY2(message.contains(QStringLiteral("https://")), qPrintable(message));
    httplib::SSLClient client("127.0.0.1", https.port());
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(20, 0);
    const httplib::Result r = client.Get("/api/line");
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    QCOMPARE(QString::fromStdString(r->get_header_value("Content-Security-Policy")),
             QString::fromLatin1(board::kContentSecurityPolicy));
    // Plain HTTP gets no answer from the TLS port.
    QCOMPARE(get(https.port(), "/api/line").status, 0);
    https.stop();
}

void TestBoard::compressedOnce()
{
    // A browser takes gzip (made once per file and per snapshot), never
    // brotli, which cpp-httplib would make for every request at its slowest
    // setting; a client that takes neither gets the bytes as they are.
    std::string chart;
    {
        std::ifstream in(board::kChartJs, std::ios::binary);
        chart.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    QVERIFY(!chart.empty());
    startBoard();
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20, 0);
    for (const char *accepts : {"gzip, deflate, br", "br", ""}) {
        const httplib::Result r = client.Get("/chart.js", {{"Accept-Encoding", accepts}});
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(QString::fromStdString(r->get_header_value("Content-Encoding")),
                 QString::fromLatin1(std::string(accepts).find("gzip") != std::string::npos ? "gzip" : ""));
        QVERIFY(r->body == chart);   // as it is, after the client's gunzip
        const httplib::Result line = client.Get("/api/line", {{"Accept-Encoding", accepts}});
        QVERIFY(line);
        QCOMPARE(line->status, 200);
        QVERIFY(QJsonDocument::fromJson(QByteArray::fromStdString(line->body)).isObject());
    }
}

void TestBoard::unitLookup_data()
{
    QTest::addColumn<QStringList>("stored");   // the serials of the records, oldest first
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("found");    // their serials as answered
    QTest::newRow("plain") << QStringList{"SN-100", "SN-100"} << "SN-100" << 200 << QStringList{"SN-100", "SN-100"};
    QTest::newRow("quote and OR") << QStringList{"x' OR '1'='1"} << "x' OR '1'='1" << 200 << QStringList{"x' OR '1'='1"};
    QTest::newRow("statement in it") << QStringList{"a'; DROP TABLE units; --"} << "a'; DROP TABLE units; --" << 200
                                     << QStringList{"a'; DROP TABLE units; --"};
    QTest::newRow("like wildcard is text") << QStringList{"SN-1%"} << "SN-%" << 404 << QStringList();
    QTest::newRow("unknown") << QStringList{"SN-100"} << "SN-999" << 404 << QStringList();
    QTest::newRow("slash and space") << QStringList{"A/B 7"} << "A/B 7" << 200 << QStringList{"A/B 7"};
    QTest::newRow("in lower case") << QStringList{"LN-RETEST-0001"} << "ln-retest-0001" << 200
                                   << QStringList{"LN-RETEST-0001"};
    QTest::newRow("the exact serial first") << QStringList{"sn-ab", "SN-aB", "SN-AB"} << "SN-AB" << 200
                                            << QStringList{"SN-AB", "sn-ab", "SN-aB"};
    QTest::newRow("A to Z folded only") << QStringList{"ÄB-1"} << "äb-1" << 404 << QStringList();
}

void TestBoard::unitLookup()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, search);
    QFETCH(int, status);
    QFETCH(QStringList, found);
    QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("TRUNCATE units"));
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-300);
    for (int i = 0; i < stored.size(); ++i)
        addUnit(QStringLiteral("st-%1").arg(i + 1), now.addSecs(60 * i), i ? "PASS" : "FAIL", i ? QString() : "verification",
                stored.at(i));
    addUnit("st-1", now.addSecs(250), "PASS", QString(), "OTHER");
    const Reply r = get(port_, "/api/unit/" + percent(search));
    QCOMPARE(r.status, status);
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    QCOMPARE(o.value("found").toInt(), found.size());
    QStringList serials;
    for (const QJsonValue &v : o.value("records").toArray()) {
        const QJsonObject record = v.toObject();
        const QString serial = record.value("serial").toString();
        serials << serial;
        // As orvex-cli records find prints it, in the board's local time
        // with the zone named.
        const QDateTime finished = QDateTime::fromString(record.value("finished").toString(), Qt::ISODateWithMs);
        const QString when = finished.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        const QString text = record.value("text").toString();
        QVERIFY2(text.startsWith(serial + QStringLiteral("  ") + when + QStringLiteral(" IST (UTC+05:30)  ")), qPrintable(text));
        if (record.value("result").toString() == QLatin1String("FAIL"))
            QVERIFY(text.contains(QStringLiteral("  failed    verification: -")));
    }
    QCOMPARE(serials, found);
    // The table is still there.
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM units")) && q.next());
    QCOMPARE(q.value(0).toInt(), stored.size() + 1);
}

void TestBoard::keysRefusedBeforeTheServer_data()
{
    QTest::addColumn<QByteArray>("key");      // as it goes into the path
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("lookedUp");       // put to the records server
    QTest::newRow("%00") << QByteArray("%00") << 400 << false;
    QTest::newRow("a%00b") << QByteArray("a%00b") << 400 << false;
    QTest::newRow("A%00B") << QByteArray("A%00B") << 400 << false;
    QTest::newRow("\\x01 as sent") << QByteArray("SN\x01" "1") << 400 << false;
    QTest::newRow("%01") << QByteArray("SN%011") << 400 << false;
    QTest::newRow("line feed inside") << QByteArray("SN%0A1") << 400 << false;
    QTest::newRow("DEL") << QByteArray("SN%7F") << 400 << false;
    QTest::newRow("a lone surrogate") << QByteArray("SN-%ED%A0%80") << 400 << false;
    QTest::newRow("not UTF-8") << QByteArray("SN-%FF") << 400 << false;
    QTest::newRow("only spaces") << QByteArray("%20%20") << 400 << false;
    // Characters, not bytes: 200 of two bytes each are a key, 201 are not.
    QTest::newRow("200 characters") << percent(QString(200, QChar(0xDC))) << 404 << true;
    QTest::newRow("201 characters") << percent(QString(201, QChar(0xDC))) << 400 << false;
}

void TestBoard::keysRefusedBeforeTheServer()
{
    QFETCH(QByteArray, key);
    QFETCH(int, status);
    QFETCH(bool, lookedUp);
    startBoard();
    board::Refresher *refresher = board_.refresher();
    QTRY_VERIFY_WITH_TIMEOUT(!QJsonDocument::fromJson(get(port_, "/api/line").body).object().value("stale").toBool(),
                             20000);
    const QString sessions = boardSessions();
    QVERIFY2(!sessions.isEmpty() && !sessions.startsWith(QLatin1String("error")), qPrintable(sessions));
    const long lookups = refresher->lookups();
    const Reply r = get(port_, "/api/unit/" + key);
    QCOMPARE(r.status, status);
    const QString error = QJsonDocument::fromJson(r.body).object().value("error").toString();
    if (status == 400)
        QVERIFY2(error.startsWith(QLatin1String("a serial or record id ")), qPrintable(error));
    for (const char *never : {"unreachable", "ERROR", "EXECUTE", "SELECT", "QPSQL"})
        QVERIFY2(!r.body.contains(never), r.body.constData());
    QCOMPARE(refresher->lookups(), lookups + (lookedUp ? 1 : 0));
    // Two refreshes later (either would log in again after a session that
    // broke), the board still has the session it had.
    const long snapshots = refresher->snapshots();
    QTRY_VERIFY_WITH_TIMEOUT(refresher->snapshots() >= snapshots + 2, 20000);
    QCOMPARE(boardSessions(), sessions);
}

int TestBoard::startProgram(QProcess &p, const QStringList &extra)
{
    const int port = testing::PgCluster::freePort();
    p.setReadChannel(QProcess::StandardError);
    p.start(QStringLiteral(ORVEX_BOARD_PROGRAM),
            QStringList{"--server", roleUrl(QStringLiteral("board_ro")), "--listen", QStringLiteral("127.0.0.1:%1").arg(port)}
                + extra);
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    while (!said.contains("serving the line's board") && waited.elapsed() < 30000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(1000);
        said += p.readAllStandardError();
    }
    return said.contains("serving the line's board") ? port : 0;
}

void TestBoard::oneBoardPerAddress()
{
    QProcess first;
    const int port = startProgram(first);
    QVERIFY2(port > 0, "the first board did not start");
    QProcess second;
    second.start(QStringLiteral(ORVEX_BOARD_PROGRAM),
                 {"--server", roleUrl(QStringLiteral("board_ro")), "--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("cannot listen on 127.0.0.1:%1: address in use").arg(port)), qPrintable(err));
    // The first one serves every request on its own.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(get(port, "/api/line").status, 200);
    first.terminate();
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
}

void TestBoard::noClientStallsTheScreens_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("count");     // of the flooding client's connections
    QTest::addColumn<int>("held");      // of them, those the board keeps at once
    QTest::addColumn<int>("seconds");   // the other client asks for as long
    QTest::addColumn<QString>("answer");   // the status of what the board answers on those it closes, if any
    QTest::newRow("63 idle") << int(Flood::Idle) << 63 << 63 << 3 << QString();
    QTest::newRow("64 idle") << int(Flood::Idle) << 64 << 64 << 3 << QString();
    QTest::newRow("65 idle") << int(Flood::Idle) << 65 << 64 << 3 << "HTTP/1.1 503 Service Unavailable";
    // Past the 10 s a request has to come whole: closed, and opened again.
    QTest::newRow("200 idle, reopened as they close") << int(Flood::Idle) << 200 << 64 << 12
                                                      << "HTTP/1.1 503 Service Unavailable";
    // The longest idle goes to make room for a new one.
    QTest::newRow("70 kept alive after a request") << int(Flood::KeptAlive) << 70 << 64 << 3 << "HTTP/1.1 200 OK";
    // A header line every 2 s: answered 408 once 10 s are up, however
    // steadily the lines come.
    QTest::newRow("100 slow-header senders") << int(Flood::SlowHeaders) << 100 << 64 << 13
                                             << "HTTP/1.1 408 Request Timeout";
    // Answered at once, the body drained a little and the connection closed.
    QTest::newRow("a 10 MB body sent slowly") << int(Flood::SlowBody) << 1 << 0 << 5 << "HTTP/1.1 413 Payload Too Large";
}

void TestBoard::noClientStallsTheScreens()
{
    QFETCH(int, kind);
    QFETCH(int, count);
    QFETCH(int, held);
    QFETCH(int, seconds);
    QFETCH(QString, answer);
    startBoard();
    QVERIFY(port_ > 0);
    QTRY_COMPARE_WITH_TIMEOUT(int(board_.openConnections()), 0, 10000);
    Flood flood(port_, Flood::Kind(kind), count);
    QTRY_VERIFY_WITH_TIMEOUT(flood.connected() >= count, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(int(board_.openConnections()), held, 20000);
    // Another client, on another address, the way a screen asks.
    QElapsedTimer probing;
    probing.start();
    qint64 worst = 0;
    int asked = 0;
    while (probing.elapsed() < seconds * 1000) {
        QElapsedTimer one;
        one.start();
        const Reply r = get(port_, "/api/line");
        const qint64 took = one.elapsed();
        worst = qMax(worst, took);
        ++asked;
        QCOMPARE(r.status, 200);
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("GET /api/line took %1 ms").arg(took)));
        QVERIFY(int(board_.openConnections()) <= qMax(held, 1) + 1);
        QTest::qWait(200);
    }
    qInfo("%d answers of GET /api/line, the slowest in %lld ms", asked, worst);
    const QStringList closed = flood.closedWith();
    if (answer.isEmpty())
        QVERIFY2(closed.isEmpty(), qPrintable(closed.join(", ")));
    else
        QVERIFY2(closed.contains(answer), qPrintable(closed.join(", ")));
    if (kind == Flood::Idle || kind == Flood::KeptAlive)
        QVERIFY2(closed.size() >= count - held, qPrintable(QString::number(closed.size())));
}

void TestBoard::busyBoardClosesIdleConnectionsEarly()
{
    // A board of its own that may hold 40 connections in all: from 30 on it
    // is busy, and a connection that waits for its next request gets 1 s
    // instead of 15.
    startBoard();
    QVERIFY(port_ > 0);
    board::PageFiles files;
    std::string error;
    QVERIFY2(board::loadPage(ORVEX_BOARD_PAGE, board::kChartJs, &files, &error), error.c_str());
    board::ConnectionLimits limits;
    limits.total = 40;
    board::WebServer web(board_.refresher(), std::move(files), limits);
    QVERIFY2(web.bind("127.0.0.1", 0, std::string(), std::string(), &error), error.c_str());
    web.start();
    {
        Flood kept(web.port(), Flood::KeptAlive, 29);
        QTRY_COMPARE_WITH_TIMEOUT(int(web.openConnections()), 29, 20000);
        QTest::qWait(2000);
        QCOMPARE(int(web.openConnections()), 29);   // not busy: kept
        QVERIFY(kept.closedWith().isEmpty());
        Flood more(web.port(), Flood::Idle, 1);
        // The 30th makes it busy: the 29 go within a few seconds.
        QTRY_VERIFY_WITH_TIMEOUT(kept.closedWith().size() >= 29, 8000);
        QCOMPARE(get(web.port(), "/api/line").status, 200);
    }
    web.stop();
}

void TestBoard::lineFigures()
{
    // Many units of one serial: at most 100 come back.
    QSqlQuery(QSqlDatabase::database(QStringLiteral("server"))).exec(QStringLiteral("TRUNCATE units"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 120; ++i)
        addUnit(i % 2 ? "st-b" : "st-a", now.addSecs(-i), i % 5 ? "PASS" : "FAIL", "verification", "SN-MANY");
    const Reply many = get(port_, "/api/unit/SN-MANY");
    QCOMPARE(many.status, 200);
    QCOMPARE(QJsonDocument::fromJson(many.body).object().value("records").toArray().size(), 100);

    // The served snapshot catches up with the records within a few refreshes:
    // 120 tests of one unit, which each station counts once, and the line once.
    QJsonObject line;
    QTRY_VERIFY_WITH_TIMEOUT((line = QJsonDocument::fromJson(get(port_, "/api/line").body).object())
                                     .value("line").toObject().value("today").toObject().value("tests").toInt() == 120,
                             20000);
    QCOMPARE(line.value("line").toObject().value("units_today").toInt(), 1);
    QCOMPARE(line.value("line").toObject().value("today").toObject().value("retests").toInt(), 119);
    const QJsonArray stations = line.value("stations").toArray();
    QCOMPARE(stations.size(), 2);
    QCOMPARE(stations.at(0).toObject().value("name").toString(), QStringLiteral("st-a"));
    QCOMPARE(stations.at(0).toObject().value("today").toObject().value("tests").toInt()
                 + stations.at(1).toObject().value("today").toObject().value("tests").toInt(),
             120);
    QCOMPARE(stations.at(0).toObject().value("units_today").toInt() + stations.at(1).toObject().value("units_today").toInt(), 2);
    QCOMPARE(stations.at(0).toObject().value("state").toString(), QStringLiteral("running"));
    QCOMPARE(line.value("server").toObject().value("state").toString(), QStringLiteral("ok"));
}

void TestBoard::browse(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(ORVEX_BOARD_BROWSER), QStringLiteral("http://127.0.0.1:%1/").arg(port_)} + args);
    QVERIFY2(p.waitForStarted(), "python3 did not start");
    const bool finished = p.waitForFinished(240000);
    if (!finished)
        p.kill();
    const QByteArray out = p.readAll();
    qInfo().noquote() << out.trimmed();
    QVERIFY2(finished, "the browser check did not finish");
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
}

void TestBoard::fillLine(const QDateTime &newest)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    QVERIFY(q.exec(QStringLiteral("TRUNCATE units")));
    // Two days of twenty stations, a test on each every 86 s; st-20 silent,
    // st-13 not started today (its last test 30 h ago), st-07 failing and
    // st-04 of low yield.
    QString error;
    QVERIFY2(testing::addLineOfStations(QStringLiteral("server"), newest, 40000, 2, &error), qPrintable(error));
    QVERIFY2(q.exec(QStringLiteral("ANALYZE units")), qPrintable(q.lastError().text()));
}

void TestBoard::stationsFromTheIndex()
{
    // The stations the board lists, read a few index entries at a time:
    // every read of `units` is one of the index on (station, finished_utc),
    // none of the finish time's index, which would read the whole day of
    // the line back to st-13's last test.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    fillLine(now);
    const board::Rules rules;
    const records::Statement statement = records::stationsSeenStatement(
        now.addDays(-rules.stationsDays), now.addSecs(1), rules.stations, rules.failingUnits);
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("server")));
    // Run (ANALYZE), as the plan of the recursive part's subquery shows only then.
    QVERIFY2(q.exec(QStringLiteral("EXPLAIN (ANALYZE, TIMING OFF, COSTS OFF) ")
                    + records::writtenIn(QStringLiteral("server"), statement)),
             qPrintable(q.lastError().text()));
    QStringList plan, reads;
    while (q.next()) {
        plan << q.value(0).toString();
        const QRegularExpressionMatch read =
            QRegularExpression(QStringLiteral("(\\w[\\w ]* on units\\b)")).match(plan.last());
        if (read.hasMatch())
            reads << read.captured(1);
    }
    // The first name, the next one, a station's last test, its latest tests.
    QVERIFY2(reads.size() == 4, qPrintable(plan.join(QLatin1Char('\n'))));
    for (const QString &read : reads)
        QVERIFY2(QRegularExpression(QStringLiteral("^Index (Only )?Scan (Backward )?using units_station_finished on units$"))
                     .match(read).hasMatch(),
                 qPrintable(plan.join(QLatin1Char('\n'))));
    // And what they say.
    QString error;
    QStringList seen;
    for (const records::StationSeen &s :
         records::stationsSeen(QStringLiteral("server"), now.addDays(-7), now.addSecs(1), {}, 5, &error))
        seen << QStringLiteral("%1 %2/%3 %4").arg(s.station).arg(s.failed).arg(s.units).arg(s.lastUtc.secsTo(now) / 3600);
    QCOMPARE(error, QString());
    QCOMPARE(seen.size(), 20);
    QCOMPARE(seen.at(6), QStringLiteral("st-07 5/5 0"));
    QCOMPARE(seen.at(12), QStringLiteral("st-13 0/5 30"));
}

void TestBoard::page()
{
    // The line of twenty stations at 15:00 today, each state of trouble
    // among them, and a serial with markup in it that the page must show as
    // text.
    const QDateTime now = QDateTime(QDate::currentDate(), QTime(15, 0), Qt::LocalTime).toUTC();
    fillLine(now);
    addUnit("st-02", now.addSecs(-50), "PASS", QString(), "SN-<b>7</b>");
    addUnit("st-02", now.addSecs(-40), "FAIL", "verification", "SN-<b>7</b>");
    startBoard();
    board_.refresher()->setClockShiftMs(QDateTime::currentDateTimeUtc().msecsTo(now));
    auto unshift = qScopeGuard([this] { board_.refresher()->setClockShiftMs(0); });
    const long refreshes = board_.refresher()->snapshots();
    QTRY_VERIFY_WITH_TIMEOUT(board_.refresher()->snapshots() >= refreshes + 2, 20000);

    // The station whose last test was 30 h ago comes first, not started
    // today; then the silent one, the failing one, the one of low yield,
    // and the sixteen that run, by name.
    const QJsonObject line = QJsonDocument::fromJson(get(port_, "/api/line").body).object();
    QStringList cards;
    for (const QJsonValue &v : line.value("stations").toArray()) {
        const QJsonObject s = v.toObject();
        cards << QStringLiteral("%1 %2").arg(s.value("name").toString(), s.value("state").toString());
        if (cards.size() == 1) {
            QCOMPARE(s.value("state_text").toString(), QStringLiteral("not started today"));
            const QDateTime last = QDateTime::fromString(s.value("last_unit").toString(), Qt::ISODate);
            QVERIFY2(last <= now.addSecs(-30 * 3600) && last > now.addSecs(-30 * 3600 - 120),
                     qPrintable(s.value("last_unit").toString()));
            QCOMPARE(s.value("last_test_text").toString(),
                     QStringLiteral("last test yesterday ") + last.toLocalTime().toString("HH:mm"));
        }
    }
    QStringList wanted{"st-13 not_started", "st-20 silent", "st-07 failing", "st-04 low_yield"};
    for (int i = 1; i <= 20; ++i) {
        if (i != 4 && i != 7 && i != 13 && i != 20)
            wanted << QStringLiteral("st-%1 running").arg(i, 2, 10, QLatin1Char('0'));
    }
    QCOMPARE(cards, wanted);
    QStringList states;
    for (const QJsonValue &v : line.value("states").toArray())
        states << QStringLiteral("%1 %2")
                      .arg(v.toObject().value("state").toString())
                      .arg(v.toObject().value("count").toInt());
    QCOMPARE(states, (QStringList{"not_started 1", "silent 1", "failing 1", "low_yield 1", "running 16", "idle 0"}));

    // The page says the same, and fits a TV and a laptop.
    browse({QStringLiteral("live"), QStringLiteral("SN-<b>7</b>")});
    browse({QStringLiteral("layout"), QStringLiteral("1920x1080")});
    browse({QStringLiteral("layout"), QStringLiteral("1366x768")});

    // Back to the clock: the suites after this one read the board as it is.
    unshift.dismiss();
    board_.refresher()->setClockShiftMs(0);
    const long shifted = board_.refresher()->snapshots();
    QTRY_VERIFY_WITH_TIMEOUT(board_.refresher()->snapshots() >= shifted + 2, 20000);
}

void TestBoard::pageSaysWhenItsFiguresStopComing()
{
    // A board that stops answering altogether (here: stopped by a signal)
    // leaves the page with its last figures: after three refreshes the page
    // says so by itself.
    QProcess program;
    const int port = startProgram(program, {"--refresh-s", "1"});
    QVERIFY2(port > 0, "the board did not start");
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ORVEX_BOARD_BROWSER), QStringLiteral("http://127.0.0.1:%1/").arg(port), QStringLiteral("frozen")});
    QVERIFY2(browser.waitForStarted(), "python3 did not start");
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("figures shown") && browser.state() != QProcess::NotRunning && waited.elapsed() < 120000) {
        browser.waitForReadyRead(1000);
        out += browser.readAll();
    }
    QVERIFY2(out.contains("figures shown"), out.constData());
    QCOMPARE(::kill(pid_t(program.processId()), SIGSTOP), 0);
    const bool finished = browser.waitForFinished(120000);
    out += browser.readAll();
    ::kill(pid_t(program.processId()), SIGCONT);
    program.terminate();
    program.waitForFinished(30000);
    qInfo().noquote() << out.trimmed();
    QVERIFY2(finished && browser.exitStatus() == QProcess::NormalExit && browser.exitCode() == 0, out.constData());
}

void TestBoard::staleWhenTheServerStops()
{
    QString error;
    const QJsonObject before = QJsonDocument::fromJson(get(port_, "/api/line").body).object();
    QVERIFY(!before.value("stale").toBool());
    QVERIFY2(cluster_.stop(&error), qPrintable(error));
    const QDateTime stopped = QDateTime::currentDateTime();
    QJsonObject after;
    QTRY_VERIFY_WITH_TIMEOUT((after = QJsonDocument::fromJson(get(port_, "/api/line").body).object())
                                 .value("stale").toBool(),
                             30000);
    const QJsonObject server = after.value("server").toObject();
    const QString text = server.value("text").toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^records server not answering for \\d+ s$")).match(text).hasMatch(),
             qPrintable(text));
    QCOMPARE(server.value("state").toString(), QStringLiteral("unreachable"));
    QCOMPARE(server.value("reason").toString(), QStringLiteral("records server not answering"));
    // The driver's words are there for "details".
    QVERIFY2(!server.value("details").toString().isEmpty(), qPrintable(server.value("details").toString()));
    QVERIFY(server.value("down_s").toDouble() >= 0);
    // The last good figures stay. The board refreshes every second, so a
    // snapshot may still have been taken between the read above and the
    // stop: the one served is that last good one, not one from after.
    QCOMPARE(after.value("stations").toArray(), before.value("stations").toArray());
    const QDateTime taken = QDateTime::fromString(after.value("snapshot").toString(), Qt::ISODate);
    const QDateTime first = QDateTime::fromString(before.value("snapshot").toString(), Qt::ISODate);
    QVERIFY2(taken.isValid() && first.isValid(), qPrintable(after.value("snapshot").toString()));
    QVERIFY2(taken >= first && taken <= stopped,
             qPrintable(QStringLiteral("snapshot %1, first read %2, server stopped %3")
                                .arg(taken.toString(Qt::ISODate), first.toString(Qt::ISODate),
                                     stopped.toString(Qt::ISODate))));
    // The page says so.
    browse({QStringLiteral("stale")});
    // A lookup says the server cannot be read, in the same words, without
    // the driver's.
    const Reply lookup = get(port_, "/api/unit/SN-1");
    QCOMPARE(lookup.status, 503);
    QCOMPARE(QJsonDocument::fromJson(lookup.body).object().value("error").toString(),
             QStringLiteral("records server not answering: the unit cannot be looked up now"));
    // And it comes back.
    QVERIFY2(cluster_.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!QJsonDocument::fromJson(get(port_, "/api/line").body).object().value("stale").toBool(),
                             30000);
    // The log has the outage's start with its reason and the driver's words,
    // and its end with the start, the end and how long it lasted.
    QStringList logged;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        logged = log_;
    }
    const QString all = logged.join(QLatin1Char('\n'));
    const QRegularExpression start(QStringLiteral("^outage since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} IST "
                                                  "\\(UTC\\+05:30\\): records server not answering: .+$"),
                                   QRegularExpression::MultilineOption);
    const QRegularExpression end(QStringLiteral("^records server read again at .+ IST \\(UTC\\+05:30\\): the outage "
                                                "\\(records server not answering\\) lasted (\\d+ min )?\\d+ s, from .+ to .+$"),
                                 QRegularExpression::MultilineOption);
    QVERIFY2(start.match(all).hasMatch() && end.match(all).hasMatch(), qPrintable(all));
}

ORVEX_TEST_GUILESS_MAIN(TestBoard)
#include "tst_board.moc"
