// The firmware update dialog: choosing a file, the bootloader entry, the
// block download, the information words and leaving update mode, against
// the simulated adapter and its driver's bootloader; and the main window
// that finds a driver left in its bootloader and brings it back through it.
#include "testmain.h"
#include "bootloader.h"
#include "durations.h"
#include "firmwareupdate.h"
#include "windowfixture.h"
#include "hexrecords.h"
#include "mainwindow.h"
#include "messages.h"
#include "updatecut.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using testing::child;

namespace {


// A data area with recognisable information words and version bytes.
QByteArray dataArea()
{
    // Each of the first 80 bytes holds 0x30 plus its own offset, so a byte seen in a frame names
    // the place it came from: 0x7B is offset 75, 0x50 is offset 32. The rest stays 0xFF. Changing
    // this pattern changes the expected frames in frames_data and the information words checked
    // after an update.
    QByteArray data(2048, char(0xFF));
    for (int i = 0; i < 80; ++i)
        data[i] = char(0x30 + i);
    return data;
}

// One dialog on an open port to its own simulated adapter, with the file choice and the message
// boxes answered by the test. Most tests load an image, call update() and then compare the
// collected messages with the frames the simulator logged. The main-window tests use
// testing::Bench instead, which is a different type.
struct Bench {
    Bench() : port(testing::openPort(sim.path()).release())
    {
        // The lambda reads nextFile when Browse is pressed, not when the hook is set, so a test
        // picks the file by assigning nextFile first. An empty nextFile acts as a cancelled
        // choice.
        Messages::setOpenFileHook([this](const QString &, const QString &) { return nextFile; });
        window = std::make_unique<WindowFirmwareUpdate>(port);
        window->show();
    }
    ~Bench()
    {
        // The dialog goes first, while the hook and all the members it may use still exist. The
        // hook holds a pointer to this bench, so it must not stay set after the bench is gone.
        window.reset();
        Messages::setOpenFileHook({});
    }
    QPushButton *button(const char *name) { return child<QPushButton>(window.get(), name); }
    QLineEdit *edit(const char *name) { return child<QLineEdit>(window.get(), name); }
    QProgressBar *bar() { return child<QProgressBar>(window.get(), "progressBar"); }
    // The click is delivered before this returns, and with it whatever the button's slot does
    // directly, including any message boxes it shows.
    void press(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    // Writes a HEX file and loads it through Browse; true when it was read.
    bool load(const QByteArray &text)
    {
        // The counter gives each load a new name (image1.hex, image2.hex), so a second load in one
        // test cannot read the earlier file. This overwrites whatever the test had put into
        // nextFile.
        nextFile = dir.filePath(QStringLiteral("image%1.hex").arg(++files));
        QFile f(nextFile);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(text);
        // Closing flushes the text to disk before the dialog opens the same path.
        f.close();
        press("btnChooseFile");
        // The caption returning to "Browse" marks the end of loading, whatever its outcome: a file
        // the dialog rejects gives true as well. Tests therefore check the messages or
        // hexFileType() to learn whether the image was accepted.
        return testing::waitUntil([this] { return button("btnChooseFile")->text() == QLatin1String("Browse"); }, 5000,
                                  10);
    }
    bool loadApplication(const QByteArray &image)
    {
        // The application starts at 0x08004000 and the data area at 0x0800F800, which leaves
        // 0xB800 = 47104 bytes for the image. The 12 characters cut off next are ":00000001FF" and
        // its newline; left in, that record would end the file before the data area.
        QByteArray text = testing::hexFile(0x08004000, image);
        text.chop(12);   // the end-of-file record: the data area goes first
        return load(text + testing::hexFile(0x0800F800, dataArea()));
    }
    // Runs an update to its end (the button back to its idle caption).
    bool update(int timeoutMs = 20000)
    {
        // The preparation runs within the press; the finishing steps within
        // the handler of the download's result.
        press("btnFirmwareUpdate");
        // True means only that no download is running any more. An update refused or stopped
        // during the preparation also gives true, at once, so callers must judge the result by the
        // messages.
        return testing::waitUntil([this] { return !window->downloading(); }, timeoutMs, 10);
    }
    // Picks the logged frames by their third byte, the group: framesOf(10) finds "FA 07 0A ...".
    // Raw entries are data blocks without that layout and are skipped, as their third byte is
    // image content.
    QStringList framesOf(int group)
    {
        QStringList out;
        for (const sim::LoggedFrame &f : sim.adapter.frames()) {
            if (!f.raw && quint8(f.bytes.at(2)) == group)
                out.append(testing::hex(f.bytes));
        }
        return out;
    }
    // Counts the data blocks alone; their headers are ordinary frames of group 3.
    int rawBlocks()
    {
        int n = 0;
        for (const sim::LoggedFrame &f : sim.adapter.frames())
            n += f.raw ? 1 : 0;
        return n;
    }

    // The order of these members matters: port is opened from sim.path(), so sim must be built
    // before it. Destruction runs in reverse, which closes the port before the simulator goes
    // away.
    testing::Sim sim;
    // Records the texts and titles of the message boxes. A test sets yes to choose the answer to a
    // question, and onShow to run code while a box is up.
    testing::MessageCatcher messages;
    QTemporaryDir dir;
    QString nextFile;
    int files = 0;
    std::shared_ptr<QSerialPort> port;
    std::unique_ptr<WindowFirmwareUpdate> window;
};

// Trades real waiting time for quick tests, yet keeps the default poll length, so that reply waits
// last as long as they normally would. Tests that depend on a particular pause set it again after
// init() has run.
void shortenDurations()
{
    // The reply poll at its real length; the update's own pauses a little
    // longer than the other suites' shortened ones.
    proto::Durations &d = testing::shorten(proto::Durations().pollMs);
    d.downloadStartMs = 10;
    d.blockPauseMs = 2;
    d.infoStartPauseMs = 10;
    d.infoWordPauseMs = 10;
    d.exitTimeStampDelayMs = 200;
}

}  // namespace

// Each test that has a partner ending in _data runs once per row of that table. Tests that need
// the dialog build their own Bench, so no adapter, port or window is shared between them; the
// global proto::durations() is the state they have in common, and init() and cleanup() reset it.
class TestFirmware : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void frames_data();
    void frames();
    void timeStampAtAFixedClock();
    void browseShowsSizeAndChecksum();
    void cancelledChoiceKeepsTheImage();
    void unreadableFiles_data();
    void unreadableFiles();
    void updateWithoutImageIsRefused();
    void firmwareThatDoesNotFit_data();
    void firmwareThatDoesNotFit();
    void fullUpdateAtRealPace();
    void blocksAndProgress_data();
    void blocksAndProgress();
    void failures_data();
    void failures();
    void noToTheQuestion();
    void missingBaudRateReply();
    void bootloaderImage();
    void unplugInMidDownload();
    void exitUpdateMode();
    void closeIsRefusedDuringDownload();
    void exitTimerDuringTheQuestionKeepsExitOff();
    void portGoneInAReplyWait_data();
    void portGoneInAReplyWait();
    void messageComesBeforeTheButtons_data();
    void messageComesBeforeTheButtons();
    void newFileResetsTheProgressBar();
    void mainWindowOpensAFreshDialog();
    void mainWindowBringsBackADriverInItsBootloader_data();
    void mainWindowBringsBackADriverInItsBootloader();
};

