// Every row of the settings table: its write and read frames byte for byte,
// the poll counts of both, and the value taken from a reply, through the
// runner on a scripted link; and every row a configuration file holds, read,
// written and planned by walking the table.
#include "testmain.h"
#include "config.h"
#include "durations.h"
#include "program.h"
#include "runner.h"
#include "scriptedlink.h"
#include "settings.h"

#include <QtTest>

using testing::ScriptedLink;

class TestSettingsTable : public QObject
{
    Q_OBJECT
private slots:
    void init() { proto::durations() = proto::Durations(); }
    void everyRowHasACase();
    void framesOfEveryRow_data();
    void framesOfEveryRow();
    void fileRows_data();
    void fileRows();
    void outputCurrentChain_data();
    void outputCurrentChain();
    void curveOrders_data();
    void curveOrders();
};

namespace {

const driver::Setting *rowNamed(const QString &name)
{
    for (const driver::Setting &s : driver::kSettings) {
        if (QLatin1String(s.name) == name)
            return &s;
    }
    return nullptr;
}

}  // namespace

namespace {

struct FrameCase {
    const char *row;      // the row's name
    int at;               // channel or index
    quint32 value;
    const char *write;    // FA, length, group 21, item, byte 4, (index,) value, checksum
    const char *read;     // FA, 7, group 21, item, 16 + channel, index or 0, checksum
    const char *reply;    // status 1, then the value
    int writePolls;
    int readPolls;
};

const FrameCase kFrameCases[] = {
    // item 0x00, device: byte 4 = 0, mode 1 in byte 5
    {"operating mode", 0, 1, "FA 07 15 00 00 01 17", "FA 07 15 00 10 00 26", "0101", 5, 10},
    // item 0x10, CH03: byte 4 = 2, level 200 (C8); read flag 16 + 2 = 0x12
    {"default level", 2, 200, "FA 07 15 10 02 C8 F0", "FA 07 15 10 12 00 38", "01C8", 10, 10},
    // item 0x01, CH02: address 512 high byte first (02 00)
    {"device address", 1, 512, "FA 08 15 01 01 02 00 1B", "FA 07 15 01 11 00 28", "010200", 10, 10},
    // item 0x29, CH03: 700 mA (02 BC); the checksum wraps to 00
    {"output current", 2, 700, "FA 08 15 29 02 02 BC 00", "FA 07 15 29 12 00 51", "0102BC", 10, 10},
    // item 0x2C: byte 4 = 0, index 1 (second point), 110 degrees (00 6E)
    {"OTP point", 1, 110, "FA 09 15 2C 00 01 00 6E B3", "FA 07 15 2C 10 01 53", "01006E", 10, 10},
    // item 0x16: on
    {"constant lumen on/off", 0, 1, "FA 07 15 16 00 01 2D", "FA 07 15 16 10 00 3C", "0101", 10, 10},
    // item 0x17: point 3, 40 thousand hours (28)
    {"lumen point hour", 3, 40, "FA 08 15 17 00 03 28 59", "FA 07 15 17 10 03 40", "0128", 20, 20},
    // item 0x18: point 7, level byte 255
    {"lumen point level", 7, 255, "FA 08 15 18 00 07 FF 35", "FA 07 15 18 10 07 45", "01FF", 20, 20},
    // item 0x19: four bytes of seconds, high byte first
    {"operating time", 0, 0x01020304, "FA 0A 15 19 00 01 02 03 04 3C", "FA 07 15 19 10 00 3F", "0101020304", 20, 20},
    // item 0x1A: on (its read is also the add-on probe frame)
    {"smart timer on/off", 0, 1, "FA 07 15 1A 00 01 31", "FA 07 15 1A 10 00 40", "0101", 10, 10},
    // item 0x1F: mode 2 (ratio rescale)
    {"timer mode", 0, 2, "FA 07 15 1F 00 02 37", "FA 07 15 1F 10 00 45", "0102", 10, 10},
    // item 0x1E: 90 minutes (5A)
    {"midnight shift", 0, 90, "FA 07 15 1E 00 5A 8E", "FA 07 15 1E 10 00 44", "015A", 10, 10},
    // item 0x1B: step 4, 240 six-minute units (F0)
    {"timer step time", 4, 240, "FA 08 15 1B 00 04 F0 26", "FA 07 15 1B 10 04 45", "01F0", 10, 10},
    // item 0x1C: step 0, level byte 128
    {"timer step level", 0, 128, "FA 08 15 1C 00 00 80 B3", "FA 07 15 1C 10 00 42", "0180", 10, 10},
    // item 0x1D: step 2, 100 tenths of a second (64)
    {"timer step fade time", 2, 100, "FA 08 15 1D 00 02 64 9A", "FA 07 15 1D 10 02 45", "0164", 10, 10},
};

}  // namespace

