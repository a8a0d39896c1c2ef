/*
 * Translates RDM parameters between bytes and named values, and codes into words for the user. The
 * table in params() is the base: its field lists give the order and size of the bytes, and
 * encode() and decode() walk them from front to back. decodeReply() chooses between a single
 * record and a list of them. The sensor texts read decoded maps by field name, so a name changed
 * in the table must be changed there too. Failures come back as an empty optional, with the reason
 * in a string the caller passes.
 */
#include "rdmparams.h"

#include <QRegularExpression>

#include <cmath>

#include <ola/rdm/RDMEnums.h>
#include <ola/rdm/RDMHelper.h>

namespace rdm {

// Fixed widths of 4 and 8 hex digits, padded with zeros, so that parse() accepts the result again.
QString Uid::toString() const
{
    return QStringLiteral("%1:%2").arg(manufacturer, 4, 16, QLatin1Char('0')).arg(device, 8, 16, QLatin1Char('0'));
}

// Takes upper and lower case and blanks around the text, but no shortened numbers: "7a70:1" is
// refused, "7a70:00000001" is not.
std::optional<Uid> Uid::parse(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^([0-9a-fA-F]{4}):([0-9a-fA-F]{8})$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    Uid uid;
    // The pattern allows only 4 and 8 hex digits, so neither conversion can fail or lose bits.
    uid.manufacturer = quint16(m.captured(1).toUInt(nullptr, 16));
    uid.device = quint32(m.captured(2).toUInt(nullptr, 16));
    return uid;
}

// Does not test the UID itself: call it only for one that isBroadcast() accepts. Manufacturer ffff
// addresses the whole line, any other only that maker's devices.
QString broadcastRefusal(const Uid &uid)
{
    return QStringLiteral("%1 is a broadcast UID (%2): refused, nothing was sent")
        .arg(uid.toString(), uid.manufacturer == 0xffff ? QStringLiteral("every device on the line")
                                                        : QStringLiteral("every device of maker %1").arg(uid.manufacturer, 4, 16, QLatin1Char('0')));
}

// *why is written only on a refusal and without a null check, so the caller must pass a string.
std::optional<Uid> deviceUid(const QString &text, QString *why)
{
    const auto uid = Uid::parse(text);
    if (!uid)
        *why = QStringLiteral("'%1' is not a UID like 7a70:ffffff00").arg(text);
    else if (uid->isBroadcast())
        *why = broadcastRefusal(*uid);
    else
        return uid;
    return std::nullopt;
}

QString outcomeText(Outcome outcome)
{
    // There is no default label, so a compiler can warn when a new outcome has no words. The empty
    // string is left for values outside the enum.
    switch (outcome) {
    case Outcome::ok: return QStringLiteral("ok");
    case Outcome::nack: return QStringLiteral("refused (NACK)");
    case Outcome::noAnswer: return QStringLiteral("no answer");
    case Outcome::unknownUid: return QStringLiteral("unknown UID");
    case Outcome::gaveUp: return QStringLiteral("no answer after ACK_TIMER (gave up waiting)");
    case Outcome::badReply: return QStringLiteral("answer that does not decode");
    case Outcome::unreachable: return QStringLiteral("olad unreachable");
    case Outcome::unknownUniverse: return QStringLiteral("unknown universe");
    case Outcome::failed: return QStringLiteral("olad refused the request");
    }
    return QString();
}

QString changeText(Change change)
{
    // Also without a default label. These words end up in the counts of changeCountsText().
    switch (change) {
    case Change::changed: return QStringLiteral("changed");
    case Change::changedAnswerLost: return QStringLiteral("changed, answer lost");
    case Change::unchanged: return QStringLiteral("unchanged");
    case Change::failed: return QStringLiteral("failed");
    case Change::notTried: return QStringLiteral("not tried");
    }
    return QString();
}

QString nackReasonText(quint16 reason)
{
    // libola's words for every reason it knows, starting lower case as they
    // sit inside our own sentences ("7a70:ffffff02: DMX personality: data out of range").
    const std::string words = ola::rdm::NackReasonToString(reason);
    // For a code libola does not know, the number is shown in hex instead. The test for empty text
    // also keeps the access to the first character below valid.
    if (words.empty() || words.rfind("Unknown, was", 0) == 0)
        return QStringLiteral("reason 0x%1").arg(reason, 4, 16, QLatin1Char('0'));
    QString t = QString::fromStdString(words);
    t[0] = t.at(0).toLower();
    return t;
}

// No value means the refusal is final. triedAgain is the number of repeats already made, 0 after
// the first refusal.
std::optional<int> busyRetryDelayMs(quint16 reason, int triedAgain)
{
    // The device (or a proxy on the way) had no room for the request: a short,
    // growing pause, a few times, before the refusal counts.
    if (reason != ola::rdm::NR_BUFFER_FULL && reason != ola::rdm::NR_PROXY_BUFFER_FULL)
        return std::nullopt;
    // Also keeps the shift count below from being negative, which would be undefined.
    if (triedAgain < 0 || triedAgain >= kBusyRetries)
        return std::nullopt;
    // The pause doubles with each repeat: the first delay times 1, 2, 4 for triedAgain 0, 1, 2, as
    // far as kBusyRetries lets it go.
    return kBusyFirstDelayMs << triedAgain;
}

namespace {

// The power of ten of a sensor prefix; none for a code libola does not know.
std::optional<int> prefixPower(int prefix)
{
    if (prefix == 0)
        return 0;
    // The range is tested before the cast, otherwise 0x101 would be cut to 0x01 and pass for a
    // known prefix.
    if (prefix < 0 || prefix > 0xff || ola::rdm::PrefixToString(uint8_t(prefix)).rfind("Unknown", 0) == 0)
        return std::nullopt;
    // deci, centi, milli, then every third power; deca, hecto, kilo, likewise upwards.
    static const int kSmall[] = {-1, -2, -3, -6, -9, -12, -15, -18, -21, -24};   // 0x01..0x0A
    static const int kLarge[] = {1, 2, 3, 6, 9, 12, 15, 18, 21, 24};              // 0x11..0x1A
    // The code's distance from the start of its block is the index: 0x03 gives kSmall[2] = -3,
    // 0x13 gives kLarge[2] = 3. The range tests keep the index inside the ten entries.
    if (prefix >= 0x01 && prefix <= 0x0A)
        return kSmall[prefix - 0x01];
    if (prefix >= 0x11 && prefix <= 0x1A)
        return kLarge[prefix - 0x11];
    // Codes between and above the two blocks end here without a power, whatever libola calls them.
    return std::nullopt;
}

QString unitWords(int unit)
{
    if (unit == 0)
        return QString();
    const std::string words = ola::rdm::UnitToString(uint8_t(unit));
    // The cast above may have cut a larger code to one that libola knows. The test for more than
    // 0xff throws that wrong name away and shows the full code.
    if (words.rfind("Unknown", 0) == 0 || unit > 0xff)
        return QStringLiteral("unit 0x%1").arg(unit, 2, 16, QLatin1Char('0'));
    if (words == "degrees C")
        return QStringLiteral("\u00b0C");
    return QString::fromStdString(words);
}

QString withUnit(const QString &number, const QString &unit)
{
    return unit.isEmpty() ? number : QStringLiteral("%1 %2").arg(number, unit);
}

// With an unknown prefix the raw number is shown beside the prefix code, as in "215 (prefix
// 0x0b)", rather than a value that may be off by powers of ten.
QString scaled(int raw, int prefix)
{
    const auto power = prefixPower(prefix);
    if (!power)
        return QStringLiteral("%1 (prefix 0x%2)").arg(raw).arg(prefix, 2, 16, QLatin1Char('0'));
    // Twelve significant digits hide the rounding of the power, and 'g' drops trailing zeros: raw
    // 215 with prefix 0x01 gives "21.5".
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

// Prefix and unit come from the definition and are applied to the numbers in value, so both maps
// must be about the same sensor. A key missing from a map reads as 0.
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
        // With both ends undefined there is no range to show. With both defined the unit stands
        // once, after the upper end.
        if (a == kUndefinedLow && b == kUndefinedHigh)
            return notDefined;
        if (a != kUndefinedLow && b != kUndefinedHigh)
            return withUnit(QStringLiteral("%1..%2").arg(scaled(a, prefix), scaled(b, prefix)), unitWords(unit));
        // One end left undefined: "0 °C..not defined".
        return QStringLiteral("%1..%2").arg(a == kUndefinedLow ? notDefined : sensorNumberText(a, prefix, unit),
                                            b == kUndefinedHigh ? notDefined : sensorNumberText(b, prefix, unit));
    };
    SensorText t;
    const int type = definition.value(QStringLiteral("type")).toInt();
    t.type = QString::fromStdString(ola::rdm::SensorTypeToString(uint8_t(type)));
    t.unit = unitWords(unit);
    t.present = number("present");
    // The value reply has these fields whether or not the sensor records them, so the bits of
    // recorded_support decide if the number means anything.
    t.lowest = support & kRecordsLowHigh ? number("lowest") : notRecorded;
    t.highest = support & kRecordsLowHigh ? number("highest") : notRecorded;
    t.recorded = support & kRecordsValue ? number("recorded") : notRecorded;
    t.range = range("range_min", "range_max");
    t.normal = range("normal_min", "normal_max");
    // Set only when the prefix is known; otherwise it keeps its initial value and only the text in
    // present can be used.
    if (const auto power = prefixPower(prefix))
        t.presentScaled = value.value(QStringLiteral("present")).toInt() * std::pow(10.0, *power);
    return t;
}

QString oladHint()
{
    return QStringLiteral(
        "olad is not running or not reachable. Start it with 'sudo systemctl start olad' "
        "(or run 'olad' as an ordinary user), patch the DMX interface to a universe with "
        "'ola_patch', then try again; give another daemon with --olad HOST:PORT.");
}

QString Reply::text() const
{
    // A refusal is told by its reason, which says more than the general words of outcomeText().
    QString t = outcome == Outcome::nack ? nackReasonText(nackReason) : outcomeText(outcome);
    if (!detail.isEmpty())
        t += QStringLiteral(" (%1)").arg(detail);
    return t;
}

namespace {
using F = FieldType;
// For a text field the two numbers are not a value range: the last one is the greatest length in
// bytes, as encode() and decode() use it.
const Field kLabel32{"label", F::text, 0, 32};
}  // namespace

// The table is built on the first call and never changes, so references and pointers to its
// entries stay valid while the program runs. The entries are filled by position: a column added in
// the middle shifts all that follow. The true after the SET fields marks a reply made of repeated
// records, which decodeReply() splits.
const QList<Param> &params()
{
    // A SET field's range is what its bytes can carry: the device judges the
    // value and answers with a NACK reason (the patch plan checks 1..512 itself).
    // id | PID | words | GET | SET | sub-devices | GET request fields | reply fields | SET fields
    static const QList<Param> kParams = {
        {ParamId::deviceInfo, 0x0060, "device info", true, false, true, {},
         {{"protocol_version", F::u16}, {"model", F::u16}, {"category", F::u16}, {"software_version", F::u32},
          {"footprint", F::u16}, {"personality", F::u8}, {"personality_count", F::u8}, {"start_address", F::u16},
          {"sub_device_count", F::u16}, {"sensor_count", F::u8}},
         {}},
        {ParamId::deviceModelDescription, 0x0080, "model description", true, false, true, {}, {kLabel32}, {}},
        {ParamId::manufacturerLabel, 0x0081, "manufacturer label", true, false, true, {}, {kLabel32}, {}},
        {ParamId::softwareVersionLabel, 0x00C0, "software version label", true, false, true, {}, {kLabel32}, {}},
        {ParamId::deviceLabel, 0x0082, "device label", true, true, true, {}, {kLabel32}, {kLabel32}},
        {ParamId::dmxStartAddress, 0x00F0, "DMX start address", true, true, true, {},
         {{"start_address", F::u16}}, {{"start_address", F::u16, 0, 0xffff}}},
        {ParamId::dmxPersonality, 0x00E0, "DMX personality", true, true, true, {},
         {{"personality", F::u8}, {"personality_count", F::u8}}, {{"personality", F::u8, 0, 255}}},
        {ParamId::dmxPersonalityDescription, 0x00E1, "DMX personality description", true, false, true,
         {{"personality", F::u8, 1, 255}},
         {{"personality", F::u8}, {"footprint", F::u16}, {"description", F::text, 0, 32}}, {}},
        {ParamId::identifyDevice, 0x1000, "identify", true, true, true, {}, {{"identify", F::u8}},
         {{"identify", F::u8, 0, 1}}},
        {ParamId::sensorDefinition, 0x0200, "sensor definition", true, false, true, {{"sensor", F::u8, 0, 254}},
         {{"sensor", F::u8}, {"type", F::u8}, {"unit", F::u8}, {"prefix", F::u8}, {"range_min", F::s16},
          {"range_max", F::s16}, {"normal_min", F::s16}, {"normal_max", F::s16}, {"recorded_support", F::u8},
          {"description", F::text, 0, 32}},
         {}},
        {ParamId::sensorValue, 0x0201, "sensor value", true, false, true, {{"sensor", F::u8, 0, 254}},
         {{"sensor", F::u8}, {"present", F::s16}, {"lowest", F::s16}, {"highest", F::s16}, {"recorded", F::s16}},
         {}},
        // Asked after an ACK_TIMER; its answer is the queued answer of another parameter.
        {ParamId::queuedMessage, 0x0020, "queued message", true, false, false, {{"status_type", F::u8, 0, 255}},
         {}, {}},
        {ParamId::supportedParameters, 0x0050, "supported parameters", true, false, true, {}, {{"pid", F::u16}}, {},
         true},
        // The usage counters `info` shows where the device has them (they can
        // be set too; the tool only reads them).
        {ParamId::deviceHours, 0x0400, "device hours", true, false, true, {}, {{"hours", F::u32}}, {}, false,
         "device_hours"},
        {ParamId::lampHours, 0x0401, "lamp hours", true, false, true, {}, {{"hours", F::u32}}, {}, false, "lamp_hours"},
        {ParamId::lampStrikes, 0x0402, "lamp strikes", true, false, true, {}, {{"strikes", F::u32}}, {}, false,
         "lamp_strikes"},
        {ParamId::devicePowerCycles, 0x0405, "device power cycles", true, false, true, {}, {{"power_cycles", F::u32}},
         {}, false, "device_power_cycles"},
        // Asked of the root device; each record names the sub-device it is about.
        {ParamId::statusMessages, 0x0030, "status messages", true, false, false, {{"status_type", F::u8, 0, 255}},
         {{"sub_device", F::u16}, {"status_type", F::u8}, {"message_id", F::u16}, {"data1", F::s16}, {"data2", F::s16}},
         {}, true},
    };
    return kParams;
}

const Param &param(ParamId id)
{
    for (const Param &p : params())
        if (p.id == id)
            return p;
    // Each ParamId needs a row in the table. Reaching this point is undefined behaviour in a
    // release build, so a new id must get its row together with the enum value.
    Q_UNREACHABLE();
    return params().first();
}

// A PID the table does not hold gives nullptr. Devices may have parameters of their maker's own,
// so callers must expect it.
const Param *paramByPid(quint16 pid)
{
    for (const Param &p : params())
        if (p.pid == pid)
            return &p;
    return nullptr;
}

namespace {
// Bytes on the wire. Text has no fixed size and gives 0, so encode() and decode() deal with text
// before they ask for a size.
int fieldSize(FieldType t)
{
    switch (t) {
    case FieldType::u8: return 1;
    case FieldType::u16:
    case FieldType::s16: return 2;
    case FieldType::u32: return 4;
    case FieldType::text: return 0;
    }
    return 0;
}
}  // namespace

// Either all the bytes fit the fields exactly or nothing is returned. The min and max of number
// fields are not applied to answers. error may be null.
std::optional<QVariantMap> decode(const QList<Field> &fields, const QByteArray &data, QString *error)
{
    QVariantMap out;
    int at = 0;
    const auto *b = reinterpret_cast<const uchar *>(data.constData());
    for (const Field &f : fields) {
        if (f.type == FieldType::text) {
            // A text takes all bytes that are left, so it has to be the last field. A number field
            // after it would find no bytes and fail as too short.
            QByteArray text = data.mid(at);
            const int nul = text.indexOf('\0');
            if (nul >= 0)
                text.truncate(nul);
            // The length is checked on the bytes received, not on the cut text: 33 bytes with a
            // NUL after the fifth are still refused where 32 are allowed.
            if (f.max > 0 && data.size() - at > f.max) {
                if (error)
                    *error = QStringLiteral("%1 is %2 bytes, at most %3 allowed").arg(f.name).arg(data.size() - at).arg(f.max);
                return std::nullopt;
            }
            out.insert(QLatin1String(f.name), QString::fromLatin1(text));
            at = data.size();
            continue;
        }
        const int n = fieldSize(f.type);
        // Must come before the loop, which reads the buffer without a check of its own.
        if (at + n > data.size()) {
            if (error)
                *error = QStringLiteral("answer too short: %1 bytes, %2 at %3").arg(data.size()).arg(f.name).arg(at);
            return std::nullopt;
        }
        quint32 v = 0;
        // Numbers arrive with the highest byte first: 0x01 0x02 becomes 0x0102, which is 258.
        for (int i = 0; i < n; ++i)
            v = (v << 8) | b[at + i];
        at += n;
        // The cast to qint16 brings back the sign, so 0xffff becomes -1. A u32 is kept as
        // qlonglong because values above 2147483647 do not fit an int.
        if (f.type == FieldType::s16)
            out.insert(QLatin1String(f.name), int(qint16(quint16(v))));
        else if (f.type == FieldType::u32)
            out.insert(QLatin1String(f.name), qlonglong(v));
        else
            out.insert(QLatin1String(f.name), int(v));
    }
    // Bytes left over mean the answer does not have the layout expected, so the values read so far
    // are dropped too. After a text field nothing can be left.
    if (at != data.size()) {
        if (error)
            *error = QStringLiteral("answer too long: %1 bytes, %2 expected").arg(data.size()).arg(at);
        return std::nullopt;
    }
    return out;
}

// A repeated reply is returned as a map with the one key "items", a list with one map for each
// record. A reply without data gives an empty list, not an error.
std::optional<QVariantMap> decodeReply(const Param &param, const QByteArray &data, QString *error)
{
    if (!param.repeated)
        return decode(param.replyFields, data, error);
    int size = 0;
    for (const Field &f : param.replyFields)
        size += fieldSize(f.type);
    // The test for 0 comes first and guards the division. A status message has 2+1+2+2+2 = 9
    // bytes, so 18 bytes are two records and 20 are refused. A text field counts as 0 bytes, so
    // repeated records can hold only numbers.
    if (size == 0 || data.size() % size != 0) {
        if (error)
            *error = QStringLiteral("answer of %1 bytes is not whole records of %2").arg(data.size()).arg(size);
        return std::nullopt;
    }
    QVariantList items;
    for (int at = 0; at < data.size(); at += size) {
        // One record that fails drops the whole answer. The offset in its error text counts from
        // the start of that record.
        const auto one = decode(param.replyFields, data.mid(at, size), error);
        if (!one)
            return std::nullopt;
        items << *one;
    }
    return QVariantMap{{QStringLiteral("items"), items}};
}

// A type without words of its own is shown as its code, as in "type 0x20".
QString statusTypeText(int type)
{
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

// The cast keeps a negative data value at four digits: -1 is shown as 0xffff.
QString hex4(int v) { return QStringLiteral("0x%1").arg(quint16(v), 4, 16, QLatin1Char('0')); }
}  // namespace

// The table row found for the id tells how the two data values are read. An id without a row, such
// as a maker's own, is shown by number with both values as they came.
StatusText statusMessageText(int messageId, int data1, int data2)
{
    StatusText t;
    const StatusRow *row = nullptr;
    for (const StatusRow &r : kStatusRows)
        if (r.id == messageId)
            row = &r;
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
        QString slot = QString::fromStdString(ola::rdm::SlotInfoToString(0, quint16(data1)));
        // 9 is the length of "Primary, ". The prefix comes from the 0 passed as slot type above,
        // so the three belong together.
        if (slot.startsWith(QLatin1String("Primary, ")))
            slot = slot.mid(9);
        // A label id that libola cannot name is shown in hex, so the number is not lost.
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
    // A start code is a single byte, so only the low eight bits of the data are shown.
    case StatusData::startCode: detail = QStringLiteral("start code %1").arg(QStringLiteral("0x%1").arg(quint8(data1), 2, 16, QLatin1Char('0'))); break;
    }
    // Messages without data values stay at their words alone, without a colon.
    t.text = detail.isEmpty() ? t.words : QStringLiteral("%1: %2").arg(t.words, detail);
    return t;
}

