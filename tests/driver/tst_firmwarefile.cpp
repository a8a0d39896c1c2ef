// The driver's loading of a firmware file: the messages of a file that
// cannot be read or is not an Intel HEX text, as the console program and
// the station say them.
#include "testmain.h"
#include "testsupport.h"
#include "firmware.h"
#include "hexrecords.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace testing;

namespace {
// Each record ends in a newline, the last one too, so a record's place in the list, counted from
// 1, is its line number in the file.
QByteArray lines(std::initializer_list<QByteArray> list)
{
    QByteArray out;
    for (const QByteArray &l : list)
        out += l + "\n";
    return out;
}
const QByteArray kApp = upperAddress(0x0800);
}  // namespace

class TestFirmwareFile : public QObject
{
    Q_OBJECT
private slots:
    void fileErrors_data();
    void fileErrors();
};

// QtTest pairs this slot with fileErrors by the _data suffix and runs fileErrors once per row.
void TestFirmwareFile::fileErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing.hex" << "Could not load hex file. Please check again! (no such file)";
    QTest::newRow("a directory") << "folder.hex" << "Could not load hex file. Please check again! (not a file)";
    QTest::newRow("empty file") << "empty.hex" << "Could not load hex file. Please check again! (empty file)";
    QTest::newRow("unreadable") << "locked.hex" << "Could not load hex file. Please check again! (cannot read the file)";
    QTest::newRow("bad checksum") << "damaged.hex"
                                  << "Could not load hex file. Please check again! (bad checksum at line 2)";
}

void TestFirmwareFile::fileErrors()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // Every row gets the whole set of entries, and its name picks one of them; missing.hex works
    // because nothing here creates it.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.hex")));
    writeFile(dir, QStringLiteral("empty.hex"), QByteArray());
    writeFile(dir, QStringLiteral("damaged.hex"), lines({kApp, ":0440000000010203F0", endOfFile()}));
    const QString locked = writeFile(dir, QStringLiteral("locked.hex"), lines({kApp, endOfFile()}));
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // The name test comes first, so the trial open happens for this row alone and a skip leaves
    // the other rows running.
    if (name == QLatin1String("locked.hex") && QFile(locked).open(QIODevice::ReadOnly))
        QSKIP("running as root: a file without permissions is still readable");
    QString error;
    QVERIFY(!driver::firmware::loadImage(dir.filePath(name), &error));
    QCOMPARE(error, message);
}

ORVEX_TEST_GUILESS_MAIN(TestFirmwareFile)
#include "tst_firmwarefile.moc"
