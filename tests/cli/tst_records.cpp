// Unit records and orvex-cli's records commands: the local database, its
// CSV, its schema versions, and the copy to a real PostgreSQL server through
// the outbox, with the server stopped and started again while records keep
// coming; the server's schema set up by server-init only, a station's role
// with only the printed grants, the server's state as a station sees it,
// TLS, and the summary, find and export commands.
#include "testmain.h"
#include "cli.h"
#include "clirun.h"
#include "fakeprinter.h"
#include "pgcluster.h"
#include "recordsserver.h"
#include "unithistories.h"
#include "queries.h"
#include "reconcile.h"
#include "records.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <QtTest>

using records::Record;

namespace {

Record unit(int n, const QString &result = QStringLiteral("PASS"))
{
    Record r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.finishedUtc = QDateTime(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC).addSecs(60 * n);
    r.station = QStringLiteral("bench-1");
    r.serial = QStringLiteral("SN-%1").arg(n, 5, 10, QLatin1Char('0'));
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.configFile = QStringLiteral("line, \"A\".json");
    r.configSha256 = QString(64, QLatin1Char('a'));
    r.result = result;
    r.failedStep = result == QLatin1String("PASS") ? QString() : QStringLiteral("output current write, CH02");
    r.failedOutcome = result == QLatin1String("PASS") ? QString() : QStringLiteral("no reply");
    r.durationMs = 1000 + n;
    r.readBack = QStringLiteral("{\"otp_celsius\":85}");
    return r;
}

// The ids on the server, in the order they were copied.
QStringList serverIds(const QString &url)
{
    const QUrl u(url);
    QStringList ids;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
        db.setHostName(u.host());
        db.setPort(u.port());
        db.setDatabaseName(u.path().mid(1));
        db.setUserName(u.userName());
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT id FROM units ORDER BY finished_utc")))
                while (q.next())
                    ids.append(q.value(0).toString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return ids;
}

// Runs statements on the server as the URL's role; the first error stops.
bool onServer(const QString &url, const QStringList &statements, QString *error, QVariantList *firstRow = nullptr)
{
    const QUrl u(url);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("direct"));
        db.setHostName(u.host());
        db.setPort(u.port());
        db.setDatabaseName(u.path().mid(1));
        db.setUserName(u.userName());
        if (!db.open()) {
            *error = db.lastError().text();
            ok = false;
        }
        for (const QString &sql : statements) {
            if (!ok)
                break;
            QSqlQuery q(db);
            if (!q.exec(sql)) {
                *error = q.lastError().text();
                ok = false;
            } else if (firstRow && q.next()) {
                firstRow->clear();
                for (int i = 0; i < q.record().count(); ++i)
                    firstRow->append(q.value(i));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("direct"));
    return ok;
}

// The first row of one query on the server, as the URL's role.
QVariantList row(const QString &url, const QString &sql)
{
    QVariantList out;
    QString error;
    if (!onServer(url, {sql}, &error, &out))
        out = {QStringLiteral("error: ") + error};
    return out;
}

// The first version's tables, as the program made them before.
const QStringList kVersion1Server = {
    QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE units (id TEXT PRIMARY KEY, finished_utc TEXT NOT NULL, station TEXT NOT NULL, "
                   "port TEXT NOT NULL, config_file TEXT, config_sha256 TEXT, hex_file TEXT, hex_sha256 TEXT, "
                   "firmware_checksum TEXT, result TEXT NOT NULL, failed_step TEXT, failed_outcome TEXT, "
                   "duration_ms BIGINT NOT NULL, readback TEXT)"),
    QStringLiteral("CREATE INDEX units_finished ON units (finished_utc)"),
    QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"),
};

QString version1Insert(const Record &r)
{
    return QStringLiteral("INSERT INTO units (id, finished_utc, station, port, config_file, result, duration_ms) "
                          "VALUES ('%1', '%2', '%3', '%4', 'line.json', '%5', %6)")
        .arg(r.id, r.finishedUtc.toString(Qt::ISODateWithMs), r.station, r.port, r.result)
        .arg(r.durationMs);
}

using CliRun = testing::Run;
using testing::runCli;

// A throwaway certificate authority and the server's certificate for
// "localhost" signed by it, plus a second authority that signed nothing.
bool makeCertificates(const QString &dir, QString *error)
{
    const auto openssl = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            *error = QStringLiteral("openssl %1: %2").arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()));
            return false;
        }
        return true;
    };
    QFile ext(dir + QStringLiteral("/ext.cnf"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=DNS:localhost\n") < 0)
        return false;
    ext.close();
    const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return openssl(QStringList{"req", "-x509"} + key + QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=line test CA"})
        && openssl(QStringList{"req", "-x509"} + key + QStringList{"-keyout", "other.key", "-out", "other.crt", "-days", "2", "-subj", "/CN=another CA"})
        && openssl(QStringList{"req"} + key + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"})
        && openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.crt", "-days", "2", "-extfile", "ext.cnf"});
}

}  // namespace

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void localRecordsAndCsv();
    void localMigrationFromVersion1();
    void refusedServerUrls_data();
    void refusedServerUrls();
    void acceptedServerUrls_data();
    void acceptedServerUrls();
    void ignoredPasswordFile();
    void connectErrorsSorted_data();
    void connectErrorsSorted();
    void serverOutageLosesNothingAndDoublesNothing();
    void serverMigrationFromVersion1();
    void stationRoleWithPrintedGrants();
    void copierNeverRunsDdl();
    void steadyChecksAndBackOff();
    void statusCommand();
    void lineSummaryFromServer();
    void tlsVerification();
    void passwordFileIgnoredIsNamed();
    void serverMigrationFromVersion2();
    void serverMigrationFromVersion3();
    void summaryOfUnitHistories_data();
    void summaryOfUnitHistories();
    void findAndExportLocalAndOnServer();
    void findInEitherCaseThroughTheIndex();
    void serverInitForTheBoardAlone();
    void csvBlocksAreEachRecordsLine();
    void summaryCommand_data();
    void summaryCommand();
    void statusThroughSeveralHosts();
    void readOnlyServerKeepsRecordsWaiting();
    void reconcileCommand();
    void copierReconcilesAfterEveryConnection();
    void labelPrintedAgain();

    void cleanupTestCase();

private:
    testing::PgCluster histories_;   // the server of summaryOfUnitHistories, made at its first row
    bool historiesUp_ = false;
};

void TestRecords::localRecordsAndCsv()
{
    QTemporaryDir dir;
    records::LocalRecords local(dir.filePath(QStringLiteral("sub/records.sqlite")));
    QString error;
    QVERIFY2(local.open(&error), qPrintable(error));
    QVERIFY(local.add(unit(0), &error));
    QVERIFY(local.add(unit(1, QStringLiteral("FAIL")), &error));
    QVERIFY(local.add(unit(24 * 60 + 5), &error));   // the next day
    QCOMPARE(local.pending(), 3);
    const QVector<Record> day = local.between(QDateTime(QDate(2026, 12, 14), QTime(0, 0), Qt::UTC),
                                              QDateTime(QDate(2026, 12, 15), QTime(0, 0), Qt::UTC), &error);
    QCOMPARE(day.size(), 2);
    QCOMPARE(day[1].failedStep, QStringLiteral("output current write, CH02"));
    QCOMPARE(day[1].finishedUtc, QDateTime(QDate(2026, 12, 14), QTime(8, 1), Qt::UTC));
    const QStringList lines = QString::fromUtf8(records::toCsv(day)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("id,finished_utc,station,serial,port,config_file,config_sha256,hex_file,hex_sha256,"
                                      "firmware_checksum,result,failed_step,failed_outcome,duration_ms,readback,job_name,job_sha256,"
                                      "notes"));
    QCOMPARE(day[1].serial, QStringLiteral("SN-00001"));
    QVERIFY2(lines[2].startsWith(day[1].id + QStringLiteral(",2026-12-14T08:01:00.000Z,bench-1,SN-00001,/dev/ttyUSB0,")),
             qPrintable(lines[2]));
    // Commas and quotes are quoted.
    QVERIFY(lines[2].contains(QLatin1String(",\"line, \"\"A\"\".json\",")));
    QVERIFY(lines[2].contains(QLatin1String(",FAIL,\"output current write, CH02\",no reply,1001,")));
    // The journal is the write-ahead log.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
    db.setDatabaseName(local.path());
    QVERIFY(db.open());
    {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(q.exec(QStringLiteral("SELECT version FROM schema_version")) && q.next());
        QCOMPARE(q.value(0).toInt(), records::kSchemaVersion);
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
}

void TestRecords::refusedServerUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("password in the URL") << "postgresql://line:secret@db.local:5432/records" << "~/.pgpass";
    QTest::newRow("not PostgreSQL") << "mysql://db.local/records" << "postgresql://USER@HOST:PORT/DATABASE";
    QTest::newRow("no database") << "postgresql://line@db.local" << "postgresql://USER@HOST:PORT/DATABASE";
    QTest::newRow("password in the query") << "postgresql://line@db.local/records?password=secret" << "~/.pgpass";
    QTest::newRow("password after another key") << "postgresql://line@db.local/records?sslmode=require&password=secret"
                                                << "~/.pgpass";
    QTest::newRow("encoded password") << "postgresql://line:%73ecret@db.local/records" << "~/.pgpass";
    QTest::newRow("unknown key") << "postgresql://line@db.local/records?host=other" << "\"host\"";
    QTest::newRow("unknown key with secret value") << "postgresql://line@db.local/records?passfile=secret"
                                                   << "\"passfile\"";
    QTest::newRow("bad sslmode") << "postgresql://line@db.local/records?sslmode=always" << "sslmode must be one of";
    QTest::newRow("empty sslmode") << "postgresql://line@db.local/records?sslmode=" << "sslmode must be a value";
    QTest::newRow("semicolon in a value") << "postgresql://line@db.local/records?sslrootcert=/a;sslmode=disable"
                                          << "sslrootcert must be a value without ';'";
    QTest::newRow("timeout not a number") << "postgresql://line@db.local/records?connect_timeout=soon"
                                          << "connect_timeout must be 1..600";
    QTest::newRow("timeout zero") << "postgresql://line@db.local/records?connect_timeout=0" << "connect_timeout must be 1..600";
    QTest::newRow("key twice") << "postgresql://line@db.local/records?sslmode=require&sslmode=disable"
                               << "sslmode twice";
    QTest::newRow("path too deep") << "postgresql://line@db.local/records/more" << "postgresql://USER@HOST:PORT/DATABASE";
    // Several hosts, as libpq takes them.
    QTest::newRow("bad target_session_attrs") << "postgresql://line@db-a,db-b/records?target_session_attrs=master"
                                              << "target_session_attrs must be one of any, read-write, read-only, "
                                                 "primary, standby, prefer-standby, not master";
    QTest::newRow("empty target_session_attrs") << "postgresql://line@db-a/records?target_session_attrs="
                                                << "target_session_attrs must be a value";
    QTest::newRow("port out of range") << "postgresql://line@db-a:5432,db-b:70000/records"
                                       << "host 2 of 2 has the port 70000, not 1..65535";
    QTest::newRow("port zero") << "postgresql://line@db-a:0/records" << "host has the port 0, not 1..65535";
    QTest::newRow("port not a number") << "postgresql://line@db-a:pg/records" << "host has a port that is no number";
    QTest::newRow("empty port") << "postgresql://line@db-a:,db-b/records" << "host 1 of 2 has a port that is no number";
    QTest::newRow("empty host between commas") << "postgresql://line@db-a:5432,,db-b:5432/records"
                                               << "an empty host between commas (host 2 of 3)";
    QTest::newRow("empty host at the end") << "postgresql://line@db-a,/records"
                                           << "an empty host between commas (host 2 of 2)";
    QTest::newRow("no host") << "postgresql://line@/records" << "postgresql://USER@HOST:PORT/DATABASE";
    QTest::newRow("IPv6 without brackets") << "postgresql://line@fd00::5/records" << "an IPv6 address goes in brackets";
    QTest::newRow("brackets never closed") << "postgresql://line@[fd00::5/records" << "not an IPv6 address in brackets";
    QTest::newRow("a name in brackets") << "postgresql://line@db-a,[db-b]:5432/records"
                                        << "host 2 of 2 is not an IPv6 address in brackets";
    QTest::newRow("text after the brackets") << "postgresql://line@[::1]x/records" << "not an IPv6 address in brackets";
    QTest::newRow("quote in a host") << "postgresql://line@db-a,db'b/records"
                                     << "host 2 of 2 is not a host name or an IP address";
    QTest::newRow("password with several hosts") << "postgresql://line:secret@db-a,db-b/records" << "~/.pgpass";
    QTest::newRow("password with a slash") << "postgresql://line:se/cret@db-a/records"
                                           << "postgresql://USER@HOST:PORT/DATABASE";
    QTest::newRow("query item without a value") << "postgresql://line@db-a/records?sslmode"
                                                << "query must be KEY=VALUE pairs";
}

void TestRecords::refusedServerUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    QString host, database, user, error;
    int port = 0;
    QVERIFY(!records::Copier::parseUrl(url, &host, &port, &database, &user, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("secret")) && !error.contains(QLatin1String("%73ecret")), qPrintable(error));
    QVERIFY(!records::Copier::shownUrl(url).contains(QLatin1String("secret")));
    QVERIFY(!records::Copier::shownUrl(url).contains(QLatin1String("ecret")));
    // The station's state says the same, and never the password either.
    QTemporaryDir dir;
    records::Copier copier(dir.filePath(QStringLiteral("r.sqlite")), url);
    records::ServerStatus last;
    connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { last = s; });
    copier.start();
    QVERIFY(copier.wait(10000));
    QCoreApplication::processEvents();
    QCOMPARE(last.state, records::ServerState::Refused);
    QCOMPARE(last.refusal, records::Refusal::Url);
    QVERIFY2(last.text.contains(message), qPrintable(last.text));
    QVERIFY2(!last.text.contains(QLatin1String("ecret")), qPrintable(last.text));
    QCOMPARE(copier.attempts(), 0);
}

