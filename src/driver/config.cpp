/*
 * Turns a JSON text into a checked Config and a Config back into JSON, and words the help text,
 * with the settings table giving all three their keys. parseConfig searches the text for duplicate
 * keys, parses it and hands the object to configFrom, which passes each block to its own checker.
 * A checker that meets a bad value calls refuse, which throws; parseConfig catches that and
 * returns the message instead of a partly filled Config. Settings are looked up by key but taken
 * in table order, because the operating mode fixes the length of per-channel lists.
 */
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

// The row's distance from the start of kSettings is the index, so s must be a reference to the
// table's own element. A copy of a Setting has another address and would give a meaningless index.
QVector<int> &Config::of(const Setting &s)
{
    return values[size_t(&s - kSettings)];
}

const QVector<int> &Config::of(const Setting &s) const
{
    return values[size_t(&s - kSettings)];
}

// An empty vector means the file gave no mode. That is kept apart from mode 0 (single), because
// perChannel is strict about list lengths only when the mode is known.
std::optional<int> Config::operatingMode() const
{
    const QVector<int> &mode = of(kOperatingMode);
    return mode.isEmpty() ? std::nullopt : std::optional<int>(mode.first());
}

// True for a file that holds nothing but its format and version, which parseConfig accepts.
bool Config::isEmpty() const
{
    for (const QVector<int> &v : values) {
        if (!v.isEmpty())
            return false;
    }
    return !lumen && !timerDim;
}

QString configHelp(int width)
{
    using namespace keys;
    const auto q = [](const char *key) { return QStringLiteral("\"%1\"").arg(QLatin1String(key)); };
    QStringList parts;
    for (const Setting &s : kSettings) {
        if (!s.inFile())
            continue;
        QString range = QStringLiteral("%1..%2").arg(s.min).arg(s.max);
        if (s.choices) {
            QStringList names;
            // The choices end with an entry whose name is null; this loop and the one in
            // settingFrom rely on that terminator instead of a count.
            for (int i = 0; s.choices[i].name; ++i)
                names.append(q(s.choices[i].name));
            range = names.join(QLatin1Char('|'));
        } else if (s.count == Count::ByMode) {
            range = QStringLiteral("1 value in single mode, 3 in multiple, ") + range;
        } else if (s.count == Count::AllChannels) {
            range = QStringLiteral("3 values ") + range;
        }
        parts.append(QStringLiteral("%1 (%2)").arg(q(s.key), range));
    }
    QStringList modes;
    for (const TimerMode &m : kTimerModes)
        modes.append(QLatin1String(m.name));
    // Each arg call fills the lowest-numbered markers still left, so the calls must follow the
    // marker order: three texts for %1 to %3, the version number for %4, then five texts for %5 to
    // %9. The second literal starts again at %1 and is filled before the two are joined.
    const QString text =
        QStringLiteral("Configuration file (JSON, UTF-8): %1: \"%2\", %3: %4, and any of %5, "
                       "%6 {%7, %8 (8 x [kHours, percent]), %9 (optional)}, ")
            .arg(q(kFormat), QLatin1String(kConfigFormat), q(kVersion))
            .arg(kConfigVersion)
            .arg(parts.join(QStringLiteral(", ")), q(kLumen), q(kEnabled), q(kPoints), q(kOperatingHours))
        + QStringLiteral("%1 {%2 (%3), %4, %5 (5 x {%6: \"HH:MM\", %7, %8})}. Only what the file holds is "
                         "written and verified; a file with any error is refused whole and nothing is sent.")
              .arg(q(kTimerDim), q(kMode), modes.join(QLatin1Char('|')), q(kShift), q(kSteps), q(kTime),
                   q(kPercent), q(kFade));
    // Wrapped at spaces.
    QStringList lines;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        // The 1 is the space before the word. At width 78 a line of 70 characters takes a word of
        // 7 (78 in all), but a word of 8 makes 79 and starts a new line. A word longer than the
        // width is not split and gets a line of its own.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines.append(line);
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop stores a line when the next word overflows it, so the last one is still pending
    // here.
    lines.append(line);
    return lines.join(QLatin1Char('\n'));
}

quint32 operatingSeconds(double hours)
{
    return quint32(std::nearbyint(hours * 3600.0));   // the default rounding mode: halves to even
}