// Qt Test calls this before every test and every data row. Going back to the defaults first means
// the shortened values never build on something an earlier test left behind.
void TestFirmware::init()
{
    proto::durations() = proto::Durations();
    shortenDurations();
}

// Runs after a failed test too. QVERIFY and QCOMPARE return from the test at the failure, so a
// restore at the end of a test body could be skipped, while this one is not.
void TestFirmware::cleanup()
{
    proto::durations() = proto::Durations();
}

// The expected frames share one layout: FA, the total length, the group, the contents, and the low
// byte of the sum of all bytes before it. For "FA 04 07 05" the length is 4 and FA + 04 + 07 = 105
// hex, so the last byte is 05.
void TestFirmware::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("hex");
    QTest::newRow("enter from the application") << boot::enterFromApplication() << "FA 07 0A 00 01 00 0C";
    QTest::newRow("enter at power-on") << boot::enterAtPowerOn() << "FA 04 07 05";
    QTest::newRow("mode check") << boot::checkMode() << "FA 04 01 FF";
    QTest::newRow("automatic baud-rate check") << boot::autoBaudRateCheck() << "FA 05 FD 00 FC";
    // The rate travels as four bytes, highest first: 256000 is 0x0003E800, hence 00 03 E8 00.
    QTest::newRow("baud rate 256000") << boot::baudRate() << "FA 09 FD 01 00 03 E8 00 EC";
    QTest::newRow("reset baud rate") << boot::resetBaudRate() << "FA 05 FD 02 FE";
    QTest::newRow("jump to the application") << boot::jumpToApplication() << "FA 04 04 02";
    // The argument is the image type as hexFileType() reports it. Type 2, the application, becomes
    // area byte 05, and type 1, the bootloader, becomes 04.
    QTest::newRow("erase application") << boot::erase(2) << "FA 05 06 05 0A";
    QTest::newRow("erase bootloader") << boot::erase(1) << "FA 05 06 04 09";
    // After the area byte 05 come the block's length and the sum of its bytes, two bytes each and
    // highest first: three bytes give 00 03, and 01 + 02 + 03 gives 00 06.
    QTest::newRow("header of 01 02 03") << boot::blockHeader(QByteArray::fromHex("010203")) << "FA 09 03 05 00 03 00 06 14";
    // The low digit of the fourth byte is the area and the high digit the item: 05 and 15 are the
    // application's two words, 25 its version. The word's bytes go out from the highest offset
    // down, so offsets 75 to 72 of dataArea() appear as 7B 7A 79 78.
    QTest::newRow("application word 1: bytes 75..72") << boot::infoWord(2, 0, dataArea()) << "FA 09 05 05 7B 7A 79 78 F3";
    QTest::newRow("application word 2: bytes 43..40") << boot::infoWord(2, 1, dataArea()) << "FA 09 05 15 5B 5A 59 58 83";
    QTest::newRow("application version: byte 32") << boot::version(2, dataArea()) << "FA 06 05 25 50 7A";
    QTest::newRow("bootloader word 1: bytes 59..56") << boot::infoWord(1, 0, dataArea()) << "FA 09 05 04 6B 6A 69 68 B2";
    QTest::newRow("bootloader word 2: bytes 11..8") << boot::infoWord(1, 1, dataArea()) << "FA 09 05 14 3B 3A 39 38 02";
    QTest::newRow("bootloader version: byte 0") << boot::version(1, dataArea()) << "FA 06 05 24 30 59";
}

void TestFirmware::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, hex);
    QCOMPARE(testing::hex(frame), hex);
}