void TestRecords::acceptedServerUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("options");
    QTest::newRow("plain") << "postgresql://line@db.local:6543/records" << "db.local:6543" << "line"
                           << "connect_timeout=3";
    QTest::newRow("default port, postgres scheme") << "postgres://line@db.local/records" << "db.local:5432" << "line"
                                                   << "connect_timeout=3";
    QTest::newRow("verify-full with a CA") << "postgresql://line@db.local/records?sslmode=verify-full&sslrootcert=/etc/line/ca.crt"
                                           << "db.local:5432" << "line"
                                           << "sslmode='verify-full';sslrootcert='/etc/line/ca.crt';connect_timeout=3";
    QTest::newRow("client certificate, timeout")
        << "postgresql://line@db.local/records?sslcert=/k/a%20b.crt&sslkey=/k/it's.key&connect_timeout=10"
        << "db.local:5432" << "line" << "sslcert='/k/a b.crt';sslkey='/k/it\\'s.key';connect_timeout='10'";
    QTest::newRow("backslash quoted") << "postgresql://line@db.local/records?sslrootcert=C:%5Cca.crt" << "db.local:5432"
                                      << "line" << "sslrootcert='C:\\\\ca.crt';connect_timeout=3";
    // libpq's multi-host form: the hosts in their order, each with its port.
    QTest::newRow("two hosts, read-write") << "postgresql://line@db-a:5432,db-b:5433/records?target_session_attrs=read-write"
                                           << "db-a:5432,db-b:5433" << "line"
                                           << "target_session_attrs='read-write';connect_timeout=3";
    QTest::newRow("hosts without ports") << "postgresql://line@db-a,db-b,10.0.0.7/records" << "db-a:5432,db-b:5432,10.0.0.7:5432"
                                         << "line" << "connect_timeout=3";
    QTest::newRow("one port of two") << "postgresql://line@db-a,db-b:6000/records" << "db-a:5432,db-b:6000" << "line"
                                     << "connect_timeout=3";
    QTest::newRow("IPv6 hosts in brackets")
        << "postgresql://line@[fd00::5]:6543,[::1],db-c/records?target_session_attrs=prefer-standby&sslmode=require"
        << "[fd00::5]:6543,[::1]:5432,db-c:5432" << "line"
        << "target_session_attrs='prefer-standby';sslmode='require';connect_timeout=3";
    QTest::newRow("user and database percent-encoded") << "postgresql://line%2Da@db-a/rec%20ords" << "db-a:5432"
                                                        << "line-a" << "connect_timeout=3";
    for (const char *attrs : {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"})
        QTest::addRow("target_session_attrs=%s", attrs)
            << QStringLiteral("postgresql://line@db-a,db-b/records?target_session_attrs=%1").arg(QLatin1String(attrs))
            << "db-a:5432,db-b:5432" << "line"
            << QStringLiteral("target_session_attrs='%1';connect_timeout=3").arg(QLatin1String(attrs));
}

void TestRecords::acceptedServerUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, hosts);
    QFETCH(QString, user);
    QFETCH(QString, options);
    records::ServerAddress a;
    QString error;
    QVERIFY2(records::parseServerUrl(url, &a, &error), qPrintable(error));
    QCOMPARE(a.hostList(), hosts);
    QCOMPARE(a.user, user);
    QCOMPARE(a.database, url.contains(QLatin1String("rec%20ords")) ? QStringLiteral("rec ords") : QStringLiteral("records"));
    QCOMPARE(a.connectOptions, options);
    const QString attrs = QUrlQuery(url.mid(url.indexOf(QLatin1Char('?')) + 1)).queryItemValue(QStringLiteral("target_session_attrs"));
    QCOMPARE(a.targetSessionAttrs, url.contains(QLatin1Char('?')) ? attrs : QString());
    // Shown as given, hosts and all.
    QCOMPARE(records::Copier::shownUrl(url), url);
}

void TestRecords::ignoredPasswordFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pgpass"));
    QCOMPARE(records::ignoredPasswordFile(path), QString());   // none there
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("127.0.0.1:5432:records:line:pw\n");
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(records::ignoredPasswordFile(path), QString());
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(records::ignoredPasswordFile(path).contains(QLatin1String("chmod 600")));

    // A login that fails for lack of a password names the file as the reason.
    qputenv("PGPASSFILE", path.toLocal8Bit());
    records::ServerStatus status;
    records::classifyConnectError(QStringLiteral("connection to server at \"db\" failed: fe_sendauth: no password supplied"),
                                  &status);
    qunsetenv("PGPASSFILE");
    QCOMPARE(status.state, records::ServerState::Refused);
    QCOMPARE(status.refusal, records::Refusal::Login);
    QVERIFY2(status.lastError.contains(path + QStringLiteral(" is ignored")), qPrintable(status.lastError));
    // The network's failures are not refusals.
    records::classifyConnectError(QStringLiteral("connection to server at \"127.0.0.1\", port 1 failed: Connection refused"),
                                  &status);
    QCOMPARE(status.state, records::ServerState::Unreachable);
}

void TestRecords::connectErrorsSorted_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("refusal");
    const int unreachable = int(records::ServerState::Unreachable), refused = int(records::ServerState::Refused);
    const int none = int(records::Refusal::None), login = int(records::Refusal::Login), tls = int(records::Refusal::Tls);
    QTest::newRow("refused port") << "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs "
                                     "the server running on that host and accepting TCP/IP connections?"
                                  << unreachable << none;
    QTest::newRow("unknown host") << "could not translate host name \"db.x\" to address: Name or service not known"
                                  << unreachable << none;
    QTest::newRow("timeout") << "timeout expired" << unreachable << none;
    QTest::newRow("dropped under TLS") << "SSL SYSCALL error: EOF detected" << unreachable << none;
    QTest::newRow("dropped, OpenSSL 3") << "SSL error: unexpected eof while reading" << unreachable << none;
    QTest::newRow("server gone") << "server closed the connection unexpectedly\n\tThis probably means the server "
                                    "terminated abnormally"
                                 << unreachable << none;
    QTest::newRow("wrong CA") << "SSL error: certificate verify failed" << refused << tls;
    QTest::newRow("wrong host name") << "server certificate for \"localhost\" does not match host name \"127.0.0.1\""
                                     << refused << tls;
    QTest::newRow("no TLS on the server") << "server does not support SSL, but SSL was required" << refused << tls;
    QTest::newRow("CA file missing") << "root certificate file \"/etc/x.crt\" does not exist" << refused << tls;
    QTest::newRow("wrong password") << "FATAL:  password authentication failed for user \"line\"" << refused << login;
    QTest::newRow("unknown role") << "FATAL:  role \"ghost\" does not exist" << refused << login;
    QTest::newRow("no hba entry, TLS") << "FATAL:  no pg_hba.conf entry for host \"10.0.0.5\", user \"line\", database "
                                          "\"records\", SSL encryption"
                                       << refused << login;
    QTest::newRow("no database") << "FATAL:  database \"records\" does not exist" << refused << login;
    // target_session_attrs=read-write (or primary) and no host gave it.
    const int readOnly = int(records::ServerState::ReadOnly);
    QTest::newRow("standby, read-write asked") << "connection to server at \"127.0.0.1\", port 5433 failed: session is "
                                                  "read-only"
                                               << readOnly << none;
    QTest::newRow("standby, primary asked") << "connection to server at \"db-b\", port 5432 failed: server is in hot "
                                               "standby mode"
                                            << readOnly << none;
    QTest::newRow("one host down, the other a standby")
        << "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
           "host and accepting TCP/IP connections?\nconnection to server at \"127.0.0.1\", port 5433 failed: session is "
           "read-only"
        << readOnly << none;
    QTest::newRow("no standby, standby asked") << "connection to server at \"db-a\", port 5432 failed: server is not in "
                                                  "hot standby mode"
                                               << unreachable << none;
    QTest::newRow("one host refuses the login")
        << "connection to server at \"db-a\", port 5432 failed: FATAL:  password authentication failed for user "
           "\"line\"\nconnection to server at \"db-b\", port 5432 failed: session is read-only"
        << refused << login;
}

void TestRecords::connectErrorsSorted()
{
    QFETCH(QString, error);
    QFETCH(int, state);
    QFETCH(int, refusal);
    records::ServerStatus status;
    records::classifyConnectError(error, &status);
    QCOMPARE(int(status.state), state);
    QCOMPARE(int(status.refusal), refusal);
    QCOMPARE(status.lastError, error.simplified());
}

void TestRecords::serverOutageLosesNothingAndDoublesNothing()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    records::LocalRecords local(path);
    QVERIFY(local.open(&error));
    // The tables come from server-init; a station never makes them.
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);
    records::Copier copier(path, cluster.url());
    bool connected = false;
    int pending = -1;
    connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) {
        connected = s.state == records::ServerState::Connected || s.state == records::ServerState::Waiting;
        pending = s.pending;
    });
    copier.start();
    QStringList written;
    for (int n = 0; n < 3; ++n) {
        const Record r = unit(n);
        QVERIFY(local.add(r, &error));
        written.append(r.id);
        copier.poke();
    }
    QTRY_VERIFY_WITH_TIMEOUT(connected && pending == 0, 15000);
    QCOMPARE(serverIds(cluster.url()), written);

    // The server goes away while the station goes on writing.
    QVERIFY2(cluster.stop(&error), qPrintable(error));
    for (int n = 3; n < 6; ++n) {
        const Record r = unit(n);
        QVERIFY(local.add(r, &error));
        written.append(r.id);
        copier.poke();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!connected && pending == 3, 15000);
    QCOMPARE(local.pending(), 3);

    // Back again: the waiting records arrive, in order, each once.
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(connected && pending == 0, 20000);
    QCOMPARE(serverIds(cluster.url()), written);
    copier.stop();
    copier.wait();
}

