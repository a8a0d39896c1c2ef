// The DMX line's pure parts: UIDs, NACK words, the parameter codecs, the
// patch plan builder and checker, and the plan's CSV.
#include "rdm/files/csv.h"
#include "rdm/files/plancsv.h"
#include "rdm/plan/patchplan.h"
#include "rdm/plan/slots.h"
#include "rdm/core/codec.h"
#include "rdm/core/params.h"
#include "rdm/core/reply.h"
#include "rdm/core/words.h"
#include "rdm/olad/transaction.h"
#include "rdmdevices.h"
#include "testmain.h"

using namespace rdm;

// QFETCH and addColumn carry column values through Qt's meta-type system, so ParamId needs this
// declaration to be a column type; the line below does the same for DeviceSummary, which also lets
// QList<DeviceSummary> serve as a column.
Q_DECLARE_METATYPE(rdm::ParamId)
Q_DECLARE_METATYPE(rdm::DeviceSummary)

namespace {
using testing::device;
using testing::uid;

// Flattens a plan to one string such as "7a70:00000001@1 7a70:00000003@5", so one comparison
// covers the rows, their order and their addresses. The sub-device number is left out, which is
// why planSubDevices builds its own text.
QString addresses(const QList<PlanRow> &rows)
{
    QStringList out;
    for (const PlanRow &r : rows)
        out << QStringLiteral("%1@%2").arg(r.uid.toString()).arg(r.address);
    return out.join(QLatin1Char(' '));
}
}  // namespace

// Qt Test runs the private slots and pairs them by name: a slot X with a companion X_data runs
// once for each row that X_data adds. The two must agree on column names and types, since QFETCH
// looks a column up by the name of the local variable. Slots without a _data companion run once
// with their values inline.
class TestRdmPlan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void uidText_data();
    void uidText();
    void nackWords_data();
    void nackWords();
    void busyRetry_data();
    void busyRetry();
    void sensorWords_data();
    void sensorWords();
    void decodeReply_data();
    void decodeReply();
    void encodeSet_data();
    void encodeSet();
    void paramTable();
    void build_data();
    void build();
    void planLineNamesTheSilent_data();
    void planLineNamesTheSilent();
    void planSubDevices_data();
    void planSubDevices();
    void check_data();
    void check();
    void overlapsMarked();
    void csvRead_data();
    void csvRead();
    void csvRoundTrip();
    void broadcastUids_data();
    void broadcastUids();
    void addressFits_data();
    void addressFits();
    void editChecked_data();
    void editChecked();
    void sharedPairsAreNoOverlap();
};

// Expected texts are the normal form: lower case, no surrounding spaces, four hex digits, a colon
// and eight hex digits. An empty expected text stands for input that parse must turn away.
void TestRdmPlan::uidText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");   // empty: refused
    QTest::newRow("as olad prints") << "7a70:ffffff00" << "7a70:ffffff00";
    QTest::newRow("upper case") << "7A70:FFFFFF0A" << "7a70:ffffff0a";
    QTest::newRow("spaces around") << "  0001:00000002 " << "0001:00000002";
    QTest::newRow("no colon") << "7a70ffffff00" << "";
    // Five device digits are refused rather than padded with zeros, so a mistyped UID cannot
    // quietly become another device's.
    QTest::newRow("short device") << "7a70:fffff" << "";
    QTest::newRow("long manufacturer") << "7a700:ffffff00" << "";
    // The device part has the right length of eight characters, so only the 'g' can cause the
    // refusal.
    QTest::newRow("not hex") << "7a70:fffffg00" << "";
    QTest::newRow("empty") << "" << "";
}

void TestRdmPlan::uidText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto u = Uid::parse(text);
    // Checking has_value first settles whether the text is accepted at all; the normal form is
    // compared only where a Uid came back.
    QCOMPARE(u.has_value(), !expected.isEmpty());
    if (u)
        QCOMPARE(u->toString(), expected);
}

// Codes up to 0x13 map to fixed words; others fall back to "reason 0x" and four hex digits, so a
// code without words still reaches the user as a number that can be looked up.
void TestRdmPlan::nackWords_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("words");
    QTest::newRow("unknown PID") << 0 << "unknown PID";
    QTest::newRow("unsupported command class") << 5 << "unsupported command class";
    QTest::newRow("data out of range") << 6 << "data out of range";
    QTest::newRow("sub-device out of range") << 9 << "sub device out of range";
    QTest::newRow("proxy buffer full") << 10 << "proxy buffer full";
    QTest::newRow("action not supported") << 0x0B << "action not supported";
    QTest::newRow("endpoint number invalid") << 0x0C << "endpoint number invalid";
    QTest::newRow("invalid endpoint mode") << 0x0D << "invalid endpoint mode";
    QTest::newRow("unknown UID") << 0x0E << "unknown UID";
    QTest::newRow("unknown scope") << 0x0F << "unknown scope";
    QTest::newRow("invalid static config type") << 0x10 << "invalid static config type";
    QTest::newRow("invalid IPv4 address") << 0x11 << "invalid IPv4 address";
    QTest::newRow("invalid IPv6 address") << 0x12 << "invalid IPv6 address";
    QTest::newRow("invalid port (last libola knows)") << 0x13 << "invalid port";
    // With the row above this pins the edge of the table: 0x13 still has words, while 0x14 gets
    // the numeric form padded to four digits.
    QTest::newRow("first code libola does not know") << 0x14 << "reason 0x0014";
    QTest::newRow("unknown code") << 0x8001 << "reason 0x8001";
}

void TestRdmPlan::nackWords()
{
    QFETCH(int, reason);
    QFETCH(QString, words);
    QCOMPARE(nackReasonText(quint16(reason)), words);
    // The same words must come out of Reply::text() when the outcome is a NACK, so the reply and
    // the plain lookup cannot drift apart.
    Reply r;
    r.outcome = Outcome::nack;
    r.nackReason = quint16(reason);
    QCOMPARE(r.text(), words);
}

// The pause doubles with each retry, 100 ms, 200 ms, then 400 ms, and a fourth attempt at waiting
// is denied. A request that stays refused therefore waits 700 ms in all. Only reasons 0x07 and
// 0x0A earn a pause, as a full buffer may drain while the other refusals would only repeat.
void TestRdmPlan::busyRetry_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("triedAgain");
    QTest::addColumn<int>("pauseMs");   // -1: the refusal stands
    QTest::newRow("buffer full, first") << 0x07 << 0 << 100;
    QTest::newRow("buffer full, second") << 0x07 << 1 << 200;
    QTest::newRow("buffer full, third") << 0x07 << 2 << 400;
    QTest::newRow("buffer full, tries used up") << 0x07 << 3 << -1;
    QTest::newRow("proxy buffer full, first") << 0x0A << 0 << 100;
    QTest::newRow("proxy buffer full, third") << 0x0A << 2 << 400;
    QTest::newRow("proxy buffer full, used up") << 0x0A << 3 << -1;
    QTest::newRow("data out of range never") << 0x06 << 0 << -1;
    QTest::newRow("unknown PID never") << 0x00 << 0 << -1;
    // 0x08 lies between the two retried codes, so this row would fail if the retry rule were
    // written as a range instead of two separate codes.
    QTest::newRow("packet size unsupported never") << 0x08 << 0 << -1;
}

