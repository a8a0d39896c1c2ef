#include "config.h"

#include "encodings.h"
#include "settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace driver {

bool Config::isEmpty() const
{
    return !operatingMode && defaultLevel.isEmpty() && address.isEmpty() && outputCurrent.isEmpty() && !otp
        && !lumen && !timerDim;
}

quint32 operatingSeconds(double hours)
{
    return quint32(std::nearbyint(hours * 3600.0));   // the default rounding mode: halves to even
}

namespace {

const QStringList kTopKeys = {"format", "version", "operating_mode", "default_level", "address",
                              "output_current_mA", "otp_celsius", "lumen", "timer_dim"};
const QStringList kLumenKeys = {"enabled", "points", "operating_hours"};
const QStringList kTimerKeys = {"mode", "midnight_shift_min", "steps"};
const QStringList kStepKeys = {"time", "percent", "fade_s"};

// A failure carried out of the checks: the message names the key.
struct Refusal {
    QString text;
};

QString numberText(double v)
{
    if (std::floor(v) == v && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 12);
}

QString typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("true/false");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a text");
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: return QStringLiteral("nothing");
    }
    return QString();
}

[[noreturn]] void refuse(const QString &text)
{
    throw Refusal{text};
}

void checkKeys(const QJsonObject &o, const QStringList &allowed, const QString &where)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!allowed.contains(it.key()))
            refuse(QStringLiteral("%1unknown key \"%2\" (allowed: %3)")
                       .arg(where.isEmpty() ? QString() : where + QStringLiteral(": "), it.key(),
                            allowed.join(QStringLiteral(", "))));
    }
}

int wholeNumber(const QJsonValue &v, const QString &key, qint64 min, qint64 max)
{
    const QString range = QStringLiteral("%1..%2").arg(min).arg(max);
    if (!v.isDouble())
        refuse(QStringLiteral("%1: must be a whole number %2, not %3").arg(key, range, typeName(v)));
    const double d = v.toDouble();
    if (std::floor(d) != d)
        refuse(QStringLiteral("%1: %2 is not a whole number (allowed: %3)").arg(key, numberText(d), range));
    if (d < double(min) || d > double(max))
        refuse(QStringLiteral("%1: %2 is outside %3").arg(key, numberText(d), range));
    return int(d);
}

QJsonArray list(const QJsonValue &v, const QString &key, int count, const QString &what)
{
    if (!v.isArray())
        refuse(QStringLiteral("%1: must be a list of %2, not %3").arg(key, what, typeName(v)));
    const QJsonArray a = v.toArray();
    if (count > 0 && a.size() != count)
        refuse(QStringLiteral("%1: must hold %2 values (%3), has %4").arg(key).arg(count).arg(what).arg(a.size()));
    return a;
}

QJsonObject object(const QJsonValue &v, const QString &key)
{
    if (!v.isObject())
        refuse(QStringLiteral("%1: must be an object, not %2").arg(key, typeName(v)));
    return v.toObject();
}

QVector<int> perChannel(const QJsonValue &v, const QString &key, const Setting &s, std::optional<int> mode)
{
    if (!v.isArray())
        refuse(QStringLiteral("%1: must be a list of 1 value (single mode) or 3 (CH01..CH03), not %2")
                   .arg(key, typeName(v)));
    const QJsonArray a = v.toArray();
    if (mode && *mode == 0 && a.size() != 1)
        refuse(QStringLiteral("%1: must hold 1 value in single mode, has %2").arg(key).arg(a.size()));
    if (mode && *mode == 1 && a.size() != kChannels)
        refuse(QStringLiteral("%1: must hold 3 values (CH01..CH03) in multiple mode, has %2").arg(key).arg(a.size()));
    if (a.size() != 1 && a.size() != kChannels)
        refuse(QStringLiteral("%1: must hold 1 value (single mode) or 3 (CH01..CH03), has %2").arg(key).arg(a.size()));
    QVector<int> out;
    for (int i = 0; i < a.size(); ++i)
        out.append(wholeNumber(a.at(i), QStringLiteral("%1[%2]").arg(key).arg(i), s.min, s.max));
    return out;
}