void TestRecords::localMigrationFromVersion1()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    const Record a = unit(0), b = unit(1, QStringLiteral("FAIL"));
    {
        // A station's database as the first version left it: two records,
        // the second not yet copied.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QStringList ddl = kVersion1Server;
        ddl.insert(3, QStringLiteral("CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, unit_id TEXT NOT NULL)"));
        ddl << version1Insert(a) << version1Insert(b)
            << QStringLiteral("INSERT INTO outbox (unit_id) VALUES ('%1')").arg(b.id);
        for (const QString &sql : ddl)
            QVERIFY2(q.exec(sql), qPrintable(sql + q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));

    QString error;
    {
        records::LocalRecords local(path);
        QVERIFY2(local.open(&error), qPrintable(error));
        const QVector<Record> kept = local.between(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC),
                                                   QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC), &error);
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].id, a.id);
        QCOMPARE(kept[1].id, b.id);
        QCOMPARE(kept[1].finishedUtc, b.finishedUtc);
        QCOMPARE(kept[1].durationMs, b.durationMs);
        QVERIFY(kept[0].serial.isEmpty());
        QCOMPARE(local.pending(), 1);
        qint64 seq = 0;
        Record next;
        QVERIFY(local.nextPending(&seq, &next));
        QCOMPARE(next.id, b.id);
        // Version 3 has the indexes for finding a unit and a station's units,
        // version 5 the one of the FAIL records, version 6 the one for finding a unit in either case.
        QSqlQuery indexes(QSqlDatabase::database(local.connectionName(), false));
        QVERIFY(indexes.exec(QStringLiteral("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                                            "WHERE type = 'index' AND name LIKE 'units_%' ORDER BY name)")));
        QVERIFY(indexes.next());
        QCOMPARE(indexes.value(0).toString(),
                 QStringLiteral("units_failed,units_finished,units_serial,units_serial_folded,units_station_finished"));
        // Version 5 counts the units kept: the two records without serials,
        // each a unit of its own.
        QVERIFY(indexes.exec(QStringLiteral("SELECT COUNT(*), SUM(line_first), SUM(first_pass) FROM unit_stations")));
        QVERIFY(indexes.next());
        QCOMPARE(indexes.value(0).toInt(), 2);
        QCOMPARE(indexes.value(1).toInt(), 2);
        QCOMPARE(indexes.value(2).toInt(), 1);
        // Version 2 keeps the serial.
        const Record c = unit(2);
        QVERIFY2(local.add(c, &error), qPrintable(error));
        const QVector<Record> all = local.between(c.finishedUtc, c.finishedUtc.addSecs(1), &error);
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].serial, QStringLiteral("SN-00002"));
        // And the unit of the record added.
        QVERIFY(indexes.exec(QStringLiteral("SELECT serial, record_id, station FROM unit_stations WHERE serial <> ''")));
        QVERIFY(indexes.next());
        QCOMPARE(indexes.value(0).toString(), QStringLiteral("SN-00002"));
        QCOMPARE(indexes.value(1).toString(), QString());
        QCOMPARE(indexes.value(2).toString(), c.station);
        QVERIFY(!indexes.next());
    }

    // Twice changes nothing: the same version, the same rows, nothing to do.
    const auto dump = [&](const QString &connection) {
        QStringList out;
        QSqlQuery q(QSqlDatabase::database(connection, false));
        for (const char *sql : {"SELECT version FROM schema_version", "SELECT * FROM units ORDER BY id",
                                "SELECT * FROM outbox ORDER BY seq", "SELECT sql FROM sqlite_master ORDER BY name"}) {
            q.exec(QLatin1String(sql));
            while (q.next())
                for (int i = 0; i < q.record().count(); ++i)
                    out << q.value(i).toString();
        }
        return out;
    };
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("again"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        const QStringList before = dump(QStringLiteral("again"));
        int from = -1;
        QVERIFY2(records::migrate(QStringLiteral("again"), false, &error, &from), qPrintable(error));
        QCOMPARE(from, records::kSchemaVersion);
        QCOMPARE(dump(QStringLiteral("again")), before);
        QCOMPARE(records::schemaVersion(QStringLiteral("again"), false, &error), records::kSchemaVersion);
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM schema_version")) && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        // A newer database than this program knows is refused, not touched.
        QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = 9")));
        QVERIFY(!records::migrate(QStringLiteral("again"), false, &error));
        QVERIFY2(error.contains(QLatin1String("schema version 9")), qPrintable(error));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("again"));
}

void TestRecords::serverMigrationFromVersion1()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    const QString url = cluster.url();
    const Record a = unit(0), b = unit(1, QStringLiteral("FAIL"));
    QVERIFY2(onServer(url, kVersion1Server + QStringList{version1Insert(a), version1Insert(b)}, &error), qPrintable(error));

    // A finish time that is no time stops the step whole: still version 1,
    // the time still text, no serial column.
    Record broken = unit(2);
    QVERIFY2(onServer(url, {version1Insert(broken).replace(broken.finishedUtc.toString(Qt::ISODateWithMs),
                                                           QStringLiteral("yesterday noon"))},
                      &error),
             qPrintable(error));
    const CliRun failed = runCli({"records", "server-init", "--server", url});
    QCOMPARE(failed.exit, 1);
    QVERIFY2(failed.err.contains(QLatin1String("schema version 1 to 2")), qPrintable(failed.err));
    QVERIFY(failed.out.isEmpty());
    QCOMPARE(row(url, QStringLiteral("SELECT MAX(version) FROM schema_version")), QVariantList{1});
    QCOMPARE(row(url, QStringLiteral("SELECT string_agg(column_name || ' ' || data_type, ',') FROM "
                                     "information_schema.columns WHERE table_name = 'units' "
                                     "AND column_name IN ('finished_utc', 'serial')")),
             QVariantList{QStringLiteral("finished_utc text")});
    QVERIFY2(onServer(url, {QStringLiteral("DELETE FROM units WHERE id = '%1'").arg(broken.id)}, &error), qPrintable(error));

    const CliRun first = runCli({"records", "server-init", "--server", url});
    QVERIFY2(first.exit == 0, qPrintable(first.err));
    QVERIFY2(first.err.contains(QStringLiteral("schema version 1 -> %1").arg(records::kSchemaVersion)),
             qPrintable(first.err));
    QCOMPARE(first.out, QStringLiteral("GRANT SELECT, INSERT ON TABLE units TO orvex_station;\n"
                                       "GRANT SELECT ON TABLE schema_version, unit_stations TO orvex_station;\n"));
    QCOMPARE(row(url, QStringLiteral("SELECT data_type FROM information_schema.columns WHERE table_name = 'units' "
                                     "AND column_name = 'finished_utc'")),
             QVariantList{QStringLiteral("timestamp with time zone")});
    QCOMPARE(row(url, QStringLiteral("SELECT COUNT(*), COUNT(serial) FROM units")), (QVariantList{2, 0}));
    QCOMPARE(row(url, QStringLiteral("SELECT string_agg(indexdef, '; ' ORDER BY indexname) FROM pg_indexes "
                                     "WHERE tablename = 'units' AND indexname <> 'units_pkey'")),
             QVariantList{QStringLiteral("CREATE INDEX units_failed ON public.units USING btree (finished_utc) "
                                         "INCLUDE (station, failed_step) WHERE (result <> 'PASS'::text); "
                                         "CREATE INDEX units_finished ON public.units USING btree (finished_utc) "
                                         "INCLUDE (station, result); "
                                         "CREATE INDEX units_serial ON public.units USING btree (serial); "
                                         "CREATE INDEX units_serial_folded ON public.units USING btree "
                                         "(lower((serial COLLATE \"C\"))); "
                                         "CREATE INDEX units_station_finished ON public.units USING btree (station, "
                                         "finished_utc)")});
    // The two records, without serials, are two units.
    QCOMPARE(row(url, QStringLiteral("SELECT COUNT(*), SUM(line_first), SUM(first_pass) FROM unit_stations")),
             (QVariantList{2, 2, 1}));
    QCOMPARE(row(url, QStringLiteral("SELECT finished_utc = '2026-12-14T08:01:00Z'::timestamptz, result, duration_ms "
                                     "FROM units WHERE id = '%1'").arg(b.id)),
             (QVariantList{true, QStringLiteral("FAIL"), 1001}));
    QCOMPARE(row(url, QStringLiteral("SELECT COUNT(*), MAX(version) FROM schema_version")), (QVariantList{1, records::kSchemaVersion}));

    // Again: nothing to do, nothing changed.
    const QVariantList before = row(url, QStringLiteral("SELECT string_agg(u::text, '|' ORDER BY id) FROM units u"));
    const CliRun second = runCli({"records", "server-init", "--server", url, "--station-role", "line_2"});
    QVERIFY2(second.exit == 0, qPrintable(second.err));
    QVERIFY2(second.err.contains(QStringLiteral("schema version %1, nothing to do").arg(records::kSchemaVersion)),
             qPrintable(second.err));
    QVERIFY(second.out.contains(QLatin1String("TO line_2;")));
    QCOMPARE(row(url, QStringLiteral("SELECT string_agg(u::text, '|' ORDER BY id) FROM units u")), before);
    QCOMPARE(row(url, QStringLiteral("SELECT COUNT(*), MAX(version) FROM schema_version")), (QVariantList{1, records::kSchemaVersion}));
}

void TestRecords::stationRoleWithPrintedGrants()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    const QString owner = cluster.url();
    QVERIFY2(onServer(owner, {QStringLiteral("CREATE ROLE line_station LOGIN"), QStringLiteral("CREATE ROLE nobody LOGIN")},
                      &error),
             qPrintable(error));

    // A role name that is not a plain identifier is refused before any
    // connection.
    for (const QString &bad : {QStringLiteral("x; DROP TABLE units"), QStringLiteral("\"quoted\""), QStringLiteral("1st"),
                               QString(64, QLatin1Char('a')), QString()}) {
        const CliRun r = runCli({"records", "server-init", "--server", owner, "--station-role", bad});
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(QLatin1String("plain role name")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }
    QCOMPARE(row(owner, QStringLiteral("SELECT to_regclass('units') IS NULL")), QVariantList{true});

    const CliRun init = runCli({"records", "server-init", "--server", owner, "--station-role", "line_station"});
    QVERIFY2(init.exit == 0, qPrintable(init.err));
    const QStringList grants = init.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(grants.size(), 2);
    for (const QString &g : grants)
        QVERIFY2(g.startsWith(QLatin1String("GRANT ")) && g.endsWith(QLatin1String(" TO line_station;")), qPrintable(g));
    QVERIFY2(onServer(owner, grants, &error), qPrintable(error));

    // The station's role copies records with these grants and nothing more.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    records::LocalRecords local(path);
    QVERIFY(local.open(&error));
    QStringList written;
    for (int n = 0; n < 3; ++n) {
        const Record r = unit(n);
        QVERIFY(local.add(r, &error));
        written << r.id;
    }
    const QString station = cluster.url(QStringLiteral("line_station"), QStringLiteral("127.0.0.1"), QString());
    records::Copier copier(path, station);
    copier.setApplicationName(QStringLiteral("bench-1"));
    records::ServerStatus last;
    connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { last = s; });
    copier.start();
    QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Connected && last.pending == 0, 15000);
    QCOMPARE(last.schemaVersion, records::kSchemaVersion);
    QCOMPARE(serverIds(owner), written);
    QCOMPARE(row(owner, QStringLiteral("SELECT serial FROM units WHERE id = '%1'").arg(written[2])),
             QVariantList{QStringLiteral("SN-00002")});
    copier.stop();
    copier.wait();

    // The station's role cannot make, change or drop tables, nor delete.
    for (const QString &sql : {QStringLiteral("CREATE TABLE extra (x int)"), QStringLiteral("ALTER TABLE units ADD COLUMN x int"),
                               QStringLiteral("DROP TABLE units"), QStringLiteral("DELETE FROM units"),
                               QStringLiteral("UPDATE schema_version SET version = 3")}) {
        QVERIFY2(!onServer(station, {sql}, &error), qPrintable(sql));
        QVERIFY2(error.contains(QLatin1String("denied")) || error.contains(QLatin1String("owner")), qPrintable(error));
    }
    QCOMPARE(serverIds(owner), written);

    // A role without the grants is refused for its rights, and says so.
    const CliRun status = runCli({"records", "status", "--server",
                                  cluster.url(QStringLiteral("nobody"), QStringLiteral("127.0.0.1"), QString()), "--db",
                                  dir.filePath(QStringLiteral("none.sqlite")), "--json"});
    QCOMPARE(status.exit, 3);
    const QJsonObject o = QJsonDocument::fromJson(status.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("refused"));
    QCOMPARE(o.value(QStringLiteral("refusal")).toString(), QStringLiteral("rights"));
    const CliRun good = runCli({"records", "status", "--server", station, "--db", path});
    QVERIFY2(good.exit == 0, qPrintable(good.out + good.err));
    QVERIFY2(good.out.contains(QLatin1String("connected to")) && good.out.contains(QLatin1String("0 record(s) waiting")),
             qPrintable(good.out));
}

void TestRecords::copierNeverRunsDdl()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    // Even as the owner, a station makes no tables: an empty server is
    // refused for its schema, and stays empty.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    records::LocalRecords local(path);
    QVERIFY(local.open(&error));
    QVERIFY(local.add(unit(0), &error));
    {
        records::Copier copier(path, cluster.url());
        copier.setTiming(200, 100, 5000);
        records::ServerStatus last;
        connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { last = s; });
        copier.start();
        QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Refused, 15000);
        QCOMPARE(last.refusal, records::Refusal::SchemaVersion);
        QVERIFY2(last.text.contains(QLatin1String("run server-init")), qPrintable(last.text));
        QCOMPARE(last.pending, 1);
        // A refusal is not retried at once.
        QTest::qWait(1500);
        QCOMPARE(copier.attempts(), 1);
    }
    QCOMPARE(row(cluster.url(), QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'")),
             QVariantList{0});

    // A server at version 1: named, and left as it is.
    QVERIFY2(onServer(cluster.url(), kVersion1Server, &error), qPrintable(error));
    {
        records::Copier copier(path, cluster.url());
        records::ServerStatus last;
        connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { last = s; });
        copier.start();
        QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Refused, 15000);
        QVERIFY2(last.text.contains(QStringLiteral("schema version 1, this station knows %1: run server-init")
                                        .arg(records::kSchemaVersion)),
                 qPrintable(last.text));
    }
    QCOMPARE(row(cluster.url(), QStringLiteral("SELECT data_type FROM information_schema.columns WHERE table_name = 'units' "
                                               "AND column_name = 'finished_utc'")),
             QVariantList{QStringLiteral("text")});
    QCOMPARE(row(cluster.url(), QStringLiteral("SELECT COUNT(*) FROM units")), QVariantList{0});
}

