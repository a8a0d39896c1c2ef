/*
 * Turns a configuration into the plans that write it and read it back, and turns the values read
 * into a configuration or a list of differences. Read steps carry a text key, and fromValues() and
 * compare() look values up under the same keys, so both sides build them with the same helpers.
 * The configuration given to readPlan() acts as a shape: what it holds decides what is asked for,
 * and fromValues() needs that same shape to know which keys to expect. The orders of the curve
 * items are held once, as lists that the write and read steps are made from.
 */
#include "program.h"

#include "durations.h"
#include "encodings.h"
#include "settings.h"

#include <QFile>

#include <functional>

namespace driver {

namespace {

using namespace keys;

// Where a value read lands, named after the file's key.
QString sub(const char *block, const char *key)
{
    return QStringLiteral("%1.%2").arg(QLatin1String(block), QLatin1String(key));
}
QString pointKey(int k, int field)
{
    // Field 0 is the point's hour and field 1 its level, so the level of the third point ends in
    // "[2][1]".
    return QStringLiteral("%1[%2][%3]").arg(sub(kLumen, kPoints)).arg(k).arg(field);
}
QString stepKey(int k, const char *field)
{
    return QStringLiteral("%1[%2].%3").arg(sub(kTimerDim, kSteps)).arg(k).arg(QLatin1String(field));
}
const QString kLumenEnabled = sub(kLumen, kEnabled);
const QString kLumenSeconds = sub(kLumen, kOperatingHours);
const QString kTimerEnableKey = sub(kTimerDim, kEnabled);
const QString kTimerModeKey = sub(kTimerDim, kMode);
const QString kShiftKey = sub(kTimerDim, kShift);

// Gives the steps a stage and, for a chain, the chain's pause between them
// (none after the last).
QVector<Step> staged(QVector<Step> steps, const QString &stage, int pauseBetweenMs = -1)
{
    // With the default of -1 every step keeps its own pause. Otherwise only a step with no pause
    // gets the chain's: pauses of 0, 50, 0 and a chain pause of 20 become 20, 50, 0.
    for (int i = 0; i < steps.size(); ++i) {
        steps[i].stage = stage;
        if (pauseBetweenMs >= 0 && i + 1 < steps.size() && steps[i].pauseAfterMs == 0)
            steps[i].pauseAfterMs = pauseBetweenMs;
    }
    // The last step's pause is cleared even when the step brought one of its own.
    if (pauseBetweenMs >= 0 && !steps.isEmpty())
        steps.last().pauseAfterMs = 0;
    return steps;
}

Step keyed(Step s, const QString &key)
{
    s.key = key;
    return s;
}

// The steps that write one setting's values (a list: one value is channel
// 0, three are CH01..CH03).
QVector<Step> settingWrite(const Setting &s, const QVector<int> &values)
{
    // The generic writer makes separate steps for each channel, the output current chain takes all
    // channels in one call, and the OTP pair uses the first value alone. `values` must not be
    // empty for that last case; writePlan() skips settings without values.
    QVector<Step> steps;
    switch (s.writer) {
    case Writer::Generic:
        for (int i = 0; i < values.size(); ++i)
            steps += writeAndReadBack(s, i, quint32(values[i]));
        break;
    case Writer::OutputCurrentChain: {
        QVector<quint32> mA;
        for (int v : values)
            mA.append(quint32(v));
        steps += outputCurrentChain(mA);
        break;
    }
    case Writer::OtpPair:
        steps += otpWriteSteps(quint32(values.first()));
        break;
    }
    return steps;
}

bool midnight(const TimerDim &t)
{
    // The mode decides how a step's time is turned into a byte and back, so both directions have
    // to ask this of the same timer mode.
    return t.mode == kTimerModeMidnightCentric;
}

// `first`, then every point of the lumen curve: its hour (but the first
// point's: `first` stands in its place) and its level; then the curve's time
// when asked.
QVector<CurveItem> lumenOrder(CurveItem first, bool withTime)
{
    // With n points this gives 2n items, or 2n + 1 with the time: the first item, level 0, hour 1,
    // level 1, hour 2, level 2 and so on.
    QVector<CurveItem> items{first};
    for (int k = 0; k < kLumenPoints; ++k) {
        if (k > 0)
            items.append({&kLumenHour, k});
        items.append({&kLumenLevel, k});
    }
    if (withTime)
        items.append({&kLumenTime, 0});
    return items;
}

}  // namespace

int chainStepMs()
{
    return proto::durations().chainStepMs;
}

QVector<CurveItem> lumenWriteOrder(bool withTime)
{
    // The driver's first point is always at hour 0.
    return lumenOrder({&kLumenHour, 0}, withTime);
}

QVector<CurveItem> lumenReadOrder(bool withTime)
{
    // The hour of the first point is never read.
    return lumenOrder({&kLumenEnable, 0}, withTime);
}

QVector<CurveItem> timerStepsOrder()
{
    // The shift comes first, then time and level in pairs, and the fades only after the last pair,
    // which makes 1 + 3 * kTimerSteps items. Writing and reading both use this order.
    QVector<CurveItem> items{{&kMidnightShift, 0}};
    for (int k = 0; k < kTimerSteps; ++k) {
        items.append({&kStepTime, k});
        items.append({&kStepLevel, k});
    }
    for (int k = 0; k < kTimerSteps; ++k)
        items.append({&kStepFade, k});
    return items;
}

Step curveWriteStep(const CurveItem &item, quint32 value)
{
    // Settings are told apart by address here and in the helpers below, so an item must point at
    // the shared setting object; a copy with equal contents would not match.
    if (item.setting == &kMidnightShift)
        return midnightShiftWriteStep(value);
    return writeStep(*item.setting, item.index, value);
}

Step curveReadStep(const CurveItem &item)
{
    return readStep(*item.setting, item.index);
}

namespace {

// Where a curve item's value lands in a read run, named after the file's key.
QString curveKey(const CurveItem &item)
{
    // Each setting that the read orders use needs a case here. An item without one gets an empty
    // key, under which neither fromValues() nor compare() looks.
    const Setting *s = item.setting;
    if (s == &kLumenEnable)
        return kLumenEnabled;
    if (s == &kLumenHour)
        return pointKey(item.index, 0);
    if (s == &kLumenLevel)
        return pointKey(item.index, 1);
    if (s == &kLumenTime)
        return kLumenSeconds;
    if (s == &kMidnightShift)
        return kShiftKey;
    if (s == &kStepTime)
        return stepKey(item.index, kTime);
    if (s == &kStepLevel)
        return stepKey(item.index, kPercent);
    if (s == &kStepFade)
        return stepKey(item.index, kFade);
    return QString();
}

// The driver's number for a curve item, from a configuration's curves.
quint32 curveValue(const CurveItem &item, const Config &c)
{
    // The curve an item belongs to must be present in `c`, and for kLumenTime its operating hours
    // as well, because the optionals are dereferenced unchecked. kLumenEnable has no case, since
    // the write order starts with the first hour and writePlan() writes the switch itself.
    const Setting *s = item.setting;
    const int k = item.index;
    if (s == &kLumenHour)
        return k == 0 ? 0 : quint32(c.lumen->hours[k]);   // the first point is always at hour 0
    if (s == &kLumenLevel)
        return proto::percentToLevel(c.lumen->percent[k]);
    if (s == &kLumenTime)
        return operatingSeconds(*c.lumen->operatingHours);
    if (s == &kMidnightShift)
        return quint32(c.timerDim->midnightShift);
    // The same time may need another byte in another mode, so the mode in `c` must be the one
    // written along with these steps.
    if (s == &kStepTime)
        return proto::stepTimeToByte(c.timerDim->time[k], midnight(*c.timerDim));
    if (s == &kStepLevel)
        return proto::percentToLevel(c.timerDim->percent[k]);
    if (s == &kStepFade)
        return proto::fadeToByte(c.timerDim->fade[k]);
    return 0;
}

QVector<Step> curveWrites(const QVector<CurveItem> &items, const Config &c)
{
    QVector<Step> steps;
    for (const CurveItem &item : items)
        steps.append(curveWriteStep(item, curveValue(item, c)));
    return steps;
}

QVector<Step> curveReads(const QVector<CurveItem> &items)
{
    QVector<Step> steps;
    // The key travels with the step, so the order of the reads can change without touching the
    // code that looks the values up.
    for (const CurveItem &item : items)
        steps.append(keyed(curveReadStep(item), curveKey(item)));
    return steps;
}

}  // namespace

Plan writePlan(const Config &c)
{
    // Plain settings go first in table order, then the lumen switch and its curve, then the timer
    // mode and its steps. A setting, curve or operating time that the configuration does not hold
    // adds no step, so the driver's value for it is left alone.
    const proto::Durations &d = proto::durations();
    Plan p;
    for (const Setting &s : kSettings) {
        if (s.inFile() && !c.of(s).isEmpty())
            p.append(staged(settingWrite(s, c.of(s)), QStringLiteral("Writing ") + QLatin1String(s.stage)));
    }
    if (c.lumen) {
        p.append(staged({writeStep(kLumenEnable, 0, c.lumen->enabled ? 1 : 0)}, QStringLiteral("Switching constant lumen output")));
        // The operating time is written only when the configuration gives one, as the curve's last
        // item.
        p.append(staged(curveWrites(lumenWriteOrder(bool(c.lumen->operatingHours)), c), QStringLiteral("Writing lumen curve"),
                        d.chainStepMs));
    }
    if (c.timerDim) {
        p.append(staged(timerModeWriteSteps(c.timerDim->mode), QStringLiteral("Writing timer mode")));
        p.append(staged(curveWrites(timerStepsOrder(), c), QStringLiteral("Writing smart timer steps"), d.chainStepMs));
    }
    return p;
}

Plan readPlan(const Config &c)
{
    // Only the presence and number of values in `c` matter here, not the values: a setting with
    // three entries gives three reads, an empty one gives none.
    const proto::Durations &d = proto::durations();
    Plan p;
    QVector<Step> steps;
    for (const Setting &s : kSettings) {
        for (int i = 0; s.inFile() && i < c.of(s).size(); ++i)
            steps.append(keyed(readStep(s, i), s.keyAt(i)));
    }
    p.append(staged(steps, QStringLiteral("Reading settings")));
    steps.clear();
    if (c.lumen)
        p.append(staged(curveReads(lumenReadOrder(bool(c.lumen->operatingHours))), QStringLiteral("Reading lumen curve"),
                        d.chainStepMs));
    if (c.timerDim) {
        QVector<Step> mode = timerModeReadSteps();
        // The keys go on by position, so timerModeReadSteps() must give the enable value first and
        // the mode second.
        mode[0].key = kTimerEnableKey;
        mode[1].key = kTimerModeKey;
        // This pause separates the mode read from the chain that follows; staged() keeps it
        // because no chain pause is passed for these two steps.
        mode[1].pauseAfterMs = d.chainShortPauseMs;
        p.append(staged(mode, QStringLiteral("Reading timer mode")));
        p.append(staged(curveReads(timerStepsOrder()), QStringLiteral("Reading smart timer steps"), d.chainStepMs));
    }
    return p;
}

Config fullShape(int operatingMode)
{
    // Builds a shape that asks readPlan() for everything a file can hold. The settings are filled
    // with their minimum merely to give them the right length.
    Config c;
    for (const Setting &s : kSettings) {
        // A setting counted by mode has kChannels values in operating mode 1 and a single value in
        // the other modes.
        const int n = s.count == Count::AllChannels || (s.count == Count::ByMode && operatingMode == 1) ? kChannels : 1;
        if (s.inFile())
            c.of(s) = QVector<int>(n, int(s.min));
    }
    // Set after the loop, which would otherwise put the minimum back in its place.
    c.of(kOperatingMode) = {operatingMode};
    c.lumen = LumenCurve();
    // An operating time of 0.0 still counts as present, and that presence is what adds the time to
    // the read.
    c.lumen->operatingHours = 0.0;
    c.timerDim = TimerDim();
    return c;
}

bool fromValues(const Config &shape, const QMap<QString, quint32> &v, Config *out, QString *error)
{
    // The result is gathered in a local and copied to *out only at the end, so a failed read
    // leaves *out as it was. `error` must not be null. A key absent from `v` reads as 0.
    Config c;
    // A value the driver reported that no file could hold fails the read.
    const auto inRange = [&](const QString &key, const Setting &s, int *value) {
        const quint32 raw = v.value(key);
        // The comparison is made in 64 bits before the value is narrowed to int, so a large raw
        // number such as 4294967295 is not first turned into -1.
        if (qint64(raw) < s.min || qint64(raw) > s.max) {
            *error = QStringLiteral("%1: the driver reports %2, outside %3..%4").arg(key).arg(raw).arg(s.min).arg(s.max);
            return false;
        }
        *value = int(raw);
        return true;
    };
    for (const Setting &s : kSettings) {
        for (int i = 0; s.inFile() && i < shape.of(s).size(); ++i) {
            int value = 0;
            if (!inRange(s.keyAt(i), s, &value))
                return false;
            c.of(s).append(value);
        }
    }
    if (shape.lumen) {
        LumenCurve l;
        l.enabled = v.value(kLumenEnabled) != 0;
        for (int k = 0; k < kLumenPoints; ++k) {
            l.hours[k] = k == 0 ? 0 : int(v.value(pointKey(k, 0)));
            l.percent[k] = proto::levelToPercent(quint8(v.value(pointKey(k, 1))));
            // Equal hours may follow each other, but they may not fall: 10 after 10 passes, 9
            // after 10 fails the read.
            if (k > 0 && l.hours[k] < l.hours[k - 1]) {
                *error = QStringLiteral("%1: the driver reports %2, below the hour before it (%3)")
                             .arg(pointKey(k, 0))
                             .arg(l.hours[k])
                             .arg(l.hours[k - 1]);
                return false;
            }
        }
        if (shape.lumen->operatingHours)
            l.operatingHours = v.value(kLumenSeconds) / 3600.0;
        c.lumen = l;
    }
    if (shape.timerDim) {
        TimerDim t;
        // The mode has to be decoded before the loop below, since midnight(t) chooses how the time
        // bytes are read.
        t.mode = timerModeIndex(v.value(kTimerEnableKey), v.value(kTimerModeKey));
        if (t.mode < 0) {
            *error = QStringLiteral("timer_dim.mode: the driver reports the unknown timer mode %1").arg(v.value(kTimerModeKey));
            return false;
        }
        t.midnightShift = int(v.value(kShiftKey));
        for (int k = 0; k < kTimerSteps; ++k) {
            t.time[k] = proto::byteToStepTime(quint8(v.value(stepKey(k, kTime))), midnight(t));
            t.percent[k] = proto::levelToPercent(quint8(v.value(stepKey(k, kPercent))));
            t.fade[k] = proto::byteToFade(quint8(v.value(stepKey(k, kFade))));
        }
        c.timerDim = t;
    }
    *out = c;
    return true;
}

namespace {

// Collects differences: the driver's raw number against the one written,
// each shown in the file's units (with the bytes where those alone differ).
class Comparer
{
public:
    // Keeps a reference to the map, not a copy, so the map must outlive the comparer.
    Comparer(const QMap<QString, quint32> &values) : values_(values) {}

