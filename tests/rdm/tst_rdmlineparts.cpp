// The DMX line's pure parts added for discovery, info and the status
// messages: how discovery runs settle, the repeated replies
// (SUPPORTED_PARAMETERS, STATUS_MESSAGES), a status message in words and a
// DEVICE_INFO reply taken into a device's summary.
#include "rdm/plan/patchplan.h"
#include "rdm/tasks/discover.h"
#include "rdm/tasks/reader.h"
#include "rdm/tasks/rows.h"
#include "rdm/core/codec.h"
#include "rdm/core/params.h"
#include "rdm/core/reply.h"
#include "rdm/core/words.h"
#include "rdm/olad/transaction.h"
#include "testmain.h"

using namespace rdm;

namespace {
// "a b c" -> the UIDs 7a70:0000000a, ... (one letter per device).
QList<Uid> run(const QString &letters)
{
    // Order and repeats are kept as written, so "a a b" gives three entries. An empty string gives
    // an empty list because empty parts are skipped, which is how a row describes a run that found
    // nothing.
    QList<Uid> out;
    for (const QString &l : letters.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out << Uid{0x7a70, quint32(l.toUInt(nullptr, 16))};
    return out;
}

// The way back from run(), for comparing results as text. It neither sorts nor removes repeats, so
// a comparison with "a b c" also pins the order of the result and that each UID is listed once.
// Only the device half of the UID is shown.
QString letters(const QList<Uid> &uids)
{
    QStringList out;
    for (const Uid &u : uids)
        out << QString::number(u.device, 16);
    return out.join(QLatin1Char(' '));
}
}  // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and calls it once per row.
// A column's name and type must match the QFETCH that reads it, which is checked only when the
// test runs.
class TestRdmLineParts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settleDiscovery_data();
    void settleDiscovery();
    void repeatedReplies_data();
    void repeatedReplies();
    void statusWords_data();
    void statusWords();
    void statusTypes();
    void infoRows();
    void deviceInfoTaken_data();
    void deviceInfoTaken();
};

// The rows fix when discovery may stop (done), whether it stopped because two runs matched
// (agreed), and what is reported: uids is the union of the runs, unsteady the part of it that some
// run missed.
void TestRdmLineParts::settleDiscovery_data()
{
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<int>("mostRuns");
    QTest::addColumn<bool>("done");
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<QString>("uids");
    QTest::addColumn<QString>("unsteady");
    // Each run's UIDs as hex letters; the order within a run does not count.
    QTest::newRow("nothing run yet") << QStringList{} << 3 << false << false << "" << "";
    QTest::newRow("one run of three") << QStringList{"a b c"} << 3 << false << false << "a b c" << "";
    // With mostRuns at 1 there is no second run to compare with, so the result is done but not
    // agreed.
    QTest::newRow("--once: one run is all") << QStringList{"a b c"} << 1 << true << false << "a b c" << "";
    QTest::newRow("two alike, any order") << QStringList{"a b c", "c a b"} << 3 << true << true << "a b c" << "";
    // Two empty runs count as agreement, unlike the first row, where no run at all leaves the
    // result open.
    QTest::newRow("an empty line twice") << QStringList{"", ""} << 3 << true << true << "" << "";
    QTest::newRow("second run lost one: a third") << QStringList{"a b c", "a c"} << 3 << false << false << "a b c" << "b";
    // The last two runs match, which settles it, yet b stays in uids: it was found in one run of
    // three and is therefore unsteady rather than dropped.
    QTest::newRow("third agrees with the second") << QStringList{"a b c", "a c", "a c"} << 3 << true << true << "a b c" << "b";
    // Agreement counts only between a run and the one just before it. Runs 1 and 3 match here, but
    // run 2 lies between them, so the result is done merely because the three allowed runs are
    // used up.
    QTest::newRow("third agrees with the first only") << QStringList{"a b c", "a c", "a b c"} << 3 << true << false
                                                      << "a b c" << "b";
    // Only a is in all three runs; b, c and d are in one each, so they are listed and also
    // unsteady.
    QTest::newRow("never twice alike: all listed") << QStringList{"a b", "a c", "a d"} << 3 << true << false << "a b c d"
                                                   << "b c d";
    QTest::newRow("a device answering twice in a run") << QStringList{"a a b", "b a"} << 3 << true << true << "a b" << "";
}

