// The Intel HEX reader: records, areas, extents, image selection and the
// malformed files, as small texts written here.
#include "testmain.h"
#include "testsupport.h"
#include "hexreader.h"
#include "hexrecords.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace testing;

namespace {
// Joins records into one file text and puts the ending after each of them, the last one included.
// A text whose final record carries no ending has to add that record outside the call, as the row
// "no ending after end of file" does.
QByteArray lines(std::initializer_list<QByteArray> list, const char *eol = "\n")
{
    QByteArray out;
    for (const QByteArray &l : list)
        out += l + eol;
    return out;
}
// The address record that puts later records in the 0x0800 page: one with offset 0x4000 after it
// lands at 0x08004000.
const QByteArray kApp = upperAddress(0x0800);
}  // namespace

// Qt Test runs the private slots in the order declared here and calls a slot X once for each row
// its partner X_data has filled in. Names and types of the columns added there must match the
// QFETCH lines of X; a mismatch shows up at run time, not when compiling.
class TestHexReader : public QObject
{
    Q_OBJECT
private slots:
    void images_data();
    void images();
    void malformed_data();
    void malformed();
    void loadErrors_data();
    void loadErrors();
    void fit_data();
    void fit();
    void recordRunningPastTheBootloaderArea();
    void dataArea();
    void sameImageAsObjcopy();
};

// The type column follows the area the bytes fall in: 2 from offset 0x4000 on, 1 for the area that
// ends at 0x27FF, 0 when neither got a byte. The checksum column is the plain sum of the image
// bytes in upper-case hex, so a new row can be worked out by hand.
void TestHexReader::images_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QByteArray>("head");   // first bytes of the chosen image

    // 0 + 1 + ... + 15 = 120, which is 0x78.
    QTest::newRow("application, 0..15") << lines({kApp, hexRecord(0, 0x4000, counting(16)), endOfFile()})
                                        << 2 << "16bytes" << "0X78" << counting(4);
    QTest::newRow("starts at 0x08004100") << lines({kApp, hexRecord(0, 0x4100, counting(4, 9)), endOfFile()})
                                          << 2 << "4bytes" << "0X2A" << counting(4, 9);
    // The records cover offsets 0x4000-0x4001 and 0x4004-0x4005. The two bytes between are filled
    // with 0xFF and belong to size and sum: 3 + 255 + 255 + 3 = 516 = 0x204.
    QTest::newRow("gap is 0xFF and counts") << lines({kApp, hexRecord(0, 0x4000, counting(2, 1)),
                                                      hexRecord(0, 0x4004, counting(2, 1)), endOfFile()})
                                            << 2 << "6bytes" << "0X204" << QByteArray::fromHex("0102FFFF0102");
    QTest::newRow("bootloader") << lines({kApp, hexRecord(0, 0x1000, counting(3, 1)), endOfFile()})
                                << 1 << "3bytes" << "0X6" << counting(3, 1);
    // Only the application's bytes 7 and 8 are counted, 7 + 8 = 0xF; the eight bootloader bytes
    // leave no trace in size or checksum.
    QTest::newRow("both: the application wins") << lines({kApp, hexRecord(0, 0x1000, counting(8)),
                                                          hexRecord(0, 0x4000, counting(2, 7)), endOfFile()})
                                                << 2 << "2bytes" << "0XF" << counting(2, 7);
    // Offsets 0x0800 and 0x3000 lie below and above the bootloader area, so nothing is stored. The
    // size text says 0, yet the checksum still runs over the fill: 6144 * 255 = 1566720 =
    // 0x17E800.
    QTest::newRow("neither: the fill bytes") << lines({kApp, hexRecord(0, 0x0800, counting(8)),
                                                       hexRecord(0, 0x3000, counting(8)), endOfFile()})
                                             << 0 << "0bytes" << "0X17E800" << QByteArray(4, char(0xFF));
    QTest::newRow("type 05 sets the base") << lines({hexRecord(5, 0, QByteArray::fromHex("0800")),
                                                     hexRecord(0, 0x4000, counting(2, 5)), endOfFile()})
                                           << 2 << "2bytes" << "0XB" << counting(2, 5);
    // In the Intel HEX format a segment base of 0xF000 stands for 0xF0000, so offset 0x4000
    // becomes 0xF4000, far from the areas in the 0x0800 page, and the result is the same fill as
    // for a file that hits neither area.
    QTest::newRow("type 02 base drops what follows") << lines({hexRecord(2, 0, QByteArray::fromHex("F000")),
                                                               hexRecord(0, 0x4000, counting(2)), endOfFile()})
                                                     << 0 << "0bytes" << "0X17E800" << QByteArray(2, char(0xFF));
    // The second record rewrites the middle two of the bytes 00 01 02 03. Size stays 4, and the
    // sum counts each address once: 0 + 0xAA + 0xAA + 3 = 0x157.
    QTest::newRow("overlap replaces") << lines({kApp, hexRecord(0, 0x4000, counting(4)),
                                                hexRecord(0, 0x4001, QByteArray::fromHex("AAAA")), endOfFile()})
                                      << 2 << "4bytes" << "0X157" << QByteArray::fromHex("00AAAA03");
    QTest::newRow("empty line skipped") << lines({kApp, "", hexRecord(0, 0x4000, counting(2)), endOfFile()})
                                        << 2 << "2bytes" << "0X1" << counting(2);
    QTest::newRow("unknown type skipped") << lines({kApp, ":0200000907FFF0", hexRecord(0, 0x4000, counting(2)), endOfFile()})
                                          << 2 << "2bytes" << "0X1" << counting(2);
    // The record at 0x4002 would raise the size to 4 and "garbage" would fail the read, if reading
    // went on after the end-of-file record.
    QTest::newRow("after end of file ignored") << lines({kApp, hexRecord(0, 0x4000, counting(2)), endOfFile(),
                                                         hexRecord(0, 0x4002, counting(2)), "garbage"})
                                               << 2 << "2bytes" << "0X1" << counting(2);
    QTest::newRow("CR endings") << lines({kApp, hexRecord(0, 0x4000, counting(3)), endOfFile()}, "\r")
                                << 2 << "3bytes" << "0X3" << counting(3);
    QTest::newRow("CRLF endings") << lines({kApp, hexRecord(0, 0x4000, counting(3)), endOfFile()}, "\r\n")
                                  << 2 << "3bytes" << "0X3" << counting(3);
    QTest::newRow("no ending after end of file") << (lines({kApp, hexRecord(0, 0x4000, counting(3))}) + endOfFile())
                                                 << 2 << "3bytes" << "0X3" << counting(3);
    // The address record is lowered as well, since its checksum F2 holds a letter. 0xAB + 0xCD =
    // 0x178, and the checksum text is upper case whatever the file used.
    QTest::newRow("lower-case digits") << lines({kApp.toLower(), hexRecord(0, 0x4000, QByteArray::fromHex("abcd")).toLower(),
                                                 endOfFile()})
                                       << 2 << "2bytes" << "0X178" << QByteArray::fromHex("abcd");
}

