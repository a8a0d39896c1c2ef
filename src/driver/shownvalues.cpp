/*
 * Parses typed whole numbers and passes the curve conversions on to the protocol codecs, so that
 * callers need no protocol header.
 */
#include "shownvalues.h"

#include "encodings.h"

#include <limits>

namespace driver {

bool parseWholeNumber(const QString &text, qint64 *value)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    // Reached by empty or blank text and by a sign alone.
    if (i >= t.size())
        return false;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 magnitude = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const int digit = c.unicode() - '0';
        // The limit is tested before multiplying, so nothing overflows: 922337203685477580
        // followed by an 8 saturates, followed by a 7 it still fits exactly. Once saturated, the
        // number stays so, but later characters are still checked to be digits.
        magnitude = magnitude > (kMax - digit) / 10 ? kMax : magnitude * 10 + digit;
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

quint8 levelFromPercent(int percent)
{
    return proto::percentToLevel(percent);
}

int percentOfLevel(quint32 level)
{
    // The cast keeps the low 8 bits, so 256 would read as 0; callers pass 0 to 255.
    return proto::levelToPercent(quint8(level));
}

QString hoursText(quint32 seconds)
{
    return proto::secondsToHoursText(seconds);
}

std::optional<quint32> secondsOfHours(const QString &text)
{
    return proto::hoursTextToSeconds(text);
}

quint8 stepTimeByte(const QTime &time, bool midnightCentric)
{
    return proto::stepTimeToByte(time, midnightCentric);
}

QTime stepTimeOf(quint32 byte, bool midnightCentric)
{
    return proto::byteToStepTime(quint8(byte), midnightCentric);
}

quint8 fadeByte(int seconds)
{
    return proto::fadeToByte(seconds);
}

int fadeSecondsOf(quint32 byte)
{
    return proto::byteToFade(quint8(byte));
}

}  // namespace driver