void TestRecords::steadyChecksAndBackOff()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    records::Copier copier(path, cluster.url());
    copier.setTiming(300, 200, 800);
    QVector<records::ServerStatus> seen;
    connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { seen.append(s); });
    copier.start();
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty() && seen.last().state == records::ServerState::Connected, 15000);
    QCOMPARE(seen.last().pending, 0);

    // Nothing waiting, nothing poked: the steady look still sees it go.
    const QDateTime stopped = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY2(cluster.stop(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(seen.last().state == records::ServerState::Unreachable, 10000);
    const records::ServerStatus down = seen.last();
    QVERIFY(down.sinceUtc >= stopped);
    QVERIFY2(down.text.contains(QLatin1String("unreachable since ")) && !down.lastError.isEmpty(), qPrintable(down.text));
    QCOMPARE(down.refusal, records::Refusal::None);

    // Back-off: 200 ms doubling to 800 ms gives a handful of tries in 4 s,
    // where a fixed 200 ms would give twenty.
    QTest::qWait(1500);
    const int before = copier.attempts();
    QTest::qWait(4000);
    const int tries = copier.attempts() - before;
    QVERIFY2(tries >= 3 && tries <= 7, qPrintable(QString::number(tries)));
    // The text keeps the moment it went away.
    QCOMPARE(seen.last().sinceUtc, down.sinceUtc);

    QVERIFY2(cluster.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(seen.last().state == records::ServerState::Connected, 10000);
}

void TestRecords::lineSummaryFromServer()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);

    // Two stations copy their units to the server.
    QTemporaryDir dir;
    QVector<Record> all;
    const QVector<QPair<QString, QStringList>> stations = {
        {QStringLiteral("line-a"), {"PASS", "FAIL", "PASS"}},
        {QStringLiteral("line-b"), {"PASS", "PASS"}},
    };
    int n = 0;
    for (const auto &station : stations) {
        const QString path = dir.filePath(station.first + QStringLiteral(".sqlite"));
        {
            records::LocalRecords local(path);
            QVERIFY2(local.open(&error), qPrintable(error));
            for (const QString &result : station.second) {
                Record r = unit(n++, result);
                r.station = station.first;
                r.finishedUtc = r.finishedUtc.addMSecs(n * 7);   // milliseconds survive the trip
                QVERIFY2(local.add(r, &error), qPrintable(error));
                all.append(r);
            }
        }
        records::Copier copier(path, cluster.url());
        records::ServerStatus last;
        connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { last = s; });
        copier.start();
        QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Connected && last.pending == 0, 15000);
        copier.stop();
        copier.wait();
    }

    // Read back from the server, every station's, with the finish times as written.
    {
        records::ServerAddress address;
        QVERIFY2(records::parseServerUrl(cluster.url(), &address, &error), qPrintable(error));
        records::addServerConnection(QStringLiteral("summary-check"), address, QStringLiteral("test"));
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("summary-check"));
            QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
            QVERIFY(db.exec(QStringLiteral("SET TIME ZONE 'Pacific/Auckland'")).lastError().type() == QSqlError::NoError);
            const QVector<Record> back = records::serverRecordsBetween(
                QStringLiteral("summary-check"), all.first().finishedUtc, all.last().finishedUtc, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(back.size(), all.size() - 1);   // the end is left out
            for (int i = 0; i < back.size(); ++i) {
                QCOMPARE(back[i].id, all[i].id);
                QCOMPARE(back[i].finishedUtc, all[i].finishedUtc);
                QCOMPARE(back[i].station, all[i].station);
                QCOMPARE(back[i].serial, all[i].serial);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("summary-check"));
    }

    // The whole line at a glance from the server.
    CliRun r = runCli({"records", "summary", "--server", cluster.url(), "--since", "2026-12-14", "--json"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("units")).toInt(), 5);
    QCOMPARE(o.value(QStringLiteral("passed")).toInt(), 4);
    const QJsonArray perStation = o.value(QStringLiteral("stations")).toArray();
    QCOMPARE(perStation.size(), 2);
    QCOMPARE(perStation[0].toObject().value(QStringLiteral("station")).toString(), QStringLiteral("line-a"));
    QCOMPARE(perStation[0].toObject().value(QStringLiteral("units")).toInt(), 3);
    QCOMPARE(perStation[1].toObject().value(QStringLiteral("station")).toString(), QStringLiteral("line-b"));
    QCOMPARE(perStation[1].toObject().value(QStringLiteral("passed")).toInt(), 2);
    const QJsonArray failures = o.value(QStringLiteral("failures")).toArray();
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0].toObject().value(QStringLiteral("step")).toString(), QStringLiteral("output current write, CH02"));

    // One source at a time; a server that is gone is exit 3; a refused URL 2.
    QCOMPARE(runCli({"records", "summary", "--server", cluster.url(), "--db", dir.filePath(QStringLiteral("line-a.sqlite"))})
                 .exit,
             2);
    r = runCli({"records", "summary", "--server", cluster.url() + QStringLiteral("?password=hunter2")});
    QCOMPARE(r.exit, 2);
    QVERIFY2(!(r.out + r.err).contains(QLatin1String("hunter2")), qPrintable(r.out + r.err));
    QVERIFY2(cluster.stop(&error), qPrintable(error));
    r = runCli({"records", "summary", "--server", cluster.url()});
    QCOMPARE(r.exit, 3);
    QVERIFY2(r.err.contains(QLatin1String("127.0.0.1")) || r.err.contains(QLatin1String("connect")), qPrintable(r.err));
}

void TestRecords::statusCommand()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("none.sqlite"));
    // Not started yet: unreachable.
    CliRun r = runCli({"records", "status", "--server", cluster.url(), "--db", db, "--json"});
    QCOMPARE(r.exit, 3);
    QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("unreachable"));

    QVERIFY2(cluster.start(&error), qPrintable(error));
    // TLS required of a server without it: refused, and said so.
    r = runCli({"records", "status", "--server", cluster.url(QStringLiteral("orvex"), QStringLiteral("127.0.0.1"),
                                                            QStringLiteral("sslmode=require")),
                "--db", db, "--json"});
    QCOMPARE(r.exit, 3);
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("refused"));
    QCOMPARE(o.value(QStringLiteral("refusal")).toString(), QStringLiteral("TLS"));
    QVERIFY2(o.value(QStringLiteral("message")).toString().contains(QLatin1String("SSL")), qPrintable(r.out));

    // An unknown role: refused at login.
    r = runCli({"records", "status", "--server", cluster.url(QStringLiteral("ghost"), QStringLiteral("127.0.0.1"), QString()),
                "--db", db});
    QCOMPARE(r.exit, 3);
    QVERIFY2(r.out.contains(QLatin1String("refused (login)")), qPrintable(r.out));

    // Reachable, but no tables yet; then after server-init, connected.
    r = runCli({"records", "status", "--server", cluster.url(), "--db", db, "--json"});
    QCOMPARE(r.exit, 3);
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("refusal")).toString(),
             QStringLiteral("schema version"));
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);
    r = runCli({"records", "status", "--server", cluster.url(), "--db", db, "--json"});
    QCOMPARE(r.exit, 0);
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
    QCOMPARE(o.value(QStringLiteral("schema_version")).toInt(), records::kSchemaVersion);

    // Refused URLs: exit 2, before any connection, the password never shown.
    for (const QString &bad : {cluster.url() + QStringLiteral("?password=hunter2"),
                               cluster.url(QStringLiteral("orvex:hunter2"), QStringLiteral("127.0.0.1"), QString()),
                               cluster.url() + QStringLiteral("?options=-csearch_path%3Dx")}) {
        r = runCli({"records", "status", "--server", bad, "--db", db, "--json"});
        QCOMPARE(r.exit, 2);
        QVERIFY2(!(r.out + r.err).contains(QLatin1String("hunter2")), qPrintable(r.out + r.err));
        r = runCli({"records", "server-init", "--server", bad});
        QCOMPARE(r.exit, 2);
        QVERIFY2(!(r.out + r.err).contains(QLatin1String("hunter2")), qPrintable(r.out + r.err));
    }
    r = runCli({"records", "status", "--server", cluster.url() + QStringLiteral("?options=x"), "--db", db});
    QVERIFY2(r.err.contains(QLatin1String("\"options\"")), qPrintable(r.err));
}

void TestRecords::tlsVerification()
{
    QTemporaryDir certs;
    QString error;
    QVERIFY2(makeCertificates(certs.path(), &error), qPrintable(error));
    testing::PgCluster cluster;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.useTls(certs.filePath(QStringLiteral("server.crt")), certs.filePath(QStringLiteral("server.key")), &error),
             qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);

    struct Case {
        const char *name;
        QString host;
        QString query;
        int exit;
        QString words;
    };
    const QString ca = certs.filePath(QStringLiteral("ca.crt"));
    const QString other = certs.filePath(QStringLiteral("other.crt"));
    const QVector<Case> cases = {
        {"right CA and host", QStringLiteral("localhost"), QStringLiteral("sslmode=verify-full&sslrootcert=") + ca, 0,
         QStringLiteral("connected to")},
        {"wrong CA", QStringLiteral("localhost"), QStringLiteral("sslmode=verify-full&sslrootcert=") + other, 3,
         QStringLiteral("certificate verify failed")},
        {"wrong host name", QStringLiteral("127.0.0.1"), QStringLiteral("sslmode=verify-full&sslrootcert=") + ca, 3,
         QStringLiteral("does not match host name")},
        {"missing CA file", QStringLiteral("localhost"),
         QStringLiteral("sslmode=verify-full&sslrootcert=") + certs.filePath(QStringLiteral("none.crt")), 3,
         QStringLiteral("none.crt")},
    };
    for (const Case &c : cases) {
        const CliRun r = runCli({"records", "status", "--server", cluster.url(QStringLiteral("orvex"), c.host, c.query), "--db",
                                 certs.filePath(QStringLiteral("none.sqlite"))});
        QVERIFY2(r.exit == c.exit, qPrintable(QStringLiteral("%1: %2 %3").arg(QLatin1String(c.name), r.out, r.err)));
        QVERIFY2(r.out.contains(c.words), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), r.out)));
        if (c.exit != 0)
            QVERIFY2(r.out.contains(QLatin1String("refused (TLS)")), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), r.out)));
    }

    // The station's copier over verified TLS.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    records::LocalRecords local(path);
    QVERIFY(local.open(&error));
    const Record r = unit(7);
    QVERIFY(local.add(r, &error));
    records::Copier copier(path, cluster.url(QStringLiteral("orvex"), QStringLiteral("localhost"),
                                             QStringLiteral("sslmode=verify-full&sslrootcert=") + ca));
    copier.setApplicationName(QStringLiteral("tls bench"));
    records::ServerStatus last;
    connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { last = s; });
    copier.start();
    QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Connected && last.pending == 0, 15000);
    QCOMPARE(serverIds(cluster.url()), QStringList{r.id});
    // The copier's own connection is the encrypted one.
    QCOMPARE(row(cluster.url(), QStringLiteral("SELECT s.ssl FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid) "
                                               "WHERE a.application_name = 'tls bench'")),
             QVariantList{true});
}

void TestRecords::passwordFileIgnoredIsNamed()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.prependHba(QStringLiteral("host all line_pw 127.0.0.1/32 scram-sha-256"), &error), qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QVERIFY(runCli({"records", "server-init", "--server", cluster.url()}).exit == 0);
    QVERIFY2(onServer(cluster.url(), QStringList{QStringLiteral("CREATE ROLE line_pw LOGIN PASSWORD 'pw-7741'")}
                                         + records::stationGrants(QStringLiteral("line_pw")),
                      &error),
             qPrintable(error));
    const QString url = cluster.url(QStringLiteral("line_pw"), QStringLiteral("127.0.0.1"), QString());

    QTemporaryDir dir;
    const QString pgpass = dir.filePath(QStringLiteral("pgpass"));
    QFile f(pgpass);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("127.0.0.1:%1:postgres:line_pw:pw-7741\n").arg(cluster.port()).toUtf8());
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray saved = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", pgpass.toLocal8Bit());
    const QStringList args = {"records", "status", "--server", url, "--db", dir.filePath(QStringLiteral("none.sqlite"))};
    const CliRun loose = runCli(args);
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const CliRun strict = runCli(args);
    if (saved.isEmpty())
        qunsetenv("PGPASSFILE");
    else
        qputenv("PGPASSFILE", saved);
    QCOMPARE(loose.exit, 3);
    QVERIFY2(loose.out.contains(QLatin1String("refused (login)")) && loose.out.contains(pgpass + QStringLiteral(" is ignored")),
             qPrintable(loose.out));
    QVERIFY2(!loose.out.contains(QLatin1String("pw-7741")), qPrintable(loose.out));
    // The same file, readable by its owner only, is used.
    QVERIFY2(strict.exit == 0, qPrintable(strict.out + strict.err));
}

