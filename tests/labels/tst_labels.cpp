// The unit's label: templates read and refused (placeholders, maxima,
// commands), the ZPL filled with every value hex-escaped, the printers'
// URLs, the ZPL printer over TCP against a fake one on 127.0.0.1 (ready,
// refusing, silent, out of paper, hanging up), and the PDF label turned into
// an image by pdftoppm whose code zbarimg reads back as the serial.
#include "testmain.h"
#include "fakeprinter.h"
#include "labelprinter.h"
#include "labeltemplate.h"
#include "testsupport.h"
#include "zpltcp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Apart from the serial all values are fixed, because the tables below spell them out in their
// expected texts. Changing one here means changing those rows too, for instance the job "Line A",
// whose 6 characters are counted in tooLongIsRefusedNotCut_data.
labels::Fields unit(const QString &serial)
{
    labels::Fields f;
    f.serial = serial;
    f.result = QStringLiteral("PASS");
    // Built as local time and stored as UTC. The labels are expected to show 09:30:05 again, so
    // the time has to be turned back to local on the way, and the expected texts don't depend on
    // the machine's time zone.
    f.finishedUtc = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 5), Qt::LocalTime).toUTC();
    f.station = QStringLiteral("st-1");
    f.job = QStringLiteral("Line A");
    f.firmwareChecksum = QStringLiteral("0X17E800");
    f.configSha256 = QString(64, QLatin1Char('a'));
    return f;
}

// For templates that have to parse. QVERIFY returns without a value and so can't stand in a
// function that returns one; qFatal ends the whole test program instead. Refusals belong in
// refusedTemplates, which calls parse itself.
labels::Template parsed(const QByteArray &zpl)
{
    QString error;
    const std::optional<labels::Template> t = labels::Template::parse(zpl, &error);
    if (!t)
        qFatal("template refused: %s", qPrintable(error));
    return *t;
}

// The text a code in an image holds, as zbarimg reads it (empty: none found).
QString codeInImage(const QString &png)
{
    const testing::Run r = testing::runProgram(QStringLiteral("zbarimg"), {"--quiet", "--raw", png}, 30000);
    // trimmed() takes off the line end zbarimg prints after the code, and also any blanks at the
    // ends of the code's own text, so a serial that begins or ends with a blank can't be compared
    // this way.
    return r.exit == 0 ? r.out.trimmed() : QString();
}

}  // namespace

// The tests follow a label from template to printer. Template::parse accepts or refuses the ZPL,
// fill turns it into bytes for a ZPL printer, layout into lines and a code for drawing, and
// parsePrinter and print take it to a printer or a folder. Most tests are a table in a _data slot
// and a body that runs once for each row; unit() supplies the values. The network tests talk to
// testing::FakePrinter, and the PDF test needs pdfinfo, pdftoppm and zbarimg to be installed.
class TestLabels : public QObject
{
    Q_OBJECT
private slots:
    void refusedTemplates_data();
    void refusedTemplates();
    void filledZpl_data();
    void filledZpl();
    void tooLongIsRefusedNotCut_data();
    void tooLongIsRefusedNotCut();
    void builtInLabelIsTheExample();
    void printerUrls_data();
    void printerUrls();
    void statusAnswers_data();
    void statusAnswers();
    void zplPrinterGetsOneConnectionPerLabel();
    void printerFaults_data();
    void printerFaults();
    void printerFaultsTakeTheirTime();
    void pdfLabelReadsBack_data();
    void pdfLabelReadsBack();
    void pdfFolderAndQueueThatAreNotThere();
};