void TestSettingsTable::everyRowHasACase()
{
    QStringList rows;
    for (const driver::Setting &s : driver::kSettings)
        rows.append(QLatin1String(s.name));
    QStringList cases;
    for (const FrameCase &c : kFrameCases)
        cases.append(QLatin1String(c.row));
    QCOMPARE(cases, rows);
}

void TestSettingsTable::framesOfEveryRow_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("at");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("writePolls");
    QTest::addColumn<int>("readPolls");
    for (const FrameCase &c : kFrameCases)
        QTest::newRow(c.row) << QString::fromLatin1(c.row) << c.at << c.value << QString::fromLatin1(c.write)
                             << QString::fromLatin1(c.read) << QString::fromLatin1(c.reply) << c.writePolls << c.readPolls;
}

void TestSettingsTable::framesOfEveryRow()
{
    QFETCH(QString, row);
    QFETCH(int, at);
    QFETCH(quint32, value);
    QFETCH(QString, write);
    QFETCH(QString, read);
    QFETCH(QString, reply);
    QFETCH(int, writePolls);
    QFETCH(int, readPolls);
    const driver::Setting *s = rowNamed(row);
    QVERIFY2(s, qPrintable(row));

    ScriptedLink link({{write, QStringLiteral("01")}, {read, reply}});
    driver::Runner runner(link);
    QCOMPARE(runner.exchange(driver::writeStep(*s, at, value)), proto::Outcome::Ok);
    quint32 got = 0;
    QCOMPARE(runner.exchange(driver::readStep(*s, at), &got), proto::Outcome::Ok);
    QVERIFY2(link.allUsed(), qPrintable(link.sent.join(QLatin1Char(' '))));
    QCOMPARE(got, value);
    QCOMPARE(link.polled, (QVector<int>{writePolls, readPolls}));
}

