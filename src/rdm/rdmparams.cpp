#include "rdmparams.h"

#include <QRegularExpression>

namespace rdm {

QString Uid::toString() const
{
    return QStringLiteral("%1:%2").arg(manufacturer, 4, 16, QLatin1Char('0')).arg(device, 8, 16, QLatin1Char('0'));
}

std::optional<Uid> Uid::parse(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^([0-9a-fA-F]{4}):([0-9a-fA-F]{8})$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    Uid uid;
    uid.manufacturer = quint16(m.captured(1).toUInt(nullptr, 16));
    uid.device = quint32(m.captured(2).toUInt(nullptr, 16));
    return uid;
}

QString broadcastRefusal(const Uid &uid)
{
    return QStringLiteral("%1 is a broadcast UID (%2): refused, nothing was sent")
        .arg(uid.toString(), uid.manufacturer == 0xffff ? QStringLiteral("every device on the line")
                                                        : QStringLiteral("every device of maker %1").arg(uid.manufacturer, 4, 16, QLatin1Char('0')));
}

QString outcomeText(Outcome outcome)
{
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

QString nackReasonText(quint16 reason)
{
    // Reason codes of the standard, in order.
    static const char *const kWords[] = {
        "unknown PID",              // 0x0000
        "format error",             // 0x0001
        "hardware fault",           // 0x0002
        "proxy reject",             // 0x0003
        "write protect",            // 0x0004
        "unsupported command",      // 0x0005 (command class)
        "data out of range",        // 0x0006
        "buffer full",              // 0x0007
        "packet size unsupported",  // 0x0008
        "sub-device out of range",  // 0x0009
        "proxy buffer full",        // 0x000A
    };
    if (reason < sizeof(kWords) / sizeof(kWords[0]))
        return QString::fromLatin1(kWords[reason]);
    return QStringLiteral("reason 0x%1").arg(reason, 4, 16, QLatin1Char('0'));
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
    QString t = outcome == Outcome::nack ? nackReasonText(nackReason) : outcomeText(outcome);
    if (!detail.isEmpty())
        t += QStringLiteral(" (%1)").arg(detail);
    return t;
}

namespace {
using F = FieldType;
const Field kLabel32{"label", F::text, 0, 32};
}  // namespace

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
    };
    return kParams;
}

const Param &param(ParamId id)
{
    for (const Param &p : params())
        if (p.id == id)
            return p;
    Q_UNREACHABLE();
    return params().first();
}

const Param *paramByPid(quint16 pid)
{
    for (const Param &p : params())
        if (p.pid == pid)
            return &p;
    return nullptr;
}

namespace {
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

std::optional<QVariantMap> decode(const QList<Field> &fields, const QByteArray &data, QString *error)
{
    QVariantMap out;
    int at = 0;
    const auto *b = reinterpret_cast<const uchar *>(data.constData());
    for (const Field &f : fields) {
        if (f.type == FieldType::text) {
            QByteArray text = data.mid(at);
            const int nul = text.indexOf('\0');
            if (nul >= 0)
                text.truncate(nul);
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
        if (at + n > data.size()) {
            if (error)
                *error = QStringLiteral("answer too short: %1 bytes, %2 at %3").arg(data.size()).arg(f.name).arg(at);
            return std::nullopt;
        }
        quint32 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | b[at + i];
        at += n;
        if (f.type == FieldType::s16)
            out.insert(QLatin1String(f.name), int(qint16(quint16(v))));
        else if (f.type == FieldType::u32)
            out.insert(QLatin1String(f.name), qlonglong(v));
        else
            out.insert(QLatin1String(f.name), int(v));
    }
    if (at != data.size()) {
        if (error)
            *error = QStringLiteral("answer too long: %1 bytes, %2 expected").arg(data.size()).arg(at);
        return std::nullopt;
    }
    return out;
}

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
        if (!ok || n < f.min || n > f.max) {
            if (error)
                *error = QStringLiteral("%1 must be %2..%3, not %4").arg(f.name).arg(f.min).arg(f.max).arg(v.toString());
            return std::nullopt;
        }
        const int size = fieldSize(f.type);
        for (int i = size - 1; i >= 0; --i)
            out += char((quint64(n) >> (8 * i)) & 0xff);
    }
    return out;
}

}  // namespace rdm