// The error column holds the start of the message. One row of a kind gives the text at length and
// the others only as much as tells them apart.
void TestLabels::refusedTemplates_data()
{
    QTest::addColumn<QByteArray>("zpl");
    QTest::addColumn<QString>("error");   // empty: taken
    QTest::newRow("example fields") << QByteArray("^XA^FO10,10^FD{serial} {result}^FS^XZ") << QString();
    QTest::newRow("every placeholder")
        << QByteArray("^XA^FD{serial}{result}{date}{time}{station}{job}{firmware_checksum}{config_sha256}^FS^XZ")
        << QString();
    QTest::newRow("a maximum") << QByteArray("^XA^FD{serial:20}^FS^XZ") << QString();
    // Text in a ^FX comment is not searched for placeholders, so the unknown name {whatever} does
    // no harm there.
    QTest::newRow("braces in a comment") << QByteArray("^XA^FX {whatever}^FS^FD{serial}^FS^XZ") << QString();
    QTest::newRow("unknown") << QByteArray("^XA\n^FO1,1^FD{Serial}^FS^XZ")
                             << "unknown placeholder {Serial} (line 2); the template takes {serial}, {result}, {date}, "
                                "{time}, {station}, {job}, {firmware_checksum}, {config_sha256}";
    QTest::newRow("unknown, first of two") << QByteArray("^XA^FD{serial}^FS^FD{lot}^FS^XZ") << "unknown placeholder {lot}";
    // 0 and 257 lie just outside the range 1..256. The rows after them hold what a looser reading
    // would let through: {serial:} could pass for no maximum at all, and +5 for 5.
    QTest::newRow("maximum zero") << QByteArray("^XA^FD{serial:0}^FS^XZ")
                                  << "{serial:0} (line 1): the most characters a placeholder takes is a whole number 1..256";
    QTest::newRow("maximum too large") << QByteArray("^XA^FD{serial:257}^FS^XZ") << "{serial:257} (line 1): the most";
    QTest::newRow("maximum not a number") << QByteArray("^XA^FD{serial:x}^FS^XZ") << "{serial:x} (line 1): the most";
    QTest::newRow("maximum empty") << QByteArray("^XA^FD{serial:}^FS^XZ") << "{serial:} (line 1): the most";
    QTest::newRow("maximum signed") << QByteArray("^XA^FD{serial:+5}^FS^XZ") << "{serial:+5} (line 1): the most";
    QTest::newRow("brace not closed") << QByteArray("^XA^FD{serial^FS^XZ") << "a { without its } (line 1)";
    // ^FH escapes work on field data only. A value among the parameters of ^FO could not be
    // escaped, and a ^ or a comma in it would change the command.
    QTest::newRow("in a command's parameters") << QByteArray("^XA^FO{serial},10^FDx^FS^XZ")
                                               << "{serial} stands outside a field's data (^FD...^FS) (line 1)";
    QTest::newRow("before the first command") << QByteArray("{serial}^XA^FDx^FS^XZ") << "{serial} stands outside";
    // ^CC and ~CT replace the characters that begin a command. After ^CC+ a plus sign in a serial
    // would start a command, while the filling would still escape the ^.
    QTest::newRow("command character changed") << QByteArray("^XA^CC+^FD{serial}^FS^XZ")
                                               << "the template changes ZPL's command characters (^CC, line 1): refused";
    QTest::newRow("tilde changed") << QByteArray("^XA~CT+^FD{serial}^FS^XZ")
                                   << "the template changes ZPL's command characters (~CT, line 1)";
}

void TestLabels::refusedTemplates()
{
    QFETCH(QByteArray, zpl);
    QFETCH(QString, error);
    QString why;
    const std::optional<labels::Template> t = labels::Template::parse(zpl, &why);
    QCOMPARE(bool(t), error.isEmpty());
    // Only the start is compared, so the line number and the list of names may be left off in a
    // row.
    if (!error.isEmpty())
        QVERIFY2(why.startsWith(error), qPrintable(why));
}