void TestRdmLineParts::settleDiscovery()
{
    QFETCH(QStringList, runs);
    QFETCH(int, mostRuns);
    QFETCH(bool, done);
    QFETCH(bool, agreed);
    QFETCH(QString, uids);
    QFETCH(QString, unsteady);
    QList<QList<Uid>> found;
    for (const QString &r : runs)
        found << run(r);
    // The qualifier is needed: inside this slot the plain name finds the slot itself, which hides
    // the free function under test.
    const SettledDiscovery s = rdm::settleDiscovery(found, mostRuns);
    QCOMPARE(s.done, done);
    QCOMPARE(s.agreed, agreed);
    QCOMPARE(letters(s.uids), uids);
    QCOMPARE(letters(s.unsteady), unsteady);
    QCOMPARE(s.runs.size(), runs.size());
    // Each UID is counted in the runs that found it, once per run.
    for (const Uid &u : s.uids) {
        // Counted afresh from the input, as a check on foundIn(). contains() adds at most one per
        // run, so for "a a b" and "b a" device a counts 2, not 3.
        int expected = 0;
        for (const auto &r : found)
            expected += r.contains(u) ? 1 : 0;
        QCOMPARE(s.foundIn(u), expected);
        // Unsteady means missing from at least one run: with "a b c", "a c", "a c" the count of b
        // is 1 against 3 runs, while a reaches 3 and is steady.
        QCOMPARE(s.unsteady.contains(u), expected != runs.size());
    }
}

void TestRdmLineParts::repeatedReplies_data()
{
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("items");   // "k=v k=v; k=v", empty for none; "error" when it must fail
    // Each record is one PID of two bytes, high byte first: 0x0400 is 1024 and 0x0401 is 1025.
    QTest::newRow("supported parameters")
        << int(ParamId::supportedParameters) << QByteArray::fromHex("04000401") << "pid=1024; pid=1025";
    // No bytes means zero records, which is a valid reply and not an error.
    QTest::newRow("no supported parameters") << int(ParamId::supportedParameters) << QByteArray() << "";
    // Three bytes hold one whole PID and half of another. The entire reply is refused; the
    // readable first PID is not handed out.
    QTest::newRow("half a PID") << int(ParamId::supportedParameters) << QByteArray::fromHex("040004") << "error";
    // A status record takes nine bytes: sub-device (2), type (1), message id (2) and two data
    // values (2 each). Here 0x0021 reads as 33 and 0x0055 as 85.
    QTest::newRow("one status message, negative data")
        << int(ParamId::statusMessages) << QByteArray::fromHex("0000" "04" "0021" "0001" "0055")
        << "data1=1 data2=85 message_id=33 status_type=4 sub_device=0";
    // Eighteen bytes make two records. The data values are signed, so ffff in the second one reads
    // as -1.
    QTest::newRow("two status messages, a sub-device's")
        << int(ParamId::statusMessages) << QByteArray::fromHex("0003" "02" "0050" "0001" "0000" "0000" "04" "0012" "ffff" "0000")
        << "data1=1 data2=0 message_id=80 status_type=2 sub_device=3; data1=-1 data2=0 message_id=18 status_type=4 sub_device=0";
    // Seven of the nine bytes a record needs.
    QTest::newRow("a status message cut short")
        << int(ParamId::statusMessages) << QByteArray::fromHex("0000" "04" "0021" "0001") << "error";
}

void TestRdmLineParts::repeatedReplies()
{
    QFETCH(int, param);
    QFETCH(QByteArray, data);
    QFETCH(QString, items);
    QString error;
    // The column variable param hides the function of that name, hence rdm::param.
    const auto values = decodeReply(rdm::param(ParamId(param)), data, &error);
    if (items == QLatin1String("error")) {
        QVERIFY(!values);
        QVERIFY2(error.contains(QLatin1String("not whole records")), qPrintable(error));
        return;
    }
    QVERIFY2(values, qPrintable(error));
    QStringList shown;
    for (const QVariant &v : values->value(QStringLiteral("items")).toList()) {
        const QVariantMap m = v.toMap();
        QStringList fields;
        // A QVariantMap iterates in key order, so the fields come out alphabetically, data1 first
        // and sub_device last, whatever their order in the reply. The expected strings are written
        // that way.
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            fields << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
        shown << fields.join(QLatin1Char(' '));
    }
    QCOMPARE(shown.join(QStringLiteral("; ")), items);
}