LumenCurve lumenFrom(const QJsonValue &v)
{
    const QJsonObject o = object(v, QStringLiteral("lumen"));
    checkKeys(o, kLumenKeys, QStringLiteral("lumen"));
    LumenCurve c;
    if (!o.contains(QLatin1String("enabled")) || !o.value(QLatin1String("enabled")).isBool())
        refuse(QStringLiteral("lumen.enabled: must be true or false"));
    c.enabled = o.value(QLatin1String("enabled")).toBool();
    const QJsonArray points = list(o.value(QLatin1String("points")), QStringLiteral("lumen.points"), kLumenPoints,
                                   QStringLiteral("[kHours, percent] points"));
    for (int k = 0; k < kLumenPoints; ++k) {
        const QString key = QStringLiteral("lumen.points[%1]").arg(k);
        const QJsonArray p = list(points.at(k), key, 2, QStringLiteral("kHours and percent"));
        c.hours[k] = wholeNumber(p.at(0), key + QStringLiteral("[0]"), 0, 255);
        c.percent[k] = wholeNumber(p.at(1), key + QStringLiteral("[1]"), 0, 100);
        if (k == 0 && c.hours[0] != 0)
            refuse(QStringLiteral("lumen.points[0][0]: %1 must be 0 (the driver's first point is at hour 0)")
                       .arg(c.hours[0]));
        if (k > 0 && c.hours[k] < c.hours[k - 1])
            refuse(QStringLiteral("%1[0]: %2 is below the hour before it (%3); hours must not decrease")
                       .arg(key)
                       .arg(c.hours[k])
                       .arg(c.hours[k - 1]));
    }
    if (o.contains(QLatin1String("operating_hours"))) {
        const QJsonValue h = o.value(QLatin1String("operating_hours"));
        const double max = 4294967295.0 / 3600.0;
        if (!h.isDouble() || !std::isfinite(h.toDouble()) || h.toDouble() < 0 || h.toDouble() * 3600.0 > 4294967295.0)
            refuse(QStringLiteral("lumen.operating_hours: must be a number of hours 0..%1")
                       .arg(QString::number(max, 'f', 0)));
        c.operatingHours = h.toDouble();
    }
    return c;
}

TimerDim timerFrom(const QJsonValue &v)
{
    const QJsonObject o = object(v, QStringLiteral("timer_dim"));
    checkKeys(o, kTimerKeys, QStringLiteral("timer_dim"));
    TimerDim t;
    QStringList names;
    for (const TimerMode &m : kTimerModes)
        names.append(QLatin1String(m.name));
    const QJsonValue mode = o.value(QLatin1String("mode"));
    t.mode = names.indexOf(mode.toString());
    if (!mode.isString() || t.mode < 0)
        refuse(QStringLiteral("timer_dim.mode: must be one of %1").arg(names.join(QStringLiteral(", "))));
    t.midnightShift = wholeNumber(o.value(QLatin1String("midnight_shift_min")), QStringLiteral("timer_dim.midnight_shift_min"),
                                  kMidnightShift.min, kMidnightShift.max);
    const QJsonArray steps = list(o.value(QLatin1String("steps")), QStringLiteral("timer_dim.steps"), kTimerSteps,
                                  QStringLiteral("steps"));
    static const QRegularExpression hhmm(QStringLiteral("^([0-9]{2}):([0-9]{2})$"));
    for (int k = 0; k < kTimerSteps; ++k) {
        const QString key = QStringLiteral("timer_dim.steps[%1]").arg(k);
        const QJsonObject s = object(steps.at(k), key);
        checkKeys(s, kStepKeys, key);
        const QJsonValue time = s.value(QLatin1String("time"));
        const QRegularExpressionMatch m = hhmm.match(time.toString());
        if (!time.isString() || !m.hasMatch() || m.captured(1).toInt() > 23 || m.captured(2).toInt() > 59)
            refuse(QStringLiteral("%1.time: must be a time \"HH:MM\" 00:00..23:59").arg(key));
        const QTime at(m.captured(1).toInt(), m.captured(2).toInt());
        if (at.minute() % 6 != 0)
            refuse(QStringLiteral("%1.time: %2 is not on the driver's 6-minute grid (for example %3)")
                       .arg(key, time.toString(), QTime(at.hour(), at.minute() / 6 * 6).toString(QStringLiteral("HH:mm"))));
        t.time[k] = at;
        t.percent[k] = wholeNumber(s.value(QLatin1String("percent")), key + QStringLiteral(".percent"), 0, 100);
        t.fade[k] = wholeNumber(s.value(QLatin1String("fade_s")), key + QStringLiteral(".fade_s"), 0, 10);
    }
    return t;
}