// Takes each text through both stages: read() sorts the bytes into areas, select() picks the one
// image to show and forms its texts.
void TestHexReader::images()
{
    QFETCH(QByteArray, text);
    QFETCH(int, type);
    QFETCH(QString, size);
    QFETCH(QString, checksum);
    QFETCH(QByteArray, head);
    const hexfile::Images images = hexfile::read(text);
    QVERIFY(images.ok);
    const hexfile::Selection s = hexfile::select(images);
    QCOMPARE(s.HexFileType, type);
    QCOMPARE(s.sizeText, size);
    QCOMPARE(s.checksumText, checksum);
    // Only as many bytes as the row gives are compared, so a row may name just the start of its
    // image. The data area below is 2048 bytes long in every row, although none of them writes to
    // it.
    QCOMPARE(s.FlashContent.left(head.size()), head);
    QCOMPARE(s.DataContent.size(), 2048);
    // With nothing to select, the content is a whole blank area of 6144 (0x1800) bytes and not an
    // empty array, which is what the checksum 0X17E800 is taken over.
    if (type == 0)
        QCOMPARE(s.FlashContent, QByteArray(6144, char(0xFF)));
}

void TestHexReader::malformed_data()
{
    QTest::addColumn<QByteArray>("text");
    // The text of a record is a colon, two digits of count, four of address, two of type, then
    // data and checksum. Index 1 is thus the first digit of the count and index 10 the second
    // digit of the first data byte.
    const QByteArray good = hexRecord(0, 0x4000, counting(4));
    QByteArray badDigit = good;
    badDigit[10] = 'G';
    QByteArray badCount = good;
    badCount[1] = 'x';
    QByteArray wrongSum = good;
    // Picks a digit that is sure to differ from the one there, so the sum is wrong whatever the
    // record holds.
    wrongSum[wrongSum.size() - 1] = wrongSum.endsWith('0') ? '1' : '0';
    QTest::newRow("bad digit in the data") << lines({kApp, badDigit, endOfFile()});
    QTest::newRow("bad digit in the count") << lines({kApp, badCount, endOfFile()});
    // The count promises 4 data bytes and a checksum, ten digits after the type, but only the
    // eight digits 000102FA follow.
    QTest::newRow("short record") << lines({kApp, ":04400000000102FA", endOfFile()});
    QTest::newRow("no end-of-file record") << lines({kApp, good});
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("only blank lines") << QByteArray("\n\r\n\r");
    QTest::newRow("wrong checksum") << lines({kApp, wrongSum, endOfFile()});
    // 02 + 04 + 08 = 0x0E needs the checksum F2, so F3 is off by one. A base taken from such a
    // record would move all data after it.
    QTest::newRow("wrong checksum on an address record") << lines({":020000040800F3", good, endOfFile()});
    QTest::newRow("type 04 with bad digits") << lines({":02000004080ZF2", good, endOfFile()});
    // The checksum FC is right for this record; what makes it malformed is the count of 0, which
    // leaves no bytes to take the upper address from.
    QTest::newRow("type 04 without its bytes") << lines({":00000004FC", good, endOfFile()});
    QTest::newRow("end-of-file record damaged") << lines({kApp, good, ":00000001FE"});
    // The length 6 is given because the text starts with a zero byte; without it the constructor
    // would stop there and the row would be a second empty file.
    QTest::newRow("binary junk") << QByteArray("\x00\x01\xFF:\x10\x20", 6);
}

