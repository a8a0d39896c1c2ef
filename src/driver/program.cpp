#include "program.h"

#include "durations.h"
#include "encodings.h"
#include "settings.h"

#include <QFile>

#include <functional>

namespace driver {

namespace {

QString indexed(const char *key, int i)
{
    return QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i);
}
QString pointKey(int k, int field)
{
    return QStringLiteral("lumen.points[%1][%2]").arg(k).arg(field);
}
QString stepKey(int k, const char *field)
{
    return QStringLiteral("timer_dim.steps[%1].%2").arg(k).arg(QLatin1String(field));
}
const QString kLumenEnabled = QStringLiteral("lumen.enabled");
const QString kLumenSeconds = QStringLiteral("lumen.operating_hours");
const QString kTimerEnableKey = QStringLiteral("timer_dim.enable");
const QString kTimerModeKey = QStringLiteral("timer_dim.mode");
const QString kShiftKey = QStringLiteral("timer_dim.midnight_shift_min");

// Gives the steps a stage and, for a chain, the chain's pause between them
// (none after the last).
QVector<Step> staged(QVector<Step> steps, const QString &stage, int pauseBetweenMs = -1)
{
    for (int i = 0; i < steps.size(); ++i) {
        steps[i].stage = stage;
        if (pauseBetweenMs >= 0 && i + 1 < steps.size() && steps[i].pauseAfterMs == 0)
            steps[i].pauseAfterMs = pauseBetweenMs;
    }
    if (pauseBetweenMs >= 0 && !steps.isEmpty())
        steps.last().pauseAfterMs = 0;
    return steps;
}

Step keyed(Step s, const QString &key)
{
    s.key = key;
    return s;
}

// A per-channel list: one value is channel 0, three are CH01..CH03.
void forChannels(const QVector<int> &values, const std::function<void(int channel)> &f)
{
    for (int i = 0; i < values.size(); ++i)
        f(i);
}

bool midnight(const TimerDim &t)
{
    return t.mode == kTimerModeMidnightCentric;
}

}  // namespace

Plan writePlan(const Config &c)
{
    const proto::Durations &d = proto::durations();
    Plan p;
    if (c.operatingMode)
        p.append(staged(writeAndReadBack(kOperatingMode, 0, quint32(*c.operatingMode)),
                        QStringLiteral("Writing operating mode")));
    QVector<Step> steps;
    forChannels(c.defaultLevel, [&](int ch) { steps += writeAndReadBack(kDefaultLevel, ch, quint32(c.defaultLevel[ch])); });
    p.append(staged(steps, QStringLiteral("Writing default level")));
    steps.clear();
    forChannels(c.address, [&](int ch) { steps += writeAndReadBack(kAddress, ch, quint32(c.address[ch])); });
    p.append(staged(steps, QStringLiteral("Writing address")));
    steps.clear();
    if (!c.outputCurrent.isEmpty()) {
        steps.append(fullLevelStep());
        forChannels(c.outputCurrent, [&](int ch) { steps.append(currentWriteStep(ch, quint32(c.outputCurrent[ch]))); });
        steps.last().pauseAfterMs = 0;
        p.append(staged(steps, QStringLiteral("Writing output current")));
        steps.clear();
    }
    if (c.otp)
        p.append(staged(otpWriteSteps(quint32(*c.otp)), QStringLiteral("Writing OTP point")));
    if (c.lumen) {
        const LumenCurve &l = *c.lumen;
        p.append(staged({writeStep(kLumenEnable, 0, l.enabled ? 1 : 0)}, QStringLiteral("Switching constant lumen output")));
        // The driver's first point is always at hour 0.
        steps.append(writeStep(kLumenHour, 0, 0));
        for (int k = 0; k < kLumenPoints; ++k) {
            if (k > 0)
                steps.append(writeStep(kLumenHour, k, quint32(l.hours[k])));
            steps.append(writeStep(kLumenLevel, k, proto::percentToLevel(l.percent[k])));
        }
        if (l.operatingHours)
            steps.append(writeStep(kLumenTime, 0, operatingSeconds(*l.operatingHours)));
        p.append(staged(steps, QStringLiteral("Writing lumen curve"), d.chainStepMs));
        steps.clear();
    }
    if (c.timerDim) {
        const TimerDim &t = *c.timerDim;
        p.append(staged(timerModeWriteSteps(t.mode), QStringLiteral("Writing timer mode")));
        steps.append(midnightShiftWriteStep(quint32(t.midnightShift)));
        for (int k = 0; k < kTimerSteps; ++k) {
            steps.append(writeStep(kStepTime, k, proto::stepTimeToByte(t.time[k], midnight(t))));
            steps.append(writeStep(kStepLevel, k, proto::percentToLevel(t.percent[k])));
        }
        for (int k = 0; k < kTimerSteps; ++k)
            steps.append(writeStep(kStepFade, k, proto::fadeToByte(t.fade[k])));
        p.append(staged(steps, QStringLiteral("Writing smart timer steps"), d.chainStepMs));
    }
    return p;
}