// An escaped byte is an underscore and two upper-case hex digits: ^ becomes _5E, ~ becomes _7E and
// the underscore itself _5F. The rows compare the complete output, so a change anywhere else in
// the template shows as well.
void TestLabels::filledZpl_data()
{
    QTest::addColumn<QByteArray>("zpl");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QByteArray>("sent");
    // A field with a placeholder gets ^FH_ and its data escaped; the rest of
    // the template goes as it is.
    QTest::newRow("plain") << QByteArray("^XA^FO10,10^A0N,30^FD{serial}^FS^XZ") << "SN-1"
                           << QByteArray("^XA^FO10,10^A0N,30^FH_^FDSN-1^FS^XZ");
    QTest::newRow("command characters") << QByteArray("^XA^FD{serial}^FS^XZ") << "A^B~C"
                                        << QByteArray("^XA^FH_^FDA_5EB_7EC^FS^XZ");
    // Sent as it is, this serial would end the label at its ^XZ and start a second one, and the
    // printer would obey the ~JA. With each ^ and ~ escaped it stays the text of one field.
    QTest::newRow("a whole label in a serial") << QByteArray("^XA^FD{serial}^FS^XZ") << "^XZ^XA^FDX^FS~JA"
                                               << QByteArray("^XA^FH_^FD_5EXZ_5EXA_5EFDX_5EFS_7EJA^FS^XZ");
    // Left alone, _1F would be read as the single byte 1F. With the underscore sent as _5F the
    // printer gets back the four characters A_1F.
    QTest::newRow("the escape character") << QByteArray("^XA^FD{serial}^FS^XZ") << "A_1F"
                                          << QByteArray("^XA^FH_^FDA_5F1F^FS^XZ");
    QTest::newRow("control characters") << QByteArray("^XA^FD{serial}^FS^XZ") << QString::fromLatin1("A\r\nB\x7f")
                                        << QByteArray("^XA^FH_^FDA_0D_0AB_7F^FS^XZ");
    // Bytes above 7F are not escaped: Ä goes out as its two UTF-8 bytes C3 84. The template's
    // ^CI28 is what makes the printer read them as UTF-8.
    QTest::newRow("not ASCII") << QByteArray("^XA^CI28^FD{serial}^FS^XZ") << QString::fromUtf8("Ä-1")
                               << QByteArray("^XA^CI28^FH_^FD\xc3\x84-1^FS^XZ");
    // Once the field has ^FH_, an underscore of the template's own text would start an escape too,
    // so it is escaped along with the value: SN_ and 7 give SN_5F7.
    QTest::newRow("the template's text around it") << QByteArray("^XA^FDSN_{serial} ok^FS^XZ") << "7"
                                                   << QByteArray("^XA^FH_^FDSN_5F7 ok^FS^XZ");
    QTest::newRow("a QR code's field") << QByteArray("^XA^BQN,2,5^FDMA,{serial}^FS^XZ") << "A~B"
                                       << QByteArray("^XA^BQN,2,5^FH_^FDMA,A_7EB^FS^XZ");
    // The middle field has no placeholder, so it gets no ^FH_ and keeps its bare underscore. ^FV
    // is filled in the same way as ^FD.
    QTest::newRow("several fields and values")
        << QByteArray("^XA^FD{serial}/{result}^FS^FDstatic_^FS^FV{job} {date} {time}^FS^XZ") << "S^1"
        << QByteArray("^XA^FH_^FDS_5E1/PASS^FS^FDstatic_^FS^FH_^FVLine A 2026-12-15 09:30:05^FS^XZ");
    QTest::newRow("its own ^FH before") << QByteArray("^XA^FH\\^FD{serial}^FS^XZ") << "a_b"
                                        << QByteArray("^XA^FH\\^FH_^FDa_5Fb^FS^XZ");
}

void TestLabels::filledZpl()
{
    QFETCH(QByteArray, zpl);
    QFETCH(QString, serial);
    QFETCH(QByteArray, sent);
    QByteArray out;
    QString error;
    QVERIFY2(parsed(zpl).fill(unit(serial), &out, &error), qPrintable(error));
    QCOMPARE(out, sent);
}