void TestRecords::serverMigrationFromVersion2()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    const QString url = cluster.url();
    // A server as version 2 left it, with a unit in it.
    const Record a = unit(0);
    QVERIFY2(onServer(url, kVersion1Server + QStringList{version1Insert(a),
                            QStringLiteral("ALTER TABLE units ALTER COLUMN finished_utc TYPE timestamptz "
                                           "USING finished_utc::timestamptz"),
                            QStringLiteral("ALTER TABLE units ADD COLUMN serial TEXT"),
                            QStringLiteral("UPDATE units SET serial = 'SN-00000'"),
                            QStringLiteral("UPDATE schema_version SET version = 2")},
                      &error),
             qPrintable(error));
    const QVariantList before = row(url, QStringLiteral("SELECT string_agg(u::text, '|' ORDER BY id) FROM units u"));
    const CliRun init = runCli({"records", "server-init", "--server", url});
    QVERIFY2(init.exit == 0, qPrintable(init.err));
    QVERIFY2(init.err.contains(QStringLiteral("schema version 2 -> %1").arg(records::kSchemaVersion)), qPrintable(init.err));
    QCOMPARE(row(url, QStringLiteral("SELECT COUNT(*), MAX(version) FROM schema_version")),
             (QVariantList{1, records::kSchemaVersion}));
    QCOMPARE(row(url, QStringLiteral("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                                     "WHERE tablename = 'units'")),
             QVariantList{QStringLiteral("units_failed,units_finished,units_pkey,units_serial,units_serial_folded,units_station_finished")});
    // Every column as it was; the job's name and hash and the notes that
    // version 4 adds are empty on the record there was.
    QCOMPARE(row(url, QStringLiteral("SELECT string_agg(u::text, '|' ORDER BY id) FROM units u")),
             QVariantList{before.value(0).toString().chopped(1) + QStringLiteral(",,,)")});
    QCOMPARE(row(url, QStringLiteral("SELECT COUNT(*) FROM units WHERE job_name IS NULL AND job_sha256 IS NULL "
                                     "AND notes IS NULL")),
             QVariantList{1});
    // The unit is found through the new index.
    const CliRun found = runCli({"records", "find", "SN-00000", "--server", url, "--json"});
    QVERIFY2(found.exit == 0, qPrintable(found.err));
    QCOMPARE(QJsonDocument::fromJson(found.out.toUtf8()).object().value(QStringLiteral("found")).toInt(), 1);
    const CliRun again = runCli({"records", "server-init", "--server", url});
    QVERIFY2(again.err.contains(QStringLiteral("schema version %1, nothing to do").arg(records::kSchemaVersion)),
             qPrintable(again.err));
}

void TestRecords::serverMigrationFromVersion3()
{
    // A server as version 3 left it, with a unit that was retested and a
    // role that reads the records. server-init leaves every row as it was,
    // counts the units from them, lets the reader read them, and a station's
    // role that may only add and read records keeps them as it adds one.
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    const QString url = cluster.url();
    Record a = unit(0, QStringLiteral("FAIL")), b = unit(1), c = unit(2);
    b.serial = a.serial;
    c.station = QStringLiteral("bench-2");
    const auto insert = [](const Record &r) {
        return QStringLiteral("INSERT INTO units (id, finished_utc, station, serial, port, result, failed_step, duration_ms) "
                              "VALUES ('%1', '%2', '%3', '%4', '%5', '%6', '%7', %8)")
            .arg(r.id, r.finishedUtc.toString(Qt::ISODateWithMs), r.station, r.serial, r.port, r.result, r.failedStep)
            .arg(r.durationMs);
    };
    QVERIFY2(onServer(url, kVersion1Server + QStringList{
                               QStringLiteral("ALTER TABLE units ALTER COLUMN finished_utc TYPE timestamptz "
                                              "USING finished_utc::timestamptz"),
                               QStringLiteral("ALTER TABLE units ADD COLUMN serial TEXT"),
                               QStringLiteral("CREATE INDEX units_serial ON units (serial)"),
                               QStringLiteral("CREATE INDEX units_station_finished ON units (station, finished_utc)"),
                               QStringLiteral("UPDATE schema_version SET version = 3"), insert(a), insert(b), insert(c),
                               QStringLiteral("CREATE ROLE reader LOGIN"),
                               QStringLiteral("GRANT SELECT ON units, schema_version TO reader")},
                      &error),
             qPrintable(error));
    const QVariantList before = row(url, QStringLiteral("SELECT string_agg(u::text, '|' ORDER BY id) FROM units u"));
    const CliRun init = runCli({"records", "server-init", "--server", url});
    QVERIFY2(init.exit == 0, qPrintable(init.err));
    QVERIFY2(init.err.contains(QStringLiteral("schema version 3 -> %1").arg(records::kSchemaVersion)), qPrintable(init.err));
    // Every row as it was, with the job's name and hash and the notes empty.
    QCOMPARE(row(url, QStringLiteral("SELECT string_agg(u::text, '|' ORDER BY id) FROM units u")),
             QVariantList{before.value(0).toString().replace(QLatin1String(")|"), QLatin1String(",,,)|")).chopped(1)
                          + QStringLiteral(",,,)")});
    const QString units = QStringLiteral(
        "SELECT string_agg(serial || ' ' || station || ' ' || first_pass || last_pass || line_first || line_last_pass, "
        "', ' ORDER BY serial, station) FROM unit_stations");
    QCOMPARE(row(url, units), QVariantList{QStringLiteral("SN-00000 bench-1 0111, SN-00002 bench-2 1111")});

    // The reader counts them.
    const QString reader = cluster.url(QStringLiteral("reader"), QStringLiteral("127.0.0.1"), QString());
    CliRun r = runCli({"records", "summary", "--server", reader, "--since", "2026-12-14", "--json"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value("units").toInt(), 2);
    QCOMPARE(o.value("tests").toInt(), 3);
    QCOMPARE(o.value("first_pass_yield").toDouble(), 50.0);
    QCOMPARE(o.value("final_yield").toDouble(), 100.0);
    QCOMPARE(o.value("retests").toInt(), 1);

    // A station's role adds a retest of SN-00002, which fails: the unit's
    // latest test; it cannot change the units itself.
    QStringList grants{QStringLiteral("CREATE ROLE line_station LOGIN")};
    for (const QString &g : records::stationGrants(QStringLiteral("line_station")))
        grants << g;
    QVERIFY2(onServer(url, grants, &error), qPrintable(error));
    const QString station = cluster.url(QStringLiteral("line_station"), QStringLiteral("127.0.0.1"), QString());
    Record d = unit(3, QStringLiteral("FAIL"));
    d.serial = c.serial;
    d.station = c.station;
    QVERIFY2(onServer(station, {insert(d)}, &error), qPrintable(error));
    QCOMPARE(row(url, units), QVariantList{QStringLiteral("SN-00000 bench-1 0111, SN-00002 bench-2 1010")});
    QVERIFY(!onServer(station, {QStringLiteral("DELETE FROM unit_stations")}, &error));
    QVERIFY2(error.contains(QLatin1String("denied")), qPrintable(error));
    r = runCli({"records", "summary", "--server", station, "--since", "2026-12-14", "--json"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value("final_yield").toDouble(), 50.0);
    QCOMPARE(o.value("retests").toInt(), 2);
    const CliRun again = runCli({"records", "server-init", "--server", url});
    QVERIFY2(again.err.contains(QStringLiteral("schema version %1, nothing to do").arg(records::kSchemaVersion)),
             qPrintable(again.err));
}

void TestRecords::cleanupTestCase()
{
    if (historiesUp_) {
        QSqlDatabase::database(QStringLiteral("histories"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("histories"));
    }
}

void TestRecords::summaryOfUnitHistories_data()
{
    testing::unitHistories_data();
}

void TestRecords::summaryOfUnitHistories()
{
    QFETCH(QString, zone);
    QFETCH(QStringList, tests);
    QFETCH(QStringList, day1);
    QFETCH(QStringList, day2);
    // `orvex-cli records summary --json` over the whole of each history (its
    // tests moved to end an hour ago), from the records server and from a
    // station's database: the figures of both its days.
    QString error;
    if (!historiesUp_) {
        QVERIFY2(testing::startRecordsServer(histories_, QStringLiteral("histories"), &error), qPrintable(error));
        historiesUp_ = true;
    }
    QVERIFY(QSqlQuery(QSqlDatabase::database(QStringLiteral("histories"))).exec(QStringLiteral("TRUNCATE units")));
    QVector<Record> list = testing::historyRecords(zone, tests);
    QDateTime last;
    for (const Record &r : list)
        last = qMax(last, r.finishedUtc);
    const qint64 shift = last.secsTo(QDateTime::currentDateTimeUtc().addSecs(-3600));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    {
        records::LocalRecords local(path);
        QVERIFY2(local.open(&error), qPrintable(error));
        for (Record &r : list) {
            r.finishedUtc = r.finishedUtc.addSecs(shift);
            QVERIFY2(local.add(r, &error), qPrintable(error));
            QVERIFY2(testing::addServerUnit(QStringLiteral("histories"), r, &error), qPrintable(error));
        }
    }
    const QString since = list.first().finishedUtc.date().addDays(-1).toString(Qt::ISODate);
    for (const QStringList &source : {QStringList{"--server", histories_.url()}, QStringList{"--db", path}}) {
        const CliRun r = runCli(QStringList{"records", "summary", "--since", since, "--json"} + source);
        QVERIFY2(r.exit == 0, qPrintable(r.err));
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QStringList got;
        const auto figures = [&](const QString &name, const QJsonObject &f) {
            const auto yield = [&](const char *key) {
                return f.value(QLatin1String(key)).isNull() ? QStringLiteral("--")
                                                            : QString::number(f.value(QLatin1String(key)).toDouble(), 'f', 1);
            };
            got << QStringLiteral("%1 %2 %3 %4 %5 %6")
                       .arg(name)
                       .arg(f.value("units").toInt())
                       .arg(f.value("tests").toInt())
                       .arg(yield("first_pass_yield"), yield("final_yield"))
                       .arg(f.value("retests").toInt());
        };
        for (const QJsonValue &st : o.value("stations").toArray())
            figures(st.toObject().value("station").toString(), st.toObject());
        figures(QStringLiteral("line"), o);
        QCOMPARE(got, testing::bothDays(day1, day2));
    }
}

void TestRecords::findAndExportLocalAndOnServer()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    // Unit SN-00001 failed, then passed on another station the next day;
    // the others once each, over two days.
    QVector<Record> all;
    {
        records::LocalRecords local(path);
        QVERIFY2(local.open(&error), qPrintable(error));
        for (int n : {0, 1, 2, 3})
            all.append(unit(n, n == 1 ? QStringLiteral("FAIL") : QStringLiteral("PASS")));
        Record second = unit(24 * 60 + 30);
        second.serial = QStringLiteral("SN-00001");
        second.station = QStringLiteral("bench-2");
        all.append(second);
        for (const Record &r : all)
            QVERIFY2(local.add(r, &error), qPrintable(error));
        records::Copier copier(path, cluster.url());
        int pending = -1;
        connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { pending = s.pending; });
        copier.start();
        QTRY_VERIFY_WITH_TIMEOUT(pending == 0, 15000);
        copier.stop();
        copier.wait();
    }
    const QByteArray firstDay = records::toCsv(all.mid(0, 4));
    QByteArray server;
    for (const QStringList &store : {QStringList{"--db", path}, QStringList{"--server", cluster.url()}}) {
        const QString name = store.first();
        // Every record of the unit, oldest first, with what it was given.
        CliRun r = runCli(QStringList{"records", "find", "SN-00001", "--json"} + store);
        QVERIFY2(r.exit == 0, qPrintable(name + r.err));
        QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("found")).toInt(), 2);
        const QJsonArray list = o.value(QStringLiteral("records")).toArray();
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("id")).toString(), all[1].id);
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("result")).toString(), QStringLiteral("FAIL"));
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("failed_step")).toString(), all[1].failedStep);
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("finished")).toString(), QStringLiteral("2026-12-14T08:01:00.000Z"));
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("config_sha256")).toString(), all[1].configSha256);
        QCOMPARE(list.at(0).toObject().value(QStringLiteral("readback")).toObject().value(QStringLiteral("otp_celsius")).toInt(), 85);
        QCOMPARE(list.at(1).toObject().value(QStringLiteral("station")).toString(), QStringLiteral("bench-2"));
        // By record id, and as text.
        r = runCli(QStringList{"records", "find", all[3].id} + store);
        QVERIFY2(r.exit == 0, qPrintable(name + r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("SN-00003  2026-12-14 08:03:00.000 UTC  bench-1  /dev/ttyUSB0  PASS\n")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("  config    line, \"A\".json  SHA-256 ") + all[3].configSha256),
                 qPrintable(r.out));
        QCOMPARE(r.out.count(QStringLiteral("  record    ")), 1);
        // Not there: exit 1, said, and an empty list in JSON. A serial that
        // looks like SQL is only a serial.
        for (const QString &key : {QStringLiteral("SN-99999"), QStringLiteral("x' OR '1'='1")}) {
            r = runCli(QStringList{"records", "find", key, "--json"} + store);
            QCOMPARE(r.exit, 1);
            QVERIFY2(r.err.startsWith(QStringLiteral("orvex-cli: no record of %1 at ").arg(key)), qPrintable(r.err));
            QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("records")).toArray().size(), 0);
        }
        // A day's export: the first day's rows exactly, row by row.
        const QString file = dir.filePath(name.mid(2) + QStringLiteral(".csv"));
        r = runCli(QStringList{"records", "--since", "2026-12-14", "--until", "2026-12-15", "--csv", file} + store);
        QVERIFY2(r.exit == 0, qPrintable(name + r.err));
        QVERIFY2(r.err.startsWith(QStringLiteral("4 record(s) from ")), qPrintable(r.err));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), firstDay);
        // To stdout, from the second day on.
        r = runCli(QStringList{"records", "--since", "2026-12-15"} + store);
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out.toUtf8(), records::toCsv(all.mid(4)));
        if (name == QLatin1String("--server"))
            server = r.out.toUtf8();
    }
    QVERIFY(!server.isEmpty());

    // Refused before anything is read or written.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/x.csv"));
    const struct {
        QStringList args;
        int exit;
        QString err;
    } refused[] = {
        {{"records", "find", "", "--db", path}, 2, "orvex-cli: records find takes one serial or record id\n"},
        {{"records", "find", "a", "b", "--db", path}, 2, "orvex-cli: records find takes one serial or record id\n"},
        {{"records", "find", "SN-00001", "--db", path, "--server", cluster.url()}, 2,
         "orvex-cli: records find reads --server or --db, not both\n"},
        {{"records", "find", "SN-00001", "--db", dir.filePath(QStringLiteral("none.sqlite"))}, 2,
         "orvex-cli: no records yet at " + dir.filePath(QStringLiteral("none.sqlite")) + "\n"},
        {{"records", "find", "SN-00001", "--server", "postgresql://line:secret@host/db"}, 2,
         "orvex-cli: the records server URL holds a password"},
        {{"records", "--since", "2026-12-15", "--until", "2026-12-15", "--db", path}, 2,
         "orvex-cli: --until 2026-12-15 is not after --since 2026-12-15\n"},
        {{"records", "--until", "friday", "--db", path}, 2, "orvex-cli: --until takes a date YYYY-MM-DD, not friday\n"},
        {{"records", "--db", path, "--csv", missing}, 1, "orvex-cli: cannot write " + missing + ": "},
    };
    for (const auto &c : refused) {
        const CliRun r = runCli(c.args);
        QVERIFY2(r.exit == c.exit, qPrintable(c.args.join(' ') + r.err));
        QVERIFY2(r.err.startsWith(c.err), qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    }
    QVERIFY(!QFile::exists(missing));
    // A server that goes away is exit 3, for the find and the export.
    QVERIFY2(cluster.stop(&error), qPrintable(error));
    QCOMPARE(runCli({"records", "find", "SN-00001", "--server", cluster.url()}).exit, 3);
    QCOMPARE(runCli({"records", "--server", cluster.url()}).exit, 3);
}