namespace {

using namespace keys;

// The keys allowed at the top of a file, in the order the refusal of an unknown key lists them. A
// new row of the settings table joins by itself; a new block has to be added here, or checkKeys
// refuses it.
QStringList topKeys()
{
    QStringList out{QLatin1String(kFormat), QLatin1String(kVersion)};
    for (const Setting &s : kSettings) {
        if (s.inFile())
            out.append(QLatin1String(s.key));
    }
    return out << QLatin1String(kLumen) << QLatin1String(kTimerDim);
}
// These lists both decide which keys a block may hold and appear in the message for an unknown
// one. A key that a checker reads but its list lacks would be refused before it is read.
const QStringList kLumenKeys = {kEnabled, kPoints, kOperatingHours};
const QStringList kTimerKeys = {kMode, kShift, kSteps};
const QStringList kStepKeys = {kTime, kPercent, kFade};

QString sub(const char *block, const char *key)
{
    return QStringLiteral("%1.%2").arg(QLatin1String(block), QLatin1String(key));
}

// A failure carried out of the checks: the message names the key.
struct Refusal {
    QString text;
};

// Whole values are printed as integers, since the 'g' format with 12 digits would turn
// 1234567890123 into an exponent form. The limit of 1e15 keeps the conversion to qint64 in range;
// larger values and fractions such as 700.5 take the second form.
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
    // QJsonObject::value gives Undefined for a missing key, so a required key that is left out is
    // reported as "not nothing" by the same type checks that catch a wrong type.
    case QJsonValue::Undefined: return QStringLiteral("nothing");
    }
    return QString();
}

// Being noreturn, it lets the checkers use a value right after the test that guards it. The
// exception is caught in parseConfig, so code that calls a checker from elsewhere must catch
// Refusal itself.
[[noreturn]] void refuse(const QString &text)
{
    throw Refusal{text};
}

// Refuses the first key that is not allowed, so a misspelt optional key is reported instead of
// being silently left out. An empty `where` stands for the top level and adds no prefix to the
// message.
void checkKeys(const QJsonObject &o, const QStringList &allowed, const QString &where)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!allowed.contains(it.key()))
            refuse(QStringLiteral("%1unknown key \"%2\" (allowed: %3)")
                       .arg(where.isEmpty() ? QString() : where + QStringLiteral(": "), it.key(),
                            allowed.join(QStringLiteral(", "))));
    }
}

// The tests run from type to wholeness to range, and the conversion comes last, so the cast cannot
// overflow while min and max fit an int. With 700..2000, the JSON number 700.0 is taken as 700,
// 700.5 is refused as not whole and 2500 as outside the range. A missing key fails the first test.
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

// Checks the list's length but not its elements, which the callers check one by one. A count of 0
// or less accepts a list of any length.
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

// The length must suit the mode: 1 value for mode 0, kChannels values for mode 1, and either of
// the two when the file gives no mode. A list of two is therefore refused in each case. The
// elements are checked after the length, and the message names the one at fault by its index,
// counted from 0.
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

// The values of one row of the table, as the file holds them.
QVector<int> settingFrom(const QJsonValue &v, const Setting &s, std::optional<int> mode)
{
    const QString key = QLatin1String(s.key);
    switch (s.count) {
    // A curve row has no values here and ends at the empty return below, which a Config takes as
    // "not in the file".
    case Count::Curve:
        break;
    case Count::One:
        if (s.choices) {
            QStringList names;
            for (int i = 0; s.choices[i].name; ++i)
                names.append(QStringLiteral("\"%1\"").arg(QLatin1String(s.choices[i].name)));
            // The position of the name in the choices becomes the stored value, so the order of
            // the table's choices carries meaning: the first name is stored as 0. The names
            // already carry their quotes for the message, so the file's text is quoted for the
            // comparison too.
            const int index = names.indexOf(QStringLiteral("\"%1\"").arg(v.toString()));
            if (!v.isString() || index < 0)
                refuse(QStringLiteral("%1: must be %2").arg(key, names.join(QStringLiteral(" or "))));
            return {index};
        }
        return {wholeNumber(v, key, s.min, s.max)};
    case Count::ByMode:
        return perChannel(v, key, s, mode);
    case Count::AllChannels: {
        // All channels are required whatever the operating mode is, unlike the ByMode case.
        const QJsonArray a = list(v, key, kChannels, QStringLiteral("CH01..CH03"));
        QVector<int> out;
        for (int i = 0; i < a.size(); ++i)
            out.append(wholeNumber(a.at(i), s.keyAt(i), s.min, s.max));
        return out;
    }
    }
    return {};
}

