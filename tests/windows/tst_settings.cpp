// The main window's settings operations against the simulated driver:
// mode, default level, address, output current, OTP point, dimming.
#include "testmain.h"
#include "durations.h"
#include "windowfixture.h"
#include "mainwindow.h"
#include "shownvalues.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

using testing::Bench;
using testing::child;

namespace {

// Applies "key=value" settings to the window's widgets and the simulated
// driver. Keys: mode, pchan (cbPersonalityChannel), level, addr, chan
// (cbChannel), current, otp, dim, and drv:item.channel.index for the driver.
void apply(Bench &b, const QString &setup)
{
    // Takes the raw pointer once for the lookups below; b.window keeps the window itself.
    QWidget *w = b.window.get();
    // Pairs take effect from left to right, so a setup can set mode before pchan. Empty parts are
    // skipped, which lets an empty setup change nothing. A value may hold blanks or another "=",
    // but not ";", since that ends the pair.
    for (const QString &pair : setup.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        const QString value = pair.section(QLatin1Char('='), 1);
        if (key == QLatin1String("mode"))
            child<QComboBox>(w, "cbPersonality")->setCurrentIndex(value.toInt());
        else if (key == QLatin1String("pchan"))
            child<QComboBox>(w, "cbPersonalityChannel")->setCurrentIndex(value.toInt());
        else if (key == QLatin1String("level"))
            child<QSpinBox>(w, "spinDefaultlevel")->setValue(value.toInt());
        else if (key == QLatin1String("addr"))
            child<QSpinBox>(w, "spinBoxAddress")->setValue(value.toInt());
        else if (key == QLatin1String("chan"))
            child<QComboBox>(w, "cbChannel")->setCurrentIndex(value.toInt());
        else if (key == QLatin1String("current"))
            child<QLineEdit>(w, "lineEditCurrent")->setText(value);
        else if (key == QLatin1String("otp"))
            child<QLineEdit>(w, "lineEditHighOTP")->setText(value);
        else if (key == QLatin1String("dim"))
            child<QSpinBox>(w, "spinDimminglevel")->setValue(value.toInt());
        else if (key.startsWith(QLatin1String("drv:"))) {
            // Drops the four characters of "drv:" and splits the rest: "drv:16.2.0=77" stores 77
            // under item 16, channel 2, index 0. All three numbers must be given, because the list
            // is indexed without a check of its length.
            const QStringList at = key.mid(4).split(QLatin1Char('.'));
            b.tool.adapter.setParam(quint8(at[0].toInt()), quint8(at[1].toInt()), quint8(at[2].toInt()),
                                    value.toUInt());
        } else
            qFatal("unknown key %s", qPrintable(key));
    }
}

// Reads the same keys back, as "key=value;..." for the keys asked for.
QString readBack(Bench &b, const QString &keys)
{
    // Goes through the widgets rather than any state of the window, so a test compares what the
    // user would see. pchanEnabled can be read here but not applied; dim can be applied but has no
    // branch here and would end in qFatal.
    QWidget *w = b.window.get();
    QStringList out;
    for (const QString &key : keys.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString value;
        if (key == QLatin1String("mode"))
            value = QString::number(child<QComboBox>(w, "cbPersonality")->currentIndex());
        else if (key == QLatin1String("pchan"))
            value = QString::number(child<QComboBox>(w, "cbPersonalityChannel")->currentIndex());
        else if (key == QLatin1String("pchanEnabled"))
            value = QString::number(child<QComboBox>(w, "cbPersonalityChannel")->isEnabled());
        else if (key == QLatin1String("level"))
            value = QString::number(child<QSpinBox>(w, "spinDefaultlevel")->value());
        else if (key == QLatin1String("addr"))
            value = QString::number(child<QSpinBox>(w, "spinBoxAddress")->value());
        else if (key == QLatin1String("chan"))
            value = QString::number(child<QComboBox>(w, "cbChannel")->currentIndex());
        else if (key == QLatin1String("current"))
            value = child<QLineEdit>(w, "lineEditCurrent")->text();
        else if (key == QLatin1String("otp"))
            value = child<QLineEdit>(w, "lineEditHighOTP")->text();
        else if (key.startsWith(QLatin1String("drv:"))) {
            // Same item.channel.index form as in apply(), but taken from the simulated driver, so
            // a write can be checked where it arrived and not just in the window.
            const QStringList at = key.mid(4).split(QLatin1Char('.'));
            value = QString::number(
                b.tool.adapter.param(quint8(at[0].toInt()), quint8(at[1].toInt()), quint8(at[2].toInt())));
        } else
            qFatal("unknown key %s", qPrintable(key));
        // The key is put back in front of its value, in the order asked for. That lets a test
        // compare the result with a literal such as "mode=1;pchan=0" in one step.
        out.append(key + QLatin1Char('=') + value);
    }
    // With no keys asked for this gives an empty string, so a row that has nothing to check
    // compares equal to itself.
    return out.join(QLatin1Char(';'));
}

// The caption shows whether an operation is running: the current button reads "Writing" during its
// chain and "Write" when idle.
QString captionOf(Bench &b, const char *button)
{
    return child<QPushButton>(b.window.get(), button)->text();
}

// A button has to be enabled again after success and after an ordinary failure, but stays disabled
// once the connection is lost. The tests use this to tell the two endings apart.
bool enabled(Bench &b, const char *button)
{
    return child<QPushButton>(b.window.get(), button)->isEnabled();
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once for each row, with init() before and cleanup() after the
// row. Each test builds its own Bench, so the window and driver state do not carry over; the
// durations are shared, which is why init() and cleanup() reset them.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void operations_data();
    void operations();
    void failures_data();
    void failures();
    void lostConnectionOnSend_data();
    void lostConnectionOnSend();
    void wholeNumbers_data();
    void wholeNumbers();
    void clamping_data();
    void clamping();
    void currentAllAtRealPace();
    void currentAllFailsAtChannel1();
    void currentValuesTakenAtTheRightMoment();
    void currentTextNotANumber();
    void currentPortLostInPause();
    void closingInMidChainSendsNothingMore();
    void sliderAndSpinBoxKeptTogether();
    void dimmingWithoutAnswer();
    void writeThenReadRoundTrips();
};

// Starts from the default durations and then shortens the two pauses of the current chain, so that
// tests running the chain take a fraction of the 2000 ms and 500 ms used by default. A test that
// needs other pauses sets them itself after this.
void TestSettings::init()
{
    proto::durations() = proto::Durations();
    proto::durations().currentFullLevelPauseMs = 300;
    proto::durations().currentChannelPauseMs = 150;
}

// Qt Test calls this after a failed test too, so durations changed inside a test cannot leak into
// the next one.
void TestSettings::cleanup()
{
    proto::durations() = proto::Durations();
}

// A row gives the state to apply, the button to press, the complete list of frames expected, the
// final status, and the keys to read back with their values. An empty last column skips the
// read-back.
void TestSettings::operations_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("after");