void TestRdmPlan::busyRetry()
{
    QFETCH(int, reason);
    QFETCH(int, triedAgain);
    QFETCH(int, pauseMs);
    const std::optional<int> pause = busyRetryDelayMs(quint16(reason), triedAgain);
    // An empty optional means "do not retry", which the table writes as -1; a pause of 0 would
    // still count as a retry.
    QCOMPARE(pause.has_value(), pauseMs >= 0);
    if (pause)
        QCOMPARE(*pause, pauseMs);
}

void TestRdmPlan::sensorWords_data()
{
    // definition: prefix, unit, recorded_support, range and normal ends; value: present, lowest, highest, recorded
    QTest::addColumn<QVariantMap>("definition");
    QTest::addColumn<QVariantMap>("value");
    QTest::addColumn<QStringList>("texts");   // present, lowest, highest, recorded, range, normal
    // Builds a sensor definition in the argument order prefix, unit, recorded_support, range ends,
    // normal ends. The type stays 0 because no expected text here depends on it.
    auto def = [](int prefix, int unit, int support, int rmin, int rmax, int nmin, int nmax) {
        return QVariantMap{{"type", 0}, {"prefix", prefix}, {"unit", unit}, {"recorded_support", support},
                           {"range_min", rmin}, {"range_max", rmax}, {"normal_min", nmin}, {"normal_max", nmax}};
    };
    auto val = [](int present, int lowest, int highest, int recorded) {
        return QVariantMap{{"present", present}, {"lowest", lowest}, {"highest", highest}, {"recorded", recorded}};
    };
    QTest::newRow("temperature, no prefix, all recorded")
        << def(0, 1, 3, 0, 100, 10, 20) << val(2, 0, 27, 5)
        << QStringList{"2 \u00b0C", "0 \u00b0C", "27 \u00b0C", "5 \u00b0C", "0..100 \u00b0C", "10..20 \u00b0C"};
    // Prefix 0x01 divides by ten: 133 becomes 13.3, and 120 becomes 12 with no trailing ".0". The
    // ends of both ranges are scaled in the same way, 119 to 11.9 and 125 to 12.5.
    QTest::newRow("deci volts")
        << def(0x01, 2, 3, 110, 140, 119, 125) << val(133, 120, 133, 0)
        << QStringList{"13.3 Volts (DC)", "12 Volts (DC)", "13.3 Volts (DC)", "0 Volts (DC)", "11..14 Volts (DC)",
                       "11.9..12.5 Volts (DC)"};
    // Prefix 0x13 multiplies by 1000, so 13 reads 13000, written out in full and not in exponent
    // form. Unit 0 adds neither a word nor a trailing space.
    QTest::newRow("kilo, no unit")
        << def(0x13, 0, 3, 0, 100, 0, 1) << val(13, 13, 59, 0)
        << QStringList{"13000", "13000", "59000", "0", "0..100000", "0..1000"};
    // 32767 as an upper end is a marker and must be recognised before scaling; otherwise prefix
    // 0x02 would turn it into 327.67. Ordinary values are still divided by 100, 508 to 5.08.
    QTest::newRow("centi, upper ends not defined")
        << def(0x02, 0, 3, 0, 32767, 0, 32767) << val(508, 508, 508, 0)
        << QStringList{"5.08", "5.08", "5.08", "0", "0..not defined", "0..not defined"};
    // -32768 is the matching marker for a lower end. The unit is written once, after the upper
    // end, and the defined end keeps it even though the other end is missing.
    QTest::newRow("lower end not defined, with unit")
        << def(0, 0x0A, 3, -32768, 500, -32768, 0) << val(-5, -5, 0, 0)
        << QStringList{"-5 W", "-5 W", "0 W", "0 W", "not defined..500 W", "not defined..0 W"};
    // When both ends are markers the text collapses to a single "not defined" without a unit, not
    // "not defined..not defined W".
    QTest::newRow("both ends not defined")
        << def(0, 0x0A, 3, -32768, 32767, -32768, 32767) << val(1, 1, 1, 1)
        << QStringList{"1 W", "1 W", "1 W", "1 W", "not defined", "not defined"};
    // recorded_support is a bit mask: bit 0 covers the recorded value and bit 1 the lowest and
    // highest. With neither set, the zeros in the reply are not measurements and must not be shown
    // as 0 degrees.
    QTest::newRow("records nothing")
        << def(0, 1, 0, 0, 100, 0, 100) << val(7, 0, 0, 0)
        << QStringList{"7 \u00b0C", "not recorded", "not recorded", "not recorded", "0..100 \u00b0C", "0..100 \u00b0C"};
    // Mask 1 sets bit 0 alone, so 6 is shown as recorded while lowest and highest stay "not
    // recorded".
    QTest::newRow("records the value only")
        << def(0, 1, 1, 0, 100, 0, 100) << val(7, 0, 0, 6)
        << QStringList{"7 \u00b0C", "not recorded", "not recorded", "6 \u00b0C", "0..100 \u00b0C", "0..100 \u00b0C"};
    // Mask 2 sets bit 1 alone, the mirror of the row above: 3 and 9 are shown, and the recorded
    // value is not.
    QTest::newRow("records lowest and highest only")
        << def(0, 1, 2, 0, 100, 0, 100) << val(7, 3, 9, 0)
        << QStringList{"7 \u00b0C", "3 \u00b0C", "9 \u00b0C", "not recorded", "0..100 \u00b0C", "0..100 \u00b0C"};
    // Signs survive scaling by 1/1000: -250 gives -0.25 and -1999 gives -1.999, without rounding
    // to two places.
    QTest::newRow("milli amps, negative")
        << def(0x03, 5, 3, -2000, 2000, -1000, 1000) << val(-250, -1999, 1999, 0)
        << QStringList{"-0.25 Amps (DC)", "-1.999 Amps (DC)", "1.999 Amps (DC)", "0 Amps (DC)", "-2..2 Amps (DC)", "-1..1 Amps (DC)"};
    // An unknown prefix leaves the number unscaled and is spelled out behind it, so nobody reads 4
    // as a finished value. In a range the prefix note follows each end, while the unit still comes
    // once at the close.
    QTest::newRow("prefix and unit libola does not know")
        << def(0x0B, 0x1D, 3, 0, 10, 0, 10) << val(4, 4, 4, 4)
        << QStringList{"4 (prefix 0x0b) unit 0x1d", "4 (prefix 0x0b) unit 0x1d", "4 (prefix 0x0b) unit 0x1d",
                       "4 (prefix 0x0b) unit 0x1d", "0 (prefix 0x0b)..10 (prefix 0x0b) unit 0x1d",
                       "0 (prefix 0x0b)..10 (prefix 0x0b) unit 0x1d"};
}