Config configFrom(const QJsonObject &o)
{
    checkKeys(o, kTopKeys, QString());
    if (o.value(QLatin1String("format")).toString() != QLatin1String(kConfigFormat))
        refuse(QStringLiteral("format: must be \"%1\"").arg(QLatin1String(kConfigFormat)));
    const QJsonValue version = o.value(QLatin1String("version"));
    if (!version.isDouble() || version.toDouble() != kConfigVersion)
        refuse(QStringLiteral("version: %1 is not supported (allowed: %2)")
                   .arg(version.isDouble() ? numberText(version.toDouble()) : typeName(version))
                   .arg(kConfigVersion));
    Config c;
    if (o.contains(QLatin1String("operating_mode"))) {
        const QString mode = o.value(QLatin1String("operating_mode")).toString();
        if (mode != QLatin1String("single") && mode != QLatin1String("multiple"))
            refuse(QStringLiteral("operating_mode: must be \"single\" or \"multiple\""));
        c.operatingMode = mode == QLatin1String("multiple") ? 1 : 0;
    }
    if (o.contains(QLatin1String("default_level")))
        c.defaultLevel = perChannel(o.value(QLatin1String("default_level")), QStringLiteral("default_level"),
                                    kDefaultLevel, c.operatingMode);
    if (o.contains(QLatin1String("address")))
        c.address = perChannel(o.value(QLatin1String("address")), QStringLiteral("address"), kAddress, c.operatingMode);
    if (o.contains(QLatin1String("output_current_mA"))) {
        const QJsonArray a = list(o.value(QLatin1String("output_current_mA")), QStringLiteral("output_current_mA"),
                                  kChannels, QStringLiteral("CH01..CH03"));
        for (int i = 0; i < a.size(); ++i)
            c.outputCurrent.append(wholeNumber(a.at(i), QStringLiteral("output_current_mA[%1]").arg(i),
                                               kOutputCurrent.min, kOutputCurrent.max));
    }
    if (o.contains(QLatin1String("otp_celsius")))
        c.otp = wholeNumber(o.value(QLatin1String("otp_celsius")), QStringLiteral("otp_celsius"), kOtpPoint.min,
                            kOtpPoint.max);
    if (o.contains(QLatin1String("lumen")))
        c.lumen = lumenFrom(o.value(QLatin1String("lumen")));
    if (o.contains(QLatin1String("timer_dim")))
        c.timerDim = timerFrom(o.value(QLatin1String("timer_dim")));
    return c;
}

QString ints(const QVector<int> &values)
{
    QStringList parts;
    for (int v : values)
        parts.append(QString::number(v));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString quoted(const QString &s)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The key of a JSON string literal's text (between its quotes), escapes decoded.
QString keyText(const char *begin, const char *end)
{
    const QByteArray raw(begin, int(end - begin));
    if (!raw.contains('\\'))
        return QString::fromUtf8(raw);
    // A string inside an array is parsed without an object or array value to lose.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[\"") + raw + QByteArray("\"]"));
    return doc.isArray() ? doc.array().at(0).toString() : QString::fromUtf8(raw);
}

}  // namespace

