#include "encodings.h"

#include <cmath>

namespace proto {

namespace {
constexpr int kSecondsPerDay = 24 * 3600;
constexpr int kStepTimeUnitSeconds = 360;   // 6 minutes
constexpr int kMaxFadeSeconds = 10;
}  // namespace

quint64 divRoundHalfEven(quint64 num, quint64 den)
{
    const quint64 q = num / den;
    const quint64 r = num % den;
    if (2 * r > den)
        return q + 1;
    if (2 * r == den)
        return q + (q & 1);
    return q;
}

quint8 percentToLevel(int percent)
{
    const int p = qBound(0, percent, 100);
    return quint8(divRoundHalfEven(quint64(p) * 255, 100));
}

int levelToPercent(quint8 level)
{
    return int(divRoundHalfEven(quint64(level) * 100, 255));
}

QString secondsToHoursText(quint32 seconds)
{
    // Ten-thousandths of an hour: seconds / 0.36, never an exact half.
    const quint64 units = divRoundHalfEven(quint64(seconds) * 25, 9);
    QString fraction = QStringLiteral("%1").arg(units % 10000, 4, 10, QLatin1Char('0'));
    while (fraction.size() > 1 && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return QString::number(units / 10000) + QLatin1Char('.') + fraction;
}

std::optional<quint32> hoursTextToSeconds(const QString &text)
{
    bool ok = false;
    const double hours = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(hours) || hours < 0)
        return std::nullopt;
    const double seconds = std::nearbyint(hours * 3600.0);   // ties to even in the default mode
    if (seconds > 4294967295.0)
        return std::nullopt;
    return quint32(seconds);
}

quint8 stepTimeToByte(const QTime &time, bool midnightCentric)
{
    int offset = time.msecsSinceStartOfDay() / 1000;
    if (midnightCentric)
        offset = (offset - 12 * 3600 + kSecondsPerDay) % kSecondsPerDay;
    return quint8(divRoundHalfEven(quint64(offset), kStepTimeUnitSeconds));
}

QTime byteToStepTime(quint8 byte, bool midnightCentric)
{
    const int base = midnightCentric ? 12 * 3600 : 0;
    const int seconds = (base + int(byte) * kStepTimeUnitSeconds) % kSecondsPerDay;
    return QTime::fromMSecsSinceStartOfDay(seconds * 1000);
}

quint8 fadeToByte(int seconds)
{
    return quint8(qBound(0, seconds, kMaxFadeSeconds) * 10);
}

int byteToFade(quint8 byte)
{
    return qMin(int(divRoundHalfEven(byte, 10)), kMaxFadeSeconds);
}

}  // namespace proto