    // The second byte of a frame is its whole length and the last is the low byte of the sum of
    // the others: FA+07+15+00+00+01 = 117 hex, so 17. The write is followed by a read of the same
    // item, which has 10 hex added to the channel byte.
    QTest::newRow("mode write, multiple") << "mode=1" << "btnWritePersonality"
        << QStringList{"FA 07 15 00 00 01 17", "FA 07 15 00 10 00 26"} << "Write successfully" << "drv:0.0.0=1";
    QTest::newRow("mode read selects and enables the channel") << "drv:0.0.0=1" << "btnReadPersonality"
        << QStringList{"FA 07 15 00 10 00 26"} << "Read successfully" << "mode=1;pchan=0;pchanEnabled=1";
    // pchan=2 would give channel byte 02, but in mode 0 the frames must carry 00 and the value
    // must land in channel 0.
    QTest::newRow("default level, single address ignores the channel") << "mode=0;pchan=2;level=255"
        << "btnWriteRDMFeature" << QStringList{"FA 07 15 10 00 FF 25", "FA 07 15 10 10 00 36"}
        << "Write successfully" << "drv:16.0.0=255";
    // cbPersonalityChannel counts from 0, so index 2 gives 02 in the write and 12 in the
    // read-back. Level 0 must be sent like any other level.
    QTest::newRow("default level 0 on CH03") << "mode=1;pchan=2;level=0" << "btnWriteRDMFeature"
        << QStringList{"FA 07 15 10 02 00 28", "FA 07 15 10 12 00 38"} << "Write successfully" << "drv:16.2.0=0";
    QTest::newRow("default level read CH02") << "mode=1;pchan=1;drv:16.1.0=77" << "btnReadRDMFeature"
        << QStringList{"FA 07 15 10 11 00 37"} << "Read successfully" << "level=77";
    // An address takes two bytes, the high one first: 512 is 02 00. The frame is therefore one
    // byte longer than a mode or level write, and its length byte is 08.
    QTest::newRow("address 512") << "addr=512" << "btnWriteRDMAddr"
        << QStringList{"FA 08 15 01 00 02 00 1A", "FA 07 15 01 10 00 27"} << "Write successfully" << "drv:1.0.0=512";
    QTest::newRow("address 1 on channel 1") << "mode=1;pchan=1;addr=1" << "btnWriteRDMAddr"
        << QStringList{"FA 08 15 01 01 00 01 1A", "FA 07 15 01 11 00 28"} << "Write successfully" << "drv:1.1.0=1";
    QTest::newRow("address read replaces the shown value") << "addr=5;drv:1.0.0=300" << "btnReadRDMAddr"
        << QStringList{"FA 07 15 01 10 00 27"} << "Read successfully" << "addr=300";
    // The read succeeds although the driver holds 1000; the shown value stops at 512 and the
    // driver's own value is not touched.
    QTest::newRow("address read beyond 512 is held at 512") << "drv:1.0.0=1000" << "btnReadRDMAddr"
        << QStringList{"FA 07 15 01 10 00 27"} << "Read successfully" << "addr=512";
    // cbChannel has "All" at index 0, so index 2 means CH02 and is sent as channel byte 01, unlike
    // cbPersonalityChannel. 500 is raised to 700 (02 BC), and the field must show the raised value
    // as well. The first frame sets full level before the current is written; no read-back
    // follows.
    QTest::newRow("current CH02 500 becomes 700") << "chan=2;current=500" << "btnCurrentPrgramming"
        << QStringList{"FA 07 0A FF 00 08 12", "FA 08 15 29 01 02 BC FF"} << "Current program successfully"
        << "current=700;drv:41.1.0=700";
    QTest::newRow("current CH01 2048 becomes 2000") << "chan=1;current=2048" << "btnCurrentPrgramming"
        << QStringList{"FA 07 0A FF 00 08 12", "FA 08 15 29 00 07 D0 17"} << "Current program successfully"
        << "current=2000;drv:41.0.0=2000";
    // The sum is exactly 200 hex, so the checksum byte is 00. This covers the wrap to zero, as the
    // dimming row at the end does for the other command.
    QTest::newRow("current 700 on CH03 sums to 0") << "chan=3;current=700" << "btnCurrentPrgramming"
        << QStringList{"FA 07 0A FF 00 08 12", "FA 08 15 29 02 02 BC 00"} << "Current program successfully"
        << "drv:41.2.0=700";
    // A read can fill the field with one value, so "All" falls back to the first channel.
    QTest::newRow("current read with All reads CH01") << "chan=0;drv:41.0.0=1234" << "btnCurrentPrgrammingRead"
        << QStringList{"FA 07 15 29 10 00 4F"} << "Read successfully" << "current=1234";
    // Limits apply to what is written, not to what is read: 3000 lies above the highest writable
    // 2000 and is still shown as it is.
    QTest::newRow("current read CH03, not clamped") << "chan=3;drv:41.2.0=3000" << "btnCurrentPrgrammingRead"
        << QStringList{"FA 07 15 29 12 00 51"} << "Read successfully" << "current=3000";
    // One button writes two points, the second 10 above the first: 70 (46 hex) at index 0 and 80
    // (50 hex) at index 1. Then the first point is read back. The limits hold for the first point,
    // so 120 in a later row gives a second point of 130.
    QTest::newRow("OTP 60 becomes 70") << "otp=60" << "btnOTP"
        << QStringList{"FA 09 15 2C 00 00 00 46 8A", "FA 09 15 2C 00 01 00 50 95", "FA 07 15 2C 10 00 52"}
        << "Write successfully" << "otp=70;drv:44.0.0=70;drv:44.0.1=80";
    QTest::newRow("OTP 100") << "otp=100" << "btnOTP"
        << QStringList{"FA 09 15 2C 00 00 00 64 A8", "FA 09 15 2C 00 01 00 6E B3", "FA 07 15 2C 10 00 52"}
        << "Write successfully" << "otp=100";
    QTest::newRow("OTP 120 gives 130") << "otp=120" << "btnOTP"
        << QStringList{"FA 09 15 2C 00 00 00 78 BC", "FA 09 15 2C 00 01 00 82 C7", "FA 07 15 2C 10 00 52"}
        << "Write successfully" << "drv:44.0.1=130";
    QTest::newRow("OTP read outside the limits") << "drv:44.0.0=150" << "btnOTPRead"
        << QStringList{"FA 07 15 2C 10 00 52"} << "Read successfully" << "otp=150";
    // There is nothing to read back for dimming, so the last column is empty. The sum
    // FA+07+0A+ED+00+08 is 200 hex, which leaves 00.
    QTest::newRow("dimming 237 sums to 0") << "dim=237" << "btnDimming" << QStringList{"FA 07 0A ED 00 08 00"}
        << "Dim to level 237" << "";
}