// The `enabled` and `points` keys are required once the block is present; the operating hours may
// be left out and then stay unset, which toJson shows by omitting the key.
LumenCurve lumenFrom(const QJsonValue &v)
{
    const QJsonObject o = object(v, QLatin1String(kLumen));
    checkKeys(o, kLumenKeys, QLatin1String(kLumen));
    LumenCurve c;
    if (!o.contains(QLatin1String(kEnabled)) || !o.value(QLatin1String(kEnabled)).isBool())
        refuse(QStringLiteral("%1: must be true or false").arg(sub(kLumen, kEnabled)));
    c.enabled = o.value(QLatin1String(kEnabled)).toBool();
    const QJsonArray points = list(o.value(QLatin1String(kPoints)), sub(kLumen, kPoints), kLumenPoints,
                                   QStringLiteral("[kHours, percent] points"));
    // Points are checked in order, so each hour is compared with one that has already passed.
    // Equal neighbours are allowed: hours 0, 10, 10, 20 pass, while 0, 20, 10 is refused at
    // points[2][0].
    for (int k = 0; k < kLumenPoints; ++k) {
        const QString key = QStringLiteral("%1[%2]").arg(sub(kLumen, kPoints)).arg(k);
        const QJsonArray p = list(points.at(k), key, 2, QStringLiteral("kHours and percent"));
        c.hours[k] = wholeNumber(p.at(0), key + QStringLiteral("[0]"), 0, 255);
        c.percent[k] = wholeNumber(p.at(1), key + QStringLiteral("[1]"), 0, 100);
        if (k == 0 && c.hours[0] != 0)
            refuse(QStringLiteral("%1[0][0]: %2 must be 0 (the driver's first point is at hour 0)")
                       .arg(sub(kLumen, kPoints))
                       .arg(c.hours[0]));
        if (k > 0 && c.hours[k] < c.hours[k - 1])
            refuse(QStringLiteral("%1[0]: %2 is below the hour before it (%3); hours must not decrease")
                       .arg(key)
                       .arg(c.hours[k])
                       .arg(c.hours[k - 1]));
    }
    if (o.contains(QLatin1String(kOperatingHours))) {
        const QJsonValue h = o.value(QLatin1String(kOperatingHours));
        // The hours must fit an unsigned 32-bit number of seconds: 4294967295 / 3600 is about
        // 1193046.47, which the message shows as 1193046. The test multiplies instead of comparing
        // with `max`, so it checks the same product that operatingSeconds rounds and casts.
        const double max = 4294967295.0 / 3600.0;
        if (!h.isDouble() || !std::isfinite(h.toDouble()) || h.toDouble() < 0 || h.toDouble() * 3600.0 > 4294967295.0)
            refuse(QStringLiteral("%1: must be a number of hours 0..%2")
                       .arg(sub(kLumen, kOperatingHours), QString::number(max, 'f', 0)));
        c.operatingHours = h.toDouble();
    }
    return c;
}

// The mode, the shift and the steps are all required, as are the three keys of each step: a
// missing one arrives as Undefined and fails its type check.
TimerDim timerFrom(const QJsonValue &v)
{
    const QJsonObject o = object(v, QLatin1String(kTimerDim));
    checkKeys(o, kTimerKeys, QLatin1String(kTimerDim));
    TimerDim t;
    QStringList names;
    for (const TimerMode &m : kTimerModes)
        names.append(QLatin1String(m.name));
    const QJsonValue mode = o.value(QLatin1String(kMode));
    // The index in kTimerModes is what TimerDim stores. An unknown name gives -1 and must be
    // refused here, because toJson uses the value as an array index.
    t.mode = names.indexOf(mode.toString());
    if (!mode.isString() || t.mode < 0)
        refuse(QStringLiteral("%1: must be one of %2").arg(sub(kTimerDim, kMode), names.join(QStringLiteral(", "))));
    t.midnightShift = wholeNumber(o.value(QLatin1String(kShift)), sub(kTimerDim, kShift),
                                  driver::kMidnightShift.min, driver::kMidnightShift.max);
    const QJsonArray steps = list(o.value(QLatin1String(kSteps)), sub(kTimerDim, kSteps), kTimerSteps,
                                  QStringLiteral("steps"));
    // Two digits are needed on each side, so "7:30" does not match. The pattern limits the shape
    // and not the values; "24:00" matches and is refused by the comparison with 23.
    static const QRegularExpression hhmm(QStringLiteral("^([0-9]{2}):([0-9]{2})$"));
    for (int k = 0; k < kTimerSteps; ++k) {
        const QString key = QStringLiteral("%1[%2]").arg(sub(kTimerDim, kSteps)).arg(k);
        const QJsonObject s = object(steps.at(k), key);
        checkKeys(s, kStepKeys, key);
        const QJsonValue time = s.value(QLatin1String(kTime));
        const QRegularExpressionMatch m = hhmm.match(time.toString());
        if (!time.isString() || !m.hasMatch() || m.captured(1).toInt() > 23 || m.captured(2).toInt() > 59)
            refuse(QStringLiteral("%1.%2: must be a time \"HH:MM\" 00:00..23:59").arg(key, QLatin1String(kTime)));
        const QTime at(m.captured(1).toInt(), m.captured(2).toInt());
        // The suggested time rounds the minutes down by integer division, so it stays within the
        // same hour: for 06:45, 45 / 6 * 6 is 42 and the message offers 06:42.
        if (at.minute() % 6 != 0)
            refuse(QStringLiteral("%1.%2: %3 is not on the driver's 6-minute grid (for example %4)")
                       .arg(key, QLatin1String(kTime), time.toString(),
                            QTime(at.hour(), at.minute() / 6 * 6).toString(QStringLiteral("HH:mm"))));
        t.time[k] = at;
        t.percent[k] = wholeNumber(s.value(QLatin1String(kPercent)), key + QLatin1Char('.') + QLatin1String(kPercent), 0, 100);
        t.fade[k] = wholeNumber(s.value(QLatin1String(kFade)), key + QLatin1Char('.') + QLatin1String(kFade), 0, 10);
    }
    return t;
}