void TestFirmware::timeStampAtAFixedClock()
{
    // The stamp counts quarter seconds from the start of 2020 in local time, so ten seconds give
    // 40, or 28 hex in the frame. Building the date in Qt::LocalTime keeps the result the same in
    // any time zone.
    const QDateTime at(QDate(2020, 1, 1), QTime(0, 0, 10), Qt::LocalTime);
    QCOMPARE(boot::timeStamp(at), 40u);
    QCOMPARE(testing::hex(boot::timeStampFrame(at)), QStringLiteral("FA 0A 15 26 00 00 00 00 28 67"));
    // Before 2020: the low 32 bits of the negative count.
    const QDateTime before(QDate(2019, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
    // One second before the start is -4 quarter seconds, which wraps to 0xFFFFFFFC as an unsigned
    // 32-bit value.
    QCOMPARE(boot::timeStamp(before), 0xFFFFFFFCu);
}

// Where srec_cat is installed, the HEX file and the expected bytes come from external tools, so
// the dialog's reader is not checked only against the test's own writer. Elsewhere a generated
// image of the same size is used.
void TestFirmware::browseShowsSizeAndChecksum()
{
    Bench b;
    QByteArray text;
    QByteArray image;
    const QString srec = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    if (!srec.isEmpty()) {
        const QString path = b.dir.filePath(QStringLiteral("srec.hex"));
        // The end address is exclusive, so the range holds 0xB800 = 47104 bytes, the size expected
        // below.
        QCOMPARE(QProcess::execute(srec, {"-generate", "0x08004000", "0x0800F800", "-random", "-o", path, "-intel"}), 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        text = f.readAll();
        // objcopy turns the same HEX file into plain bytes to compare with. A machine with
        // srec_cat needs objcopy as well, because execute() gives a negative value when the
        // program cannot be started and the comparison then fails.
        QCOMPARE(QProcess::execute(QStringLiteral("objcopy"), {"-I", "ihex", "-O", "binary", path, path + ".bin"}), 0);
        QFile bin(path + ".bin");
        QVERIFY(bin.open(QIODevice::ReadOnly));
        image = bin.readAll();
    } else {
        image = testing::randomBytes(47104, 3);
        text = testing::hexFile(0x08004000, image);
    }
    b.nextFile = QStringLiteral("unused");
    QVERIFY(b.load(text));
    // The shown checksum is the plain sum of the image bytes. The cast matters because char may be
    // signed, and bytes from 0x80 up would then be subtracted.
    quint32 sum = 0;
    for (char c : image)
        sum += quint8(c);
    QCOMPARE(b.edit("lineEditFileSize")->text(), QStringLiteral("47104bytes"));
    QCOMPARE(b.edit("lineEditCheckSum")->text(), QStringLiteral("0X") + QString::number(sum, 16).toUpper());
    // The type follows from where the image lies: one at 0x08004000 is 2, one at 0x08001000 is 1
    // (see bootloaderImage), and 0 means no usable image.
    QCOMPARE(b.window->hexFileType(), 2);
    QVERIFY(b.window->flashContent() == image);
    QCOMPARE(b.edit("lineEditFileAddr")->text(), b.nextFile);
    QVERIFY(b.messages.texts().isEmpty());
}

void TestFirmware::cancelledChoiceKeepsTheImage()
{
    Bench b;
    QVERIFY(b.loadApplication(testing::counting(16)));
    // The bytes 0 to 15 add up to 120, which is 78 hex. The data area loaded with them is in
    // neither this sum nor the size.
    QCOMPARE(b.edit("lineEditCheckSum")->text(), QStringLiteral("0X78"));
    b.nextFile.clear();
    b.press("btnChooseFile");
    // Box texts are compared letter for letter, here and in the other tests, so a change to the
    // dialog's wording has to be made in both places.
    QCOMPARE(b.messages.texts(), QStringList{"Could not fine firmware file,please correct the file addr"});
    // Only the shown path is cleared. Size, type and content still describe the image loaded
    // before.
    QCOMPARE(b.edit("lineEditFileAddr")->text(), QString());
    QCOMPARE(b.edit("lineEditFileSize")->text(), QStringLiteral("16bytes"));
    QCOMPARE(b.window->hexFileType(), 2);
    QCOMPARE(b.window->flashContent(), testing::counting(16));
}

void TestFirmware::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("text");   // empty: a path where no file is
    QTest::newRow("no such file") << QByteArray();
    QTest::newRow("no end-of-file record") << testing::hexFile(0x08004000, testing::counting(8)).left(40);
    // The second record's checksum is off by one: 01 + 40 + 00 + 00 + 01 = 42 hex, which calls for
    // BE, not BF. The other two records are correct, so this byte alone must cause the rejection.
    QTest::newRow("damaged record") << QByteArray(":020000040800F2\n:0140000001BF\n:00000001FF\n");
}

void TestFirmware::unreadableFiles()
{
    QFETCH(QByteArray, text);
    Bench b;
    // A good image is loaded first, so that the checks below can tell what a failed load clears
    // from what it leaves alone.
    QVERIFY(b.loadApplication(testing::counting(16)));
    if (text.isEmpty()) {
        b.nextFile = b.dir.filePath(QStringLiteral("missing.hex"));
        b.press("btnChooseFile");
        QTRY_COMPARE_WITH_TIMEOUT(b.button("btnChooseFile")->text(), QStringLiteral("Browse"), 5000);
    } else {
        QVERIFY(b.load(text));
    }
    QCOMPARE(b.messages.texts(), QStringList{"Could not load hex file. Please check again!"});
    QCOMPARE(b.messages.titles(), QStringList{"Tip"});
    QCOMPARE(b.edit("lineEditFileSize")->text(), QString());
    QCOMPARE(b.edit("lineEditCheckSum")->text(), QString());
    QCOMPARE(b.window->hexFileType(), 0);
    QCOMPARE(b.window->flashContent(), testing::counting(16));   // kept, but type 0 keeps it from being sent
    b.messages.clear();
    b.press("btnFirmwareUpdate");
    QCOMPARE(b.messages.texts(), QStringList{"Unsupported MCU type. Please choose right hex file."});
    // The refusal comes before the first question and before any frame, so a driver that is
    // running normally is not disturbed.
    QCOMPARE(b.sim.adapter.frameCount(), 0);
}

// The cases come from testing::fitCases(). An empty message marks an image that fits; otherwise it
// is the part of the warning that says what is wrong.
void TestFirmware::firmwareThatDoesNotFit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("size");
    QTest::addColumn<QString>("message");
    for (const testing::FitCase &f : testing::fitCases())
        QTest::newRow(f.name) << f.text << uint(f.size) << f.message;
}

void TestFirmware::firmwareThatDoesNotFit()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, size);
    QFETCH(QString, message);
    const bool fits = message.isEmpty();
    const QString warning = QStringLiteral("This firmware file does not fit the driver's flash: %1.\n\nUpdate anyway?").arg(message);
    Bench b;
    QVERIFY(b.load(text));
    // The file loads as always: its size and no box yet.
    QCOMPARE(b.edit("lineEditFileSize")->text(), QStringLiteral("%1bytes").arg(size));
    QCOMPARE(b.window->hexFileType(), 2);
    QVERIFY(b.messages.texts().isEmpty());

    if (!fits) {
        // Declined: nothing is sent and the dialog is as before.
        b.messages.yes = false;
        // press() is enough here: when the warning is declined no download starts, so there is
        // nothing to wait for.
        b.press("btnFirmwareUpdate");
        QCOMPARE(b.messages.texts(), QStringList{warning});
        QCOMPARE(b.messages.titles(), QStringList{"Tip"});
        QCOMPARE(b.sim.adapter.frameCount(), 0);
        QCOMPARE(b.button("btnFirmwareUpdate")->text(), QStringLiteral("Firmware update"));
        QVERIFY(b.button("btnFirmwareUpdate")->isEnabled());
        QVERIFY(b.button("btnChooseFile")->isEnabled());
        b.messages.clear();
        if (size > 1000)
            return;   // the large image is only ever declined here
    }
    // Accepted (or nothing to warn of): the Part's flow, with the warning first when there is one.
    b.messages.yes = true;
    QVERIFY(b.update());
    const QStringList texts = b.messages.texts();
    // Guards the texts.at() calls below, which would read past the end if the update had stopped
    // early. With a warning the question is the second box, without one the first.
    QVERIFY2(texts.size() >= 2, qPrintable(texts.join(" | ")));
    QCOMPARE(texts.count(warning), fits ? 0 : 1);
    QCOMPARE(texts.at(fits ? 0 : 1), QStringLiteral("Is driver in app mode?"));
    if (!fits)
        QCOMPARE(texts.first(), warning);
    QCOMPARE(texts.last(), QStringLiteral("Update successfully"));
    // Only the start of the area is compared, because the image may be shorter than the area.
    QVERIFY(b.sim.adapter.area(5).left(b.window->flashContent().size()) == b.window->flashContent());
}