void TestSettingsTable::fileRows_data()
{
    QTest::addColumn<QString>("json");        // a file holding one row of the table
    QTest::addColumn<QStringList>("frames");  // the frames its write plan sends, in order
    QTest::addColumn<QStringList>("keys");    // where its read plan puts the values read
    QTest::addColumn<QString>("summary");

    const QString head = QStringLiteral("{\"format\": \"orvex-driver-config\", \"version\": 1, ");
    // write, read-back with the value compared
    QTest::newRow("operating mode") << head + "\"operating_mode\": \"multiple\"}"
                                    << QStringList{"FA0715000001 17", "FA0715001000 26"} << QStringList{"operating_mode"}
                                    << "Operating mode: multiple address";
    // one value in single mode (channel 0): write, read-back whose status is enough
    QTest::newRow("default level") << head + "\"operating_mode\": \"single\", \"default_level\": [7]}"
                                   << QStringList{"FA0715000000 16", "FA0715001000 26", "FA0715100007 2D", "FA0715101000 36"}
                                   << QStringList{"operating_mode", "default_level[0]"} << "DMX512 default level: CH01 7";
    // three channels, each written and read back
    QTest::newRow("address") << head + "\"address\": [1, 2, 3]}"
                             << QStringList{"FA081501000001 19", "FA0715011000 27", "FA081501010002 1B", "FA0715011100 28",
                                            "FA081501020003 1D", "FA0715011200 29"}
                             << QStringList{"address[0]", "address[1]", "address[2]"} << "Device address: CH01 1, CH02 2, CH03 3";
    // the output current chain: full level, then CH01..CH03
    QTest::newRow("output current") << head + "\"output_current_mA\": [700, 1000, 2000]}"
                                    << QStringList{"FA070AFF0008 12", "FA08152900 02BC FE", "FA08152901 03E8 2C",
                                                   "FA08152902 07D0 19"}
                                    << QStringList{"output_current_mA[0]", "output_current_mA[1]", "output_current_mA[2]"}
                                    << "Output current: CH01 700 mA, CH02 1000 mA, CH03 2000 mA";
    // the OTP pair: trigger point, 10 above it, read-back of the trigger point
    QTest::newRow("OTP point") << head + "\"otp_celsius\": 90}"
                               << QStringList{"FA09152C0000005A 9E", "FA09152C00010064 A9", "FA07152C1000 52"}
                               << QStringList{"otp_celsius"} << QString::fromUtf8("OTP trigger point: 90 \u00b0C");
}

void TestSettingsTable::fileRows()
{
    QFETCH(QString, json);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, keys);
    QFETCH(QString, summary);
    QString error;
    const std::optional<driver::Config> config = driver::parseConfig(json.toUtf8(), &error);
    QVERIFY2(config, qPrintable(error));

    // Written back and read again, the file says the same.
    const QByteArray written = driver::toJson(*config);
    const std::optional<driver::Config> again = driver::parseConfig(written, &error);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(driver::toJson(*again), written);

    QStringList sent;
    for (const driver::Step &s : driver::writePlan(*config).steps)
        sent.append(testing::hex(s.frame).remove(QLatin1Char(' ')));
    for (QString &f : frames)
        f.remove(QLatin1Char(' '));
    QCOMPARE(sent, frames);

    QStringList read;
    for (const driver::Step &s : driver::readPlan(*config).steps)
        read.append(s.key);
    QCOMPARE(read, keys);
    QVERIFY2(driver::summary(*config).contains(summary), qPrintable(driver::summary(*config).join(QLatin1Char('|'))));
}

void TestSettingsTable::outputCurrentChain_data()
{
    QTest::addColumn<QVector<quint32>>("mA");
    QTest::addColumn<int>("first");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QVector<int>>("pauses");   // after each step
    // full level, 2 s, CH01, 0.5 s, CH02, 0.5 s, CH03 (the main window's "All")
    QTest::newRow("all three") << QVector<quint32>{2000, 2000, 2000} << 0
                               << QStringList{"FA070AFF0008 12", "FA08152900 07D0 17", "FA08152901 07D0 18", "FA08152902 07D0 19"}
                               << QVector<int>{2000, 500, 500, 0};
    // one channel: full level, 2 s, CH02 alone
    QTest::newRow("CH02 alone") << QVector<quint32>{1000} << 1 << QStringList{"FA070AFF0008 12", "FA08152901 03E8 2C"}
                                << QVector<int>{2000, 0};
    // the full level alone still keeps its pause before the write that follows
    QTest::newRow("full level first") << QVector<quint32>{} << 0 << QStringList{"FA070AFF0008 12"} << QVector<int>{2000};
}

void TestSettingsTable::outputCurrentChain()
{
    QFETCH(QVector<quint32>, mA);
    QFETCH(int, first);
    QFETCH(QStringList, frames);
    QFETCH(QVector<int>, pauses);
    QStringList sent;
    QVector<int> after;
    for (const driver::Step &s : driver::outputCurrentChain(mA, first)) {
        sent.append(testing::hex(s.frame).remove(QLatin1Char(' ')));
        after.append(s.pauseAfterMs);
        QCOMPARE(s.pauseBeforeMs, 0);
    }
    for (QString &f : frames)
        f.remove(QLatin1Char(' '));
    QCOMPARE(sent, frames);
    QCOMPARE(after, pauses);
}