// Follows one operation from the button to its end: apply the setup, press, wait for the final
// status, then compare the frames, the stored values and the button.
void TestSettings::operations()
{
    QFETCH(QString, setup);
    QFETCH(QString, button);
    QFETCH(QStringList, frames);
    QFETCH(QString, status);
    QFETCH(QString, after);
    Bench b;
    QVERIFY(b.connect());
    apply(b, setup);
    b.press(qPrintable(button));
    // The status and the frames are retried because part of the work may go on in the event loop
    // after press() has returned. The whole frame list is compared, so an extra frame, a missing
    // one or a wrong order fails the row.
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), status, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(b.tool.hexFrames(), frames, 1000);
    if (!after.isEmpty()) {
        // The keys are cut out of the expected text itself: "otp=70;drv:44.0.0=70" asks for
        // "otp;drv:44.0.0". The order stays the same, so the two strings can be compared directly.
        QStringList keys;
        for (const QString &pair : after.split(QLatin1Char(';')))
            keys.append(pair.section(QLatin1Char('='), 0, 0));
        QCOMPARE(readBack(b, keys.join(QLatin1Char(';'))), after);
    }
    // The idle caption follows from the button's name. btnDimming has a caption of its own, names
    // containing "Read" show "Read", and the rest show "Write".
    const QString idle = button == QLatin1String("btnDimming") ? QStringLiteral("Dimming")
        : button.contains(QLatin1String("Read")) ? QStringLiteral("Read")
                                                 : QStringLiteral("Write");
    // Compared without a retry: by the time the status and frames have matched, the button must
    // already be back to idle.
    QCOMPARE(captionOf(b, qPrintable(button)), idle);
    QVERIFY(enabled(b, qPrintable(button)));
}