    // Raw numbers decide whether there is a difference; `show` serves the wording alone. A key
    // that was never read counts as a difference and is reported as "nothing".
    void check(const QString &key, quint32 wrote, const std::function<QString(quint32)> &show = {})
    {
        if (!values_.contains(key)) {
            diffs.append({key, shown(show, wrote), QStringLiteral("nothing")});
            return;
        }
        const quint32 got = values_.value(key);
        if (got == wrote)
            return;
        QString a = shown(show, wrote);
        QString b = shown(show, got);
        // Different bytes can round to the same text. If 127 and 128 both show as 50, the entry
        // reads "50 (byte 127)" against "50 (byte 128)" instead of two equal texts.
        if (a == b) {
            a += QStringLiteral(" (byte %1)").arg(wrote);
            b += QStringLiteral(" (byte %1)").arg(got);
        }
        diffs.append({key, a, b});
    }

    QVector<Difference> diffs;

private:
    static QString shown(const std::function<QString(quint32)> &show, quint32 v)
    {
        return show ? show(v) : QString::number(v);
    }
    const QMap<QString, quint32> &values_;
};

QString percentText(quint32 level)
{
    return QString::number(proto::levelToPercent(quint8(level)));
}

}  // namespace

QVector<Difference> compare(const Config &w, const QMap<QString, quint32> &values, qint64 elapsedSeconds)
{
    // `w` is the configuration that was written, and it alone decides what is compared: values
    // read for anything it does not hold are ignored.
    Comparer cmp(values);
    for (const Setting &s : kSettings) {
        for (int i = 0; s.inFile() && i < w.of(s).size(); ++i)
            cmp.check(s.keyAt(i), quint32(w.of(s)[i]), [&s](quint32 v) { return s.valueText(v); });
    }
    if (w.lumen) {
        const LumenCurve &l = *w.lumen;
        // Any byte other than 0 means "on".
        const quint32 on = values.value(kLumenEnabled) != 0 ? 1 : 0;
        if (values.contains(kLumenEnabled) && on != (l.enabled ? 1u : 0u))
            cmp.diffs.append({kLumenEnabled, l.enabled ? QStringLiteral("true") : QStringLiteral("false"),
                              on ? QStringLiteral("true") : QStringLiteral("false")});
        for (int k = 0; k < kLumenPoints; ++k) {
            // The first point's hour is left out because lumenReadOrder() never asks for it, and
            // check() would report it as missing.
            if (k > 0)
                cmp.check(pointKey(k, 0), quint32(l.hours[k]));
            cmp.check(pointKey(k, 1), proto::percentToLevel(l.percent[k]), percentText);
        }
        if (l.operatingHours && values.contains(kLumenSeconds)) {
            // The driver counts on: it may report the seconds since the write.
            const qint64 wrote = operatingSeconds(*l.operatingHours);
            const qint64 got = values.value(kLumenSeconds);
            // The window runs from the written time to that time plus the elapsed seconds and one
            // more for rounding. With 3600 s written and 5 s elapsed, 3600 to 3606 pass, while
            // 3599 and 3607 are differences.
            if (got < wrote || got > wrote + elapsedSeconds + 1)
                cmp.diffs.append({kLumenSeconds, proto::secondsToHoursText(quint32(wrote)),
                                  proto::secondsToHoursText(quint32(got))});
        }
    }
    if (w.timerDim) {
        const TimerDim &t = *w.timerDim;
        // Enable and mode are judged together as one index into kTimerModes, negative when the
        // pair is unknown. The written mode must be a valid index, as it is used to look up its
        // name.
        const int reported = timerModeIndex(values.value(kTimerEnableKey), values.value(kTimerModeKey));
        if (reported != t.mode)
            cmp.diffs.append({kTimerModeKey, QLatin1String(kTimerModes[t.mode].name),
                              reported < 0 ? QStringLiteral("unknown mode %1").arg(values.value(kTimerModeKey))
                                           : QString::fromLatin1(kTimerModes[reported].name)});
        cmp.check(kShiftKey, quint32(t.midnightShift));
        // The written mode is the base for both sides, so the two bytes are shown on the same
        // footing even when the driver reports another mode.
        const bool base = midnight(t);
        for (int k = 0; k < kTimerSteps; ++k) {
            cmp.check(stepKey(k, kTime), proto::stepTimeToByte(t.time[k], base), [base](quint32 v) {
                return proto::byteToStepTime(quint8(v), base).toString(QStringLiteral("HH:mm"));
            });
            cmp.check(stepKey(k, kPercent), proto::percentToLevel(t.percent[k]), percentText);
            cmp.check(stepKey(k, kFade), proto::fadeToByte(t.fade[k]),
                      [](quint32 v) { return QString::number(proto::byteToFade(quint8(v))); });
        }
    }
    return cmp.diffs;
}

std::optional<Config> loadConfigFile(const QString &path, QString *error, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    // The bytes are handed out before parsing, so the caller has them even when the text is then
    // refused; when the file does not open, *bytes stays untouched.
    if (bytes)
        *bytes = text;
    QString why;
    std::optional<Config> config = parseConfig(text, &why);
    if (!config)
        *error = QStringLiteral("%1: %2").arg(path, why);
    else if (config->isEmpty())
        *error = QStringLiteral("%1: holds no setting to write").arg(path);
    // An empty configuration is refused like a parse error, so a returned one holds something to
    // write. `error` must not be null, and it is not written on success.
    return config && !config->isEmpty() ? config : std::nullopt;
}

QStringList summary(const Config &c)
{
    QStringList out;
    for (const Setting &s : kSettings) {
        const QVector<int> &values = c.of(s);
        // Skipping empty settings here is what allows values.first() below.
        if (!s.inFile() || values.isEmpty())
            continue;
        const QString unit = QString::fromUtf8(s.unit);
        QString shown;
        if (s.count == Count::One) {
            // A setting with choices uses its value as the index into them, so the value must
            // already be within the setting's range.
            shown = s.choices ? QLatin1String(s.choices[values.first()].words) : QString::number(values.first()) + unit;
        } else {
            QStringList parts;
            for (int ch = 0; ch < values.size(); ++ch)
                parts.append(QStringLiteral("%1 %2%3").arg(channelName(ch)).arg(values[ch]).arg(unit));
            shown = parts.join(QStringLiteral(", "));
        }
        out << QStringLiteral("%1: %2").arg(QLatin1String(s.label), shown);
    }
    if (c.lumen) {
        QStringList points;
        // The hours are shown in thousands, so a stored 5 reads "5k h".
        for (int k = 0; k < kLumenPoints; ++k)
            points << QStringLiteral("%1k h %2 %").arg(c.lumen->hours[k]).arg(c.lumen->percent[k]);
        out << QStringLiteral("Constant lumen output: %1; %2").arg(c.lumen->enabled ? "on" : "off", points.join(QStringLiteral(", ")));
        if (c.lumen->operatingHours)
            out << QStringLiteral("Operating time: %1 h").arg(proto::secondsToHoursText(operatingSeconds(*c.lumen->operatingHours)));
    }
    if (c.timerDim) {
        QStringList steps;
        for (int k = 0; k < kTimerSteps; ++k)
            steps << QStringLiteral("%1 %2 % fade %3 s")
                         .arg(c.timerDim->time[k].toString(QStringLiteral("HH:mm")))
                         .arg(c.timerDim->percent[k])
                         .arg(c.timerDim->fade[k]);
        // The steps are put in by the last arg() call, so the percent signs in their text are not
        // searched for placeholders again.
        out << QStringLiteral("Smart timer dim: %1, midnight shift %2 min; %3")
                   .arg(QLatin1String(kTimerModes[c.timerDim->mode].text))
                   .arg(c.timerDim->midnightShift)
                   .arg(steps.join(QStringLiteral(", ")));
    }
    return out;
}

}  // namespace driver