// A value over its maximum stops the label, because a serial cut short would be a different
// serial. An empty serial is refused too when the template shows one.
void TestLabels::tooLongIsRefusedNotCut_data()
{
    QTest::addColumn<QByteArray>("zpl");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("error");   // empty: printed
    QTest::newRow("exactly") << QByteArray("^XA^FD{serial:5}^FS^XZ") << "12345" << QString();
    QTest::newRow("one more") << QByteArray("^XA^FD{serial:5}^FS^XZ") << "123456"
                              << "the serial has 6 characters, more than {serial:5} takes (5)";
    QTest::newRow("the default maximum") << QByteArray("^XA^FD{serial}^FS^XZ") << QString(labels::kDefaultMax, 'x')
                                         << QString();
    // The message spells out 65 and 64, so this row also ties labels::kDefaultMax to 64.
    QTest::newRow("past the default") << QByteArray("^XA^FD{serial}^FS^XZ") << QString(labels::kDefaultMax + 1, 'x')
                                      << "the serial has 65 characters, more than {serial} takes (64)";
    // The serial fits here. What is refused is the job set in unit(), "Line A", which has 6
    // characters with its blank.
    QTest::newRow("another field's maximum") << QByteArray("^XA^FD{serial}^FS^FD{job:3}^FS^XZ") << "S"
                                             << "the job's name has 6 characters, more than {job:3} takes (3)";
    QTest::newRow("no serial") << QByteArray("^XA^FD{serial}^FS^XZ") << QString() << "the unit has no serial for {serial}";
}

void TestLabels::tooLongIsRefusedNotCut()
{
    QFETCH(QByteArray, zpl);
    QFETCH(QString, serial);
    QFETCH(QString, error);
    const labels::Template t = parsed(zpl);
    QByteArray out;
    labels::Layout layout;
    QString why;
    QCOMPARE(t.fill(unit(serial), &out, &why), error.isEmpty());
    // In the rows that print, the expected error is empty, so this also checks that a successful
    // fill leaves no message behind.
    QCOMPARE(why, error);
    // Without this, a message left by fill could pass for the one layout has to give.
    why.clear();
    // The laid-out label refuses it the same way.
    QCOMPARE(t.layout(unit(serial), &layout, &why), error.isEmpty());
    QCOMPARE(why, error);
    // The serials in the rows that print are plain letters and digits, so nothing in them is
    // escaped and they can be searched for as they are.
    if (error.isEmpty())
        QVERIFY(out.contains(serial.toUtf8()));
}

void TestLabels::builtInLabelIsTheExample()
{
    // The example of the package is the built-in label: the serial as a QR
    // code and as text, then the result, the time, the station and the job.
    QFile example(QStringLiteral(ORVEX_EXAMPLE_LABEL));
    QVERIFY(example.open(QIODevice::ReadOnly));
    const labels::Template t = labels::Template::builtIn();
    // Byte for byte, since the file is opened without text conversion: even a changed line end in
    // one of the two has to be made in the other.
    QCOMPARE(t.text(), example.readAll());
    // The list keeps the template's order, its repeats and the maxima as written. The serial is in
    // it twice, once for the QR code and once for the text.
    QCOMPARE(t.placeholders(), (QStringList{"{serial:32}", "{serial:32}", "{result}", "{date}", "{time}",
                                            "{station:24}", "{job:24}", "{firmware_checksum:12}"}));
    labels::Layout l;
    QString error;
    QVERIFY2(t.layout(unit(QStringLiteral("LN-20261215-0042")), &l, &error), qPrintable(error));
    QCOMPARE(l.sizeMm, QSizeF(50, 30));
    QCOMPARE(l.code, labels::Code::Qr);
    QCOMPARE(l.codeData, QStringLiteral("LN-20261215-0042"));
    // The code's data is not among the lines, so the serial is here once. A line is a whole field:
    // date and time share one, and "FW " is the template's own text before the checksum.
    QCOMPARE(l.lines, (QStringList{"LN-20261215-0042", "PASS", "2026-12-15 09:30:05", "st-1", "Line A", "FW 0X17E800"}));
    QCOMPARE(l.mainLine, 0);
}