// In each row one reply is spoiled. The number of frames sent equals the number of the spoiled
// frame, which is how the table says that an operation stops at the first bad reply.
void TestSettings::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("button");
    // Kept as int, which needs no metatype declaration for the enum; failures() casts it back.
    QTest::addColumn<int>("kind");       // sim::FaultKind
    QTest::addColumn<int>("atFrame");    // the frame that is answered badly
    // Hex digits of the reply's content, used with the Garbage kind: a leading 01 and then the
    // value bytes, so "010005" reports address 5.
    QTest::addColumn<QString>("garbage");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("framesSent");
    QTest::addColumn<QString>("unchanged");   // widget keys that must keep their values

    const int silence = int(sim::FaultKind::Silence);
    const int bad = int(sim::FaultKind::BadStatus);
    const int shortReply = int(sim::FaultKind::TooShort);
    const int garbage = int(sim::FaultKind::Garbage);

    QTest::newRow("mode write, no reply") << "mode=1" << "btnWritePersonality" << silence << 1 << "" << "Write failed" << 1 << "";
    QTest::newRow("mode write, bad read-back") << "mode=1" << "btnWritePersonality" << bad << 2 << "" << "Write failed" << 2 << "";
    QTest::newRow("mode write, short read-back") << "mode=1" << "btnWritePersonality" << shortReply << 2 << "" << "Write failed" << 2 << "";
    // Mode 1 is written and the read-back reports 0. A well-formed reply is not enough here; the
    // mode has to match.
    QTest::newRow("mode write, read-back reports the other mode") << "mode=1" << "btnWritePersonality" << garbage << 2 << "0100" << "Write failed" << 2 << "";
    QTest::newRow("mode read, bad status") << "drv:0.0.0=1" << "btnReadPersonality" << bad << 1 << "" << "Read failed" << 1 << "mode;pchanEnabled";
    QTest::newRow("mode read, short") << "drv:0.0.0=1" << "btnReadPersonality" << shortReply << 1 << "" << "Read failed" << 1 << "mode";
    // 2 is neither of the two modes used here, so the reply is refused and the window keeps both
    // its mode and the state of the channel box.
    QTest::newRow("mode read, mode byte 2") << "" << "btnReadPersonality" << garbage << 1 << "0102" << "Read failed" << 1 << "mode;pchanEnabled";
    QTest::newRow("default level write, no reply") << "" << "btnWriteRDMFeature" << silence << 1 << "" << "Write failed" << 1 << "";
    QTest::newRow("default level read-back fails") << "" << "btnWriteRDMFeature" << bad << 2 << "" << "Write failed" << 2 << "";
    // The one row that ends in success. Level 9 is written and 7 is read back, yet the write
    // counts as done: for the default level the read-back has to arrive, but its value is not
    // compared. The spin box keeps 9.
    QTest::newRow("default level read-back of another level") << "level=9" << "btnWriteRDMFeature" << garbage << 2 << "0107" << "Write successfully" << 2 << "level";
    // The driver holds 3 and the window 9, so a value wrongly taken from the short reply would
    // show up as a change.
    QTest::newRow("default level read, short") << "level=9;drv:16.0.0=3" << "btnReadRDMFeature" << shortReply << 1 << "" << "Read failed" << 1 << "level";
    // Unlike the default level, an address is compared: 7 was written and 00 05 comes back, so the
    // write fails.
    QTest::newRow("address write, other address read back") << "addr=7" << "btnWriteRDMAddr" << garbage << 2 << "010005" << "Write failed" << 2 << "addr";
    QTest::newRow("address write, one byte read back") << "addr=7" << "btnWriteRDMAddr" << garbage << 2 << "0100" << "Write failed" << 2 << "addr";
    QTest::newRow("address read, no reply") << "addr=7" << "btnReadRDMAddr" << silence << 1 << "" << "Read failed" << 1 << "addr";
    QTest::newRow("current, full level unanswered") << "chan=1" << "btnCurrentPrgramming" << silence << 1 << "" << "Current program failed" << 1 << "";
    // Frame 1 sets full level, so the current itself is refused at frame 2.
    QTest::newRow("current, write refused") << "chan=1" << "btnCurrentPrgramming" << bad << 2 << "" << "Current program failed" << 2 << "";
    // One value byte, 05, where a current needs two. The field must keep 1500 rather than show a
    // half-read number.
    QTest::newRow("current read, short") << "current=1500" << "btnCurrentPrgrammingRead" << garbage << 1 << "0105" << "Read failed" << 1 << "current";
    QTest::newRow("OTP, first point unanswered") << "otp=100" << "btnOTP" << silence << 1 << "" << "Write failed" << 1 << "";
    QTest::newRow("OTP, second point refused") << "otp=100" << "btnOTP" << bad << 2 << "" << "Write failed" << 2 << "";
    // 63 hex is 99, one below the 100 that was written. Frame 3 is the read-back after the two
    // point writes.
    QTest::newRow("OTP, read-back differs") << "otp=100" << "btnOTP" << garbage << 3 << "010063" << "Write failed" << 3 << "";
    QTest::newRow("OTP, read-back short") << "otp=100" << "btnOTP" << shortReply << 3 << "" << "Write failed" << 3 << "";
    QTest::newRow("OTP read, bad status") << "otp=88" << "btnOTPRead" << bad << 1 << "" << "Read failed" << 1 << "otp";
    QTest::newRow("OTP read, short") << "otp=88" << "btnOTPRead" << shortReply << 1 << "" << "Read failed" << 1 << "otp";
}

