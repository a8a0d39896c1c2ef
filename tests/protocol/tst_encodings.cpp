// The value encodings of the add-on dialog, as tables.
#include "testmain.h"
#include "encodings.h"

#include <QtTest>

using namespace proto;

// Each pair of slots is a table of values and the test that checks one conversion against it:
// percent to level, seconds to hours as text, clock time to step byte, byte to fade seconds. Two
// tests without a table go there and back, to show that a value read from the device form and
// written again does not drift. In the tables, exact halves go to the even neighbour, so rounding
// halves up would break several rows.
class TestEncodings : public QObject
{
    Q_OBJECT
private slots:
    void percentAndLevel_data();
    void percentAndLevel();
    void everyPercentRoundTrips();
    void levelToPercentTable_data();
    void levelToPercentTable();
    void operatingTimeText_data();
    void operatingTimeText();
    void operatingTimeBack_data();
    void operatingTimeBack();
    void readTimeWritesBackExactly();
    void stepTimeToByteTable_data();
    void stepTimeToByteTable();
    void byteToStepTimeTable_data();
    void byteToStepTimeTable();
    void fadeTimes_data();
    void fadeTimes();
};

// The level is the percentage times 2.55. 10 % gives 25.5, where 26 is the even neighbour, but 30
// % gives 76.5 and goes down to 76. 55 % gives 140.25 and is simply rounded.
void TestEncodings::percentAndLevel_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("level");
    // Exact halves go to the even neighbour.
    QTest::newRow("10 % (25.5)") << 10 << 26;
    QTest::newRow("30 % (76.5)") << 30 << 76;
    QTest::newRow("50 % (127.5)") << 50 << 128;
    QTest::newRow("70 % (178.5)") << 70 << 178;
    QTest::newRow("90 % (229.5)") << 90 << 230;
    QTest::newRow("20 %") << 20 << 51;
    QTest::newRow("55 %") << 55 << 140;
    QTest::newRow("0 %") << 0 << 0;
    QTest::newRow("100 %") << 100 << 255;
}

void TestEncodings::percentAndLevel()
{
    QFETCH(int, percent);
    QFETCH(int, level);
    QCOMPARE(int(percentToLevel(percent)), level);
}

// One percent is 2.55 levels wide and rounding moves a level by at most a half, about 0.2 %, so
// the way back finds the same percentage. The other direction can't be exact: levels 0 and 1 both
// give 0 %.
void TestEncodings::everyPercentRoundTrips()
{
    for (int p = 0; p <= 100; ++p)
        QCOMPARE(levelToPercent(percentToLevel(p)), p);
}

void TestEncodings::levelToPercentTable_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("percent");
    QTest::newRow("128") << 128 << 50;
    QTest::newRow("255") << 255 << 100;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 0;
    QTest::newRow("3") << 3 << 1;
    QTest::newRow("26") << 26 << 10;
}

void TestEncodings::levelToPercentTable()
{
    QFETCH(int, level);
    QFETCH(int, percent);
    QCOMPARE(levelToPercent(quint8(level)), percent);
}

// Seconds divided by 3600, rounded to four decimals, without trailing zeros but with at least one
// decimal. 5 s are 0.00139 h and give "0.0014"; 3600 s give "1.0".
void TestEncodings::operatingTimeText_data()
{
    QTest::addColumn<quint32>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0u << "0.0";
    QTest::newRow("1 s") << 1u << "0.0003";
    QTest::newRow("5 s") << 5u << "0.0014";
    QTest::newRow("360 s") << 360u << "0.1";
    QTest::newRow("3600 s") << 3600u << "1.0";
    QTest::newRow("45000 s") << 45000u << "12.5";
    QTest::newRow("all bits") << 4294967295u << "1193046.4708";
}

void TestEncodings::operatingTimeText()
{
    QFETCH(quint32, seconds);
    QFETCH(QString, text);
    QCOMPARE(secondsToHoursText(seconds), text);
}

void TestEncodings::operatingTimeBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("seconds");
    QTest::newRow("whole hours") << "2" << true << 7200u;
    QTest::newRow("blanks, fraction") << " 0.5 " << true << 1800u;
    QTest::newRow("exponent") << "1e1" << true << 36000u;
    QTest::newRow("sign") << "+1" << true << 3600u;
    QTest::newRow("under half a second") << "0.000125" << true << 0u;     // 0.45 s
    QTest::newRow("0.0003 h") << "0.0003" << true << 1u;
    // 1193046.4708 h are 4294967294.88 s, which rounds to the largest 32-bit value. 1193047 h in
    // the next row are 4294969200 s and no longer fit.
    QTest::newRow("largest") << "1193046.4708" << true << 4294967295u;
    QTest::newRow("beyond 32 bits") << "1193047" << false << 0u;
    QTest::newRow("negative") << "-1" << false << 0u;
    QTest::newRow("letters") << "ten" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("infinity") << "inf" << false << 0u;
    QTest::newRow("not a number") << "nan" << false << 0u;
    QTest::newRow("exact half to even, down") << "0.13625" << true << 490u;   // 490.5 s
    QTest::newRow("exact half to even, up") << "0.00375" << true << 14u;      // 13.5 s
    QTest::newRow("4.5 s to 4") << "0.00125" << true << 4u;
    QTest::newRow("just under a half") << "0.00012499999999999999999999" << true << 0u;   // 0.44999... s
    // The product is above one half only in the 25th decimal. A double holds about 17 digits and
    // would lose that, and the tie would then go to 0 instead of 1.
    QTest::newRow("just over a half") << "0.000138888888888888888888889" << true << 1u;     // 0.500000...1 s
    QTest::newRow("negative zero") << "-0.0" << true << 0u;
    QTest::newRow("point alone") << "." << false << 0u;
    QTest::newRow("fraction only") << ".5" << true << 1800u;
    QTest::newRow("small exponent") << "5e-4" << true << 2u;   // 1.8 s
    QTest::newRow("huge exponent") << "1e30" << false << 0u;
    QTest::newRow("tiny exponent") << "1e-30" << true << 0u;
}