Plan readPlan(const Config &c)
{
    const proto::Durations &d = proto::durations();
    Plan p;
    QVector<Step> steps;
    if (c.operatingMode)
        steps.append(keyed(readStep(kOperatingMode), QStringLiteral("operating_mode")));
    forChannels(c.defaultLevel, [&](int ch) { steps.append(keyed(readStep(kDefaultLevel, ch), indexed("default_level", ch))); });
    forChannels(c.address, [&](int ch) { steps.append(keyed(readStep(kAddress, ch), indexed("address", ch))); });
    forChannels(c.outputCurrent,
                [&](int ch) { steps.append(keyed(readStep(kOutputCurrent, ch), indexed("output_current_mA", ch))); });
    if (c.otp)
        steps.append(keyed(readStep(kOtpPoint, 0), QStringLiteral("otp_celsius")));
    p.append(staged(steps, QStringLiteral("Reading settings")));
    steps.clear();
    if (c.lumen) {
        steps.append(keyed(readStep(kLumenEnable), kLumenEnabled));
        for (int k = 0; k < kLumenPoints; ++k) {
            if (k > 0)
                steps.append(keyed(readStep(kLumenHour, k), pointKey(k, 0)));
            steps.append(keyed(readStep(kLumenLevel, k), pointKey(k, 1)));
        }
        if (c.lumen->operatingHours)
            steps.append(keyed(readStep(kLumenTime), kLumenSeconds));
        p.append(staged(steps, QStringLiteral("Reading lumen curve"), d.chainStepMs));
        steps.clear();
    }
    if (c.timerDim) {
        QVector<Step> mode = timerModeReadSteps();
        mode[0].key = kTimerEnableKey;
        mode[1].key = kTimerModeKey;
        mode[1].pauseAfterMs = d.chainShortPauseMs;
        p.append(staged(mode, QStringLiteral("Reading timer mode")));
        steps.append(keyed(readStep(kMidnightShift), kShiftKey));
        for (int k = 0; k < kTimerSteps; ++k) {
            steps.append(keyed(readStep(kStepTime, k), stepKey(k, "time")));
            steps.append(keyed(readStep(kStepLevel, k), stepKey(k, "percent")));
        }
        for (int k = 0; k < kTimerSteps; ++k)
            steps.append(keyed(readStep(kStepFade, k), stepKey(k, "fade_s")));
        p.append(staged(steps, QStringLiteral("Reading smart timer steps"), d.chainStepMs));
    }
    return p;
}

Config fullShape(int operatingMode)
{
    Config c;
    c.operatingMode = operatingMode;
    const int channels = operatingMode == 1 ? kChannels : 1;
    c.defaultLevel = QVector<int>(channels, 0);
    c.address = QVector<int>(channels, 1);
    c.outputCurrent = QVector<int>(kChannels, 0);
    c.otp = 0;
    c.lumen = LumenCurve();
    c.lumen->operatingHours = 0.0;
    c.timerDim = TimerDim();
    return c;
}