// Runs one operation with a single spoiled reply and checks that it stops there, reports the
// failure, leaves the listed widgets alone and gives the button back for another try.
void TestSettings::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, button);
    QFETCH(int, kind);
    QFETCH(int, atFrame);
    QFETCH(QString, garbage);
    QFETCH(QString, status);
    QFETCH(int, framesSent);
    QFETCH(QString, unchanged);
    Bench b;
    QVERIFY(b.connect());
    apply(b, setup);
    sim::Fault fault;
    fault.kind = sim::FaultKind(kind);
    fault.fromFrame = atFrame;
    // Just one reply is spoiled. If the operation went on regardless, its later frames would be
    // answered normally and the frame count below would give it away.
    fault.times = 1;
    fault.bytes = QByteArray::fromHex(garbage.toLatin1());
    b.tool.adapter.addFault(fault);
    // Taken after the setup but before the press, so the comparison at the end covers exactly what
    // the operation did.
    const QString before = readBack(b, unchanged);
    b.press(qPrintable(button));
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), status, 4000);
    QTest::qWait(300);   // nothing more follows the failure
    QCOMPARE(b.tool.adapter.frameCount(), framesSent);
    QCOMPARE(readBack(b, unchanged), before);
    QVERIFY(enabled(b, qPrintable(button)));
    QCOMPARE(captionOf(b, qPrintable(button)), button.contains(QLatin1String("Read")) ? QStringLiteral("Read")
                                                                                       : QStringLiteral("Write"));
}

// The idle caption is worked out from the name, as in operations(): names containing "Read" expect
// "Read", the others "Write". Dimming has its own caption and therefore its own row.
void TestSettings::lostConnectionOnSend_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("idle");
    for (const char *name : {"btnWritePersonality", "btnReadPersonality", "btnWriteRDMFeature", "btnReadRDMAddr",
                             "btnCurrentPrgramming", "btnCurrentPrgrammingRead", "btnOTP"})
        QTest::newRow(name) << name << (QString::fromLatin1(name).contains(QLatin1String("Read")) ? "Read" : "Write");
    QTest::newRow("btnOTPRead") << "btnOTPRead" << "Read";
    QTest::newRow("btnDimming") << "btnDimming" << "Dimming";
}

void TestSettings::lostConnectionOnSend()
{
    QFETCH(QString, button);
    QFETCH(QString, idle);
    Bench b;
    QVERIFY(b.connect());
    // Pulled out, but still listed: the watcher does not notice, the send does.
    b.tool.adapter.unplug();
    // The status is compared at once, without waiting, so the loss must be noticed and reported
    // before press() returns.
    b.press(qPrintable(button));
    QCOMPARE(b.status(), QStringLiteral("Connection has been lost."));
    // The caption goes back to its idle text although the button stays disabled; otherwise it
    // would still say that work is going on after a reconnect.
    QCOMPARE(captionOf(b, qPrintable(button)), idle);
    QVERIFY(!enabled(b, qPrintable(button)));
    QVERIFY(!enabled(b, "btnConnectState"));
    // Losing the connection also closes the port, and no frame may have reached the adapter.
    QVERIFY(!b.window->currentSerial()->isOpen());
    QCOMPARE(b.tool.adapter.frameCount(), 0);
}

// The value column counts only in rows where ok is true; for the others wholeNumbers() does not
// look at it.
void TestSettings::wholeNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("value");
    QTest::newRow("digits") << "1500" << true << qint64(1500);
    QTest::newRow("blanks around") << "  +70 " << true << qint64(70);
    QTest::newRow("negative") << "-5" << true << qint64(-5);
    QTest::newRow("leading zeros") << "0700" << true << qint64(700);
    // Too many digits still count as a number and stop at the largest qint64. The clamping row
    // "current huge" builds on this: the text is lowered to 2000 instead of being refused as no
    // number.
    QTest::newRow("huge saturates") << "99999999999999999999999" << true << qint64(9223372036854775807LL);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("blank") << "   " << false << qint64(0);
    QTest::newRow("sign alone") << "-" << false << qint64(0);
    QTest::newRow("decimal point") << "12.5" << false << qint64(0);
    QTest::newRow("exponent") << "1e3" << false << qint64(0);
    QTest::newRow("inner blank") << "1 000" << false << qint64(0);
    QTest::newRow("letters") << "abc" << false << qint64(0);
    QTest::newRow("hex") << "0x10" << false << qint64(0);
}

void TestSettings::wholeNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, value);
    qint64 got = 0;
    // What is left in the output after a failed parse is not part of the check, so only the return
    // value is compared in that case.
    QCOMPARE(driver::parseWholeNumber(text, &got), ok);
    if (ok)
        QCOMPARE(got, value);
}