namespace {

// The statement records find runs, its values written in as literals (the
// test's own, without quotes), for a look at its plan.
QString findStatementFor(bool server, const QString &key)
{
    QString sql = records::findUnitStatement(server);
    for (const QVariant &v : records::findUnitValues(key, records::kMaxFound)) {
        const int at = sql.indexOf(QLatin1Char('?'));
        sql.replace(at, 1, v.type() == QVariant::Int ? v.toString() : QLatin1Char('\'') + v.toString() + QLatin1Char('\''));
    }
    return sql;
}

}  // namespace

// records find takes the letters A to Z in either case, the records of the
// serial exactly as typed first, on a station's database and on the server
// alike, through the index of schema version 5 on both; a key with a
// control character never reaches either.
void TestRecords::findInEitherCaseThroughTheIndex()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    // Oldest first: three spellings of one serial, one with a letter
    // outside A to Z, and another unit.
    const QStringList serials = {"ln-retest-0001", "LN-RETEST-0001", "Ln-ReTest-0001", "ÄB-7", "LN-OTHER"};
    {
        records::LocalRecords local(path);
        QVERIFY2(local.open(&error), qPrintable(error));
        for (int n = 0; n < serials.size(); ++n) {
            Record r = unit(n);
            r.serial = serials.at(n);
            QVERIFY2(local.add(r, &error), qPrintable(error));
        }
        records::Copier copier(path, cluster.url());
        int pending = -1;
        connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &st) { pending = st.pending; });
        copier.start();
        QTRY_VERIFY_WITH_TIMEOUT(pending == 0, 15000);
        copier.stop();
        copier.wait();
    }
    const struct {
        const char *key;
        QStringList found;   // the serials, in the order shown
    } cases[] = {
        {"LN-RETEST-0001", {"LN-RETEST-0001", "ln-retest-0001", "Ln-ReTest-0001"}},
        {"ln-retest-0001", {"ln-retest-0001", "LN-RETEST-0001", "Ln-ReTest-0001"}},
        {"lN-rEtEsT-0001", {"ln-retest-0001", "LN-RETEST-0001", "Ln-ReTest-0001"}},
        {"ÄB-7", {"ÄB-7"}},
        {"äb-7", {}},   // only A to Z are folded, on both
        {"ln-retest", {}},
    };
    for (const QStringList &store : {QStringList{"--db", path}, QStringList{"--server", cluster.url()}}) {
        for (const auto &c : cases) {
            const CliRun r = runCli(QStringList{"records", "find", QString::fromUtf8(c.key), "--json"} + store);
            QCOMPARE(r.exit, c.found.isEmpty() ? 1 : 0);
            QStringList shown;
            for (const QJsonValue &v : QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("records")).toArray())
                shown << v.toObject().value(QStringLiteral("serial")).toString();
            QVERIFY2(shown == c.found, qPrintable(store.first() + QLatin1Char(' ') + QString::fromUtf8(c.key) + QStringLiteral(": ") + shown.join(',')));
        }
        // Refused before the database is opened (a --db that is not there
        // would say so otherwise).
        const CliRun bad = runCli({"records", "find", QStringLiteral("LN-") + QChar(0x01) + QStringLiteral("1"), "--db",
                                   dir.filePath(QStringLiteral("none.sqlite"))});
        QCOMPARE(bad.exit, 2);
        QVERIFY2(bad.err.startsWith(QStringLiteral("orvex-cli: records find: a serial or record id holds no control "
                                                   "character: character 4 is U+0001")),
                 qPrintable(bad.err));
    }

    // The plan of the statement: the folded serial's index and the id's key
    // (the server's planner told to avoid reading the whole table, as it
    // would choose to for these few rows).
    QStringList localPlan;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plan"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + findStatementFor(false, QStringLiteral("LN-RETEST-0001"))),
                 qPrintable(q.lastError().text()));
        while (q.next())
            localPlan << q.value(3).toString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plan"));
    QVERIFY2(localPlan.join('\n').contains(QLatin1String("USING INDEX units_serial_folded"))
                 && !localPlan.join('\n').contains(QLatin1String("SCAN units")),
             qPrintable(localPlan.join('\n')));
    QString serverPlan;
    {
        const QUrl u(cluster.url());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("plan"));
        db.setHostName(u.host());
        db.setPort(u.port());
        db.setDatabaseName(u.path().mid(1));
        db.setUserName(u.userName());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SET enable_seqscan = off")));
        QVERIFY2(q.exec(QStringLiteral("EXPLAIN ") + findStatementFor(true, QStringLiteral("LN-RETEST-0001"))),
                 qPrintable(q.lastError().text()));
        while (q.next())
            serverPlan += q.value(0).toString() + QLatin1Char('\n');
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plan"));
    QVERIFY2(serverPlan.contains(QLatin1String("units_serial_folded")) && serverPlan.contains(QLatin1String("units_pkey"))
                 && !serverPlan.contains(QLatin1String("Seq Scan")),
             qPrintable(serverPlan));
}

// server-init --board-role NAME --only-board prints the board's grant and
// nothing else, for psql, and leaves the tables as they are.
void TestRecords::serverInitForTheBoardAlone()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    const QString url = cluster.url();
    // No tables yet: nothing to grant on.
    CliRun r = runCli({"records", "server-init", "--server", url, "--board-role", "line_board", "--only-board"});
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.err.contains(QLatin1String("no records tables yet: run server-init without --only-board first")),
             qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(row(url, QStringLiteral("SELECT to_regclass('units') IS NULL")), QVariantList{true});
    // Tables of an older version stay at it.
    QCOMPARE(runCli({"records", "server-init", "--server", url}).exit, 0);
    QVERIFY2(onServer(url, {QStringLiteral("UPDATE schema_version SET version = 4"), QStringLiteral("CREATE ROLE line_board LOGIN")},
                      &error),
             qPrintable(error));
    r = runCli({"records", "server-init", "--server", url, "--board-role", "line_board", "--only-board"});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("GRANT SELECT ON TABLE units, unit_stations, schema_version TO line_board;\n"));
    QVERIFY2(r.err.contains(QLatin1String("schema version 4, left as it is")), qPrintable(r.err));
    // The service's own password file is named as the one it reads.
    QVERIFY2(r.err.contains(QLatin1String("the board's service reads its password from /etc/orvex/board.pgpass")),
             qPrintable(r.err));
    QCOMPARE(row(url, QStringLiteral("SELECT MAX(version) FROM schema_version")), QVariantList{4});
    // Piped to psql as the owner, it is all the board's role needs.
    QString out;
    QVERIFY2(cluster.psql(r.out, &out, &error), qPrintable(error));
    QCOMPARE(row(url, QStringLiteral("SELECT has_table_privilege('line_board', 'units', 'SELECT'), "
                                     "has_table_privilege('line_board', 'units', 'INSERT'), "
                                     "has_table_privilege('line_board', 'schema_version', 'SELECT')")),
             (QVariantList{true, false, true}));
    // Without a board's role there is nothing to print.
    r = runCli({"records", "server-init", "--server", url, "--only-board"});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(QLatin1String("--only-board needs --board-role NAME")), qPrintable(r.err));
}

// The export's lines straight from the database's text are byte for byte
// what csvLine() makes of each record, locally and on the server (in a
// session of another time zone), in several blocks; a stop after the first
// block leaves the connection ready for the next query.
void TestRecords::csvBlocksAreEachRecordsLine()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    QVector<Record> all;
    // Milliseconds the server writes short or leaves out, and text that
    // needs quotes or is not ASCII.
    const int millis[] = {0, 500, 120, 7, 999};
    for (int i = 0; i < 5; ++i) {
        Record r = unit(i, i == 2 ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
        r.finishedUtc = r.finishedUtc.addMSecs(millis[i]);
        all.append(r);
    }
    all[1].failedOutcome = QStringLiteral("two\nlines, \"quoted\"");
    all[3].station = QStringLiteral("Prüfplatz é");
    all[4].hexFile = QStringLiteral("a,b");
    // A job's name and hash, and notes of two lines, travel like the rest.
    all[2].jobName = QStringLiteral("line A, \"night\"");
    all[2].jobSha256 = QString(64, QLatin1Char('c'));
    all[2].notes = QStringLiteral("found in its bootloader\nlabel NOT printed: zpl://p1: refused");
    // Enough rows for several blocks.
    for (int n = 5; n < 400; ++n) {
        Record r = unit(n);
        r.readBack = QString(2000, QLatin1Char('x'));
        all.append(r);
    }
    {
        records::LocalRecords local(path);
        QVERIFY2(local.open(&error), qPrintable(error));
        for (const Record &r : all)
            QVERIFY2(local.add(r, &error), qPrintable(error));
        records::Copier copier(path, cluster.url());
        int pending = -1;
        connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { pending = s.pending; });
        copier.start();
        QTRY_VERIFY_WITH_TIMEOUT(pending == 0, 30000);
        copier.stop();
        copier.wait();
    }
    const QByteArray header = records::csvHeader();
    const QByteArray expected = records::toCsv(all).mid(header.size());
    const QDateTime from(QDate(2026, 12, 14), QTime(0, 0), Qt::UTC);
    const QDateTime to = from.addDays(1);

    records::LocalRecords local(path);
    QVERIFY2(local.open(&error), qPrintable(error));
    records::ServerAddress address;
    QVERIFY2(records::parseServerUrl(cluster.url(), &address, &error), qPrintable(error));
    records::addServerConnection(QStringLiteral("csv-check"), address, QStringLiteral("test"));
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("csv-check"));
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QVERIFY(db.exec(QStringLiteral("SET TIME ZONE 'Pacific/Auckland'")).lastError().type() == QSqlError::NoError);
        for (const QString &connection : {local.connectionName(), QStringLiteral("csv-check")}) {
            QByteArray lines;
            int blocks = 0;
            qint64 rows = 0;
            error.clear();
            QVERIFY2(records::forEachCsvBlock(connection, from, to,
                                              [&](const QByteArray &block, qint64 n) {
                                                  lines += block;
                                                  ++blocks;
                                                  rows = n;
                                                  return true;
                                              },
                                              &error),
                     qPrintable(connection + error));
            QCOMPARE(rows, qint64(all.size()));
            QVERIFY2(blocks >= 3, qPrintable(QString::number(blocks)));
            QCOMPARE(lines, expected);

            // Stopped after the first block: nothing more comes, no error,
            // and the connection answers the next query.
            blocks = 0;
            QVERIFY2(records::forEachCsvBlock(connection, from, to,
                                              [&](const QByteArray &block, qint64) {
                                                  ++blocks;
                                                  return !expected.startsWith(block);
                                              },
                                              &error),
                     qPrintable(connection + error));
            QCOMPARE(blocks, 1);
            const records::TestCount count = records::countTests(connection, from, to, &error);
            QVERIFY2(error.isEmpty(), qPrintable(connection + error));
            QCOMPARE(count.tests, all.size());
            QCOMPARE(count.passed, all.size() - 1);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("csv-check"));
}