bool fromValues(const Config &shape, const QMap<QString, quint32> &v, Config *out, QString *error)
{
    Config c;
    // A value the driver reported that no file could hold fails the read.
    const auto inRange = [&](const QString &key, const Setting &s, int *value) {
        const quint32 raw = v.value(key);
        if (qint64(raw) < s.min || qint64(raw) > s.max) {
            *error = QStringLiteral("%1: the driver reports %2, outside %3..%4").arg(key).arg(raw).arg(s.min).arg(s.max);
            return false;
        }
        *value = int(raw);
        return true;
    };
    if (shape.operatingMode) {
        int mode = 0;
        if (!inRange(QStringLiteral("operating_mode"), kOperatingMode, &mode))
            return false;
        c.operatingMode = mode;
    }
    const auto channels = [&](const QVector<int> &shapeList, const char *key, const Setting &s, QVector<int> *list) {
        for (int ch = 0; ch < shapeList.size(); ++ch) {
            int value = 0;
            if (!inRange(indexed(key, ch), s, &value))
                return false;
            list->append(value);
        }
        return true;
    };
    if (!channels(shape.defaultLevel, "default_level", kDefaultLevel, &c.defaultLevel)
        || !channels(shape.address, "address", kAddress, &c.address)
        || !channels(shape.outputCurrent, "output_current_mA", kOutputCurrent, &c.outputCurrent))
        return false;
    if (shape.otp) {
        int otp = 0;
        if (!inRange(QStringLiteral("otp_celsius"), kOtpPoint, &otp))
            return false;
        c.otp = otp;
    }
    if (shape.lumen) {
        LumenCurve l;
        l.enabled = v.value(kLumenEnabled) != 0;
        for (int k = 0; k < kLumenPoints; ++k) {
            l.hours[k] = k == 0 ? 0 : int(v.value(pointKey(k, 0)));
            l.percent[k] = proto::levelToPercent(quint8(v.value(pointKey(k, 1))));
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
        t.mode = timerModeIndex(v.value(kTimerEnableKey), v.value(kTimerModeKey));
        if (t.mode < 0) {
            *error = QStringLiteral("timer_dim.mode: the driver reports the unknown timer mode %1").arg(v.value(kTimerModeKey));
            return false;
        }
        t.midnightShift = int(v.value(kShiftKey));
        for (int k = 0; k < kTimerSteps; ++k) {
            t.time[k] = proto::byteToStepTime(quint8(v.value(stepKey(k, "time"))), midnight(t));
            t.percent[k] = proto::levelToPercent(quint8(v.value(stepKey(k, "percent"))));
            t.fade[k] = proto::byteToFade(quint8(v.value(stepKey(k, "fade_s"))));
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
    Comparer(const QMap<QString, quint32> &values) : values_(values) {}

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
    Comparer cmp(values);
    if (w.operatingMode)
        cmp.check(QStringLiteral("operating_mode"), quint32(*w.operatingMode),
                  [](quint32 v) { return v == 0 ? QStringLiteral("single") : v == 1 ? QStringLiteral("multiple") : QString::number(v); });
    for (int ch = 0; ch < w.defaultLevel.size(); ++ch)
        cmp.check(indexed("default_level", ch), quint32(w.defaultLevel[ch]));
    for (int ch = 0; ch < w.address.size(); ++ch)
        cmp.check(indexed("address", ch), quint32(w.address[ch]));
    for (int ch = 0; ch < w.outputCurrent.size(); ++ch)
        cmp.check(indexed("output_current_mA", ch), quint32(w.outputCurrent[ch]));
    if (w.otp)
        cmp.check(QStringLiteral("otp_celsius"), quint32(*w.otp));
    if (w.lumen) {
        const LumenCurve &l = *w.lumen;
        // Any byte other than 0 means "on".
        const quint32 on = values.value(kLumenEnabled) != 0 ? 1 : 0;
        if (values.contains(kLumenEnabled) && on != (l.enabled ? 1u : 0u))
            cmp.diffs.append({kLumenEnabled, l.enabled ? QStringLiteral("true") : QStringLiteral("false"),
                              on ? QStringLiteral("true") : QStringLiteral("false")});
        for (int k = 0; k < kLumenPoints; ++k) {
            if (k > 0)
                cmp.check(pointKey(k, 0), quint32(l.hours[k]));
            cmp.check(pointKey(k, 1), proto::percentToLevel(l.percent[k]), percentText);
        }
        if (l.operatingHours && values.contains(kLumenSeconds)) {
            // The driver counts on: it may report the seconds since the write.
            const qint64 wrote = operatingSeconds(*l.operatingHours);
            const qint64 got = values.value(kLumenSeconds);
            if (got < wrote || got > wrote + elapsedSeconds + 1)
                cmp.diffs.append({kLumenSeconds, proto::secondsToHoursText(quint32(wrote)),
                                  proto::secondsToHoursText(quint32(got))});
        }
    }
    if (w.timerDim) {
        const TimerDim &t = *w.timerDim;
        const int reported = timerModeIndex(values.value(kTimerEnableKey), values.value(kTimerModeKey));
        if (reported != t.mode)
            cmp.diffs.append({QStringLiteral("timer_dim.mode"), QLatin1String(kTimerModes[t.mode].name),
                              reported < 0 ? QStringLiteral("unknown mode %1").arg(values.value(kTimerModeKey))
                                           : QString::fromLatin1(kTimerModes[reported].name)});
        cmp.check(kShiftKey, quint32(t.midnightShift));
        const bool base = midnight(t);
        for (int k = 0; k < kTimerSteps; ++k) {
            cmp.check(stepKey(k, "time"), proto::stepTimeToByte(t.time[k], base), [base](quint32 v) {
                return proto::byteToStepTime(quint8(v), base).toString(QStringLiteral("HH:mm"));
            });
            cmp.check(stepKey(k, "percent"), proto::percentToLevel(t.percent[k]), percentText);
            cmp.check(stepKey(k, "fade_s"), proto::fadeToByte(t.fade[k]),
                      [](quint32 v) { return QString::number(proto::byteToFade(quint8(v))); });
        }
    }
    return cmp.diffs;
}

std::optional<Config> loadConfigFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QString why;
    std::optional<Config> config = parseConfig(file.readAll(), &why);
    if (!config)
        *error = QStringLiteral("%1: %2").arg(path, why);
    else if (config->isEmpty())
        *error = QStringLiteral("%1: holds no setting to write").arg(path);
    return config && !config->isEmpty() ? config : std::nullopt;
}

QStringList summary(const Config &c)
{
    QStringList out;
    const auto perChannel = [](const QVector<int> &values, const QString &unit) {
        QStringList parts;
        for (int ch = 0; ch < values.size(); ++ch)
            parts.append(QStringLiteral("%1 %2%3").arg(channelName(ch)).arg(values[ch]).arg(unit));
        return parts.join(QStringLiteral(", "));
    };
    if (c.operatingMode)
        out << QStringLiteral("Operating mode: %1").arg(*c.operatingMode ? "multiple address" : "single address");
    if (!c.defaultLevel.isEmpty())
        out << QStringLiteral("DMX512 default level: ") + perChannel(c.defaultLevel, QString());
    if (!c.address.isEmpty())
        out << QStringLiteral("Device address: ") + perChannel(c.address, QString());
    if (!c.outputCurrent.isEmpty())
        out << QStringLiteral("Output current: ") + perChannel(c.outputCurrent, QStringLiteral(" mA"));
    if (c.otp)
        out << QStringLiteral("OTP trigger point: %1 °C").arg(*c.otp);
    if (c.lumen) {
        QStringList points;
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
        out << QStringLiteral("Smart timer dim: %1, midnight shift %2 min; %3")
                   .arg(QLatin1String(kTimerModes[c.timerDim->mode].text))
                   .arg(c.timerDim->midnightShift)
                   .arg(steps.join(QStringLiteral(", ")));
    }
    return out;
}

}  // namespace driver