void TestSettingsTable::curveOrders_data()
{
    QTest::addColumn<QString>("chain");
    QTest::addColumn<QString>("items");   // row name and point or step, in the order sent
    const auto points = [](bool firstHour) {
        QStringList out;
        for (int k = 0; k < driver::kLumenPoints; ++k) {
            if (k > 0 || firstHour)
                out << QStringLiteral("lumen point hour %1").arg(k);
            out << QStringLiteral("lumen point level %1").arg(k);
        }
        return out;
    };
    QStringList steps{QStringLiteral("midnight shift 0")};
    for (int k = 0; k < driver::kTimerSteps; ++k)
        steps << QStringLiteral("timer step time %1").arg(k) << QStringLiteral("timer step level %1").arg(k);
    for (int k = 0; k < driver::kTimerSteps; ++k)
        steps << QStringLiteral("timer step fade time %1").arg(k);
    QTest::newRow("lumen write") << "lumen write" << (points(true) << "operating time 0").join(QLatin1Char('|'));
    QTest::newRow("lumen read") << "lumen read"
                                << (QStringList{"constant lumen on/off 0"} + points(false) << "operating time 0").join(QLatin1Char('|'));
    QTest::newRow("timer steps") << "timer steps" << steps.join(QLatin1Char('|'));
}

void TestSettingsTable::curveOrders()
{
    QFETCH(QString, chain);
    QFETCH(QString, items);
    const QVector<driver::CurveItem> order = chain == QLatin1String("lumen write") ? driver::lumenWriteOrder()
        : chain == QLatin1String("lumen read")                                     ? driver::lumenReadOrder()
                                                                                   : driver::timerStepsOrder();
    QStringList seen;
    for (const driver::CurveItem &item : order)
        seen << QStringLiteral("%1 %2").arg(QLatin1String(item.setting->name)).arg(item.index);
    QCOMPARE(seen.join(QLatin1Char('|')), items);

    // A configuration's plan walks the same order: its curve stage sends the
    // items' frames one after the other, a chain pause between two of them
    // (the midnight shift keeps its own shorter one).
    driver::Config config;
    config.lumen = driver::LumenCurve();
    config.lumen->operatingHours = 12.5;
    config.timerDim = driver::TimerDim();
    const bool read = chain == QLatin1String("lumen read");
    const QString stage = chain.startsWith(QLatin1String("lumen")) ? (read ? "Reading lumen curve" : "Writing lumen curve")
                                                                   : "Writing smart timer steps";
    const driver::Plan plan = read ? driver::readPlan(config) : driver::writePlan(config);
    QVector<driver::Step> staged;
    for (const driver::Step &s : plan.steps) {
        if (s.stage == stage)
            staged.append(s);
    }
    QCOMPARE(staged.size(), order.size());
    for (int i = 0; i < order.size(); ++i) {
        const QByteArray expected = read ? driver::readFrame(*order[i].setting, order[i].index) : QByteArray();
        if (read)
            QCOMPARE(staged[i].frame, expected);
        else
            QCOMPARE(quint8(staged[i].frame.at(3)), order[i].setting->item);
        if (!read && order[i].setting->scope == driver::Scope::Indexed)
            QCOMPARE(int(staged[i].frame.at(5)), order[i].index);
        const int pause = i + 1 == order.size() ? 0
            : order[i].setting == &driver::kMidnightShift ? proto::durations().chainShortPauseMs
                                                          : proto::durations().chainStepMs;
        QCOMPARE(staged[i].pauseAfterMs, pause);
    }
}

ORVEX_TEST_MAIN(TestSettingsTable)
#include "tst_settingstable.moc"