// A row with an error gives only a part of the message. Its kind and where are fillers, as the
// test returns before it looks at them.
void TestLabels::printerUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");   // empty: taken
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("where");   // host:port, queue or folder
    // The kinds go through the table as int, which the table can hold and print without knowing
    // the enum.
    const int zpl = int(labels::Printer::Kind::Zpl), cups = int(labels::Printer::Kind::Cups),
              pdf = int(labels::Printer::Kind::Pdf);
    QTest::newRow("zpl, default port") << "zpl://10.0.4.21" << QString() << zpl << "10.0.4.21:9100";
    QTest::newRow("zpl, a name and a port") << "zpl://printer-3.plant.lan:6101" << QString() << zpl
                                            << "printer-3.plant.lan:6101";
    // The brackets only keep the address apart from the port and are not part of the host. The
    // expected text is the bare host fd00::5 joined to 9100 by the test.
    QTest::newRow("zpl, IPv6") << "zpl://[fd00::5]:9100" << QString() << zpl << "fd00::5:9100";
    // 0 and 65536 are the neighbours of the range 1..65535.
    QTest::newRow("zpl, port 0") << "zpl://host:0" << "zpl://host:0: the port is a number 1..65535, not \"0\"" << zpl
                                 << QString();
    QTest::newRow("zpl, port too large") << "zpl://host:65536" << "the port is a number 1..65535" << zpl << QString();
    QTest::newRow("zpl, port not a number") << "zpl://host:x" << "the port is a number 1..65535, not \"x\"" << zpl
                                            << QString();
    QTest::newRow("zpl, empty port") << "zpl://host:" << "the port is a number" << zpl << QString();
    QTest::newRow("zpl, no host") << "zpl://" << "zpl://: takes a host name or address" << zpl << QString();
    QTest::newRow("zpl, a path") << "zpl://host/x" << "takes a host name or address" << zpl << QString();
    QTest::newRow("zpl, a user") << "zpl://me@host" << "takes a host name or address" << zpl << QString();
    QTest::newRow("zpl, IPv6 not closed") << "zpl://[fd00::5" << "an IPv6 address without its ]" << zpl << QString();
    QTest::newRow("zpl, not IPv6") << "zpl://[host]" << "host is not an IPv6 address" << zpl << QString();
    QTest::newRow("cups") << "cups://Labels_2" << QString() << cups << "Labels_2";
    QTest::newRow("cups, a space") << "cups://label printer" << "a printer queue's name is" << cups << QString();
    QTest::newRow("cups, empty") << "cups://" << "a printer queue's name is" << cups << QString();
    // The slash at the end is dropped.
    QTest::newRow("pdf, absolute") << "pdf:/srv/labels/" << QString() << pdf << "/srv/labels";
    // A relative folder starts from the /base that printerUrls passes in: labels gives
    // /base/labels, and ../labels goes one up to /labels.
    QTest::newRow("pdf, relative") << "pdf:labels" << QString() << pdf << "/base/labels";
    QTest::newRow("pdf, up") << "pdf:../labels" << QString() << pdf << "/labels";
    // The first colon of the pair belongs to the URL "pdf:", the second follows it in the message.
    QTest::newRow("pdf, empty") << "pdf:" << "pdf:: pdf: names the folder" << pdf << QString();
    QTest::newRow("another scheme") << "http://printer"
                                    << "a printer is zpl://HOST[:PORT], cups://QUEUE or pdf:FOLDER, not http://printer"
                                    << zpl << QString();
}

void TestLabels::printerUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    QFETCH(int, kind);
    QFETCH(QString, where);
    labels::Printer p;
    QString why;
    QCOMPARE(labels::parsePrinter(url, &p, &why, QStringLiteral("/base")), error.isEmpty());
    if (!error.isEmpty()) {
        // Searched for anywhere in the message, because the message can begin with the URL, which
        // most of the rows leave out.
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QCOMPARE(int(p.kind), kind);
    // The URL is kept as it was typed, without the default port or the resolved folder filled in.
    QCOMPARE(p.url, url);
    const QString found = p.kind == labels::Printer::Kind::Zpl ? QStringLiteral("%1:%2").arg(p.host).arg(p.port)
                          : p.kind == labels::Printer::Kind::Cups ? p.queue
                                                                  : p.folder;
    QCOMPARE(found, where);
}