void TestFirmware::updateWithoutImageIsRefused()
{
    Bench b;
    QCOMPARE(b.window->hexFileType(), 0);
    QCOMPARE(b.bar()->value(), 0);
    b.press("btnFirmwareUpdate");
    QCOMPARE(b.messages.texts(), QStringList{"Unsupported MCU type. Please choose right hex file."});
    QCOMPARE(b.button("btnFirmwareUpdate")->text(), QStringLiteral("Firmware update"));
    QVERIFY(b.button("btnFirmwareUpdate")->isEnabled());
    QCOMPARE(b.sim.adapter.frameCount(), 0);
}

// The only dialog test that runs on the default durations throughout, and with the largest image
// the application space holds. It checks the whole exchange: the boxes, the stored bytes, the
// frames of each group and the pauses between them.
void TestFirmware::fullUpdateAtRealPace()
{
    proto::durations() = proto::Durations();
    Bench b;
    const QByteArray image = testing::randomBytes(47104, 11);
    QVERIFY(b.loadApplication(image));
    QSignalSpy progress(b.bar(), &QProgressBar::valueChanged);
    // The pauses alone take about 9 seconds: 92 blocks, each with 50 ms before its header and 50
    // ms before its data. Hence the longer limit.
    QVERIFY(b.update(60000));
    QCOMPARE(b.messages.texts(), (QStringList{"Is driver in app mode?", "MCU is ready for updating", "Update successfully"}));
    QCOMPARE(b.bar()->value(), 100);
    QVERIFY(b.sim.adapter.area(5) == image);
    QCOMPARE(b.sim.adapter.infoWord(5, 0), QByteArray::fromHex("7B7A7978"));
    QCOMPARE(b.sim.adapter.infoWord(5, 1), QByteArray::fromHex("5B5A5958"));
    QCOMPARE(b.sim.adapter.version(5), 0x50);
    // 47104 / 512 = 92 with nothing left over, which is why the last header below still announces
    // 02 00, a full block.
    QCOMPARE(b.rawBlocks(), 92);
    const QStringList headers = b.framesOf(3);
    QCOMPARE(headers.size(), 92);
    QVERIFY(headers.last().startsWith(QStringLiteral("FA 09 03 05 02 00")));
    QCOMPARE(b.framesOf(10), QStringList{"FA 07 0A 00 01 00 0C"});
    // Group 253 is FD hex: the check, the switch to 256000 and the reset. The comparison is
    // retried because the reset is the last of them and may reach the simulator after the dialog
    // has finished.
    QTRY_COMPARE_WITH_TIMEOUT(b.framesOf(253), (QStringList{"FA 05 FD 00 FC", "FA 09 FD 01 00 03 E8 00 EC", "FA 05 FD 02 FE"}), 1000);
    QCOMPARE(b.framesOf(6), QStringList{"FA 05 06 05 0A"});
    // No pause shorter than its value: 50 ms before every header and every block.
    const auto frames = b.sim.adapter.frames();
    // A raw block follows its own header, so its gap is measured every time. A header is measured
    // only when a block precedes it, since the first one follows a different kind of exchange.
    for (int i = 1; i < frames.size(); ++i) {
        const bool header = !frames[i].raw && quint8(frames[i].bytes.at(2)) == 3;
        if (frames[i].raw || (header && frames[i - 1].raw))
            QVERIFY2(frames[i].atUs - frames[i - 1].atUs >= 50000, qPrintable(QString::number(i)));
    }
    QVERIFY(b.button("btnFirmwareUpdate")->isEnabled());
    QVERIFY(b.button("btnChooseFile")->isEnabled() && b.button("btnExit")->isEnabled());
    QCOMPARE(progress.last().at(0).toInt(), 100);
}

// The blocks share the range up to 98 and integer division rounds down: after one of two blocks 98
// / 2 = 49, after both 98. The step to 100 comes once the information words are written. 1024
// bytes make exactly two blocks, with no empty third.
void TestFirmware::blocksAndProgress_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("progress");
    QTest::newRow("1000 bytes") << 1000 << QList<int>{512, 488} << QList<int>{0, 49, 98, 100};
    QTest::newRow("300 bytes") << 300 << QList<int>{300} << QList<int>{0, 98, 100};
    QTest::newRow("1024 bytes") << 1024 << QList<int>{512, 512} << QList<int>{0, 49, 98, 100};
    QTest::newRow("3 bytes") << 3 << QList<int>{3} << QList<int>{0, 98, 100};
}

void TestFirmware::blocksAndProgress()
{
    QFETCH(int, length);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, progress);
    Bench b;
    // The three-byte image has fixed contents, so its header can be compared below with the one
    // worked out in frames_data. Other lengths use random bytes with the length as seed, which
    // makes each run the same.
    const QByteArray image = length == 3 ? QByteArray::fromHex("010203") : testing::randomBytes(length, quint32(length));
    QVERIFY(b.loadApplication(image));
    // valueChanged is emitted only on a real change, so from a bar already at 0 the reset would
    // leave no trace. The value is set before connecting, which keeps the 7 itself out of the
    // list.
    b.bar()->setValue(7);   // the update sets it to 0 before erasing
    QList<int> seen;
    connect(b.bar(), &QProgressBar::valueChanged, [&seen](int v) { seen.append(v); });
    QVERIFY(b.update());
    QCOMPARE(seen, progress);
    QCOMPARE(b.messages.texts().last(), QStringLiteral("Update successfully"));
    QList<int> blockSizes;
    for (const sim::LoggedFrame &f : b.sim.adapter.frames()) {
        if (f.raw)
            blockSizes.append(f.bytes.size());
    }
    QCOMPARE(blockSizes, sizes);
    QVERIFY(b.sim.adapter.area(5).left(length) == image);
    if (length == 3)
        QCOMPARE(b.framesOf(3), QStringList{"FA 09 03 05 00 03 00 06 14"});
}