// Unknown keys are checked before format and version, so a file of another kind may be refused for
// its first foreign key. Nothing is read into the Config until all three checks have passed.
Config configFrom(const QJsonObject &o)
{
    checkKeys(o, topKeys(), QString());
    // A missing key or a value that is not a text gives an empty string here and is refused with
    // the same message.
    if (o.value(QLatin1String(kFormat)).toString() != QLatin1String(kConfigFormat))
        refuse(QStringLiteral("%1: must be \"%2\"").arg(QLatin1String(kFormat), QLatin1String(kConfigFormat)));
    const QJsonValue version = o.value(QLatin1String(kVersion));
    if (!version.isDouble() || version.toDouble() != kConfigVersion)
        refuse(QStringLiteral("%1: %2 is not supported (allowed: %3)")
                   .arg(QLatin1String(kVersion))
                   .arg(version.isDouble() ? numberText(version.toDouble()) : typeName(version))
                   .arg(kConfigVersion));
    Config c;
    // In the table's order: the operating mode comes first and decides how
    // many values a per-channel setting holds.
    for (const Setting &s : kSettings) {
        // Because rows are looked up by key, a per-channel list that stands before the operating
        // mode in the file is still checked against it. For the mode's own row operatingMode() is
        // still empty.
        if (s.inFile() && o.contains(QLatin1String(s.key)))
            c.of(s) = settingFrom(o.value(QLatin1String(s.key)), s, c.operatingMode());
    }
    if (o.contains(QLatin1String(kLumen)))
        c.lumen = lumenFrom(o.value(QLatin1String(kLumen)));
    if (o.contains(QLatin1String(kTimerDim)))
        c.timerDim = timerFrom(o.value(QLatin1String(kTimerDim)));
    return c;
}

QString ints(const QVector<int> &values)
{
    QStringList parts;
    for (int v : values)
        parts.append(QString::number(v));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Lets Qt do the escaping by writing the text as the one element of an array, then cuts off the
// brackets: the text a"b becomes ["a\"b"] and leaves "a\"b" with its outer quotes.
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

// Walks the bytes once with a stack of the open objects and lists, without checking the grammar.
// In {"a":[{"t":1},{"t":2,"t":3}]} the list gets the path a, the comma after its first object
// raises the index to 1, the second object gets the path a[1], and its second t returns: a[1]:
// duplicate key "t".
QString duplicateKey(const QByteArray &json)
{
    // One open bracket. In an object, expectKey is true after the opening brace and after a comma,
    // and false once a key is read, which is how a string value is told from a key. lastKey then
    // names the value that follows, for the path of a nested level.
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
                // The reference into the vector is used up before the append below, which may move
                // the elements.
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
                // Counted in objects too, but the path uses it for lists alone.
                ++l.index;
            }
            ++p;
        } else if (c == '"') {
            const char *s = ++p;
            // A backslash is skipped together with the byte after it, so an escaped quote does not
            // end the string. A text that ends in a backslash carries p one past the end, which is
            // why the test below is >= and not ==.
            while (p < end && *p != '"')
                p += (*p == '\\') ? 2 : 1;
            if (p >= end)
                return QString();   // unterminated: the parser says so
            // String values are skipped without being recorded, and the skipping itself matters: a
            // brace or comma inside a string must not change the levels.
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
            // Colons, spaces, digits and the letters of true, false and null do not affect the
            // search.
            ++p;
        }
    }
    return QString();
}

