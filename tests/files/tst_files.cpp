// Files written whole or not at all: what is left on disk after a write that
// finished, one that failed and one that was cancelled.
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each test makes its own temporary folder, writes through files::writeWhole or a
// files::WholeFile, then reads the disk back with contents() or lists the folder. The object goes
// through open, write and commit in that order, and the tests stop it before commit or after a
// failed open. No state passes from one test to the next.
class TestFiles : public QObject {
    Q_OBJECT

    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        // The marker text tells a file that cannot be opened from one that is there but empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private Q_SLOTS:
    void writtenWholeReplacesTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("line.csv"));
        QString error;
        QVERIFY(files::writeWhole(path, "old\n", &error));
        QVERIFY(files::writeWhole(path, "new\n", &error));
        QCOMPARE(contents(path), QByteArray("new\n"));
        QVERIFY(error.isEmpty());
        // Nothing but the target may be in the folder, so a helper file left behind by either
        // write fails here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("line.csv")});
    }

    void aFolderThatIsNotThereIsNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("no/such/folder/line.csv"));
        QString error;
        QVERIFY(!files::writeWhole(path, "rows\n", &error));
        QVERIFY2(error.startsWith(QStringLiteral("cannot write ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")),
                 qPrintable(error));
        QVERIFY(!QFile::exists(path));

        // The same path through the object: once open has failed, write and commit must answer
        // false as well.
        files::WholeFile file(path);
        QVERIFY(!file.open());
        QVERIFY(!file.write("more\n"));
        QVERIFY(!file.commit());
        QVERIFY(!file.error().isEmpty());
    }

    void cancelledOrAbandonedLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("dropped without commit") << false;
    }

    void cancelledOrAbandonedLeavesTheOldFile()
    {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("records.csv"));
        QVERIFY(files::writeWhole(path, "kept\n", nullptr));
        {
            // The inner scope ends the object before the disk is read. In the row without cancel,
            // its destructor alone has to drop the 18 characters written.
            files::WholeFile file(path);
            QVERIFY(file.open());
            QVERIFY(file.write("half of a "));
            QVERIFY(file.write("new file"));
            if (cancel) {
                file.cancel();
                QVERIFY(!file.commit());
                QVERIFY(!file.write("late"));
            }
        }
        QCOMPARE(contents(path), QByteArray("kept\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("records.csv")});
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