// words is the message's name alone, text adds the data values where the message uses them, and
// known tells whether the id itself was recognised.
void TestRdmLineParts::statusWords_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("data1");
    QTest::addColumn<int>("data2");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("known");
    QTest::newRow("over temperature") << 0x0021 << 1 << 85 << "Over temperature" << "Over temperature: sensor 1 at 85 \u00b0C" << true;
    QTest::newRow("under temperature, below zero") << 0x0022 << 2 << -20 << "Under temperature"
                                                   << "Under temperature: sensor 2 at -20 \u00b0C" << true;
    // This message has no use for data, so the 7 and 9 must not turn up in the text.
    QTest::newRow("lamp failure, no data") << 0x0012 << 7 << 9 << "Lamp failure" << "Lamp failure" << true;
    QTest::newRow("lamp doused") << 0x0011 << 0 << 0 << "Lamp doused" << "Lamp doused" << true;
    QTest::newRow("over voltage") << 0x0031 << 3 << 264 << "Over voltage" << "Over voltage: phase 3 at 264 V" << true;
    QTest::newRow("over current") << 0x0033 << 1 << 16 << "Over current" << "Over current: phase 1 at 16 A" << true;
    // Only the first value is used; the second is left out.
    QTest::newRow("watts") << 0x0043 << 1200 << 0 << "Power" << "Power: 1200 W" << true;
    QTest::newRow("sensor out of range") << 0x0023 << 4 << 0 << "Sensor out of range" << "Sensor out of range: sensor 4" << true;
    // The PID is written as four hex digits, the transaction number in decimal.
    QTest::newRow("proxy drop") << 0x0070 << 0x00f0 << 12 << "Proxy dropped a broadcast"
                                << "Proxy dropped a broadcast: PID 0x00f0, transaction 12" << true;
    QTest::newRow("slot label in libola's words") << 0x0001 << 0x0101 << 0 << "Calibration failed"
                                                  << "Calibration failed: pan" << true;
    QTest::newRow("not ready, intensity") << 0x0051 << 0x0001 << 0 << "Not ready" << "Not ready: intensity" << true;
    // known refers to the message id and not to the slot label, so it stays true although the
    // label falls back to its hex number.
    QTest::newRow("slot of an unknown label") << 0x0001 << 0x7777 << 0 << "Calibration failed"
                                              << "Calibration failed: slot 0x7777" << true;
    // For an unknown id both raw values are shown, signed and in decimal, so that nothing the
    // device sent is lost.
    QTest::newRow("unknown id as a number") << 0x8123 << 5 << -6 << "message 0x8123" << "message 0x8123 (data 5, -6)" << false;
    QTest::newRow("id 0 is no message") << 0x0000 << 0 << 0 << "message 0x0000" << "message 0x0000 (data 0, 0)" << false;
}

void TestRdmLineParts::statusWords()
{
    QFETCH(int, id);
    QFETCH(int, data1);
    QFETCH(int, data2);
    QFETCH(QString, words);
    QFETCH(QString, text);
    QFETCH(bool, known);
    const StatusText t = statusMessageText(id, data1, data2);
    QCOMPARE(t.words, words);
    QCOMPARE(t.text, text);
    QCOMPARE(t.known, known);
}

void TestRdmLineParts::statusTypes()
{
    QCOMPARE(statusTypeText(kStatusError), QStringLiteral("error"));
    QCOMPARE(statusTypeText(kStatusWarning), QStringLiteral("warning"));
    QCOMPARE(statusTypeText(kStatusAdvisory), QStringLiteral("advisory"));
    QCOMPARE(statusTypeText(0x14), QStringLiteral("error cleared"));
    // A type without a name of its own falls back to its hex number.
    QCOMPARE(statusTypeText(0x7f), QStringLiteral("type 0x7f"));
}