void TestRdmPlan::sensorWords()
{
    QFETCH(QVariantMap, definition);
    QFETCH(QVariantMap, value);
    QFETCH(QStringList, texts);
    const SensorText t = sensorText(definition, value);
    // The order here must match the texts column. The extra parentheses keep the commas of the
    // braced list from being read as macro arguments.
    QCOMPARE((QStringList{t.present, t.lowest, t.highest, t.recorded, t.range, t.normal}), texts);
    // presentScaled must be empty when the prefix is unknown, since no true number can be given
    // then. 0x0B is the one such prefix in the table, so the row's own definition decides the
    // expectation.
    QCOMPARE(t.presentScaled.has_value(), definition.value("prefix").toInt() != 0x0B);
}

void TestRdmPlan::decodeReply_data()
{
    QTest::addColumn<ParamId>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");   // "key=value ..." sorted; empty: refused
    // The fields add up to 19 bytes and are read high byte first: 01f4 is 500, and the category
    // 0101 is 257. The protocol version stays one 16-bit number, so 1.0 appears as 256 in the
    // expected text.
    const QByteArray deviceInfo = QByteArray::fromHex(
        "0100"       // protocol version 1.0
        "0004"       // model id 4
        "0101"       // category
        "00000003"   // software version 3
        "0011"       // footprint 17
        "02"         // personality 2
        "04"         // of 4
        "01f4"       // start address 500
        "0002"       // 2 sub-devices
        "06");       // 6 sensors
    QTest::newRow("device info") << ParamId::deviceInfo << deviceInfo
                                 << "category=257 footprint=17 model=4 personality=2 personality_count=4 protocol_version=256 "
                                    "sensor_count=6 software_version=3 start_address=500 sub_device_count=2";
    // A reply of fixed layout must match its length exactly. Here 18 of 19 bytes are refused, and
    // in the next row 20 are, so neither a cut nor a padded reply yields half-right values.
    QTest::newRow("device info one byte short") << ParamId::deviceInfo << deviceInfo.left(18) << "";
    QTest::newRow("device info one byte long") << ParamId::deviceInfo << deviceInfo + '\0' << "";
    QTest::newRow("start address") << ParamId::dmxStartAddress << QByteArray::fromHex("0201") << "start_address=513";
    // The length 10 is given because the constructor would otherwise stop at the NUL itself, and
    // the bytes behind it would never reach the decoder.
    QTest::newRow("label stops at NUL") << ParamId::deviceLabel << QByteArray("Stage\0junk", 10) << "label=Stage";
    // Zero bytes are a valid, empty label. The expected "label=" is not an empty string, so it is
    // not mistaken for a refusal.
    QTest::newRow("empty label") << ParamId::deviceLabel << QByteArray() << "label=";
    // One byte more than the 32 characters RDM allows for a label; the reply is refused, not
    // shortened.
    QTest::newRow("label of 33 bytes") << ParamId::deviceLabel << QByteArray(33, 'x') << "";
    // The description takes what is left after the fixed part: 03 is the personality, 000c the
    // footprint 12, and the remaining bytes are the text.
    QTest::newRow("personality description")
        << ParamId::dmxPersonalityDescription << QByteArray::fromHex("03000c") + "Compact" << "description=Compact footprint=12 personality=3";
    // The words are two's complement: fff6 is -10 and ff9c is -100. They arrive as sensor,
    // present, lowest, highest, recorded, whereas the expected text lists them by key.
    QTest::newRow("sensor value, signed")
        << ParamId::sensorValue << QByteArray::fromHex("01" "fff6" "ff9c" "0064" "0000")
        << "highest=100 lowest=-100 present=-10 recorded=0 sensor=1";
}

void TestRdmPlan::decodeReply()
{
    QFETCH(ParamId, id);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QString error;
    const auto values = decode(param(id).replyFields, bytes, &error);
    QCOMPARE(values.has_value(), !expected.isEmpty());
    if (!values) {
        // A refusal has to explain itself, so an empty error text fails the test even though the
        // reply was rightly rejected.
        QVERIFY(!error.isEmpty());
        return;
    }
    QStringList got;
    // The map iterates in key order, which makes the joined text stable and explains the
    // alphabetical order of the expected strings.
    for (auto it = values->cbegin(); it != values->cend(); ++it)
        got << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
    QCOMPARE(got.join(QLatin1Char(' ')), expected);
}

void TestRdmPlan::encodeSet_data()
{
    QTest::addColumn<ParamId>("id");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QByteArray>("bytes");   // empty with ok false: refused
    QTest::addColumn<bool>("ok");
    // The device judges the start address: 513 goes out and comes back as a NACK.
    QTest::newRow("address 513 is sent") << ParamId::dmxStartAddress << QVariantMap{{"start_address", 513}} << QByteArray::fromHex("0201") << true;
    QTest::newRow("address 1") << ParamId::dmxStartAddress << QVariantMap{{"start_address", 1}} << QByteArray::fromHex("0001") << true;
    // 65536 needs 17 bits. Cutting it to 16 would send address 0, so the encoder has to refuse
    // instead.
    QTest::newRow("address past 16 bits") << ParamId::dmxStartAddress << QVariantMap{{"start_address", 65536}} << QByteArray() << false;
    // A missing value is an error and is not filled in with 0; otherwise a caller's slip would go
    // out to the device as a real setting.
    QTest::newRow("address missing") << ParamId::dmxStartAddress << QVariantMap{} << QByteArray() << false;
    QTest::newRow("identify on") << ParamId::identifyDevice << QVariantMap{{"identify", 1}} << QByteArray::fromHex("01") << true;
    // Identify accepts 0 and 1 only. The value 2 would fit in the byte, so this refusal comes from
    // the field's own range and not from its width.
    QTest::newRow("identify 2") << ParamId::identifyDevice << QVariantMap{{"identify", 2}} << QByteArray() << false;
    QTest::newRow("personality is one byte") << ParamId::dmxPersonality << QVariantMap{{"personality", 3}} << QByteArray::fromHex("03") << true;
    QTest::newRow("label") << ParamId::deviceLabel << QVariantMap{{"label", "Truss 2"}} << QByteArray("Truss 2") << true;
    QTest::newRow("label of 33") << ParamId::deviceLabel << QVariantMap{{"label", QString(33, 'x')}} << QByteArray() << false;
}