// Walks over both edges of each range: 699, 700, 2000 and 2001 for the current, 69 and 121 for the
// OTP point. Values on the edge pass without a note, values beyond it are moved to the edge and
// the note says so.
void TestSettings::clamping_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");   // the text afterwards
    QTest::addColumn<QString>("lastWrite");   // the value frame, or "" when nothing is written
    QTest::addColumn<QString>("note");        // beside the status line
    QTest::newRow("current 699") << "btnCurrentPrgramming" << "current" << "699" << "700" << "FA 08 15 29 00 02 BC FE" << QString::fromUtf8("raised to 700 mA, the driver's lowest");
    QTest::newRow("current 700") << "btnCurrentPrgramming" << "current" << "700" << "700" << "FA 08 15 29 00 02 BC FE" << QString::fromUtf8("");
    QTest::newRow("current 2000") << "btnCurrentPrgramming" << "current" << "2000" << "2000" << "FA 08 15 29 00 07 D0 17" << QString::fromUtf8("");
    QTest::newRow("current 2001") << "btnCurrentPrgramming" << "current" << "2001" << "2000" << "FA 08 15 29 00 07 D0 17" << QString::fromUtf8("lowered to 2000 mA, the driver's highest");
    // -5 is a valid whole number, so it is raised to the lowest current like 699 and not refused
    // like a text.
    QTest::newRow("current -5") << "btnCurrentPrgramming" << "current" << "-5" << "700" << "FA 08 15 29 00 02 BC FE" << QString::fromUtf8("raised to 700 mA, the driver's lowest");
    // The number inside the blanks is within the limits, so 1000 (03 E8) is sent and the text is
    // left as typed. The field is rewritten when the value had to change.
    QTest::newRow("current in blanks kept as typed") << "btnCurrentPrgramming" << "current" << " 1000 " << " 1000 " << "FA 08 15 29 00 03 E8 2B" << QString::fromUtf8("");
    QTest::newRow("current huge") << "btnCurrentPrgramming" << "current" << "123456789012345678901" << "2000" << "FA 08 15 29 00 07 D0 17" << QString::fromUtf8("lowered to 2000 mA, the driver's highest");
    QTest::newRow("OTP 69") << "btnOTP" << "otp" << "69" << "70" << "FA 09 15 2C 00 00 00 46 8A" << QString::fromUtf8("raised to 70 \u2103, the driver's lowest");
    QTest::newRow("OTP 121") << "btnOTP" << "otp" << "121" << "120" << "FA 09 15 2C 00 00 00 78 BC" << QString::fromUtf8("lowered to 120 \u2103, the driver's highest");
    // Text that is no number is not clamped: it stays in the field, no note appears and nothing is
    // sent.
    QTest::newRow("OTP not a number") << "btnOTP" << "otp" << "hot" << "hot" << "" << QString::fromUtf8("");
    QTest::newRow("OTP empty") << "btnOTP" << "otp" << "" << "" << "" << QString::fromUtf8("");
}

void TestSettings::clamping()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, lastWrite);
    QFETCH(QString, note);
    Bench b;
    QVERIFY(b.connect());
    // CH01 is chosen so that a current row writes one value frame, with channel byte 00. The
    // field's key and text are joined into the same "key=value" form, and an empty text simply
    // gives "otp=".
    apply(b, QStringLiteral("chan=1;") + field + QLatin1Char('=') + text);
    b.press(qPrintable(button));
    // Waits for the button and not for a status, because the rows end in different ones. This
    // relies on the button being disabled while the operation runs.
    QTRY_VERIFY_WITH_TIMEOUT(enabled(b, qPrintable(button)), 3000);
    QCOMPARE(readBack(b, field), field + QLatin1Char('=') + shown);
    const QStringList frames = b.tool.hexFrames();
    if (lastWrite.isEmpty()) {
        QCOMPARE(b.status(), QStringLiteral("Write failed"));
        QVERIFY(frames.isEmpty());
    } else {
        // Looks for the value frame anywhere in the list, since other frames go with it: full
        // level before a current, the second point and the read-back after an OTP point.
        QVERIFY2(frames.contains(lastWrite), qPrintable(frames.join(QLatin1Char('|'))));
        // The status keeps its words; what was changed is said beside it.
        QVERIFY(b.status() == QLatin1String("Current program successfully") || b.status() == QLatin1String("Write successfully"));
    }
    QCOMPARE(child<QLabel>(b.window.get(), "labelNote")->text(), note);
}

// The other tests shorten the pauses; this one runs the whole chain for "All" with the default
// ones and checks the times between the frames.
void TestSettings::currentAllAtRealPace()
{
    // Undoes the shortening made by init(), and must come before the press that starts the chain.
    proto::durations() = proto::Durations();   // 2000 ms and 500 ms
    Bench b;
    QVERIFY(b.connect());
    apply(b, QStringLiteral("chan=0;current=1000"));
    b.press("btnCurrentPrgramming");
    // press() returns while the chain is still in its first pause, so the busy caption and status
    // can be seen here.
    QCOMPARE(captionOf(b, "btnCurrentPrgramming"), QStringLiteral("Writing"));
    QCOMPARE(b.status(), QStringLiteral("Current programming..."));
    // The pauses alone take at least 2000 + 2 * 500 = 3000 ms; the limit leaves as much again for
    // replies and polling.
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("Current program successfully"), 6000);
    // The parentheses around the list are needed: the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the commas.
    QCOMPARE(b.tool.hexFrames(), (QStringList{"FA 07 0A FF 00 08 12", "FA 08 15 29 00 03 E8 2B",
                                              "FA 08 15 29 01 03 E8 2C", "FA 08 15 29 02 03 E8 2D"}));
    const auto frames = b.tool.adapter.frames();
    // Times come from the adapter's own record of each frame, so delays in this test's waiting do
    // not distort them. The lower bounds are the pauses themselves and the upper ones allow 600 ms
    // more.
    const qint64 pause = frames[1].atMs - frames[0].atMs;
    const qint64 gap1 = frames[2].atMs - frames[1].atMs;
    const qint64 gap2 = frames[3].atMs - frames[2].atMs;
    // Each pause follows the reply of the step before it (one poll, 100 ms).
    QVERIFY2(pause >= 2000 && pause < 2600, qPrintable(QString::number(pause)));
    QVERIFY2(gap1 >= 500 && gap1 < 1100, qPrintable(QString::number(gap1)));
    QVERIFY2(gap2 >= 500 && gap2 < 1100, qPrintable(QString::number(gap2)));
    QCOMPARE(captionOf(b, "btnCurrentPrgramming"), QStringLiteral("Write"));
    for (quint8 ch = 0; ch < 3; ++ch)
        QCOMPARE(b.tool.adapter.param(proto::OutputCurrent, ch), 1000u);
}

