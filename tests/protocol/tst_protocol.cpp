// Frame building and reply judging, as pure functions.
#include "testmain.h"
#include "testsupport.h"
#include "protocol.h"

#include <QtTest>

using namespace proto;
// Lets an Outcome travel in a QVariant, which addColumn and QFETCH need. It has to stand at global
// scope, with the full name, before the first use.
Q_DECLARE_METATYPE(proto::Outcome)

class TestProtocol : public QObject
{
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void judge_data();
    void judge();
    void bigEndianValues();
};

// The second byte counts the whole frame, start and sum included, and the last byte is the low
// byte of the sum of all before it. For the tool check, FA + 05 + FE + 03 = 0x200, so the sum is
// 00.
void TestProtocol::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("expected");
    //                                                         start len grp payload...         sum
    QTest::newRow("tool check") << toolCheck() << "FA 05 FE 03 00";
    // In parameter frames a read puts 0x10 plus the channel where a write puts the channel alone,
    // and sends a 00 in place of the value.
    QTest::newRow("add-on probe") << paramRead(STDEnable) << "FA 07 15 1A 10 00 40";
    QTest::newRow("full level") << directLevel(255) << "FA 07 0A FF 00 08 12";
    QTest::newRow("level 128") << directLevel(128) << "FA 07 0A 80 00 08 93";
    // FA + 07 + 0A + ED + 00 + 08 = 0x200: the sum wraps to 00 and must still be sent.
    QTest::newRow("level 237 sums to 0") << directLevel(237) << "FA 07 0A ED 00 08 00";
    QTest::newRow("mode write 1") << paramWrite(OperatingMode, 0, QByteArray(1, 1)) << "FA 07 15 00 00 01 17";
    QTest::newRow("mode read") << paramRead(OperatingMode) << "FA 07 15 00 10 00 26";
    QTest::newRow("default level 255 ch0") << paramWrite(DMXDefaultLevel, 0, QByteArray(1, char(255)))
                                           << "FA 07 15 10 00 FF 25";
    QTest::newRow("address 512 ch0") << paramWrite(DeviceAddress, 0, be16(512)) << "FA 08 15 01 00 02 00 1A";
    QTest::newRow("address read ch1") << paramRead(DeviceAddress, 1) << "FA 07 15 01 11 00 28";
    QTest::newRow("current 700 ch2 sums to 0") << paramWrite(OutputCurrent, 2, be16(700)) << "FA 08 15 29 02 02 BC 00";
    QTest::newRow("current read ch0") << paramRead(OutputCurrent, 0) << "FA 07 15 29 10 00 4F";
    // The value is a point number in one byte and then 100 as two bytes, high byte first, which
    // makes the frame 9 bytes long.
    QTest::newRow("OTP point 0 = 100") << paramWrite(OTPPoint, 0, QByteArray(1, 0) + be16(100))
                                       << "FA 09 15 2C 00 00 00 64 A8";
    QTest::newRow("OTP read") << paramRead(OTPPoint) << "FA 07 15 2C 10 00 52";
}

void TestProtocol::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, expected);
    QCOMPARE(testing::hex(frame), expected);
}

// A good reply is a status byte of 1 followed by at least dataBytes bytes. For 2 data bytes, 0102
// is one short, 010200 is enough, and bytes beyond that are no error.
void TestProtocol::judge_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("dataBytes");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("empty") << QByteArray() << 0 << Outcome::NoReply;
    QTest::newRow("status 1") << QByteArray::fromHex("01") << 0 << Outcome::Ok;
    QTest::newRow("status 0") << QByteArray::fromHex("00") << 0 << Outcome::BadStatus;
    QTest::newRow("status 2 with data") << QByteArray::fromHex("020001") << 2 << Outcome::BadStatus;
    QTest::newRow("status alone for a 2-byte read") << QByteArray::fromHex("01") << 2 << Outcome::TooShort;
    QTest::newRow("one of two bytes") << QByteArray::fromHex("0102") << 2 << Outcome::TooShort;
    QTest::newRow("two bytes") << QByteArray::fromHex("010200") << 2 << Outcome::Ok;
    QTest::newRow("extra bytes are fine") << QByteArray::fromHex("01FF0000") << 1 << Outcome::Ok;
}

void TestProtocol::judge()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, dataBytes);
    QFETCH(Outcome, outcome);
    QCOMPARE(judgeReply(reply, dataBytes), outcome);
}

// The status byte in front is not part of the value: 01 02 00 read as two bytes is 0x0200 = 512.
// The four-byte row shows that the top byte is kept.
void TestProtocol::bigEndianValues()
{
    QCOMPARE(replyValue(QByteArray::fromHex("010200"), 2), 512u);
    QCOMPARE(replyValue(QByteArray::fromHex("01FF"), 1), 255u);
    QCOMPARE(replyValue(QByteArray::fromHex("0112345678"), 4), 0x12345678u);
    QCOMPARE(testing::hex(be32(256000)), QStringLiteral("00 03 E8 00"));
}

ORVEX_TEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