void TestHexReader::malformed()
{
    QFETCH(QByteArray, text);
    QVERIFY(!hexfile::read(text).ok);
}

// Reasons that belong to a record end in its line, counted from 1; a missing end record and an
// empty file concern the whole text and name none.
void TestHexReader::loadErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    const QByteArray good = hexRecord(0, 0x4000, counting(4));
    QByteArray wrongSum = good;
    wrongSum[wrongSum.size() - 1] = wrongSum.endsWith('0') ? '1' : '0';
    QByteArray badDigit = good;
    badDigit[10] = 'G';
    QTest::newRow("bad checksum") << lines({kApp, good, wrongSum, endOfFile()}) << "bad checksum at line 3";
    QTest::newRow("record too short") << lines({kApp, ":04400000000102FA", endOfFile()}) << "record too short at line 2";
    QTest::newRow("address record without its bytes") << lines({":00000004FC", good, endOfFile()})
                                                      << "record too short at line 1";
    // The letter Z stands in the type field here, and the reason is the unknown type, not a bad
    // digit as it is for a letter in the data.
    QTest::newRow("unknown record type") << lines({kApp, good, ":0240000ZAABB00", endOfFile()})
                                         << "unknown record type at line 3";
    QTest::newRow("bad digit") << lines({kApp, badDigit, endOfFile()}) << "not a hex digit at line 2";
    // CR LF counts as one line end and blank lines are counted too: address record 1, blank 2,
    // good 3, blank 4, the wrong sum 5.
    QTest::newRow("line count with CR LF and blank lines") << lines({kApp, "", good, "", wrongSum, endOfFile()}, "\r\n")
                                                           << "bad checksum at line 5";
    QTest::newRow("missing end record") << lines({kApp, good}) << "missing end-of-file record";
    QTest::newRow("empty file") << QByteArray() << "empty file";
}

void TestHexReader::loadErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const hexfile::Images images = hexfile::read(text);
    QVERIFY(!images.ok);
    QCOMPARE(hexfile::describe(images.error, images.errorLine), reason);
}

void TestHexReader::fit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("outside");
    QTest::addColumn<uint>("past");
    QTest::addColumn<QString>("message");
    // The cases come from a shared helper. The casts to uint matter because a value streamed into
    // a row must have the exact type of its column.
    for (const FitCase &f : fitCases())
        QTest::newRow(f.name) << f.text << f.type << uint(f.size) << uint(f.bytesOutside) << uint(f.bytesPastApplication)
                              << f.message;
}

void TestHexReader::fit()
{
    QFETCH(QByteArray, text);
    QFETCH(int, type);
    QFETCH(uint, size);
    QFETCH(uint, outside);
    QFETCH(uint, past);
    QFETCH(QString, message);
    const hexfile::Images images = hexfile::read(text);
    QVERIFY(images.ok);
    QCOMPARE(uint(images.fit.bytesOutside), outside);
    QCOMPARE(uint(images.fit.bytesPastApplication), past);
    // The short answer fits() must agree with the two counts: true only when both are 0.
    QCOMPARE(images.fit.fits(), outside == 0 && past == 0);
    QCOMPARE(images.fit.describe(), message);
    const hexfile::Selection s = hexfile::select(images);
    QCOMPARE(s.HexFileType, type);
    QCOMPARE(uint(s.size), size);
    QCOMPARE(s.sizeText, QString::number(size) + QStringLiteral("bytes"));
    // The selection carries the same report as the images it was made from, so a caller holding
    // only the selection can still show it.
    QCOMPARE(s.fit.describe(), message);
}