void TestRecords::summaryCommand_data()
{
    QTest::addColumn<QStringList>("args");   // DB stands for the database with records
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");        // a line the output must hold
    QTest::addColumn<QString>("err");
    const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    QTest::newRow("text") << QStringList{"records", "summary", "--db", "DB", "--since", yesterday} << 0
                          << "st-1\t3\t3\t0\t66.7 %\t66.7 %\t2\t66.7 %\t" << QString();
    QTest::newRow("failures ranked") << QStringList{"records", "summary", "--db", "DB"} << 0
                                     << "output current write, CH02\t1\t100.0 %" << QString();
    QTest::newRow("json") << QStringList{"records", "summary", "--db", "DB", "--json"} << 0 << "\"units\":3"
                          << QString();
    QTest::newRow("since in the future") << QStringList{"records", "summary", "--db", "DB", "--since", "2099-01-01"} << 2
                                   << QString() << "orvex-cli: --since 2099-01-01 lies in the future\n";
    QTest::newRow("bad date") << QStringList{"records", "summary", "--db", "DB", "--since", "monday"} << 2 << QString()
                              << "orvex-cli: --since takes a date YYYY-MM-DD, not monday\n";
    QTest::newRow("no database") << QStringList{"records", "summary", "--db", "NONE"} << 2 << QString()
                                 << "orvex-cli: no records yet at NONE\n";
    QTest::newRow("no database, json") << QStringList{"records", "summary", "--db", "NONE", "--json"} << 2
                                       << "\"result\":\"refused\"" << "orvex-cli: no records yet at NONE\n";
    QTest::newRow("csv is not for it") << QStringList{"records", "summary", "--db", "DB", "--csv", "x.csv"} << 2
                                       << QString() << "orvex-cli: records summary takes no --csv\n";
}

// `orvex-cli records summary` printing the summary of a station's database.
void TestRecords::summaryCommand()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("records.sqlite"));
    const QString none = dir.filePath(QStringLiteral("none.sqlite"));
    {
        records::LocalRecords local(db);
        QString error;
        QVERIFY2(local.open(&error), qPrintable(error));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QString &step : {QString(), QString(), QStringLiteral("output current write, CH02")}) {
            Record r;
            r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            r.station = QStringLiteral("st-1");
            r.finishedUtc = now.addSecs(-600);
            r.result = step.isEmpty() ? QStringLiteral("PASS") : QStringLiteral("FAIL");
            r.failedStep = step;
            r.port = QStringLiteral("/dev/ttyUSB0");
            QVERIFY2(local.add(r, &error), qPrintable(error));
        }
    }
    for (QString &a : args)
        a = a == QLatin1String("DB") ? db : a == QLatin1String("NONE") ? none : a;
    err.replace(QStringLiteral("NONE"), none);
    const CliRun r = runCli(args);
    QCOMPARE(r.exit, exitCode);
    if (!out.isEmpty())
        QVERIFY2(r.out.contains(out), qPrintable(r.out));
    if (exitCode == 0) {
        QCOMPARE(r.err, QString());
        if (args.contains(QStringLiteral("--json"))) {
            const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
            QCOMPARE(o.value("units").toInt(), 3);
            QCOMPARE(o.value("passed").toInt(), 2);
            QCOMPARE(o.value("yield").toDouble(), 66.7);
            QCOMPARE(o.value("stations").toArray().size(), 1);
            QCOMPARE(o.value("failures").toArray().at(0).toObject().value("step").toString(),
                     QStringLiteral("output current write, CH02"));
        } else {
            QVERIFY2(r.out.startsWith(QStringLiteral("Units from ")), qPrintable(r.out));
            QVERIFY2(r.out.contains(QStringLiteral(": 3, tests 3, retests 0, first-pass yield 66.7 %, final yield 66.7 %\n"
                                                   "Tests: PASS 2, FAIL 1, yield 66.7 %\n")),
                     qPrintable(r.out));
        }
    } else {
        QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
        if (out.isEmpty())
            QCOMPARE(r.out, QString());
    }
}

void TestRecords::statusThroughSeveralHosts()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QCOMPARE(runCli({"records", "server-init", "--server", cluster.url()}).exit, 0);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("none.sqlite"));
    const QString up = QStringLiteral("127.0.0.1:%1").arg(cluster.port());
    // A port that nothing listens on: a host that is down.
    const QString down = QStringLiteral("127.0.0.1:%1").arg(testing::PgCluster::freePort());
    for (const QString &hosts : {up + QLatin1Char(',') + down, down + QLatin1Char(',') + up}) {
        const QString url = QStringLiteral("postgresql://orvex@%1/postgres?target_session_attrs=read-write").arg(hosts);
        const CliRun r = runCli({"records", "status", "--server", url, "--db", db});
        QVERIFY2(r.exit == 0, qPrintable(hosts + QLatin1Char(' ') + r.out + r.err));
        // The host reached is named.
        QCOMPARE(r.out, QStringLiteral("connected to %1 at %2, schema version %3\n").arg(url, up).arg(records::kSchemaVersion));
        const CliRun json = runCli({"records", "status", "--server", url, "--db", db, "--json"});
        QCOMPARE(json.exit, 0);
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
        QCOMPARE(o.value(QStringLiteral("host")).toString(), up);
    }
    // Every host down: unreachable, each host's words said.
    const QString other = QStringLiteral("127.0.0.1:%1").arg(testing::PgCluster::freePort());
    const CliRun none = runCli({"records", "status", "--server",
                                QStringLiteral("postgresql://orvex@%1,%2/postgres?connect_timeout=2").arg(down, other), "--db",
                                db, "--json"});
    QCOMPARE(none.exit, 3);
    const QJsonObject o = QJsonDocument::fromJson(none.out.toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("unreachable"));
    QCOMPARE(o.value(QStringLiteral("host")).toString(), QString());
    const QString message = o.value(QStringLiteral("message")).toString();
    QVERIFY2(message.contains(QStringLiteral("port %1 failed").arg(down.section(QLatin1Char(':'), 1)))
                 && message.contains(QStringLiteral("port %1 failed").arg(other.section(QLatin1Char(':'), 1))),
             qPrintable(message));
}

void TestRecords::readOnlyServerKeepsRecordsWaiting()
{
    // A primary set to read-only stands for a standby or a demoted primary:
    // the records wait, and go once the server takes writes again.
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    const QString url = cluster.url();
    QCOMPARE(runCli({"records", "server-init", "--server", url}).exit, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    records::LocalRecords local(path);
    QVERIFY(local.open(&error));
    const Record first = unit(0), second = unit(1);
    QVERIFY(local.add(first, &error));
    records::Copier copier(path, url);
    copier.setTiming(200, 100, 400);
    records::ServerStatus last;
    QList<records::ServerState> states;
    connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) {
        last = s;
        states << s.state;
    });
    copier.start();
    QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Connected && last.pending == 0, 15000);
    QCOMPARE(last.reached, QStringLiteral("127.0.0.1:%1").arg(cluster.port()));
    QVERIFY2(last.text.endsWith(QStringLiteral(" at 127.0.0.1:%1").arg(cluster.port())), qPrintable(last.text));

    const auto readOnly = [&](bool on) {
        return onServer(url, {QStringLiteral("SET default_transaction_read_only = off"),
                              on ? QStringLiteral("ALTER SYSTEM SET default_transaction_read_only = on")
                                 : QStringLiteral("ALTER SYSTEM RESET default_transaction_read_only"),
                              QStringLiteral("SELECT pg_reload_conf()")},
                        &error);
    };
    QVERIFY2(readOnly(true), qPrintable(error));
    QVERIFY(local.add(second, &error));
    copier.poke();
    QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::ReadOnly, 15000);
    QVERIFY2(last.text.contains(QLatin1String("read-only: waiting for the primary")), qPrintable(last.text));
    QCOMPARE(last.pending, 1);
    QCOMPARE(local.pending(), 1);
    QCOMPARE(serverIds(url), QStringList{first.id});
    QVERIFY(!states.contains(records::ServerState::Refused));
    // It keeps looking, and the record keeps waiting.
    const int attempts = copier.attempts();
    QTRY_VERIFY_WITH_TIMEOUT(copier.attempts() >= attempts + 2, 10000);
    QCOMPARE(local.pending(), 1);
    // What a station sees says so too, whether libpq or the server's
    // setting tells.
    for (const QString &query : {QString(), QStringLiteral("target_session_attrs=read-write")}) {
        const CliRun r = runCli({"records", "status", "--server",
                                 cluster.url(QStringLiteral("orvex"), QStringLiteral("127.0.0.1"), query), "--db", path,
                                 "--json"});
        QCOMPARE(r.exit, 3);
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("read-only"));
        QVERIFY2(o.value(QStringLiteral("message")).toString().contains(QLatin1String("read-only: waiting for the primary")),
                 qPrintable(r.out));
    }

    QVERIFY2(readOnly(false), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Connected && last.pending == 0, 15000);
    QCOMPARE(serverIds(url), (QStringList{first.id, second.id}));
    QCOMPARE(local.pending(), 0);
}