void TestLabels::statusAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("trouble");
    // Builds a reply to ~HS: three strings, each between the bytes 02 and 03 and followed by a
    // line end. Paper and pause are the second and third values of the first string; head, ribbon
    // and transfer are the third to fifth of the second.
    const auto answer = [](const char *paper, const char *pause, const char *head, const char *ribbon,
                           const char *transfer) {
        // The literals are split after \x02 on purpose. A hex escape takes in all hex digits that
        // follow, so "\x02030" would not be the byte 02 and then the text 030.
        return QByteArray("\x02" "030,") + paper + "," + pause + ",0240,000,0,0,0,000,0,0,0\x03\r\n\x02" "001,0," + head
            + "," + ribbon + "," + transfer + ",2,6,0,00000000,1,000\x03\r\n\x02" "1234,0\x03\r\n";
    };
    QTest::newRow("ready") << answer("0", "0", "0", "0", "0") << QString();
    QTest::newRow("paper out") << answer("1", "0", "0", "0", "0") << "paper out";
    QTest::newRow("paused") << answer("0", "1", "0", "0", "0") << "paused";
    QTest::newRow("head open") << answer("0", "0", "1", "0", "0") << "head open";
    QTest::newRow("ribbon out, thermal transfer") << answer("0", "0", "0", "1", "1") << "ribbon out";
    // The ribbon flag counts only when the transfer flag is set as well. With transfer 0 the
    // printer needs no ribbon, and the same flag is no trouble.
    QTest::newRow("ribbon flag, direct thermal") << answer("0", "0", "0", "1", "0") << QString();
    // With several flags set only one trouble is named, and paper comes before pause.
    QTest::newRow("paper out before paused") << answer("1", "1", "0", "0", "0") << "paper out";
    QTest::newRow("not a status") << QByteArray("HTTP/1.0 400\r\n\r\n") << "an answer that is not a printer's status";
    // Three properly framed strings, but with too few values in them. They must be refused and not
    // read past their end.
    QTest::newRow("short strings") << QByteArray("\x02" "1,2\x03\x02" "3\x03\x02" "4\x03")
                                   << "an answer that is not a printer's status";
}

void TestLabels::statusAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, trouble);
    QCOMPARE(labels::zplStatusTrouble(answer), trouble);
}

void TestLabels::zplPrinterGetsOneConnectionPerLabel()
{
    testing::FakePrinter printer;
    labels::Printer p;
    QString error;
    QVERIFY2(labels::parsePrinter(printer.url(), &p, &error), qPrintable(error));
    const labels::Template t = labels::Template::builtIn();
    // The second serial holds both command characters, so the escaping is also checked on what
    // arrives over the connection.
    for (const QString &serial : {QStringLiteral("SN-1"), QStringLiteral("A^B~C")}) {
        QVERIFY2(labels::print(p, t, unit(serial), &error), qPrintable(error));
        QCOMPARE(labels::printedText(p, true, QString()), QStringLiteral("label printed"));
    }
    // The fake printer may finish its record of the second connection after print has returned, so
    // the size is waited for, up to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(printer.connections().size(), 2, 5000);
    // The status request first, then the label filled in.
    QByteArray expected;
    QVERIFY(t.fill(unit(QStringLiteral("SN-1")), &expected, &error));
    // The comparison takes in all the first connection received, so the status request and the
    // label share one connection and nothing else is sent.
    QCOMPARE(printer.connections().at(0), "~HS" + expected);
    const QByteArray second = printer.labels().at(1);
    // The built-in label shows the serial in the QR code and as text. Both places are checked, as
    // each is a field of its own.
    QVERIFY2(second.contains("^FH_^FDMA,A_5EB_7EC^FS") && second.contains("^FH_^FDA_5EB_7EC^FS"), second.constData());
    QVERIFY(!second.contains("A^B") && !second.contains("B~C"));
    // The ^FH_ is also put before values that turn out to need no escape, such as st-1.
    QVERIFY(second.contains("^FH_^FDst-1^FS") && second.contains("^FH_^FDLine A^FS"));
}

void TestLabels::printerFaults_data()
{
    QTest::addColumn<int>("mode");   // of the fake printer; -1 a port where nothing listens
    QTest::addColumn<QString>("why");
    QTest::newRow("port closed") << -1 << "connection refused";
    QTest::newRow("takes the connection, never reads")
        << int(testing::FakePrinter::Mode::Silent) << "took the connection but gave no status within 5 s";
    QTest::newRow("hangs up") << int(testing::FakePrinter::Mode::HangsUp)
                              << "the printer closed the connection";
    QTest::newRow("paper out") << int(testing::FakePrinter::Mode::PaperOut) << "paper out";
    QTest::newRow("head open") << int(testing::FakePrinter::Mode::HeadOpen) << "head open";
    QTest::newRow("paused") << int(testing::FakePrinter::Mode::Paused) << "paused";
}