// "All" is not undone when it breaks off: the channels written before the failure keep the new
// current and the later ones keep their old one.
void TestSettings::currentAllFailsAtChannel1()
{
    Bench b;
    QVERIFY(b.connect());
    apply(b, QStringLiteral("chan=0;current=900"));
    sim::Fault fault;
    fault.kind = sim::FaultKind::Silence;
    fault.fromFrame = 3;   // full level, channel 0, then channel 1
    b.tool.adapter.addFault(fault);
    b.press("btnCurrentPrgramming");
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("Current program failed"), 4000);
    // Longer than the 150 ms channel pause set in init(), so a frame for the third channel would
    // have arrived by now.
    QTest::qWait(400);
    QCOMPARE(b.tool.adapter.frameCount(), 3);
    // Channel 0 was written before the failure and keeps 900. Channel 2 was not reached and still
    // has the 2000 the simulated driver started with.
    QCOMPARE(b.tool.adapter.param(proto::OutputCurrent, 0), 900u);
    QCOMPARE(b.tool.adapter.param(proto::OutputCurrent, 2), 2000u);
    QVERIFY(enabled(b, "btnCurrentPrgramming"));
    QCOMPARE(captionOf(b, "btnCurrentPrgramming"), QStringLiteral("Write"));
}

// Shows when the chain reads the widgets: once, after the pause that follows full level. Both
// pauses are made longer than in init() to leave time for changing the widgets within them.
void TestSettings::currentValuesTakenAtTheRightMoment()
{
    proto::durations().currentFullLevelPauseMs = 600;
    proto::durations().currentChannelPauseMs = 400;
    Bench b;
    QVERIFY(b.connect());
    apply(b, QStringLiteral("chan=1;current=800"));
    // Started with CH01 and 800, neither of which may be used in the end.
    b.press("btnCurrentPrgramming");
    // During the long pause: both the channel and the current still count.
    QTRY_COMPARE_WITH_TIMEOUT(b.tool.adapter.frameCount(), 1, 1000);
    // Changed after frame 1, so the chain must now write all three channels with 1100, which is 04
    // 4C.
    apply(b, QStringLiteral("chan=0;current=1100"));
    // During the short pauses of "All": changes no longer count.
    QTRY_COMPARE_WITH_TIMEOUT(b.tool.adapter.frameCount(), 2, 2000);
    // If these were still read, the remaining frames would carry 1900 (07 6C) or the chain would
    // stop short of its three channels.
    apply(b, QStringLiteral("chan=3;current=1900"));
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("Current program successfully"), 3000);
    QCOMPARE(b.tool.hexFrames(), (QStringList{"FA 07 0A FF 00 08 12", "FA 08 15 29 00 04 4C 90",
                                              "FA 08 15 29 01 04 4C 91", "FA 08 15 29 02 04 4C 92"}));
}

// The text is examined when the current is about to be sent, not when the button is pressed. So
// the full level frame goes out first, and the failure comes after the pause.
void TestSettings::currentTextNotANumber()
{
    Bench b;
    QVERIFY(b.connect());
    apply(b, QStringLiteral("chan=1;current=12 mA"));
    b.press("btnCurrentPrgramming");
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("Current program failed"), 3000);
    // The full level step was already done; no current frame follows.
    QCOMPARE(b.tool.hexFrames(), QStringList{"FA 07 0A FF 00 08 12"});
    // The text stays as typed, so the user can correct it and press again.
    QCOMPARE(readBack(b, QStringLiteral("current")), QStringLiteral("current=12 mA"));
    QVERIFY(enabled(b, "btnCurrentPrgramming"));
}

void TestSettings::currentPortLostInPause()
{
    Bench b;
    QVERIFY(b.connect());
    apply(b, QStringLiteral("chan=0;current=1000"));
    b.press("btnCurrentPrgramming");
    // The first frame is already out when press() returns, so the port is lost during the pause
    // and not on the first send.
    QCOMPARE(b.tool.adapter.frameCount(), 1);
    b.tool.adapter.unplug();
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("Connection has been lost."), 3000);
    QCOMPARE(captionOf(b, "btnCurrentPrgramming"), QStringLiteral("Write"));
    QVERIFY(!enabled(b, "btnCurrentPrgramming"));
    // Outlasts the remaining pauses, to show that no late step of the chain replaces the message
    // with "Current program failed".
    QTest::qWait(500);
    QCOMPARE(b.status(), QStringLiteral("Connection has been lost."));
}