// The counterpart of decode(): the bytes follow the order of fields, not of the map. Values whose
// names are not in fields are ignored, while a field without a value is an error. error may be
// null.
std::optional<QByteArray> encode(const QList<Field> &fields, const QVariantMap &values, QString *error)
{
    QByteArray out;
    for (const Field &f : fields) {
        const QVariant v = values.value(QLatin1String(f.name));
        if (!v.isValid()) {
            if (error)
                *error = QStringLiteral("%1 missing").arg(f.name);
            return std::nullopt;
        }
        if (f.type == FieldType::text) {
            // The length is taken after the conversion, so it counts the bytes that are sent. No
            // NUL and no padding are added, so nothing marks the end of a text and it has to be
            // the last field.
            const QByteArray text = v.toString().toLatin1();
            if (f.max > 0 && text.size() > f.max) {
                if (error)
                    *error = QStringLiteral("%1 is %2 characters, at most %3 allowed").arg(f.name).arg(text.size()).arg(f.max);
                return std::nullopt;
            }
            out += text;
            continue;
        }
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        // The range has to be checked here because the loop below keeps only the low bytes: 256 in
        // a one-byte field would go out as 0.
        if (!ok || n < f.min || n > f.max) {
            if (error)
                *error = QStringLiteral("%1 must be %2..%3, not %4").arg(f.name).arg(f.min).arg(f.max).arg(v.toString());
            return std::nullopt;
        }
        const int size = fieldSize(f.type);
        // Highest byte first, as decode() reads it: 258 in two bytes gives 0x01 0x02. The unsigned
        // cast keeps the bit pattern of a negative number, so -1 gives 0xff 0xff.
        for (int i = size - 1; i >= 0; --i)
            out += char((quint64(n) >> (8 * i)) & 0xff);
    }
    return out;
}

}  // namespace rdm
