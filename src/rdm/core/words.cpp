/*
 * Puts codes and raw numbers from devices into words: NACK reasons, sensor readings, status types
 * and status messages. Names come from libola or from the tables here, and a code without a name
 * is shown in hex so that it is not lost. A sensor reading passes through scaled() for its prefix
 * and unitWords() for its unit, and withUnit() joins the two. A status message is looked up in
 * kStatusRows, whose row also says how to read the two data values. Apart from constant tables
 * nothing is kept between calls.
 */
#include "rdm/core/words.h"

#include "rdm/core/libola.h"
#include "rdm/core/params.h"

#include <cmath>

namespace rdm {

QString nackReasonText(quint16 reason)
{
    // libola's words for every reason it knows, starting lower case as they
    // sit inside our own sentences ("7a70:ffffff02: DMX personality: data out of range").
    QString t = libola::nackReason(reason);
    // This has to come before t[0] below, which needs a first character. Reason 0x1234, if libola
    // has no words for it, gives "reason 0x1234".
    if (t.isEmpty())
        return QStringLiteral("reason 0x%1").arg(reason, 4, 16, QLatin1Char('0'));
    t[0] = t.at(0).toLower();
    return t;
}

namespace {

// The power of ten of a sensor prefix; none for a code libola does not know.
std::optional<int> prefixPower(int prefix)
{
    // Code 0 means no prefix, so the power is 0 and the number stays as it is.
    if (prefix == 0)
        return 0;
    if (!libola::knowsPrefix(prefix))
        return std::nullopt;
    // deci, centi, milli, then every third power; deca, hecto, kilo, likewise upwards.
    static const int kSmall[] = {-1, -2, -3, -6, -9, -12, -15, -18, -21, -24};   // 0x01..0x0A
    static const int kLarge[] = {1, 2, 3, 6, 9, 12, 15, 18, 21, 24};              // 0x11..0x1A
    // The tables are indexed from their first code: 0x03 takes kSmall[2], -3, and 0x13 takes
    // kLarge[2], 3. Codes between or beyond the two ranges have no power.
    if (prefix >= 0x01 && prefix <= 0x0A)
        return kSmall[prefix - 0x01];
    if (prefix >= 0x11 && prefix <= 0x1A)
        return kLarge[prefix - 0x11];
    return std::nullopt;
}

QString unitWords(int unit)
{
    // Unit 0 is a plain number, so the empty string makes withUnit() add nothing. An unknown unit
    // is different: it shows its code.
    if (unit == 0)
        return QString();
    const QString words = libola::unit(unit);
    if (words.isEmpty())
        return QStringLiteral("unit 0x%1").arg(unit, 2, 16, QLatin1Char('0'));
    if (words == QLatin1String("degrees C"))
        return QStringLiteral("\u00b0C");
    return words;
}

QString withUnit(const QString &number, const QString &unit)
{
    return unit.isEmpty() ? number : QStringLiteral("%1 %2").arg(number, unit);
}

QString scaled(int raw, int prefix)
{
    const auto power = prefixPower(prefix);
    // Without a known power the raw number is shown with its prefix code, as in "235 (prefix
    // 0x0b)", rather than a value that may be off by powers of ten.
    if (!power)
        return QStringLiteral("%1 (prefix 0x%2)").arg(raw).arg(prefix, 2, 16, QLatin1Char('0'));
    // Twelve significant digits hide the rounding noise of pow() and drop trailing zeros: 235 with
    // prefix 0x01 is 235 * 0.1, "23.5". Very large results turn to exponent form, such as "5e+24".
    return QString::number(raw * std::pow(10.0, *power), 'g', 12);
}

constexpr int kUndefinedLow = -32768;   // a range's lower end the device leaves undefined
constexpr int kUndefinedHigh = 32767;   // ... and its upper end
constexpr int kRecordsValue = 0x01;     // recorded_support: the recorded value is kept
constexpr int kRecordsLowHigh = 0x02;   // ... the lowest and highest detected values are kept

}  // namespace

QString sensorNumberText(int raw, int prefix, int unit)
{
    return withUnit(scaled(raw, prefix), unitWords(unit));
}

// Joins a sensor's definition with its value reply; both must be about the same sensor, since the
// prefix, unit and recorded_support that explain the readings are in the definition only. Missing
// keys read as 0.
SensorText sensorText(const QVariantMap &definition, const QVariantMap &value)
{
    const int prefix = definition.value(QStringLiteral("prefix")).toInt();
    const int unit = definition.value(QStringLiteral("unit")).toInt();
    const int support = definition.value(QStringLiteral("recorded_support")).toInt();
    auto number = [&](const char *key) { return sensorNumberText(value.value(QLatin1String(key)).toInt(), prefix, unit); };
    const QString notRecorded = QStringLiteral("not recorded");
    const QString notDefined = QStringLiteral("not defined");
    auto range = [&](const char *low, const char *high) {
        const int a = definition.value(QLatin1String(low)).toInt();
        const int b = definition.value(QLatin1String(high)).toInt();
        // The ends are compared raw, before scaling, because the markers for undefined are raw
        // 16-bit values.
        if (a == kUndefinedLow && b == kUndefinedHigh)
            return notDefined;
        // With both ends known the unit is written once: -100 and 1200 in tenths of a degree C
        // give "-10..120 °C".
        if (a != kUndefinedLow && b != kUndefinedHigh)
            return withUnit(QStringLiteral("%1..%2").arg(scaled(a, prefix), scaled(b, prefix)), unitWords(unit));
        // One end left undefined: "0 °C..not defined".
        return QStringLiteral("%1..%2").arg(a == kUndefinedLow ? notDefined : sensorNumberText(a, prefix, unit),
                                            b == kUndefinedHigh ? notDefined : sensorNumberText(b, prefix, unit));
    };
    SensorText t;
    const int type = definition.value(QStringLiteral("type")).toInt();
    t.type = libola::sensorType(type);
    t.unit = unitWords(unit);
    t.present = number("present");
    // The reply has these fields whether or not the device keeps them, so the support bits decide:
    // 0x02 covers lowest and highest, 0x01 the recorded value, 0x03 all three. Without the bit the
    // number must not pass for a reading.
    t.lowest = support & kRecordsLowHigh ? number("lowest") : notRecorded;
    t.highest = support & kRecordsLowHigh ? number("highest") : notRecorded;
    t.recorded = support & kRecordsValue ? number("recorded") : notRecorded;
    t.range = range("range_min", "range_max");
    t.normal = range("normal_min", "normal_max");
    // With an unknown prefix presentScaled is not assigned, as there is no true value to give.
    if (const auto power = prefixPower(prefix))
        t.presentScaled = value.value(QStringLiteral("present")).toInt() * std::pow(10.0, *power);
    return t;
}

QString oladHint()
{
    // The pieces join into one line without breaks, so each piece but the last ends in its own
    // space.
    return QStringLiteral(
        "olad is not running or not reachable. Start it with 'sudo systemctl start olad' "
        "(or run 'olad' as an ordinary user), patch the DMX interface to a universe with "
        "'ola_patch', then try again; give another daemon with --olad HOST:PORT.");
}

QString statusTypeText(int type)
{
    // The cleared types are the plain ones with 0x10 added: 0x02 is advisory, 0x12 advisory
    // cleared. Other codes fall through to hex, 0x20 as "type 0x20".
    switch (type) {
    case kStatusNone: return QStringLiteral("none");
    case kStatusGetLastMessage: return QStringLiteral("last message");
    case kStatusAdvisory: return QStringLiteral("advisory");
    case kStatusWarning: return QStringLiteral("warning");
    case kStatusError: return QStringLiteral("error");
    case 0x12: return QStringLiteral("advisory cleared");
    case 0x13: return QStringLiteral("warning cleared");
    case 0x14: return QStringLiteral("error cleared");
    }
    return QStringLiteral("type 0x%1").arg(type, 2, 16, QLatin1Char('0'));
}

namespace {
// What a status message's two data values stand for.
enum class StatusData {
    none,
    slot,          // data1: the slot label id of the part concerned
    sensor,        // data1: the sensor number
    sensorDegrees, // data1: the sensor, data2: degrees C
    phase,         // data1: the phase
    phaseVolts,    // data1: the phase, data2: volts
    phaseAmps,     // data1: the phase, data2: amperes
    phaseDegrees,  // data1: the phase, data2: its angle in degrees
    amps,          // data1: amperes
    volts,         // data1: volts
    watts,         // data1: watts
    pidTransaction,// data1: the PID, data2: the transaction number
    startCode,     // data1: the alternate start code
};

// One known message: data picks the case in statusMessageText() that words the two values, so a
// new kind of data needs both an enumerator and a case there.
struct StatusRow {
    int id;
    const char *words;
    StatusData data;
};

// The standard status message ids.
// id | words | data values
const StatusRow kStatusRows[] = {
    {0x0001, "Calibration failed", StatusData::slot},
    {0x0002, "Sensor not found", StatusData::slot},
    {0x0003, "Sensor always on", StatusData::slot},
    {0x0004, "Feedback error", StatusData::slot},
    {0x0005, "Index circuit error", StatusData::slot},
    {0x0011, "Lamp doused", StatusData::none},
    {0x0012, "Lamp failure", StatusData::none},
    {0x0013, "Lamp access open", StatusData::none},
    {0x0014, "Lamp on without command", StatusData::none},
    {0x0021, "Over temperature", StatusData::sensorDegrees},
    {0x0022, "Under temperature", StatusData::sensorDegrees},
    {0x0023, "Sensor out of range", StatusData::sensor},
    {0x0031, "Over voltage", StatusData::phaseVolts},
    {0x0032, "Under voltage", StatusData::phaseVolts},
    {0x0033, "Over current", StatusData::phaseAmps},
    {0x0034, "Under current", StatusData::phaseAmps},
    {0x0035, "Phase angle", StatusData::phaseDegrees},
    {0x0036, "Phase error", StatusData::phase},
    {0x0037, "Current", StatusData::amps},
    {0x0038, "Voltage", StatusData::volts},
    {0x0041, "No dimmer", StatusData::none},
    {0x0042, "Breaker tripped", StatusData::none},
    {0x0043, "Power", StatusData::watts},
    {0x0044, "Dimmer failure", StatusData::none},
    {0x0045, "Dimmer in panic mode", StatusData::none},
    {0x0046, "Lamp or cable failure", StatusData::none},
    {0x0050, "Ready", StatusData::slot},
    {0x0051, "Not ready", StatusData::slot},
    {0x0052, "Low fluid", StatusData::slot},
    {0x0060, "EEPROM error", StatusData::none},
    {0x0061, "RAM error", StatusData::none},
    {0x0062, "FPGA programming error", StatusData::none},
    {0x0070, "Proxy dropped a broadcast", StatusData::pidTransaction},
    {0x0071, "Alternate start code received", StatusData::startCode},
    {0x0072, "Alternate start code lost", StatusData::startCode},
    {0x0080, "DMX never received", StatusData::none},
    {0x0081, "DMX lost", StatusData::none},
    {0x0082, "DMX timing or packet error", StatusData::none},
    {0x0083, "DMX received", StatusData::none},
};

// The data values are decoded as signed 16 bits; the cast brings back the bits as sent, so -1
// prints as 0xffff.
QString hex4(int v) { return QStringLiteral("0x%1").arg(quint16(v), 4, 16, QLatin1Char('0')); }
}  // namespace

// Finds the row for the id, words the data values as the row says, and joins both. Message 0x0021
// with data 3 and 85 gives "Over temperature: sensor 3 at 85 °C".
StatusText statusMessageText(int messageId, int data1, int data2)
{
    StatusText t;
    const StatusRow *row = nullptr;
    // The loop runs to the end without a break; ids in the table are unique, so at most one row
    // matches.
    for (const StatusRow &r : kStatusRows)
        if (r.id == messageId)
            row = &r;
    // An unknown id still shows both data values, since nothing says which of them matter:
    // "message 0x8001 (data 5, 0)".
    if (!row) {
        t.words = QStringLiteral("message %1").arg(hex4(messageId));
        t.text = QStringLiteral("%1 (data %2, %3)").arg(t.words).arg(data1).arg(data2);
        return t;
    }
    t.known = true;
    t.words = QString::fromLatin1(row->words);
    QString detail;
    switch (row->data) {
    case StatusData::none: break;
    case StatusData::slot: {
        // libola's words for the slot label ("Primary, intensity" -> "intensity").
        QString slot = libola::slotLabel(quint16(data1));
        // "Primary, " is 9 characters long, hence mid(9).
        if (slot.startsWith(QLatin1String("Primary, ")))
            slot = slot.mid(9);
        // When libola has no name for the slot label, the id itself is shown, as in "slot 0x1234".
        detail = slot.isEmpty() || slot.startsWith(QLatin1String("unknown"), Qt::CaseInsensitive)
                     ? QStringLiteral("slot %1").arg(hex4(data1))
                     : slot;
        break;
    }
    case StatusData::sensor: detail = QStringLiteral("sensor %1").arg(data1); break;
    case StatusData::sensorDegrees: detail = QStringLiteral("sensor %1 at %2 \u00b0C").arg(data1).arg(data2); break;
    case StatusData::phase: detail = QStringLiteral("phase %1").arg(data1); break;
    case StatusData::phaseVolts: detail = QStringLiteral("phase %1 at %2 V").arg(data1).arg(data2); break;
    case StatusData::phaseAmps: detail = QStringLiteral("phase %1 at %2 A").arg(data1).arg(data2); break;
    case StatusData::phaseDegrees: detail = QStringLiteral("phase %1 at %2 degrees").arg(data1).arg(data2); break;
    case StatusData::amps: detail = QStringLiteral("%1 A").arg(data1); break;
    case StatusData::volts: detail = QStringLiteral("%1 V").arg(data1); break;
    case StatusData::watts: detail = QStringLiteral("%1 W").arg(data1); break;
    case StatusData::pidTransaction:
        detail = QStringLiteral("PID %1, transaction %2").arg(hex4(data1)).arg(data2);
        break;
    // A start code is one byte, so only the low 8 bits of data1 are printed: 221 is "0xdd".
    case StatusData::startCode: detail = QStringLiteral("start code %1").arg(QStringLiteral("0x%1").arg(quint8(data1), 2, 16, QLatin1Char('0'))); break;
    }
    // Rows without data leave detail empty, and the words then stand alone without a colon.
    t.text = detail.isEmpty() ? t.words : QStringLiteral("%1: %2").arg(t.words, detail);
    return t;
}

}  // namespace rdm