void TestRdmPlan::encodeSet()
{
    QFETCH(ParamId, id);
    QFETCH(QVariantMap, values);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QString error;
    // Uses setFields where decodeReply uses replyFields: a parameter's SET data may be laid out
    // differently from its reply.
    const auto out = encode(param(id).setFields, values, &error);
    QCOMPARE(out.has_value(), ok);
    // Comparing as hex makes a mismatch readable in the test log, since most of these payloads are
    // not printable text.
    if (out)
        QCOMPARE(out->toHex(), bytes.toHex());
    else
        QVERIFY(!error.isEmpty());
}

void TestRdmPlan::paramTable()
{
    // Every row is found by its id and its PID; SET rows have SET fields.
    QSet<int> pids;
    for (const Param &p : params()) {
        QCOMPARE(param(p.id).pid, p.pid);
        // Compares pointers, not contents: both lookups must lead to the same table entry, so that
        // a duplicate row with equal values would be noticed.
        QCOMPARE(paramByPid(p.pid), &param(p.id));
        // A PID used twice would make paramByPid ambiguous. The row's words are the failure
        // message, so the log names the offending parameter.
        QVERIFY2(!pids.contains(p.pid), p.words);
        pids.insert(p.pid);
        QCOMPARE(p.canSet, !p.setFields.isEmpty());
    }
    QCOMPARE(param(ParamId::dmxStartAddress).pid, quint16(0x00F0));
    QCOMPARE(param(ParamId::identifyDevice).pid, quint16(0x1000));
    // A PID without a row gives a null pointer, so callers have to test the result before using
    // it.
    QVERIFY(!paramByPid(0x0001));
}

void TestRdmPlan::build_data()
{
    QTest::addColumn<QList<DeviceSummary>>("devices");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("expected");
    // Rows are sorted by UID, manufacturer part first, and each start is the previous start plus
    // the previous footprint: 1, then 1+5=6, then 6+17=23. The devices' present addresses play no
    // part.
    QTest::newRow("UID order, gapless")
        << QList<DeviceSummary>{device("7a70:00000003", 1, 3), device("7a70:00000001", 1, 17), device("0001:00000009", 1, 5)}
        << 1 << "0001:00000009@1 7a70:00000001@6 7a70:00000003@23";
    QTest::newRow("from another start")
        << QList<DeviceSummary>{device("7a70:00000001", 1, 4), device("7a70:00000002", 1, 4)} << 101
        << "7a70:00000001@101 7a70:00000002@105";
    // A device without slots, listed at 0xffff, is skipped and leaves no gap: 1+4=5 goes straight
    // to the next device.
    QTest::newRow("footprint 0 gets no row")
        << QList<DeviceSummary>{device("7a70:00000001", 1, 4), device("7a70:00000002", 0xffff, 0), device("7a70:00000003", 1, 2)}
        << 1 << "7a70:00000001@1 7a70:00000003@5";
    // complete is false when a device's data could not be read in full. Its footprint cannot be
    // relied on then, so it is left out of the plan even though the summary shows 6.
    DeviceSummary silent = device("7a70:00000002", 1, 6);
    silent.complete = false;
    QTest::newRow("a device that did not answer gets no row")
        << QList<DeviceSummary>{device("7a70:00000001", 1, 4), silent} << 1 << "7a70:00000001@1";
    QTest::newRow("empty line") << QList<DeviceSummary>{} << 1 << "";
}

void TestRdmPlan::build()
{
    QFETCH(QList<DeviceSummary>, devices);
    QFETCH(int, start);
    QFETCH(QString, expected);
    const QList<PlanRow> rows = buildPlan(devices, start);
    QCOMPARE(addresses(rows), expected);
    // What the builder produces must pass the checker against the same device list, which ties the
    // two to one set of rules.
    QVERIFY(checkPlan(rows, devices).isEmpty());
}

void TestRdmPlan::planLineNamesTheSilent_data()
{
    QTest::addColumn<QList<DeviceSummary>>("devices");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("notAnswering");
    // The parameter hides the uid() helper from the testing namespace inside this lambda, which
    // only hands the text on to device().
    auto silent = [](const char *uid) {
        DeviceSummary d = device(uid, 1, 6);
        d.complete = false;
        return d;
    };
    // Shares its UID with the root device in the last row; the sub-device number 1 is what tells
    // them apart.
    DeviceSummary silentSub = device("7a70:00000001", 1, 2);
    silentSub.subDevice = 1;
    silentSub.complete = false;
    QTest::newRow("all answer") << QList<DeviceSummary>{device("7a70:00000001", 1, 4), device("7a70:00000002", 1, 2)}
                                << "7a70:00000001@1 7a70:00000002@5" << "";
    // The silent device takes no slots, so the next one follows directly at 5. The summary still
    // lists it at 1-6, across the planned slots 5-6, yet the check after planning must stay empty:
    // a device that did not answer does not count as an overlap.
    QTest::newRow("one silent between two") << QList<DeviceSummary>{device("7a70:00000003", 1, 2), silent("7a70:00000002"),
                                                                    device("7a70:00000001", 1, 4)}
                                            << "7a70:00000001@1 7a70:00000003@5" << "7a70:00000002";
    // The silent devices are handed in as 7a70 then 0001 and come back sorted, just like the plan
    // rows.
    QTest::newRow("silent ones in UID order") << QList<DeviceSummary>{silent("7a70:00000009"), silent("0001:00000001"),
                                                                      device("7a70:00000005", 1, 3)}
                                              << "7a70:00000005@1" << "0001:00000001 7a70:00000009";
    QTest::newRow("nobody answers") << QList<DeviceSummary>{silent("7a70:00000001")} << "" << "7a70:00000001";
    QTest::newRow("a silent sub-device is not a device of its own")
        << QList<DeviceSummary>{device("7a70:00000001", 1, 4), silentSub} << "7a70:00000001@1" << "";
}

void TestRdmPlan::planLineNamesTheSilent()
{
    QFETCH(QList<DeviceSummary>, devices);
    QFETCH(QString, rows);
    QFETCH(QString, notAnswering);
    // Without a third argument planLine leaves sub-devices out, both from the rows and from the
    // list of those not answering; planSubDevices passes that choice explicitly.
    const LinePlan plan = planLine(devices, 1);
    QCOMPARE(addresses(plan.rows), rows);
    QStringList names;
    for (const DeviceSummary &d : plan.notAnswering)
        names << d.uid.toString();
    QCOMPARE(names.join(QLatin1Char(' ')), notAnswering);
    QVERIFY(checkPlan(plan.rows, devices).isEmpty());
}