// Closing the window has to end a chain whose next step is still waiting for its pause.
void TestSettings::closingInMidChainSendsNothingMore()
{
    Bench b;
    QVERIFY(b.connect());
    apply(b, QStringLiteral("chan=0;current=1000"));
    b.press("btnCurrentPrgramming");
    QCOMPARE(b.tool.adapter.frameCount(), 1);
    b.window->close();
    // Waits for longer than the whole chain could take: 300 + 3 * 150 + 300 = 1050 ms with the
    // pauses from init(). A step that was still pending would have sent its frame by then.
    QTest::qWait(proto::durations().currentFullLevelPauseMs + 3 * proto::durations().currentChannelPauseMs + 300);
    QCOMPARE(b.tool.adapter.frameCount(), 1);
}

// The two widgets are not mirrored fully: a drag moves the spin box and the spin box moves the
// slider, but a key press on the slider leaves the spin box alone.
void TestSettings::sliderAndSpinBoxKeptTogether()
{
    Bench b;
    QVERIFY(b.connect());
    auto *slider = child<QSlider>(b.window.get(), "horizontalSliderLevel");
    auto *spin = child<QSpinBox>(b.window.get(), "spinDimminglevel");
    // Dragging the handle passes the position on.
    slider->setSliderDown(true);
    // A QSlider emits sliderMoved only while its handle is held down, so the calls before and
    // after this one are what makes it a drag.
    slider->setSliderPosition(40);
    slider->setSliderDown(false);
    QCOMPARE(spin->value(), 40);
    // The spin box passes every change on.
    spin->setValue(200);
    QCOMPARE(slider->value(), 200);
    // Keys move the slider alone; "Dimming" sends the spin box's value.
    slider->setFocus();
    // Left takes one step down, 200 to 199, without sliderMoved being emitted, so the two values
    // now differ. That makes it visible below which of them is sent.
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(slider->value(), 199);
    QCOMPARE(spin->value(), 200);
    b.press("btnDimming");
    // C8 is 200, the spin box's value; the slider's 199 would have given C7 and another checksum.
    QTRY_COMPARE_WITH_TIMEOUT(b.tool.hexFrames(), QStringList{"FA 07 0A C8 00 08 DB"}, 1000);
    QCOMPARE(b.status(), QStringLiteral("Dim to level 200"));
}

// Dimming reports its level as soon as it has sent it, so a missing reply changes neither the
// status nor the caption.
void TestSettings::dimmingWithoutAnswer()
{
    Bench b;
    QVERIFY(b.connect());
    b.tool.adapter.addFault({sim::FaultKind::Silence});
    apply(b, QStringLiteral("dim=128"));
    b.press("btnDimming");
    QCOMPARE(b.status(), QStringLiteral("Dim to level 128"));
    QTRY_COMPARE_WITH_TIMEOUT(b.tool.hexFrames(), QStringList{"FA 07 0A 80 00 08 93"}, 1000);
    QCOMPARE(captionOf(b, "btnDimming"), QStringLiteral("Dimming"));
}

// Writes one set of values through all the write buttons and reads it back through the read
// buttons. It ties the two directions together, where the tables check them one by one.
void TestSettings::writeThenReadRoundTrips()
{
    Bench b;
    QVERIFY(b.connect());
    apply(b, QStringLiteral("mode=1;pchan=2;level=42;addr=300;chan=3;current=1500;otp=95"));
    // The mode goes first because the channel counts only in mode 1; the level and the address
    // then go to channel 2. These operations must be finished when press() returns, as the status
    // is compared without a wait.
    for (const char *write : {"btnWritePersonality", "btnWriteRDMFeature", "btnWriteRDMAddr", "btnOTP"}) {
        b.press(write);
        QCOMPARE(b.status(), QStringLiteral("Write successfully"));
    }
    // The current chain has a pause and goes on after press() returns, so this one needs a timed
    // wait.
    b.press("btnCurrentPrgramming");
    QTRY_COMPARE_WITH_TIMEOUT(b.status(), QStringLiteral("Current program successfully"), 3000);
    // Forget what was shown, then read everything back from the driver.
    apply(b, QStringLiteral("level=1;addr=1;current=0;otp=0"));
    // The channel choices were not reset, so the reads go to the same channels as the writes.
    // Reading the mode must leave pchan at 2; a jump to channel 0 would make the level and the
    // address come back different.
    for (const char *read : {"btnReadPersonality", "btnReadRDMFeature", "btnReadRDMAddr", "btnCurrentPrgrammingRead",
                             "btnOTPRead"}) {
        b.press(read);
        QCOMPARE(b.status(), QStringLiteral("Read successfully"));
    }
    QCOMPARE(readBack(b, QStringLiteral("mode;pchan;level;addr;current;otp")),
             QStringLiteral("mode=1;pchan=2;level=42;addr=300;current=1500;otp=95"));
}

ORVEX_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