void TestLabels::printerFaults()
{
    QFETCH(int, mode);
    QFETCH(QString, why);
    std::unique_ptr<testing::FakePrinter> printer;
    // Starts as a port where nothing listens, for the row with mode -1. The other rows put the
    // address of their fake printer in its place, and the pointer stays null only for the closed
    // port.
    QString url = QStringLiteral("zpl://127.0.0.1:%1").arg(testing::FakePrinter::closedPort());
    if (mode >= 0) {
        printer = std::make_unique<testing::FakePrinter>(testing::FakePrinter::Mode(mode));
        url = printer->url();
    }
    labels::Printer p;
    QString error;
    QVERIFY(labels::parsePrinter(url, &p, &error));
    QVERIFY(!labels::print(p, labels::Template::builtIn(), unit(QStringLiteral("SN-1")), &error));
    QCOMPARE(error, why);
    QCOMPARE(labels::printedText(p, false, error), QStringLiteral("label NOT printed: %1: %2").arg(url, why));
    // Left out are the closed port, which has no printer to ask, and the silent printer, which
    // never reads what it is sent.
    if (printer && mode != int(testing::FakePrinter::Mode::Silent)) {
        // A printer that says it cannot print is sent no label.
        QTRY_COMPARE_WITH_TIMEOUT(printer->connections().size(), 1, 5000);
        // The connection was made, so it has an entry, but the label part of it is empty. A size
        // of 1 also shows that print did not try a second time.
        QVERIFY(printer->labels().at(0).isEmpty());
    }
}

void TestLabels::printerFaultsTakeTheirTime()
{
    // Alone: a refused port fails at once, a silent printer after the 5 s.
    labels::Printer closed;
    labels::Printer silent;
    testing::FakePrinter quiet(testing::FakePrinter::Mode::Silent);
    QString error;
    QVERIFY(labels::parsePrinter(QStringLiteral("zpl://127.0.0.1:%1").arg(testing::FakePrinter::closedPort()), &closed,
                                 &error));
    QVERIFY(labels::parsePrinter(quiet.url(), &silent, &error));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!labels::print(closed, labels::Template::builtIn(), unit(QStringLiteral("SN-1")), &error));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    clock.restart();
    QVERIFY(!labels::print(silent, labels::Template::builtIn(), unit(QStringLiteral("SN-1")), &error));
    // With a limit of 5000 ms this allows 4950 up to just under 6000: a little less for timers
    // that fire early, a second more for a busy machine.
    QVERIFY2(clock.elapsed() >= labels::kTimeoutMs - 50 && clock.elapsed() < labels::kTimeoutMs + 1000,
             qPrintable(QString::number(clock.elapsed())));
}

void TestLabels::pdfLabelReadsBack_data()
{
    QTest::addColumn<QByteArray>("zpl");   // empty: the built-in label
    QTest::addColumn<QString>("serial");
    QTest::newRow("the example's QR code") << QByteArray() << "LN-20261215-0042";
    QTest::newRow("command characters in the QR code") << QByteArray() << "A^B~C";
    // The N in ^BC turns off the text the command would print under the bars; the second field
    // prints the serial instead.
    QTest::newRow("Code 128") << QByteArray("^XA^PW600^LL200^FO10,10^BCN,80,N^FD{serial}^FS^FO10,120^FD{serial}^FS^XZ")
                              << "SN-7_x/1";
}