void TestRdmPlan::planSubDevices_data()
{
    QTest::addColumn<QList<DeviceSummary>>("devices");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("subDevices");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("notAnswering");
    // A sub-device carries the UID of its root and is told apart by a number from 1 up, while 0
    // means the root itself.
    auto sub = [](const char *uid, int n, int address, int footprint) {
        DeviceSummary d = device(uid, address, footprint);
        d.subDevice = quint16(n);
        return d;
    };
    // A dimmer rack (root without slots) of 4 one-slot sub-devices at 1..4,
    // between two fixtures; listed out of order.
    const QList<DeviceSummary> line{device("7a70:00000003", 20, 17), sub("7a70:00000002", 3, 3, 1), device("7a70:00000002", 0xffff, 0),
                                    sub("7a70:00000002", 1, 1, 1), device("7a70:00000001", 40, 5), sub("7a70:00000002", 4, 4, 1),
                                    sub("7a70:00000002", 2, 2, 1)};
    QTest::newRow("dimmer of 4 sub-devices") << line << 1 << true
                                             << "7a70:00000001@1 7a70:00000002/1@6 7a70:00000002/2@7 7a70:00000002/3@8 "
                                                "7a70:00000002/4@9 7a70:00000003@10"
                                             << "";
    // The same line moved by 100: every address grows by that amount and the order stays as it
    // was.
    QTest::newRow("from another start") << line << 101 << true
                                        << "7a70:00000001@101 7a70:00000002/1@106 7a70:00000002/2@107 7a70:00000002/3@108 "
                                           "7a70:00000002/4@109 7a70:00000003@110"
                                        << "";
    // With sub-devices left out of the plan they keep slots 1-4, so those are blocked. The first
    // root needs 5 slots and lands on 5-9, the next on 10. Placing roots from 1 regardless would
    // put them on top of the dimmer's channels.
    QTest::newRow("without sub-devices the roots go around them")
        << line << 1 << false << "7a70:00000001@5 7a70:00000003@10" << "";
    // The root comes first and its sub-devices follow by number, whatever the input order: the
    // root on 1-3, sub-device 1 on 4-5, sub-device 2 from 6.
    QTest::newRow("a root with slots, then its sub-devices")
        << QList<DeviceSummary>{sub("7a70:00000001", 2, 9, 2), device("7a70:00000001", 1, 3), sub("7a70:00000001", 1, 7, 2)} << 1
        << true << "7a70:00000001@1 7a70:00000001/1@4 7a70:00000001/2@6" << "";
    DeviceSummary silent = sub("7a70:00000002", 2, 2, 1);
    silent.complete = false;
    // Root and sub-device 1 have no slots and sub-device 2 is silent, so sub-device 3 starts at 1
    // with two slots and the next root at 3. Only the silent one is named; having no slots is not
    // a failure to answer.
    QTest::newRow("a sub-device without slots, one silent")
        << QList<DeviceSummary>{device("7a70:00000002", 0xffff, 0), sub("7a70:00000002", 1, 0xffff, 0), silent,
                                sub("7a70:00000002", 3, 3, 2), device("7a70:00000005", 9, 4)}
        << 1 << true << "7a70:00000002/3@1 7a70:00000005@3" << "7a70:00000002 sub-device 2";
}

void TestRdmPlan::planSubDevices()
{
    QFETCH(QList<DeviceSummary>, devices);
    QFETCH(int, start);
    QFETCH(bool, subDevices);
    QFETCH(QString, rows);
    QFETCH(QString, notAnswering);
    const LinePlan plan = planLine(devices, start, subDevices);
    QStringList shown;
    // The suffix "/n" appears only for a non-zero sub-device number, so root rows read the same as
    // in the other plan tests.
    for (const PlanRow &r : plan.rows)
        shown << (r.subDevice ? QStringLiteral("%1/%2@%3").arg(r.uid.toString()).arg(r.subDevice).arg(r.address)
                              : QStringLiteral("%1@%2").arg(r.uid.toString()).arg(r.address));
    QCOMPARE(shown.join(QLatin1Char(' ')), rows);
    QStringList names;
    // name() is used instead of the bare UID because several entries can share one UID; it adds
    // "sub-device 2" and the like.
    for (const DeviceSummary &d : plan.notAnswering)
        names << d.name();
    QCOMPARE(names.join(QLatin1String(", ")), notAnswering);
    QVERIFY(checkPlan(plan.rows, devices).isEmpty());
    // The plan as written reads back the same: sub-devices in their column.
    QList<PlanProblem> problems;
    const QList<PlanRow> read = readPlanCsv(writePlanCsv(plan.rows), &problems);
    QVERIFY(problems.isEmpty());
    // The sizes have to agree before the loop, since it indexes both lists with the same i.
    QCOMPARE(read.size(), plan.rows.size());
    for (int i = 0; i < read.size(); ++i)
        QVERIFY(read.at(i).uid == plan.rows.at(i).uid && read.at(i).subDevice == plan.rows.at(i).subDevice
                && read.at(i).address == plan.rows.at(i).address);
}