void TestRecords::reconcileCommand()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    const QString owner = cluster.url();
    const CliRun init = runCli({"records", "server-init", "--server", owner, "--station-role", "line_station"});
    QCOMPARE(init.exit, 0);
    // The station's role with the printed grants only: SELECT and INSERT.
    QVERIFY2(onServer(owner, QStringList{QStringLiteral("CREATE ROLE line_station LOGIN")}
                                 + init.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                      &error),
             qPrintable(error));
    const QString station = cluster.url(QStringLiteral("line_station"), QStringLiteral("127.0.0.1"), QString());

    // A station's database: more records of 2026-12-14 than two batches
    // hold (copied already, so out of the outbox), one still waiting in the
    // outbox, one of the day before.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    const int count = 2 * records::kReconcileBatch + 500;
    QStringList ids;
    const Record waiting = unit(count + 1);
    {
        records::LocalRecords local(path);
        QVERIFY(local.open(&error));
        QSqlDatabase db = QSqlDatabase::database(local.connectionName(), false);
        QVERIFY(db.transaction());
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO units (id, finished_utc, station, serial, port, result, duration_ms) "
                                         "VALUES (?, ?, 'bench-1', ?, '/dev/ttyUSB0', 'PASS', 900)")));
        for (int n = -1; n < count; ++n) {
            const Record r = unit(n < 0 ? -24 * 60 : n / 2);   // two a minute; one the day before
            q.addBindValue(r.id);
            q.addBindValue(r.finishedUtc.toString(Qt::ISODateWithMs));
            q.addBindValue(QStringLiteral("SN-%1").arg(n, 5, 10, QLatin1Char('0')));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            if (n >= 0)
                ids << r.id;
        }
        QVERIFY(db.commit());
        QVERIFY(local.add(waiting, &error));
        QCOMPARE(local.pending(), 1);
    }
    const auto reconcile = [&](const QStringList &more) {
        return runCli(QStringList{"records", "reconcile", "--db", path, "--server", station, "--since", "2026-12-14",
                                  "--json"}
                      + more);
    };
    const auto result = [](const CliRun &r) {
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        return QVector<qint64>{r.exit, qint64(o.value(QStringLiteral("checked")).toDouble()),
                               qint64(o.value(QStringLiteral("missing")).toDouble()),
                               qint64(o.value(QStringLiteral("copied")).toDouble())};
    };
    // An empty server lacks them all: the dry run only counts.
    QCOMPARE(result(reconcile({"--dry-run"})), (QVector<qint64>{1, count, count, 0}));
    QCOMPARE(row(owner, QStringLiteral("SELECT COUNT(*) FROM units")), QVariantList{0});
    CliRun r = reconcile({});
    QCOMPARE(result(r), (QVector<qint64>{1, count, count, count}));
    QCOMPARE(serverIds(owner).size(), count);

    // The server loses three of them, in three batches (a restored backup).
    const QList<int> lostAt = {3, records::kReconcileBatch + 7, count - 1};
    QStringList lost;
    for (int n : lostAt)
        lost << ids[n];
    QVERIFY2(onServer(owner, {QStringLiteral("DELETE FROM units WHERE id IN ('%1')").arg(lost.join(QStringLiteral("', '")))},
                      &error),
             qPrintable(error));
    QCOMPARE(result(reconcile({"--dry-run"})), (QVector<qint64>{1, count, 3, 0}));
    r = reconcile({});
    QCOMPARE(result(r), (QVector<qint64>{1, count, 3, 3}));
    const QJsonObject copiedJson = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(copiedJson.value(QStringLiteral("exit_code")).toInt(), 1);
    QCOMPARE(copiedJson.value(QStringLiteral("server")).toString(), station);
    QCOMPARE(copiedJson.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1:%1").arg(cluster.port()));
    QCOMPARE(copiedJson.value(QStringLiteral("since")).toString(), QStringLiteral("2026-12-14T00:00:00Z"));
    // Exactly those came back, whole, and nothing twice.
    QCOMPARE(row(owner, QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT id) FROM units")), (QVariantList{count, count}));
    QStringList expected;
    for (int n : lostAt)
        expected << QStringLiteral("SN-%1 %2 PASS")
                        .arg(n, 5, 10, QLatin1Char('0'))
                        .arg(QTime(8, 0).addSecs(60 * (n / 2)).toString(QStringLiteral("HH:mm")));
    QCOMPARE(row(owner, QStringLiteral("SELECT string_agg(serial || ' ' || to_char(finished_utc AT TIME ZONE 'UTC', "
                                       "'HH24:MI') || ' ' || result, ',' ORDER BY serial) FROM units WHERE id IN ('%1')")
                            .arg(lost.join(QStringLiteral("', '")))),
             QVariantList{expected.join(QLatin1Char(','))});
    // The one in the outbox is the copier's; the day before is not asked for.
    QCOMPARE(row(owner, QStringLiteral("SELECT COUNT(*) FROM units WHERE id = '%1'").arg(waiting.id)), QVariantList{0});
    // Nothing missing now: exit 0, in words too.
    r = runCli({"records", "reconcile", "--db", path, "--server", station, "--since", "2026-12-14"});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.out, QStringLiteral("%1 record(s) of %2 since 2026-12-14 00:00 UTC checked against %3 at 127.0.0.1:%4: "
                                   "0 missing, 0 copied\n")
                        .arg(count)
                        .arg(path, station)
                        .arg(cluster.port()));
    QCOMPARE(result(reconcile({"--since", "2026-12-13"})), (QVector<qint64>{1, count + 1, 1, 1}));

    // The other outcomes, as for the other records commands.
    r = runCli({"records", "reconcile", "--db", dir.filePath(QStringLiteral("none.sqlite")), "--server", station});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(QLatin1String("no records yet")), qPrintable(r.err));
    r = runCli({"records", "reconcile", "--db", path});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(QLatin1String("records reconcile needs --server URL")), qPrintable(r.err));
    r = runCli({"records", "reconcile", "--db", path, "--server", station, "--since", "yesterday"});
    QCOMPARE(r.exit, 2);
    r = runCli({"records", "reconcile", "--db", path, "--server", station, "--until", "2026-12-15"});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(QLatin1String("records reconcile takes no --until")), qPrintable(r.err));
    r = runCli({"records", "reconcile", "--db", path, "--server",
                QStringLiteral("postgresql://line_station@127.0.0.1:%1/postgres?connect_timeout=2")
                    .arg(testing::PgCluster::freePort())});
    QCOMPARE(r.exit, 3);
    // A role that may only read can count, but not copy.
    QVERIFY2(onServer(owner, {QStringLiteral("CREATE ROLE reader LOGIN"),
                              QStringLiteral("GRANT SELECT ON units, schema_version TO reader"),
                              QStringLiteral("DELETE FROM units WHERE id = '%1'").arg(ids[0])},
                      &error),
             qPrintable(error));
    const QString reader = cluster.url(QStringLiteral("reader"), QStringLiteral("127.0.0.1"), QString());
    QCOMPARE(result(runCli({"records", "reconcile", "--db", path, "--server", reader, "--since", "2026-12-14", "--json",
                            "--dry-run"})),
             (QVector<qint64>{1, count, 1, 0}));
    r = runCli({"records", "reconcile", "--db", path, "--server", reader, "--since", "2026-12-14"});
    QCOMPARE(r.exit, 3);
    QVERIFY2(r.err.contains(QLatin1String("refused (rights)")), qPrintable(r.err));
    QCOMPARE(row(owner, QStringLiteral("SELECT COUNT(*) FROM units WHERE id = '%1'").arg(ids[0])), QVariantList{0});
}

void TestRecords::copierReconcilesAfterEveryConnection()
{
    testing::PgCluster cluster;
    QString error;
    if (!cluster.init(&error))
        QFAIL(qPrintable(error));
    QVERIFY2(cluster.start(&error), qPrintable(error));
    const QString url = cluster.url();
    QCOMPARE(runCli({"records", "server-init", "--server", url}).exit, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    records::LocalRecords local(path);
    QVERIFY(local.open(&error));
    // Records of the last hours, and one older than the station compares.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList recent;
    Record old = unit(0);
    old.finishedUtc = now.addSecs(-3600 * 73);
    QVERIFY(local.add(old, &error));
    for (int n = 0; n < 6; ++n) {
        Record r = unit(n);
        r.finishedUtc = now.addSecs(-600 * (n + 1));
        QVERIFY(local.add(r, &error));
        recent << r.id;
    }
    const auto lose = [&](const QStringList &ids) {
        return onServer(url, {QStringLiteral("DELETE FROM units WHERE id IN ('%1')").arg(ids.join(QStringLiteral("', '")))},
                        &error);
    };
    const auto count = [&] { return row(url, QStringLiteral("SELECT COUNT(*) FROM units")).value(0).toInt(); };

    // Every hour (here: 1.5 s) the station compares its last 72 hours.
    {
        records::Copier copier(path, url);
        copier.setTiming(200, 100, 400);
        copier.setReconcile(72, 1500);
        records::ServerStatus last;
        connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { last = s; });
        copier.start();
        QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Connected && last.reconciledUtc.isValid(), 15000);
        QCOMPARE(last.copiedAgain, 0);
        QCOMPARE(count(), 7);
        const QDateTime first = last.reconciledUtc;
        QVERIFY2(lose({recent[1], recent[4], old.id}), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(last.reconciledUtc > first, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(last.copiedAgain, qint64(2), 5000);
        QCOMPARE(count(), 6);   // the old one is left to records reconcile --since
        QCOMPARE(row(url, QStringLiteral("SELECT COUNT(*) FROM units WHERE id IN ('%1', '%2')").arg(recent[1], recent[4])),
                 QVariantList{2});
    }

    // And after every connection: a server that comes back may be another
    // one now (a promoted standby, a restored backup).
    records::Copier copier(path, url);
    copier.setTiming(200, 100, 400);
    copier.setReconcile(72, 3600 * 1000);
    records::ServerStatus last;
    connect(&copier, &records::Copier::serverState, this, [&](const records::ServerStatus &s) { last = s; });
    copier.start();
    QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Connected && last.reconciledUtc.isValid(), 15000);
    const QDateTime first = last.reconciledUtc;
    QVERIFY2(lose({recent[0]}), qPrintable(error));
    // Not before the hour is up while the connection holds...
    QTest::qWait(1500);
    QCOMPARE(last.reconciledUtc, first);
    QCOMPARE(count(), 5);
    // ...but once it was lost and made again.
    QVERIFY2(cluster.stop(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Unreachable, 15000);
    QVERIFY2(cluster.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(last.state == records::ServerState::Connected && last.reconciledUtc > first, 15000);
    QCOMPARE(last.copiedAgain, qint64(1));
    QCOMPARE(count(), 6);
}

void TestRecords::labelPrintedAgain()
{
    // A unit tested twice, FAIL then PASS: its label is printed again from
    // its newest record, with the built-in label, a template, or a sealed
    // job's template.
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("records.sqlite"));
    {
        records::LocalRecords local(db);
        QString error;
        QVERIFY2(local.open(&error), qPrintable(error));
        Record first = unit(7, QStringLiteral("FAIL"));
        Record last = unit(8);
        last.serial = first.serial;
        last.jobName = QStringLiteral("Line A");
        QVERIFY(local.add(first, &error) && local.add(last, &error) && local.add(unit(9), &error));
    }
    testing::FakePrinter printer;
    CliRun r = runCli({"records", "label", "SN-00007", "--db", db, "--printer", printer.url()});
    QVERIFY2(r.exit == 0, qPrintable(r.err));
    QVERIFY2(r.err.startsWith(QStringLiteral("SN-00007 (record ")) && r.err.endsWith(QStringLiteral(", 2026-12-14 08:08:00 UTC): label printed\n")),
             qPrintable(r.err));
    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), 1, 5000);
    QByteArray label = printer.labels().at(0);
    QVERIFY2(label.contains("^FH_^FDMA,SN-00007^FS") && label.contains("^FH_^FDPASS^FS") && label.contains("^FH_^FDLine A^FS"),
             label.constData());

    // A template of its own, and one too short for the serial.
    const QString custom = testing::writeFile(dir, QStringLiteral("small.zpl"), "^XA^FD{serial:8} {result}^FS^XZ");
    QCOMPARE(runCli({"records", "label", "SN-00007", "--db", db, "--printer", printer.url(), "--label", custom}).exit, 0);
    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), 2, 5000);
    QCOMPARE(printer.labels().at(1), QByteArray("^XA^FH_^FDSN-00007 PASS^FS^XZ"));
    const QString tiny = testing::writeFile(dir, QStringLiteral("tiny.zpl"), "^XA^FD{serial:5}^FS^XZ");
    r = runCli({"records", "label", "SN-00007", "--db", db, "--printer", printer.url(), "--label", tiny});
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.err.endsWith(QStringLiteral("label NOT printed: %1: the serial has 8 characters, more than {serial:5} takes "
                                           "(5)\n")
                                .arg(printer.url())),
             qPrintable(r.err));

    // The template of a sealed job, as sealed.
    const QString config = testing::writeFile(dir, QStringLiteral("c.json"),
                                              R"({"format": "orvex-driver-config", "version": 1, "otp_celsius": 90})");
    const QString job = dir.filePath(QStringLiteral("line-a.job"));
    QCOMPARE(runCli({"job", "seal", "--config", config, "--label", custom, "--printer", printer.url(), "-o", job}).exit, 0);
    r = runCli({"records", "label", "SN-00009", "--db", db, "--printer", printer.url(), "--job", job, "--json"});
    QCOMPARE(r.exit, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value("printed").toBool(), true);
    QCOMPARE(o.value("serial").toString(), QStringLiteral("SN-00009"));
    QCOMPARE(o.value("message").toString(), QStringLiteral("label printed"));
    // (The label refused above was never sent.)
    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), 3, 5000);
    QCOMPARE(printer.labels().at(2), QByteArray("^XA^FH_^FDSN-00009 PASS^FS^XZ"));
    testing::writeFile(dir, QStringLiteral("small.zpl"), "^XA^FD{serial}^FS^XZ");
    r = runCli({"records", "label", "SN-00009", "--db", db, "--printer", printer.url(), "--job", job});
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(QStringLiteral("label template %1 does not match the sealed job: expected SHA-256 ")
                                .arg(QDir::toNativeSeparators(custom))),
             qPrintable(r.err));

    // No such unit, and a printer that is not there.
    r = runCli({"records", "label", "SN-99999", "--db", db, "--printer", printer.url()});
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.err, QStringLiteral("orvex-cli: no record of SN-99999 at %1\n").arg(db));
    const QString closed = QStringLiteral("zpl://127.0.0.1:%1").arg(testing::FakePrinter::closedPort());
    r = runCli({"records", "label", "SN-00007", "--db", db, "--printer", closed});
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.err.endsWith(QStringLiteral(": label NOT printed: %1: connection refused\n").arg(closed)), qPrintable(r.err));
    QCOMPARE(printer.labels().size(), 3);

    // The program itself, without a display: a PDF laid out and written.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVEX_CLI), {"records", "label", "SN-00007", "--db", db, "--printer", "pdf:" + dir.path()});
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("SN-00007_*.pdf")}, QDir::Files).size(), 1);
}

ORVEX_TEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
