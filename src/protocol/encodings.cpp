/*
 * Converts between dialog values and the driver's integers without floating point. Scaling goes
 * through divRoundHalfEven; only hoursTextToSeconds rounds for itself, on decimal digits.
 * Out-of-range percents and fade times are clamped, while unusable hours text yields no value.
 */
#include "encodings.h"

#include <QRegularExpression>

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
    // An exact half adds the quotient's low bit, so only an odd quotient moves up: 2550 / 100 is
    // 25 rest 50 and becomes 26.
    if (2 * r == den)
        return q + (q & 1);
    return q;
}

quint8 percentToLevel(int percent)
{
    const int p = qBound(0, percent, 100);
    return quint8(divRoundHalfEven(quint64(p) * 255, 100));
}

// Every whole percent survives the trip through percentToLevel: the level is off by at most half a
// step, about 0.2 percent.
int levelToPercent(quint8 level)
{
    return int(divRoundHalfEven(quint64(level) * 100, 255));
}

QString secondsToHoursText(quint32 seconds)
{
    // Ten-thousandths of an hour: seconds / 0.36, never an exact half.
    const quint64 units = divRoundHalfEven(quint64(seconds) * 25, 9);
    // The padding keeps the place value: 5 s is 125 / 9, rounded to 14 units, which must read
    // "0014" and not "14".
    QString fraction = QStringLiteral("%1").arg(units % 10000, 4, 10, QLatin1Char('0'));
    while (fraction.size() > 1 && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return QString::number(units / 10000) + QLatin1Char('.') + fraction;
}

std::optional<quint32> hoursTextToSeconds(const QString &text)
{
    // Worked out on the decimal digits as typed, so that an exact half of a
    // second goes to the even neighbour ("0.13625" h = 490.5 s -> 490).
    static const QRegularExpression number(
        QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?$"));
    const QRegularExpressionMatch m = number.match(text.trimmed());
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    const QString fraction = m.captured(3);
    QString digits = m.captured(2) + fraction;
    bool expOk = true;
    const qint64 exponent = m.captured(4).isEmpty() ? 0 : m.captured(4).toLongLong(&expOk);
    if (!expOk || exponent > 100000 || exponent < -100000)
        return std::nullopt;
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    const bool zero = digits == QLatin1String("0") || digits.isEmpty();
    // Tested before the sign, so "-0.0" gives 0 instead of no value.
    if (zero)
        return 0u;
    if (m.captured(1) == QLatin1String("-"))
        return std::nullopt;
    // digits x 3600, as decimal digits.
    QString product;
    int carry = 0;
    for (int i = digits.size() - 1; i >= 0; --i) {
        const int v = (digits.at(i).unicode() - '0') * 3600 + carry;
        product.prepend(QChar('0' + v % 10));
        carry = v / 10;
    }
    for (; carry > 0; carry /= 10)
        product.prepend(QChar('0' + carry % 10));
    // The value is product x 10^scale.
    const qint64 scale = exponent - fraction.size();
    QString whole = product;
    QString rest;
    if (scale >= 0) {
        if (product.size() + scale > 10)
            return std::nullopt;
        whole += QString(int(scale), QLatin1Char('0'));
    } else {
        // Number of product digits before the decimal point. "0.13625" gives 49050000 with scale
        // -5, so cut is 3: whole "490", rest "50000". For "0.00001" the product 3600 gives cut -1,
        // and rest needs a leading zero: "03600".
        const qint64 cut = product.size() + scale;
        whole = cut > 0 ? product.left(int(cut)) : QString();
        rest = cut >= 0 ? product.mid(int(cut)) : QString(int(-cut), QLatin1Char('0')) + product;
    }
    while (whole.size() > 1 && whole.startsWith(QLatin1Char('0')))
        whole.remove(0, 1);
    if (whole.size() > 10)
        return std::nullopt;
    quint64 seconds = whole.isEmpty() ? 0 : whole.toULongLong();
    if (!rest.isEmpty()) {
        const QChar first = rest.at(0);
        const bool exactHalf = first == QLatin1Char('5') && rest.mid(1).count(QLatin1Char('0')) == rest.size() - 1;
        if (first > QLatin1Char('5') || (first == QLatin1Char('5') && !exactHalf) || (exactHalf && (seconds & 1)))
            ++seconds;
    }
    // Checked after rounding, which can itself step past 32 bits.
    if (seconds > 4294967295ull)
        return std::nullopt;
    return quint32(seconds);
}

quint8 stepTimeToByte(const QTime &time, bool midnightCentric)
{
    int offset = time.msecsSinceStartOfDay() / 1000;
    // Adding a day before the modulo keeps times before noon from going negative: 18:00 becomes 6
    // h, byte 60, and 06:00 becomes 18 h, byte 180.
    if (midnightCentric)
        offset = (offset - 12 * 3600 + kSecondsPerDay) % kSecondsPerDay;
    return quint8(divRoundHalfEven(quint64(offset), kStepTimeUnitSeconds));
}

QTime byteToStepTime(quint8 byte, bool midnightCentric)
{
    const int base = midnightCentric ? 12 * 3600 : 0;
    // The modulo wraps at a day, so byte 240 is the time base again and 255 is 1:30 after it.
    const int seconds = (base + int(byte) * kStepTimeUnitSeconds) % kSecondsPerDay;
    return QTime::fromMSecsSinceStartOfDay(seconds * 1000);
}

quint8 fadeToByte(int seconds)
{
    return quint8(qBound(0, seconds, kMaxFadeSeconds) * 10);
}

int byteToFade(quint8 byte)
{
    // Byte 25 gives 2 and 35 gives 4; 255 would give 26 and is capped at 10.
    return qMin(int(divRoundHalfEven(byte, 10)), kMaxFadeSeconds);
}

}  // namespace proto