// Each row places one fault on the nth frame of a group, with sim::kRawBlock standing for the data
// blocks. It then gives the boxes expected, the bar's final value and whether the baud-rate reset
// is sent.
void TestFirmware::failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("resetSent");
    const QStringList ready{"Is driver in app mode?", "MCU is ready for updating"};
    // Four of the eight blocks are through when the fifth header is refused, so the bar stands at
    // 4 * 98 / 8 = 49. In the next row two blocks give 196 / 8 = 24, rounded down.
    QTest::newRow("fifth header refused") << int(sim::FaultKind::BadStatus) << 3 << 5 << QByteArray()
                                          << (ready + QStringList{"Update failed"}) << 4 * 98 / 8 << true;
    QTest::newRow("third block unanswered") << int(sim::FaultKind::Silence) << sim::kRawBlock << 3 << QByteArray()
                                            << (ready + QStringList{"Update failed"}) << 2 * 98 / 8 << true;
    QTest::newRow("reply starting with 0x0A") << int(sim::FaultKind::Garbage) << 3 << 1 << QByteArray::fromHex("0A01")
                                              << (ready + QStringList{"Update failed"}) << 0 << true;
    QTest::newRow("mode check unanswered") << int(sim::FaultKind::Silence) << 1 << 1 << QByteArray()
                                           << (QStringList{"Is driver in app mode?",
                                                           "MCU is in other mode,please power off and power on again"})
                                           << 0 << false;
    QTest::newRow("mode check refused") << int(sim::FaultKind::BadStatus) << 1 << 1 << QByteArray()
                                        << (QStringList{"Is driver in app mode?",
                                                        "Driver enters bootloader failed.Please power off and power on again"})
                                        << 0 << false;
    // The bar was set to 0 before erasing, and an update that ends here is expected not to send
    // the baud-rate reset.
    QTest::newRow("erase refused") << int(sim::FaultKind::BadStatus) << 6 << 1 << QByteArray()
                                   << (ready + QStringList{"Erase flash failed."}) << 0 << false;
    // The bar stays at 98, since all the blocks were sent and the last step waits for the
    // information words.
    QTest::newRow("second information word refused") << int(sim::FaultKind::BadStatus) << 5 << 2 << QByteArray()
                                                     << (ready + QStringList{"Update failed"}) << 98 << true;
}

void TestFirmware::failures()
{
    QFETCH(int, kind);
    QFETCH(int, group);
    QFETCH(int, nth);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, messages);
    QFETCH(int, bar);
    QFETCH(bool, resetSent);
    Bench b;
    // Exactly eight blocks, the divisor in the bar values of the table.
    QVERIFY(b.loadApplication(testing::randomBytes(8 * 512, 5)));
    // A starting value that no row's own result equals, so an untouched bar can be told from one
    // that was reset.
    b.bar()->setValue(33);
    sim::Fault fault{sim::FaultKind(kind)};
    fault.group = group;
    fault.nth = nth;
    fault.bytes = bytes;
    b.sim.adapter.addFault(fault);
    QVERIFY(b.update());
    QCOMPARE(b.messages.texts(), messages);
    // Messages starting with "MCU" or "Driver" end the update at the mode check, before the bar is
    // reset, so the 33 must still be there. The table's value is used only for the later failures.
    QCOMPARE(b.bar()->value(), messages.last().startsWith(QLatin1String("MCU")) || messages.last().startsWith(QLatin1String("Driver")) ? 33 : bar);
    QTest::qWait(100);   // the last frame reaches the simulator
    QCOMPARE(b.framesOf(253).contains(QStringLiteral("FA 05 FD 02 FE")), resetSent);
    QCOMPARE(b.button("btnFirmwareUpdate")->text(), QStringLiteral("Firmware update"));
    QVERIFY(b.button("btnFirmwareUpdate")->isEnabled());
    QVERIFY(b.button("btnExit")->isEnabled() && b.button("btnChooseFile")->isEnabled());
    // A refused header must not be followed by its block: five headers, but only four blocks.
    if (group == 3 && nth == 5) {
        QCOMPARE(b.framesOf(3).size(), 5);
        QCOMPARE(b.rawBlocks(), 4);
    }
    // The dialog still answers: the update runs again once the fault is gone.
    b.sim.adapter.clearFaults();
    b.messages.clear();
    QVERIFY(b.update());
    QCOMPARE(b.messages.texts().last(), QStringLiteral("Update successfully"));
}

