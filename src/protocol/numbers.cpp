/*
 * Parses typed text by hand, digit by digit, so that overflow saturates instead of failing. The
 * caller's value is written only on success.
 */
#include "numbers.h"

#include <limits>

namespace proto {

bool parseWholeNumber(const QString &text, qint64 *value)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i >= t.size())
        return false;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 magnitude = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const int digit = c.unicode() - '0';
        // Tested before multiplying, so nothing overflows; negative numbers saturate at -kMax.
        magnitude = magnitude > (kMax - digit) / 10 ? kMax : magnitude * 10 + digit;
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace proto