void TestEncodings::operatingTimeBack()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(quint32, seconds);
    const std::optional<quint32> got = hoursTextToSeconds(text);
    QCOMPARE(got.has_value(), ok);
    // A refused text has no value to compare; the 0 in those rows is a filler.
    if (ok)
        QCOMPARE(*got, seconds);
}

// Four decimals are enough for this: they are off by at most 0.00005 h, or 0.18 s, which is less
// than half a second. 17 s become "0.0047", that is 16.92 s, and round to 17 again. Three decimals
// could be off by 1.8 s.
void TestEncodings::readTimeWritesBackExactly()
{
    const quint32 samples[] = {0u, 1u, 2u, 5u, 17u, 359u, 360u, 3599u, 123456789u, 4294967294u, 4294967295u};
    for (quint32 t : samples)
        QCOMPARE(hoursTextToSeconds(secondsToHoursText(t)).value(), t);
}

// The byte counts steps of six minutes, from 00:00 or, with midnight true, from noon. 06:00 is
// then 18 hours after noon, or 180 steps. 11:57 is 239.5 steps and rounds to 240, which is not
// wrapped to 0 although it means noon again.
void TestEncodings::stepTimeToByteTable_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("midnight");
    QTest::addColumn<int>("byte");
    QTest::newRow("mc 12:00") << QTime(12, 0) << true << 0;
    QTest::newRow("mc 18:00") << QTime(18, 0) << true << 60;
    QTest::newRow("mc 00:00") << QTime(0, 0) << true << 120;
    QTest::newRow("mc 06:00") << QTime(6, 0) << true << 180;
    QTest::newRow("mc 11:54") << QTime(11, 54) << true << 239;
    QTest::newRow("mc 11:57") << QTime(11, 57) << true << 240;
    QTest::newRow("mc 11:59") << QTime(11, 59) << true << 240;
    QTest::newRow("00:00") << QTime(0, 0) << false << 0;
    QTest::newRow("00:03 half to even") << QTime(0, 3) << false << 0;
    // 9 minutes are 1.5 steps and 15 minutes are 2.5, and both give 2, the even one.
    QTest::newRow("00:09 half to even") << QTime(0, 9) << false << 2;
    QTest::newRow("00:15 half to even") << QTime(0, 15) << false << 2;
    QTest::newRow("00:21 half to even") << QTime(0, 21) << false << 4;
    QTest::newRow("02:00") << QTime(2, 0) << false << 20;
    QTest::newRow("12:00") << QTime(12, 0) << false << 120;
    QTest::newRow("23:54") << QTime(23, 54) << false << 239;
    QTest::newRow("23:57") << QTime(23, 57) << false << 240;
}

void TestEncodings::stepTimeToByteTable()
{
    QFETCH(QTime, time);
    QFETCH(bool, midnight);
    QFETCH(int, byte);
    QCOMPARE(int(stepTimeToByte(time, midnight)), byte);
}

// Bytes above 240 run past a full day and wrap. 255 is 25.5 hours, so 01:30 counted from 00:00 and
// 13:30 counted from noon.
void TestEncodings::byteToStepTimeTable_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("midnight");
    QTest::addColumn<QTime>("time");
    QTest::newRow("mc 0") << 0 << true << QTime(12, 0);
    QTest::newRow("mc 120") << 120 << true << QTime(0, 0);
    QTest::newRow("mc 240") << 240 << true << QTime(12, 0);
    QTest::newRow("mc 255") << 255 << true << QTime(13, 30);
    QTest::newRow("120") << 120 << false << QTime(12, 0);
    QTest::newRow("240") << 240 << false << QTime(0, 0);
    QTest::newRow("250") << 250 << false << QTime(1, 0);
    QTest::newRow("255") << 255 << false << QTime(1, 30);
}

void TestEncodings::byteToStepTimeTable()
{
    QFETCH(int, byte);
    QFETCH(bool, midnight);
    QFETCH(QTime, time);
    QCOMPARE(byteToStepTime(quint8(byte), midnight), time);
}

// The byte is in tenths of a second, rounded to whole seconds and held at 10. 15 and 25 both give
// 2, and 255 would be 25.5.
void TestEncodings::fadeTimes_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("seconds");
    QTest::newRow("5 half to even") << 5 << 0;
    QTest::newRow("15 half to even") << 15 << 2;
    QTest::newRow("25 half to even") << 25 << 2;
    QTest::newRow("95 half to even") << 95 << 10;
    QTest::newRow("100") << 100 << 10;
    QTest::newRow("255 held at 10") << 255 << 10;
    QTest::newRow("14") << 14 << 1;
}

void TestEncodings::fadeTimes()
{
    QFETCH(int, byte);
    QFETCH(int, seconds);
    QCOMPARE(byteToFade(quint8(byte)), seconds);
    // Doesn't depend on the row: each whole second from 0 to 10 must survive the way to a byte and
    // back.
    for (int s = 0; s <= 10; ++s)
        QCOMPARE(byteToFade(fadeToByte(s)), s);
    QCOMPARE(int(fadeToByte(10)), 100);
}

ORVEX_TEST_GUILESS_MAIN(TestEncodings)
#include "tst_encodings.moc"