// Answering no does not cancel the update. The dialog asks for the power to be switched on and
// enters the bootloader with the power-on frame, without sending the frame meant for a running
// application.
void TestFirmware::noToTheQuestion()
{
    Bench b;
    QVERIFY(b.loadApplication(testing::counting(40)));
    b.messages.yes = false;
    // -1 means the box was never shown. The last comparison then gets an empty string, which
    // cannot match, and the test fails.
    int sentBeforeBox = -1;
    b.messages.onShow = [&](const QString &text) {
        if (text == QLatin1String("Wait for AC power on"))
            sentBeforeBox = b.sim.adapter.frameCount();
    };
    QVERIFY(b.update());
    QCOMPARE(b.messages.texts(), (QStringList{"Is driver in app mode?", "Wait for AC power on",
                                              "MCU is ready for updating", "Update successfully"}));
    QCOMPARE(b.messages.titles().at(1), QStringLiteral("Tips"));
    QCOMPARE(b.framesOf(7), (QStringList{"FA 04 07 05", "FA 04 07 05"}));
    QVERIFY(b.framesOf(10).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(sentBeforeBox >= 0 ? b.sim.hexFrames().at(0) : QString(), QStringLiteral("FA 04 07 05"), 1000);
}

// The driver stays silent at the baud-rate check. The rate of 256000 is then not requested and the
// update goes on without it, yet the reset is still sent at the end.
void TestFirmware::missingBaudRateReply()
{
    Bench b;
    QVERIFY(b.loadApplication(testing::counting(40)));
    sim::Fault fault(sim::FaultKind::Silence);
    fault.group = proto::GroupBaudRate;
    fault.nth = 1;
    b.sim.adapter.addFault(fault);
    QVERIFY(b.update());
    QCOMPARE(b.messages.texts().last(), QStringLiteral("Update successfully"));
    QTRY_COMPARE_WITH_TIMEOUT(b.framesOf(253), (QStringList{"FA 05 FD 00 FC", "FA 05 FD 02 FE"}), 1000);
}

void TestFirmware::bootloaderImage()
{
    Bench b;
    const QByteArray image = testing::randomBytes(700, 21);
    // An image at 0x08001000 is a bootloader, type 1. As in loadApplication(), the first
    // end-of-file record is cut off so that the data area can follow.
    QByteArray text = testing::hexFile(0x08001000, image);
    text.chop(12);
    QVERIFY(b.load(text + testing::hexFile(0x0800F800, dataArea())));
    QCOMPARE(b.window->hexFileType(), 1);
    QVERIFY(b.update());
    QCOMPARE(b.messages.texts(), (QStringList{"Is driver in app mode?", "MCU is ready for updating",
                                              "Please power off the driver ,wait 30s,and power on again.",
                                              "Update bootloader successfully"}));
    QCOMPARE(b.framesOf(6), QStringList{"FA 05 06 04 09"});
    // Headers carry 05 for a bootloader image too; it is the erase frame, with 04, that names the
    // other area.
    for (const QString &header : b.framesOf(3))
        QVERIFY(header.startsWith(QStringLiteral("FA 09 03 05")));
    QVERIFY(b.sim.adapter.area(4).left(700) == image);
    QCOMPARE(b.sim.adapter.infoWord(4, 0), QByteArray::fromHex("6B6A6968"));
    QCOMPARE(b.sim.adapter.version(4), 0x30);
    QCOMPARE(b.framesOf(7), (QStringList{"FA 04 07 05", "FA 04 07 05"}));
    QCOMPARE(b.bar()->value(), 100);

    // The driver that does not come back in its bootloader.
    b.messages.clear();
    // For this second run the driver leaves its bootloader when the box asks for the power to be
    // cut, and the power-on entry cannot bring it back. Doing this at the box lets the download
    // itself finish first. The image loaded above is used again.
    b.sim.adapter.setPowerOnEntryWorks(false);
    b.messages.onShow = [&](const QString &text) {
        if (text.startsWith(QLatin1String("Please power off")))
            b.sim.adapter.setInBootloader(false);
    };
    QVERIFY(b.update());
    QCOMPARE(b.messages.texts().last(), QStringLiteral("Update bootloader failed"));
}

// The adapter disappears on the third block, while the download thread has the port. Two boxes
// follow, the failed update and then the lost connection, and the buttons that need the port stay
// off.
void TestFirmware::unplugInMidDownload()
{
    Bench b;
    QVERIFY(b.loadApplication(testing::randomBytes(6 * 512, 8)));
    sim::Fault fault(sim::FaultKind::Unplug);
    fault.group = sim::kRawBlock;
    fault.nth = 3;
    b.sim.adapter.addFault(fault);
    QVERIFY(b.update(15000));
    QCOMPARE(b.messages.texts(), (QStringList{"Is driver in app mode?", "MCU is ready for updating", "Update failed",
                                              "Connection has been lost"}));
    QVERIFY(!b.button("btnFirmwareUpdate")->isEnabled());
    QVERIFY(!b.button("btnExit")->isEnabled());
    // The window still answers, and the port is back on this thread.
    QCOMPARE(b.port->thread(), QThread::currentThread());
    // A cancelled choice shows a box without using the port, which makes it a fitting check that
    // the dialog still reacts.
    b.nextFile.clear();
    b.press("btnChooseFile");
    QCOMPARE(b.messages.texts().last(), QStringLiteral("Could not fine firmware file,please correct the file addr"));
}

void TestFirmware::exitUpdateMode()
{
    // Set well above the shortened value, so that the state between the two frames can be
    // observed. The jump is sent at once and the time stamp one delay later, with the button off
    // until then.
    proto::durations().exitTimeStampDelayMs = 1000;
    Bench b;
    b.sim.adapter.setInBootloader(true);
    const QDateTime before = QDateTime::currentDateTime();
    b.press("btnExit");
    QVERIFY(!b.button("btnExit")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.adapter.frameCount(), 1, 1000);
    QCOMPARE(b.sim.hexFrames().at(0), QStringLiteral("FA 04 04 02"));
    QVERIFY(!b.sim.adapter.inBootloader());
    // Half the delay: the button must still be off and the second frame not yet due.
    QTest::qWait(500);
    QVERIFY(!b.button("btnExit")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.adapter.frameCount(), 2, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(b.button("btnExit")->isEnabled(), 1000);
    const auto frames = b.sim.adapter.frames();
    QVERIFY(frames[1].atMs - frames[0].atMs >= 1000);
    QVERIFY(testing::hex(frames[1].bytes).startsWith(QStringLiteral("FA 0A 15 26 00")));
    const quint32 stamp = b.sim.adapter.param(proto::TimeStamp);
    // The stamp is taken from the clock when it is sent, so it is checked against times read
    // before the press and after the frame arrived.
    QVERIFY(stamp >= boot::timeStamp(before) && stamp <= boot::timeStamp(QDateTime::currentDateTime()));
    QVERIFY(b.messages.texts().isEmpty());
}

void TestFirmware::closeIsRefusedDuringDownload()
{
    // Slows the download enough for the checks below to run while it is still going on. For the
    // same reason the button is pressed directly, as update() would wait for the end.
    proto::durations().blockPauseMs = 50;
    Bench b;
    QVERIFY(b.loadApplication(testing::randomBytes(6 * 512, 9)));
    b.press("btnFirmwareUpdate");
    QVERIFY(b.window->downloading());
    QVERIFY(!b.button("btnChooseFile")->isEnabled() && !b.button("btnExit")->isEnabled());
    // close() and reject() are two separate ways out of a QDialog, the second being what the
    // Escape key triggers. Both have to be refused while the download thread has the port.
    b.window->close();
    b.window->reject();
    QVERIFY(b.window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!b.window->downloading(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(b.messages.texts().last(), QStringLiteral("Update successfully"), 5000);
    b.window->close();
    QVERIFY(!b.window->isVisible());
}

void TestFirmware::mainWindowOpensAFreshDialog()
{
    testing::Bench bench;
    QVERIFY(bench.connect());
    QPushButton *config = child<QPushButton>(bench.window.get(), "btnConfig");
    QStringList seen;
    Messages::setOpenFileHook([](const QString &, const QString &) { return QString(); });
    for (int round = 0; round < 2; ++round) {
        // The click on btnConfig does not return until the modal dialog is closed. The timer must
        // therefore be started first; it fires inside the dialog's event loop, where it inspects
        // the dialog and closes it.
        QTimer::singleShot(100, [&] {
            auto *dialog = qobject_cast<WindowFirmwareUpdate *>(QApplication::activeModalWidget());
            if (!dialog) {
                seen.append(QStringLiteral("no modal dialog"));
                return;
            }
            auto *size = child<QLineEdit>(dialog, "lineEditFileSize");
            seen.append(QStringLiteral("%1|%2|%3").arg(size->text()).arg(dialog->hexFileType())
                            .arg(child<QProgressBar>(dialog, "progressBar")->value()));
            // Leaves a mark in the dialog. If the second round were given the same one, its first
            // field would read 47104bytes instead of being empty.
            size->setText(QStringLiteral("47104bytes"));
            // It talks on the main window's port.
            QTest::mouseClick(child<QPushButton>(dialog, "btnExit"), Qt::LeftButton);
            dialog->close();
        });
        QTest::mouseClick(config, Qt::LeftButton);
    }
    Messages::setOpenFileHook({});
    QCOMPARE(seen, (QStringList{"|0|0", "|0|0"}));
    QTRY_COMPARE_WITH_TIMEOUT(bench.tool.hexFrames().first(), QStringLiteral("FA 04 04 02"), 1000);
}

void TestFirmware::mainWindowBringsBackADriverInItsBootloader_data()
{
    QTest::addColumn<int>("cut");
    // A row carries only the index of the cut, and the test looks it up again. The name passes
    // through "%s" because addRow() takes a printf format.
    for (int i = 0; i < int(std::size(testing::kUpdateCuts)); ++i)
        QTest::addRow("%s", testing::kUpdateCuts[i].name) << i;
}

void TestFirmware::mainWindowBringsBackADriverInItsBootloader()
{
    // The main window meets a driver whose update was cut short: it says so,
    // offers the firmware update alone and reads nothing more; the update
    // and the way out of update mode bring the driver back, and the window
    // is connected to it again.
    QFETCH(int, cut);
    // The port is not listed at first, so the main window cannot connect while cutUpdate() is
    // still bringing the driver into its half-updated state. Listing it later is what starts the
    // search.
    testing::Bench bench(/*listed=*/false);
    QTemporaryDir dir;
    const QString hex = testing::writeCutHexFile(dir);
    QString why;
    QVERIFY2(testing::cutUpdate(bench.tool, testing::kUpdateCuts[cut], hex, &why), qPrintable(why));
    // Drops the frames of the cut update, so that the log compared below holds only what the main
    // window sends.
    bench.tool.adapter.clearLog();
    bench.ports.set({bench.tool.path()});
    const QString text = QStringLiteral("The driver is in its bootloader: its last firmware update did not finish");
    QTRY_COMPARE_WITH_TIMEOUT(bench.status(), text, 5000);
    // The tool check, the add-on probe that gets no reply, the mode check
    // once; a second later still nothing more.
    const QStringList met{"FA 05 FE 03 00", "FA 07 15 1A 10 00 40", "FA 04 01 FF"};
    QCOMPARE(bench.tool.hexFrames(), met);
    QTest::qWait(1000);
    QCOMPARE(bench.tool.hexFrames(), met);
    QCOMPARE(bench.status(), text);
    for (const char *name : {"btnWritePersonality", "btnReadPersonality", "btnReadRDMAddr", "btnCurrentPrgramming",
                             "btnOTPRead", "btnDimming"})
        QVERIFY2(!child<QPushButton>(bench.window.get(), name)->isEnabled(), name);
    QVERIFY(child<QPushButton>(bench.window.get(), "btnAddonFunctions")->isHidden());
    QPushButton *config = child<QPushButton>(bench.window.get(), "btnConfig");
    QVERIFY(config->isEnabled());

    // The update, then "Exit update mode", in the dialog the button opens.
    testing::MessageCatcher messages;
    Messages::setOpenFileHook([&](const QString &, const QString &) { return hex; });
    QString dialogEnd;
    // Armed before the click for the same reason as in mainWindowOpensAFreshDialog. The results of
    // the waits inside are not checked; a step that ran out of time shows in dialogEnd or in the
    // driver's state afterwards.
    QTimer::singleShot(100, [&] {
        auto *dialog = qobject_cast<WindowFirmwareUpdate *>(QApplication::activeModalWidget());
        if (!dialog) {
            dialogEnd = QStringLiteral("no modal dialog");
            return;
        }
        auto *browse = child<QPushButton>(dialog, "btnChooseFile");
        auto *update = child<QPushButton>(dialog, "btnFirmwareUpdate");
        auto *exit = child<QPushButton>(dialog, "btnExit");
        QTest::mouseClick(browse, Qt::LeftButton);
        testing::waitUntil([&] { return browse->text() == QLatin1String("Browse"); }, 5000);
        QTest::mouseClick(update, Qt::LeftButton);
        // Waits for the button as well as for the download, as the buttons come back only after
        // the final message.
        testing::waitUntil([&] { return !dialog->downloading() && update->isEnabled(); }, 20000);
        QTest::mouseClick(exit, Qt::LeftButton);
        // The exit button comes on again after the delayed time stamp, so closing the dialog after
        // this wait does not cut the exchange short.
        testing::waitUntil([&] { return exit->isEnabled(); }, 5000);
        dialogEnd = messages.texts().join(QLatin1Char('|'));
        dialog->close();
    });
    QTest::mouseClick(config, Qt::LeftButton);
    Messages::setOpenFileHook({});
    QCOMPARE(dialogEnd, QStringLiteral("Is driver in app mode?|MCU is ready for updating|Update successfully"));
    QVERIFY(bench.tool.adapter.area(5).startsWith(testing::cutImage()));
    QVERIFY(!bench.tool.adapter.inBootloader());
    // Asked again, the driver answers: the window is connected to it.
    QCOMPARE(bench.status(), QStringLiteral("Connected"));
    QVERIFY(child<QPushButton>(bench.window.get(), "btnReadPersonality")->isEnabled());
    QVERIFY(!child<QPushButton>(bench.window.get(), "btnAddonFunctions")->isHidden());
    QCOMPARE(bench.tool.hexFrames().last(), QStringLiteral("FA 07 15 1A 10 00 40"));
}

void TestFirmware::exitTimerDuringTheQuestionKeepsExitOff()
{
    // "Exit update mode", then "Firmware update" within the second, with the
    // question left open past that second: the exit timer fires inside the
    // box. Nothing but the download thread may touch the port while it runs.
    proto::durations().exitTimeStampDelayMs = 300;
    proto::durations().blockPauseMs = 20;
    Bench b;
    QVERIFY(b.loadApplication(testing::randomBytes(8 * 512, 5)));
    // qWait() keeps processing events while it waits, and that is what lets the exit timer run
    // with the question still open.
    b.messages.onShow = [&](const QString &text) {
        if (text == QLatin1String("Is driver in app mode?"))
            QTest::qWait(600);
    };
    b.press("btnExit");
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.adapter.frameCount(), 1, 1000);
    b.press("btnFirmwareUpdate");
    QVERIFY(b.window->downloading());
    bool exitSeenEnabled = false;
    QElapsedTimer t;
    t.start();
    // Looks at the button every 5 ms until the download ends. The time limit keeps a download that
    // never finishes from hanging the test.
    while (b.window->downloading() && t.elapsed() < 20000) {
        if (b.button("btnExit")->isEnabled()) {
            exitSeenEnabled = true;
            b.press("btnExit");   // what a technician would do
        }
        QTest::qWait(5);
    }
    QVERIFY(!exitSeenEnabled);
    QCOMPARE(b.messages.texts().last(), QStringLiteral("Update successfully"));
    // Between the download's first header and the end, only headers and blocks.
    const QStringList frames = b.sim.hexFrames();
    const int first = frames.indexOf(QRegularExpression(QStringLiteral("^FA 09 03 05 .*")));
    // Rules out both -1, no header found, and 0, since the jump and the bootloader entry must come
    // before the first header.
    QVERIFY(first > 0);
    QCOMPARE(frames.mid(first).filter(QStringLiteral("FA 04 04 02")).size(), 0);
    QVERIFY(b.button("btnExit")->isEnabled());
}

// Each row pulls the adapter out at a different reply wait of the update. Unlike a loss in the
// middle of the blocks, these end with the lost connection alone, without "Update failed" before
// it.
void TestFirmware::portGoneInAReplyWait_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QStringList>("messages");
    const QStringList ready{"Is driver in app mode?", "MCU is ready for updating"};
    QTest::newRow("erase") << 6 << (ready + QStringList{"Connection has been lost"});
    QTest::newRow("baud-rate check") << 253 << (ready + QStringList{"Connection has been lost"});
    QTest::newRow("information words") << 5 << (ready + QStringList{"Connection has been lost"});
}

void TestFirmware::portGoneInAReplyWait()
{
    // The adapter is pulled out while its answer is awaited: the connection
    // is lost, both buttons are off, and nothing more is tried.
    QFETCH(int, group);
    QFETCH(QStringList, messages);
    Bench b;
    QVERIFY(b.loadApplication(testing::randomBytes(600, 3)));
    sim::Fault fault(sim::FaultKind::Unplug);
    fault.group = group;
    fault.times = 1;
    b.sim.adapter.addFault(fault);
    QVERIFY(b.update(10000));
    // Noticed at once, not after the reply wait of ten polls: timed from the
    // frame whose answer never came (the update's pauses before it are real).
    const qint64 endedAt = b.sim.adapter.elapsedMs();
    const QList<sim::LoggedFrame> frames = b.sim.adapter.frames();
    QVERIFY(!frames.isEmpty());
    // The last frame logged must be the one whose answer was lost, which shows that nothing was
    // sent after it.
    QCOMPARE(frames.last().raw ? sim::kRawBlock : quint8(frames.last().bytes.at(2)), group);
    QCOMPARE(b.messages.texts(), messages);
    QVERIFY(!b.button("btnFirmwareUpdate")->isEnabled());
    QVERIFY(!b.button("btnExit")->isEnabled());
    const qint64 afterFault = endedAt - frames.last().atMs;
    QVERIFY2(afterFault < 1000, qPrintable(QString::number(afterFault)));
}

void TestFirmware::messageComesBeforeTheButtons_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("erase refused") << "erase";
    QTest::newRow("file not loaded") << "load";
}

void TestFirmware::messageComesBeforeTheButtons()
{
    QFETCH(QString, what);
    Bench b;
    QStringList seen;
    // Notes each box together with the state of the three buttons at the moment it appears; arg()
    // writes the bool as 0 or 1.
    b.messages.onShow = [&](const QString &text) {
        seen.append(QStringLiteral("%1 browse=%2 update=%3 exit=%4")
                        .arg(text)
                        .arg(b.button("btnChooseFile")->isEnabled())
                        .arg(b.button("btnFirmwareUpdate")->isEnabled())
                        .arg(b.button("btnExit")->isEnabled()));
    };
    if (what == QLatin1String("erase")) {
        QVERIFY(b.loadApplication(testing::randomBytes(600, 3)));
        sim::Fault fault(sim::FaultKind::BadStatus);
        fault.group = 6;
        b.sim.adapter.addFault(fault);
        QVERIFY(b.update(10000));
        // All three buttons are still off while the box is up and come back only after it, so
        // nothing else can be started behind an open message.
        QCOMPARE(seen.last(), QStringLiteral("Erase flash failed. browse=0 update=0 exit=0"));
        QVERIFY(b.button("btnFirmwareUpdate")->isEnabled() && b.button("btnExit")->isEnabled());
    } else {
        QVERIFY(b.load("not a hex file\n"));
        // Loading a file does not use the port, so the exit button stays on; only Browse and the
        // update button are off.
        QCOMPARE(seen.last(), QStringLiteral("Could not load hex file. Please check again! browse=0 update=0 exit=1"));
        QVERIFY(b.button("btnChooseFile")->isEnabled());
    }
}

// A finished update leaves the bar at 100. Loading another image must clear it, or the new file
// would look as if it had already been sent.
void TestFirmware::newFileResetsTheProgressBar()
{
    Bench b;
    QVERIFY(b.loadApplication(testing::randomBytes(600, 3)));
    QVERIFY(b.update(10000));
    QCOMPARE(b.bar()->value(), 100);
    QVERIFY(b.loadApplication(testing::randomBytes(700, 4)));
    QCOMPARE(b.bar()->value(), 0);
}

// The class is declared with Q_OBJECT in a .cpp, so the generated .moc has to be included after
// it; without that the test slots would have no meta-object to be found through.
ORVEX_TEST_MAIN(TestFirmware)
#include "tst_firmware.moc"