QString duplicateKey(const QByteArray &json)
{
    struct Level {
        bool object = false;
        QString path;          // "timer_dim.steps[2]", empty at the top
        QSet<QString> keys;
        bool expectKey = false;
        QString lastKey;
        int index = 0;         // in an array
    };
    QVector<Level> levels;
    const char *p = json.constData();
    const char *const end = p + json.size();
    while (p < end) {
        const char c = *p;
        if (c == '{' || c == '[') {
            Level next;
            next.object = c == '{';
            next.expectKey = next.object;
            if (!levels.isEmpty()) {
                const Level &up = levels.last();
                next.path = up.object ? (up.path.isEmpty() ? up.lastKey : up.path + QLatin1Char('.') + up.lastKey)
                                      : up.path + QStringLiteral("[%1]").arg(up.index);
            }
            levels.append(next);
            ++p;
        } else if (c == '}' || c == ']') {
            if (levels.isEmpty())
                return QString();
            levels.removeLast();
            ++p;
        } else if (c == ',') {
            if (!levels.isEmpty()) {
                Level &l = levels.last();
                l.expectKey = l.object;
                ++l.index;
            }
            ++p;
        } else if (c == '"') {
            const char *s = ++p;
            while (p < end && *p != '"')
                p += (*p == '\\') ? 2 : 1;
            if (p >= end)
                return QString();   // unterminated: the parser says so
            if (!levels.isEmpty() && levels.last().object && levels.last().expectKey) {
                Level &l = levels.last();
                const QString key = keyText(s, p);
                if (l.keys.contains(key))
                    return (l.path.isEmpty() ? QString() : l.path + QStringLiteral(": "))
                        + QStringLiteral("duplicate key %1").arg(quoted(key));
                l.keys.insert(key);
                l.lastKey = key;
                l.expectKey = false;
            }
            ++p;
        } else {
            ++p;
        }
    }
    return QString();
}

std::optional<Config> parseConfig(const QByteArray &json, QString *error)
{
    if (json.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("empty file");
        return std::nullopt;
    }
    const QString duplicate = duplicateKey(json);
    if (!duplicate.isEmpty()) {
        if (error)
            *error = duplicate;
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("not a JSON document: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("the file must hold one JSON object");
        return std::nullopt;
    }
    try {
        return configFrom(doc.object());
    } catch (const Refusal &r) {
        if (error)
            *error = r.text;
        return std::nullopt;
    }
}

QByteArray toJson(const Config &c)
{
    QStringList lines;
    lines << QStringLiteral("  \"format\": \"%1\"").arg(QLatin1String(kConfigFormat));
    lines << QStringLiteral("  \"version\": %1").arg(kConfigVersion);
    if (c.operatingMode)
        lines << QStringLiteral("  \"operating_mode\": \"%1\"").arg(*c.operatingMode ? "multiple" : "single");
    if (!c.defaultLevel.isEmpty())
        lines << QStringLiteral("  \"default_level\": ") + ints(c.defaultLevel);
    if (!c.address.isEmpty())
        lines << QStringLiteral("  \"address\": ") + ints(c.address);
    if (!c.outputCurrent.isEmpty())
        lines << QStringLiteral("  \"output_current_mA\": ") + ints(c.outputCurrent);
    if (c.otp)
        lines << QStringLiteral("  \"otp_celsius\": %1").arg(*c.otp);
    if (c.lumen) {
        QStringList points;
        for (int k = 0; k < kLumenPoints; ++k)
            points << QStringLiteral("[%1, %2]").arg(c.lumen->hours[k]).arg(c.lumen->percent[k]);
        QString block = QStringLiteral("  \"lumen\": {\n    \"enabled\": %1,\n    \"points\": [%2]")
                            .arg(c.lumen->enabled ? "true" : "false", points.join(QStringLiteral(", ")));
        if (c.lumen->operatingHours)
            block += QStringLiteral(",\n    \"operating_hours\": ")
                + proto::secondsToHoursText(operatingSeconds(*c.lumen->operatingHours));
        lines << block + QStringLiteral("\n  }");
    }
    if (c.timerDim) {
        QStringList steps;
        for (int k = 0; k < kTimerSteps; ++k)
            steps << QStringLiteral("      {\"time\": %1, \"percent\": %2, \"fade_s\": %3}")
                         .arg(quoted(c.timerDim->time[k].toString(QStringLiteral("HH:mm"))))
                         .arg(c.timerDim->percent[k])
                         .arg(c.timerDim->fade[k]);
        lines << QStringLiteral("  \"timer_dim\": {\n    \"mode\": \"%1\",\n    \"midnight_shift_min\": %2,\n"
                                "    \"steps\": [\n%3\n    ]\n  }")
                     .arg(QLatin1String(kTimerModes[c.timerDim->mode].name))
                     .arg(c.timerDim->midnightShift)
                     .arg(steps.join(QStringLiteral(",\n")));
    }
    return (QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n")).toUtf8();
}

}  // namespace driver