void TestRdmPlan::check_data()
{
    QTest::addColumn<QList<DeviceSummary>>("devices");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QStringList>("problems");   // a piece of each problem's text, in order
    // Present layout: 1-10, 11-15, a device without slots, and 16-19. The last one has personality
    // 1 active with 4 slots and offers personality 2 with 12, which lets rows change the
    // footprint.
    const QList<DeviceSummary> line{device("7a70:00000001", 1, 10), device("7a70:00000002", 11, 5),
                                    device("7a70:00000003", 0xffff, 0),
                                    device("7a70:00000004", 16, 4, 1, {{1, 4}, {2, 12}})};
    // New slots are 100-109, 1-5 and 6-17. The last two cover slots the first device holds now,
    // which is fine because the plan moves it away: a planned device counts at its new place only.
    QTest::newRow("fits") << line << "7a70:00000001,100\n7a70:00000002,1\n7a70:00000004,6,2\n" << QStringList{};
    QTest::newRow("unknown UID") << line << "7a70:00000009,100\n" << QStringList{"7a70:00000009: unknown UID"};
    QTest::newRow("address 0") << line << "7a70:00000001,0\n" << QStringList{"start address 0: out of range 1..512"};
    QTest::newRow("address 513") << line << "7a70:00000001,513\n" << QStringList{"start address 513: out of range 1..512"};
    // The last slot is start + footprint - 1, so 504 + 10 - 1 = 513, one too many. Start 503 in a
    // later row ends exactly at 512 and passes.
    QTest::newRow("footprint past 512") << line << "7a70:00000001,504\n"
                                        << QStringList{"start address 504 with footprint 10 ends at slot 513: out of range 1..512"};
    // 502 + 12 - 1 = 513. With the present personality's 4 slots it would end at 505 and fit, so
    // the check must use the footprint of the personality the row asks for.
    QTest::newRow("new personality's footprint past 512")
        << line << "7a70:00000004,502,2\n"
        << QStringList{"start address 502 with footprint 12 ends at slot 513: out of range 1..512"};
    QTest::newRow("last slot exactly 512") << line << "7a70:00000001,503\n" << QStringList{};
    QTest::newRow("two rows overlap") << line << "7a70:00000001,100\n7a70:00000002,109\n"
                                      << QStringList{"7a70:00000001 (100-109) overlaps 7a70:00000002 (109-113)"};
    // A device missing from the plan stays where it is and still takes up its slots. The new range
    // 17-26 runs into 16-19, and the text marks which side is not being moved.
    QTest::newRow("overlaps a device not in the plan")
        << line << "7a70:00000001,17\n" << QStringList{"7a70:00000004 (16-19, not in the plan) overlaps 7a70:00000001 (17-26)"};
    // Personality 2 stretches the first row to 1-12, which meets the other device in slot 12. With
    // the present 4 slots there would be no clash.
    QTest::newRow("personality changes the footprint")
        << line << "7a70:00000004,1,2\n7a70:00000001,200\n7a70:00000002,12\n"
        << QStringList{"7a70:00000004 (1-12) overlaps 7a70:00000002 (12-16)"};
    // Start 1 lies inside the first device's 1-10, but a device without slots cannot collide with
    // anything.
    QTest::newRow("footprint 0 never overlaps") << line << "7a70:00000003,1\n" << QStringList{};
    QTest::newRow("unknown personality") << line << "7a70:00000004,1,3\n" << QStringList{"personality 3 unknown (the device has 1..2)"};
    QTest::newRow("UID given twice") << line << "7a70:00000001,100\n7a70:00000001,200\n" << QStringList{"given twice (first on line 1)"};
    // The checker does not stop at the first fault; problems come in row order, so a user can
    // correct the plan in one go. The last one is 510 + 5 - 1 = 514.
    QTest::newRow("every problem at once")
        << line << "7a70:00000009,1\n7a70:00000001,600\n7a70:00000002,510\n"
        << QStringList{"unknown UID", "start address 600: out of range 1..512", "ends at slot 514: out of range 1..512"};
}

void TestRdmPlan::check()
{
    QFETCH(QList<DeviceSummary>, devices);
    QFETCH(QString, csv);
    QFETCH(QStringList, problems);
    QList<PlanProblem> parseProblems;
    const QList<PlanRow> rows = readPlanCsv(csv, &parseProblems);
    // The CSV has to read cleanly first, so that a fault found below belongs to the checker and
    // not to the reader.
    QVERIFY(parseProblems.isEmpty());
    const QList<PlanProblem> found = checkPlan(rows, devices);
    QStringList texts;
    for (const PlanProblem &p : found)
        texts << p.text;
    // Comparing the count first catches surplus problems and keeps the indexing below within
    // bounds; after that each expected piece only has to occur in its text.
    QCOMPARE(found.size(), problems.size());
    for (int i = 0; i < problems.size(); ++i)
        QVERIFY2(texts.at(i).contains(problems.at(i)), qPrintable(texts.join(QLatin1String(" | "))));
}

void TestRdmPlan::overlapsMarked()
{
    // The ranges are 1-10, 10-14, 15-19, none, 100-119 and 101. One shared slot, 10, is enough to
    // mark a pair; 15 directly after 14 is not. The last device lies wholly inside the one before
    // it, and both are marked.
    const QList<DeviceSummary> line{device("7a70:00000001", 1, 10), device("7a70:00000002", 10, 5),
                                    device("7a70:00000003", 15, 5), device("7a70:00000004", 40, 0),
                                    device("7a70:00000005", 100, 20), device("7a70:00000006", 101, 1)};
    const QSet<quint64> marked = overlapping(line);
    QCOMPARE(marked, (QSet<quint64>{uid("7a70:00000001").value(), uid("7a70:00000002").value(),
                                    uid("7a70:00000005").value(), uid("7a70:00000006").value()}));
}

void TestRdmPlan::csvRead_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("rows");       // uid@address/personality/label
    QTest::addColumn<QStringList>("problems");
    // Empty trailing fields mean "leave alone": the personality reads as 0 and the label as not
    // set, shown as "-". That is different from setting a label to nothing.
    QTest::newRow("header and rows") << "uid,address,personality,label\n7a70:00000001,1,,\n7a70:00000002,20,3,Left\n"
                                     << "7a70:00000001@1/0/- 7a70:00000002@20/3/Left" << QStringList{};
    // The header is optional, as are the last two columns. Blank lines are skipped and the UID
    // comes back in lower case.
    QTest::newRow("two columns, CRLF, blank lines") << "7A70:00000001,5\r\n\r\n7a70:00000002,6\r\n"
                                                    << "7a70:00000001@5/0/- 7a70:00000002@6/0/-" << QStringList{};
    // Usual CSV quoting: a comma inside quotes does not split the field, and a doubled quote
    // stands for one.
    QTest::newRow("quoted label with comma and quote")
        << "7a70:00000001,1,,\"Truss, \"\"A\"\"\"\n" << "7a70:00000001@1/0/Truss, \"A\"" << QStringList{};
    QTest::newRow("bad lines named by number")
        << "uid,address\nnope,1\n7a70:00000001,x\n7a70:00000001\n7a70:00000001,1,0\n7a70:00000001,1,,\"open\n"
        << "" << QStringList{"2: 'nope' is not a UID", "3: 7a70:00000001: address 'x' is not a number",
                             "4: expected uid,address", "5: 7a70:00000001: personality '0'", "6: unbalanced quotes"};
    QTest::newRow("broadcast UIDs, any case")
        << "7a70:00000001,1\nffff:ffffffff,5\n7A70:FFFFFFFF,9\n"
        << "" << QStringList{"2: ffff:ffffffff is a broadcast UID (every device on the line): refused",
                             "3: 7a70:ffffffff is a broadcast UID (every device of maker 7a70): refused"};
}