void TestHexReader::recordRunningPastTheBootloaderArea()
{
    // 255 bytes starting at the last byte of the area: stored whole.
    const QByteArray text = lines({kApp, hexRecord(0, 0x27FF, counting(255)), endOfFile()});
    // The image starts at the first byte written, 0x080027FF, not at the start of the area, so its
    // size is 255. One byte is inside; the other 254 run from 0x08002800 to 0x080028FD.
    const hexfile::Images images = hexfile::read(text);
    QVERIFY(images.ok);
    QCOMPARE(images.FlashBLSize, 255u);
    QCOMPARE(images.FlashBL, counting(255));
    // Its bytes from 0x08002800 on lie in no area.
    QCOMPARE(images.fit.bytesOutside, 254u);
    QCOMPARE(images.fit.describe(), QStringLiteral("254 byte(s) at 0x08002800-0x080028FD lie outside the flash areas"));
    // The same at the end of the application area.
    const hexfile::Images app = hexfile::read(lines({kApp, hexRecord(0, 0xF7FF, counting(255)), endOfFile()}));
    QVERIFY(app.ok);
    QCOMPARE(app.FlashAPP, counting(255));
    // Bytes from 0x0800F800 on are in the data area's range, so they count as past the application
    // and not as outside.
    QCOMPARE(app.fit.bytesPastApplication, 254u);
    QCOMPARE(app.fit.bytesOutside, 0u);
}

void TestHexReader::dataArea()
{
    QByteArray words(80, 0);
    for (int i = 0; i < words.size(); ++i)
        words[i] = char(i);
    // 40 bytes are 0x28, so the second record goes on at 0xF828 exactly where the first one ends.
    const QByteArray text = lines({kApp, hexRecord(0, 0xF800, words.left(40)), hexRecord(0, 0xF828, words.mid(40)),
                                   hexRecord(0, 0xFFFE, counting(4, 0xA0)),   // runs past the data area
                                   upperAddress(0x0801), hexRecord(0, 0x0000, counting(4, 0x50)), endOfFile()});
    const hexfile::Images images = hexfile::read(text);
    QVERIFY(images.ok);
    QCOMPARE(images.FlashData.size(), 2048);
    QCOMPARE(images.FlashData.left(80), words);
    // Offset 2046 is 0x0800FFFE: A0 and A1 are the last two bytes of the area, A2 and A3 fall to
    // 0x08010000 and 0x08010001.
    QCOMPARE(images.FlashData.mid(2046), counting(2, 0xA0));   // only what fits is kept
    QCOMPARE(images.FlashAPPSize, 0u);
    // The two bytes past the data area and the record at 0x08010000 are dropped.
    QCOMPARE(images.fit.bytesOutside, 6u);
    // Those two addresses are written again by the last record. The count is of bytes dropped, 2 +
    // 4 = 6, while the range spans just four addresses.
    QCOMPARE(images.fit.outsideFirst, quint64(0x08010000));
    QCOMPARE(images.fit.outsideLast, quint64(0x08010003));
}

// Checks the reader against two independent tools: srec_cat writes a random application area as
// Intel HEX, objcopy turns the same file into raw bytes, and the selected image must equal them.
void TestHexReader::sameImageAsObjcopy()
{
    const QString srec = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    if (srec.isEmpty() || objcopy.isEmpty())
        QSKIP("srec_cat (srecord) or objcopy (binutils) is not installed");
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("app.hex"));
    const QString bin = dir.filePath(QStringLiteral("app.bin"));
    // The end of the range is exclusive: 0xF800 - 0x4000 = 0xB800 = 47104 bytes. execute() waits
    // for the program to end, so the file is there for objcopy to read.
    QCOMPARE(QProcess::execute(srec, {"-generate", "0x08004000", "0x0800F800", "-random", "-o", hex, "-intel"}), 0);
    QCOMPARE(QProcess::execute(objcopy, {"-I", "ihex", "-O", "binary", hex, bin}), 0);
    QFile hf(hex), bf(bin);
    QVERIFY(hf.open(QIODevice::ReadOnly) && bf.open(QIODevice::ReadOnly));
    const QByteArray expected = bf.readAll();
    QCOMPARE(expected.size(), 47104);
    const hexfile::Selection s = hexfile::select(hexfile::read(hf.readAll()));
    QCOMPARE(s.HexFileType, 2);
    QCOMPARE(s.sizeText, QStringLiteral("47104bytes"));
    QVERIFY(s.FlashContent == expected);
    // The cast to quint8 is needed because char may be signed, and bytes from 0x80 on would then
    // be subtracted. The sum stays below 47104 * 255, well within 32 bits.
    quint32 sum = 0;
    for (char c : expected)
        sum += quint8(c);
    QCOMPARE(s.checksumText, QStringLiteral("0X") + QString::number(sum, 16).toUpper());
}

// A Q_OBJECT class declared in a .cpp file needs its generated .moc included after the class;
// without it the meta-object code is missing at link time.
ORVEX_TEST_GUILESS_MAIN(TestHexReader)
#include "tst_hexreader.moc"