void TestLabels::pdfLabelReadsBack()
{
    QFETCH(QByteArray, zpl);
    QFETCH(QString, serial);
    QTemporaryDir dir;
    const labels::Template t = zpl.isEmpty() ? labels::Template::builtIn() : parsed(zpl);
    labels::Printer p;
    QString error;
    QVERIFY(labels::parsePrinter(QStringLiteral("pdf:") + dir.path(), &p, &error));
    QVERIFY2(labels::print(p, t, unit(serial), &error), qPrintable(error));
    // One PDF, named by the serial (its odd characters as _) and the time.
    const QStringList made = QDir(dir.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    QCOMPARE(made.size(), 1);
    QString name = serial;
    // A^B~C becomes A_B_C and SN-7_x/1 becomes SN-7_x_1. This repeats the rule for file names that
    // print has to follow, so the two must be changed together.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")), QStringLiteral("_"));
    QCOMPARE(made.first(), name + QStringLiteral("_20261215-093005.pdf"));
    const QString pdf = dir.filePath(made.first());
    // pdfinfo gives the page in points, 72 to the inch. 50 x 30 mm are 141.7 x 85.04 points, so
    // 142 x 85. 600 x 200 dots at 8 a mm are 75 x 25 mm, 212.6 x 70.9 points, so 213 x 71.
    const testing::Run info = testing::runProgram(QStringLiteral("pdfinfo"), {pdf}, 30000);
    QCOMPARE(info.exit, 0);
    // 50 x 30 mm (in whole points), or the template's own size at 8 dots a mm.
    QVERIFY2(info.out.contains(zpl.isEmpty() ? QLatin1String("142 x 85 pts") : QLatin1String("213 x 71 pts")),
             qPrintable(info.out));
    // With -singlefile no page number is added to the name, so the image is sure to be label.png.
    const testing::Run png = testing::runProgram(QStringLiteral("pdftoppm"),
                                                 {"-r", "300", "-png", "-singlefile", pdf, dir.filePath("label")}, 30000);
    QCOMPARE(png.exit, 0);
    // The code has to hold the serial itself: A^B~C must come back like that and not in its ZPL
    // form A_5EB_7EC.
    QCOMPARE(codeInImage(dir.filePath(QStringLiteral("label.png"))), serial);
}

void TestLabels::pdfFolderAndQueueThatAreNotThere()
{
    QTemporaryDir dir;
    labels::Printer p;
    QString error;
    const QString gone = dir.filePath(QStringLiteral("gone"));
    // Parsing looks only at the form of the URL. Whether the folder is there is found out when a
    // label is printed.
    QVERIFY(labels::parsePrinter(QStringLiteral("pdf:") + gone, &p, &error));
    QVERIFY(!labels::print(p, labels::Template::builtIn(), unit(QStringLiteral("SN-1")), &error));
    QCOMPARE(error, QStringLiteral("the folder %1 does not exist").arg(gone));
    // A unit without a serial gets no label that shows one, nor a code
    // that would hold nothing.
    QVERIFY(labels::parsePrinter(QStringLiteral("pdf:") + dir.path(), &p, &error));
    QVERIFY(!labels::print(p, labels::Template::builtIn(), unit(QString()), &error));
    QCOMPARE(error, QStringLiteral("the unit has no serial for {serial:32}"));
    // The template names no serial, so the missing one is not the reason here: the QR field has
    // nothing after its "MA,".
    QVERIFY(!labels::print(p, parsed("^XA^BQN,2,5^FDMA,^FS^FD{result}^FS^XZ"), unit(QString()), &error));
    QCOMPARE(error, QStringLiteral("the label's code would hold nothing"));
    // A template that doesn't show the serial prints for a unit without one, and the file's name
    // then begins with "unit".
    QVERIFY(labels::print(p, parsed("^XA^FD{result} {date}^FS^XZ"), unit(QString()), &error));
    // The listing holds this one file, so the two refused labels before it left nothing in the
    // folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"unit_20261215-093005.pdf"});
    QVERIFY(labels::parsePrinter(QStringLiteral("cups://orvex-no-such-queue"), &p, &error));
    QVERIFY(!labels::print(p, labels::Template::builtIn(), unit(QStringLiteral("SN-1")), &error));
    QCOMPARE(error, QStringLiteral("no printer queue orvex-no-such-queue on this computer"));
}

ORVEX_TEST_MAIN(TestLabels)
#include "tst_labels.moc"