// The first failure decides the message. `error` may be null, and on success it is left untouched,
// so the returned optional tells success from failure, not the text.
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
    // The one place that catches a Refusal. A Config that was being filled when it was thrown is
    // dropped with the stack, so the caller gets the whole file or nothing.
    try {
        return configFrom(doc.object());
    } catch (const Refusal &r) {
        if (error)
            *error = r.text;
        return std::nullopt;
    }
}

// The text is put together by hand, which keeps the table's order; the objects of QJsonDocument
// sort their keys. Parts the Config does not hold are left out, so reading the result gives the
// same set of settings. The timer's mode must be a valid index of kTimerModes.
QByteArray toJson(const Config &c)
{
    QStringList lines;
    lines << QStringLiteral("  \"%1\": \"%2\"").arg(QLatin1String(kFormat), QLatin1String(kConfigFormat));
    lines << QStringLiteral("  \"%1\": %2").arg(QLatin1String(kVersion)).arg(kConfigVersion);
    for (const Setting &s : kSettings) {
        const QVector<int> &v = c.of(s);
        if (!s.inFile() || v.isEmpty())
            continue;
        // Per-channel rows are written as a list even for one value, for example [700] in single
        // mode, because perChannel refuses a bare number. A choice goes back to its name and the
        // rest are plain numbers.
        const QString value = s.count == Count::ByMode || s.count == Count::AllChannels ? ints(v)
            : s.choices ? quoted(s.valueText(quint32(v.first())))
                        : QString::number(v.first());
        lines << QStringLiteral("  \"%1\": %2").arg(QLatin1String(s.key), value);
    }
    if (c.lumen) {
        QStringList points;
        for (int k = 0; k < kLumenPoints; ++k)
            points << QStringLiteral("[%1, %2]").arg(c.lumen->hours[k]).arg(c.lumen->percent[k]);
        QString block = QStringLiteral("  \"%1\": {\n    \"%2\": %3,\n    \"%4\": [%5]")
                            .arg(QLatin1String(kLumen), QLatin1String(kEnabled), c.lumen->enabled ? "true" : "false",
                                 QLatin1String(kPoints), points.join(QStringLiteral(", ")));
        // The hours pass through whole seconds, so the file shows the value after rounding: 1.0002
        // hours is written from 3601 seconds.
        if (c.lumen->operatingHours)
            block += QStringLiteral(",\n    \"%1\": ").arg(QLatin1String(kOperatingHours))
                + proto::secondsToHoursText(operatingSeconds(*c.lumen->operatingHours));
        lines << block + QStringLiteral("\n  }");
    }
    if (c.timerDim) {
        QStringList steps;
        // The texts and numbers alternate because each arg call fills the lowest markers left;
        // moving a call would put a value behind the wrong key.
        for (int k = 0; k < kTimerSteps; ++k)
            steps << QStringLiteral("      {\"%1\": %2, \"%3\": %4, \"%5\": %6}")
                         .arg(QLatin1String(kTime), quoted(c.timerDim->time[k].toString(QStringLiteral("HH:mm"))),
                              QLatin1String(kPercent))
                         .arg(c.timerDim->percent[k])
                         .arg(QLatin1String(kFade))
                         .arg(c.timerDim->fade[k]);
        lines << QStringLiteral("  \"%1\": {\n    \"%2\": \"%3\",\n    \"%4\": %5,\n    \"%6\": [\n%7\n    ]\n  }")
                     .arg(QLatin1String(kTimerDim), QLatin1String(kMode), QLatin1String(kTimerModes[c.timerDim->mode].name),
                          QLatin1String(kShift))
                     .arg(c.timerDim->midnightShift)
                     .arg(QLatin1String(kSteps), steps.join(QStringLiteral(",\n")));
    }
    // Joining puts a comma between the entries and none after the last, which JSON forbids. The
    // format and version lines are always there, so the object is not empty even for an empty
    // Config.
    return (QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n")).toUtf8();
}

}  // namespace driver