void TestRdmLineParts::infoRows()
{
    // The usage counters info shows, by their standard PIDs; each a single
    // field of four bytes, read only.
    const QMap<QString, int> expected{{"device_hours", 0x0400}, {"lamp_hours", 0x0401}, {"lamp_strikes", 0x0402},
                                      {"device_power_cycles", 0x0405}};
    QMap<QString, int> found;
    for (const Param &p : params()) {
        // Most of this test rests on infoKey: a parameter without one is not a counter for info
        // and is passed over.
        if (!p.infoKey)
            continue;
        found.insert(QLatin1String(p.infoKey), p.pid);
        QCOMPARE(p.replyFields.size(), 1);
        QCOMPARE(p.replyFields.first().type, FieldType::u32);
        QVERIFY(p.canGet && !p.canSet);
        // 0x04d2 is 1234; the value must come back under the name the parameter gives its only
        // field.
        const auto v = decodeReply(p, QByteArray::fromHex("000004d2"));
        QVERIFY(v);
        QCOMPARE(v->value(QLatin1String(p.replyFields.first().name)).toLongLong(), 1234);
    }
    // The whole maps are compared, so a counter that is missing, added or has another PID fails; a
    // new infoKey needs its entry in expected.
    QCOMPARE(found, expected);
    QCOMPARE(param(ParamId::statusMessages).pid, quint16(0x0030));
    QCOMPARE(param(ParamId::supportedParameters).pid, quint16(0x0050));
    // Compares addresses: both lookups must lead to the same table entry, not to equal copies.
    QVERIFY(paramByPid(0x0030) == &param(ParamId::statusMessages));
}

// Both rows feed in the same reply, whose sub-device count is 2; only the summary's own subDevice
// differs.
void TestRdmLineParts::deviceInfoTaken_data()
{
    QTest::addColumn<int>("subDevice");
    QTest::addColumn<int>("subDeviceCount");
    QTest::newRow("root device") << 0 << 2;
    // A sub-device's DEVICE_INFO carries the root's count: it has none of its own.
    QTest::newRow("sub-device") << 2 << 0;
}

void TestRdmLineParts::deviceInfoTaken()
{
    QFETCH(int, subDevice);
    QFETCH(int, subDeviceCount);
    // Each field a value of its own, so that one taken for another shows:
    // model 0x1234, footprint 17, personality 3 of 5, start 100, 2 sub-devices, 4 sensors.
    const auto info = decodeReply(param(ParamId::deviceInfo),
                                  QByteArray::fromHex("0100"
                                                      "1234"
                                                      "0509"
                                                      "01020304"
                                                      "0011"
                                                      "03"
                                                      "05"
                                                      "0064"
                                                      "0002"
                                                      "04"));
    // QVERIFY leaves the test on failure, so info holds a value when it is dereferenced below.
    QVERIFY(info);
    DeviceSummary d;
    d.uid = Uid{0x7a70, 1};
    // Must be set before takeDeviceInfo(), whose result depends on it: the count of 2 in the reply
    // is kept for the root (0) but becomes 0 for sub-device 2.
    d.subDevice = quint16(subDevice);
    d.manufacturer = QStringLiteral("maker");
    d.label = QStringLiteral("stage left");
    takeDeviceInfo(&d, *info);
    QVERIFY(d.complete);
    QCOMPARE(d.modelId, 0x1234);
    QCOMPARE(d.footprint, 17);
    QCOMPARE(d.personality, 3);
    QCOMPARE(d.personalityCount, 5);
    QCOMPARE(d.startAddress, 100);
    QCOMPARE(d.subDeviceCount, subDeviceCount);
    QCOMPARE(d.sensorCount, 4);
    // What DEVICE_INFO does not tell stays as it was.
    QCOMPARE(d.uid, (Uid{0x7a70, 1}));
    QCOMPARE(d.subDevice, quint16(subDevice));
    QCOMPARE(d.manufacturer, QStringLiteral("maker"));
    QCOMPARE(d.label, QStringLiteral("stage left"));
}

// As the Q_OBJECT class lives in a .cpp file, the code moc generates for it has to be included
// below, after the class definition.
ORVEX_TEST_GUILESS_MAIN(TestRdmLineParts)
#include "tst_rdmlineparts.moc"