void TestRdmPlan::csvRead()
{
    QFETCH(QString, csv);
    QFETCH(QString, rows);
    QFETCH(QStringList, problems);
    QList<PlanProblem> found;
    const QList<PlanRow> read = readPlanCsv(csv, &found);
    QStringList texts;
    for (const PlanProblem &p : found)
        texts << QStringLiteral("%1: %2").arg(p.line).arg(p.text);
    QCOMPARE(texts.size(), problems.size());
    // Only the beginning of each text is compared, so a message may go on with further detail
    // without breaking the table.
    for (int i = 0; i < problems.size(); ++i)
        QVERIFY2(texts.at(i).startsWith(problems.at(i)), qPrintable(texts.at(i)));
    // Rows are compared only for a clean CSV; where problems are expected, the empty rows column
    // is not an expectation.
    if (!problems.isEmpty())
        return;
    QStringList got;
    for (const PlanRow &r : read)
        got << QStringLiteral("%1@%2/%3/%4").arg(r.uid.toString()).arg(r.address).arg(r.personality)
                   .arg(r.setLabel ? r.label : QStringLiteral("-"));
    QCOMPARE(got.join(QLatin1Char(' ')), rows);
}

void TestRdmPlan::csvRoundTrip()
{
    QList<PlanRow> rows;
    PlanRow a;
    a.uid = uid("7a70:00000001");
    a.address = 1;
    PlanRow b;
    b.uid = uid("7a70:000000ff");
    b.address = 500;
    b.personality = 2;
    // Leading and trailing spaces, a comma and quotes are the characters a careless writer or
    // reader would lose, so the label must come back unchanged and untrimmed.
    b.label = QStringLiteral(" spaced, \"quoted\" ");
    b.setLabel = true;
    rows << a << b;
    const QString csv = writePlanCsv(rows);
    QVERIFY(csv.startsWith(QLatin1String("uid,address,personality,label\n")));
    QList<PlanProblem> problems;
    const QList<PlanRow> back = readPlanCsv(csv, &problems);
    QVERIFY(problems.isEmpty());
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.at(0).uid, a.uid);
    // The row without a label must not come back as one that sets an empty label, as that would
    // wipe the label on the device.
    QCOMPARE(back.at(0).setLabel, false);
    QCOMPARE(back.at(1).address, 500);
    QCOMPARE(back.at(1).personality, 2);
    QCOMPARE(back.at(1).label, b.label);
}

// The device part alone decides: ffffffff means broadcast whatever the manufacturer part is. One
// less, fffffffe, is an ordinary device, and so is manufacturer ffff with another device number.
void TestRdmPlan::broadcastUids_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("broadcast");
    QTest::newRow("every device") << "ffff:ffffffff" << true;
    QTest::newRow("every device, upper case") << "FFFF:FFFFFFFF" << true;
    QTest::newRow("one maker's devices") << "7a70:ffffffff" << true;
    QTest::newRow("another maker's") << "0001:FFFFFFFF" << true;
    QTest::newRow("last ordinary device") << "7a70:fffffffe" << false;
    QTest::newRow("maker ffff, one device") << "ffff:00000001" << false;
    QTest::newRow("ordinary") << "7a70:ffffff00" << false;
}

void TestRdmPlan::broadcastUids()
{
    QFETCH(QString, text);
    QFETCH(bool, broadcast);
    // The optional is dereferenced without a test, so each text in the table has to parse. Parsing
    // accepts broadcast UIDs; refusing them is left to the plan reader and the checker.
    const Uid u = *Uid::parse(text);
    QCOMPARE(u.isBroadcast(), broadcast);
    // A plan row for it is refused by the checker too, whatever the line.
    PlanRow row;
    row.uid = u;
    row.address = 1;
    DeviceSummary d = device("7a70:00000001", 1, 1);
    // The device list gets the same UID, so the row cannot fail as unknown. The one problem
    // expected is then the broadcast refusal itself.
    d.uid = u;
    const QList<PlanProblem> problems = checkPlan({row}, {d});
    QCOMPARE(problems.size(), broadcast ? 1 : 0);
    if (broadcast)
        QVERIFY2(problems.first().text.contains(QLatin1String("is a broadcast UID")), qPrintable(problems.first().text));
}

// The last slot is start + footprint - 1: 508 with 5 ends at 512 and fits, 509 with 5 ends at 513
// and does not. A start outside 1..512 is reported by itself, before the end is worked out, and
// applies with footprint 0 too, as the 65535 row shows.
void TestRdmPlan::addressFits_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("footprint");
    QTest::addColumn<QString>("problem");   // empty: fits
    QTest::newRow("first slot") << 1 << 5 << "";
    QTest::newRow("ends at 512") << 508 << 5 << "";
    QTest::newRow("one slot at 512") << 512 << 1 << "";
    QTest::newRow("footprint 0 at 512") << 512 << 0 << "";
    QTest::newRow("510 with 5") << 510 << 5 << "start address 510 with footprint 5 ends at slot 514: out of range 1..512";
    QTest::newRow("509 with 5") << 509 << 5 << "start address 509 with footprint 5 ends at slot 513: out of range 1..512";
    QTest::newRow("0") << 0 << 5 << "start address 0: out of range 1..512";
    QTest::newRow("513") << 513 << 1 << "start address 513: out of range 1..512";
    QTest::newRow("65535") << 65535 << 0 << "start address 65535: out of range 1..512";
    QTest::newRow("negative") << -1 << 1 << "start address -1: out of range 1..512";
}

void TestRdmPlan::addressFits()
{
    QFETCH(int, start);
    QFETCH(int, footprint);
    QFETCH(QString, problem);
    QCOMPARE(addressProblem(start, footprint), problem);
}

namespace {
// A device of a model (manufacturer 7a70), for the shared-slot rules.
DeviceSummary modelDevice(const char *u, int model, int address, int footprint, int personality = 1)
{
    DeviceSummary d = device(u, address, footprint, personality);
    d.modelId = model;
    return d;
}
}  // namespace

