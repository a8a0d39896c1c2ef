// Unit records: the local database, its CSV, and the copy to a real
// PostgreSQL server through the outbox, with the server stopped and started
// again while records keep coming.
#include "testmain.h"
#include "pgcluster.h"
#include "records.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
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

}  // namespace

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void localRecordsAndCsv();
    void refusedServerUrls_data();
    void refusedServerUrls();
    void serverOutageLosesNothingAndDoublesNothing();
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
    QCOMPARE(lines[0], QStringLiteral("id,finished_utc,station,port,config_file,config_sha256,hex_file,hex_sha256,"
                                      "firmware_checksum,result,failed_step,failed_outcome,duration_ms,readback"));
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
}

void TestRecords::refusedServerUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    QString host, database, user, error;
    int port = 0;
    QVERIFY(!records::Copier::parseUrl(url, &host, &port, &database, &user, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(!records::Copier::shownUrl(url).contains(QLatin1String("secret")));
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
    records::Copier copier(path, cluster.url());
    bool connected = false;
    int pending = -1;
    connect(&copier, &records::Copier::serverState, this, [&](bool c, const QString &, int p) {
        connected = c;
        pending = p;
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

ORVEX_TEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