void TestRdmPlan::editChecked_data()
{
    QTest::addColumn<QList<DeviceSummary>>("devices");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<int>("subDevice");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("footprint");
    QTest::addColumn<int>("personality");
    QTest::addColumn<QStringList>("overlaps");
    QTest::addColumn<QStringList>("shared");
    // Sub-device 2 of a root that is not in the list itself, holding the single slot 40.
    DeviceSummary sub = modelDevice("7a70:00000003", 4, 40, 1);
    sub.subDevice = 2;
    const QList<DeviceSummary> line{modelDevice("7a70:00000001", 1, 1, 5), modelDevice("7a70:00000002", 1, 20, 5),
                                    modelDevice("7a70:00000004", 5, 100, 17), sub};
    // The edited device's own present slots, 1-5, are not held against it.
    QTest::newRow("free slots") << line << "7a70:00000001" << 0 << 200 << 5 << 1 << QStringList{} << QStringList{};
    QTest::newRow("into another device")
        << line << "7a70:00000001" << 0 << 110 << 5 << 1
        << QStringList{"7a70:00000001 (110-114) would overlap 7a70:00000004 (100-116)"} << QStringList{};
    // Identical model, personality and start means both devices answer to the same channels on
    // purpose, so this is reported as shared and not as an overlap.
    QTest::newRow("same model and personality, same start: shared")
        << line << "7a70:00000001" << 0 << 20 << 5 << 1 << QStringList{} << QStringList{"7a70:00000002"};
    // One slot off, the same channel would drive different functions on the two devices, so the
    // match in model no longer helps.
    QTest::newRow("same model, one slot off: overlap")
        << line << "7a70:00000001" << 0 << 21 << 5 << 1
        << QStringList{"7a70:00000001 (21-25) would overlap 7a70:00000002 (20-24)"} << QStringList{};
    // The edit asks for personality 2 while the other device runs personality 1. The comparison
    // must use the new personality, not the one the device has now.
    QTest::newRow("same model, another personality: overlap")
        << line << "7a70:00000001" << 0 << 20 << 5 << 2
        << QStringList{"7a70:00000001 (20-24) would overlap 7a70:00000002 (20-24)"} << QStringList{};
    QTest::newRow("onto a sub-device's slot")
        << line << "7a70:00000001" << 0 << 38 << 5 << 1
        << QStringList{"7a70:00000001 (38-42) would overlap 7a70:00000003 sub-device 2 (40-40)"} << QStringList{};
    // The UID and the sub-device number together pick the edited entry, and the message names it
    // first, then the device it would hit.
    QTest::newRow("the sub-device moves onto a root")
        << line << "7a70:00000003" << 2 << 3 << 1 << 1
        << QStringList{"7a70:00000003 sub-device 2 (3-3) would overlap 7a70:00000001 (1-5)"} << QStringList{};
    QTest::newRow("footprint 0 takes no slots") << line << "7a70:00000001" << 0 << 100 << 0 << 1 << QStringList{} << QStringList{};
    // The light overlapping the dummy already: moving within it is not a new overlap.
    const QList<DeviceSummary> already{modelDevice("7a70:00000001", 1, 1, 5), modelDevice("7a70:00000004", 5, 1, 17),
                                       modelDevice("7a70:00000002", 1, 30, 5)};
    // It moves from 1-17 to 3-19 and still covers part of the light's 1-5. Since the two overlap
    // already, the edit makes nothing worse and brings no warning.
    QTest::newRow("an overlap it already had") << already << "7a70:00000004" << 0 << 3 << 17 << 1 << QStringList{} << QStringList{};
    const QList<DeviceSummary> pair{modelDevice("7a70:00000001", 1, 30, 5), modelDevice("7a70:00000002", 1, 30, 5)};
    // Before the edit the two share 30-34, which does not count as an existing overlap. With
    // personality 3 and 10 slots the sharing ends, so the clash is new and has to be reported.
    QTest::newRow("a pair that becomes an overlap")
        << pair << "7a70:00000002" << 0 << 30 << 10 << 3
        << QStringList{"7a70:00000002 (30-39) would overlap 7a70:00000001 (30-34)"} << QStringList{};
    // The new range is 5-34. Slot 5 still touches the light at 1-5, which is old and stays
    // unmentioned; 30-34 is reached for the first time and is reported.
    QTest::newRow("an overlap it already had, and a new one")
        << already << "7a70:00000004" << 0 << 5 << 30 << 1
        << QStringList{"7a70:00000004 (5-34) would overlap 7a70:00000002 (30-34)"} << QStringList{};
}

void TestRdmPlan::editChecked()
{
    QFETCH(QList<DeviceSummary>, devices);
    QFETCH(QString, uid);
    QFETCH(int, subDevice);
    QFETCH(int, start);
    QFETCH(int, footprint);
    QFETCH(int, personality);
    QFETCH(QStringList, overlaps);
    QFETCH(QStringList, shared);
    // The footprint is passed in along with the personality, so the caller has to supply the one
    // that belongs to the personality after the edit.
    const EditCheck check = checkEdit(devices, *Uid::parse(uid), quint16(subDevice), start, footprint, personality);
    QCOMPARE(check.overlaps, overlaps);
    QCOMPARE(check.sharedWith, shared);
}

void TestRdmPlan::sharedPairsAreNoOverlap()
{
    // Two of the same model and personality at 10: a pair, not an overlap; a
    // third of another model on their slots overlaps both.
    const QList<DeviceSummary> pair{modelDevice("7a70:00000001", 1, 10, 5), modelDevice("7a70:00000002", 1, 10, 5),
                                    modelDevice("7a70:00000003", 1, 10, 5, 2), modelDevice("7a70:00000004", 1, 100, 5)};
    QCOMPARE(overlapping(pair.mid(0, 2)), QSet<quint64>{});
    QCOMPARE(sharing(pair.mid(0, 2)), (QSet<quint64>{uid("7a70:00000001").value(), uid("7a70:00000002").value()}));
    // The third device differs from the first two in personality, which is enough to end the
    // sharing; all three on slots 10-14 are then marked. The fourth, at 100, stays unmarked.
    QCOMPARE(overlapping(pair), (QSet<quint64>{uid("7a70:00000001").value(), uid("7a70:00000002").value(),
                                               uid("7a70:00000003").value()}));
    // A device whose model is not known is never taken for a pair.
    QList<DeviceSummary> unknown = pair.mid(0, 2);
    // One unknown model is enough: the pair is dissolved for both devices, and they count as an
    // ordinary overlap from then on.
    unknown[1].modelId = 0;
    QCOMPARE(sharing(unknown), QSet<quint64>{});
    QCOMPARE(overlapping(unknown).size(), 2);
    // In a plan: the pair passes, the same pair one slot apart does not.
    QList<PlanProblem> parse;
    // The sharing rule applies to planned addresses too, not just to where the devices stand now:
    // both are moved from 10 to 300 together.
    QVERIFY(checkPlan(readPlanCsv(QStringLiteral("7a70:00000001,300\n7a70:00000002,300\n"), &parse), pair.mid(0, 2)).isEmpty());
    // 300-304 and 301-305 cross in four slots, yet the pair yields one problem and not one for
    // each device.
    const QList<PlanProblem> apart = checkPlan(readPlanCsv(QStringLiteral("7a70:00000001,300\n7a70:00000002,301\n"), &parse), pair.mid(0, 2));
    QCOMPARE(apart.size(), 1);
    QVERIFY2(apart.first().text.contains(QLatin1String("overlaps")), qPrintable(apart.first().text));
}

// The class is declared in this source file, so the moc output has to be included below; without
// it the meta-object that Qt Test uses to find the slots would be missing at link time.
ORVEX_TEST_GUILESS_MAIN(TestRdmPlan)
#include "tst_rdmplan.moc"
