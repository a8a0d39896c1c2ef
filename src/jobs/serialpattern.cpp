/*
 * Checks a serial pattern by finding its {…} fields with one shared expression, judging each, and
 * then making sure that no brace is left over.
 */
#include "serialpattern.h"

namespace jobs {

const QRegularExpression &serialField()
{
    static const QRegularExpression field(QStringLiteral("\\{([a-z]+)(?::([0-9]))?\\}"));
    return field;
}

bool checkSerialPattern(const QString &pattern, QString *error)
{
    const QString p = pattern.trimmed();
    if (p.isEmpty())
        return true;
    bool number = false;
    QString rest = p;
    // {n:4} captures "n" and "4". {date:4} is refused here, as a date takes no width.
    for (auto it = serialField().globalMatch(p); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        if (name == QLatin1String("n"))
            number = true;
        else if (name != QLatin1String("date") || !m.captured(2).isEmpty()) {
            *error = QStringLiteral("unknown field %1 in the serial pattern (use {date}, {n} or {n:4})").arg(m.captured(0));
            return false;
        }
        rest.replace(m.captured(0), QString());
    }
    // Fields were cut out of `rest` above, so a remaining brace belongs to none: {n:12} ends up
    // here, because a width is one digit.
    if (rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}'))) {
        *error = QStringLiteral("the serial pattern has a brace that opens no field (use {date}, {n} or {n:4})");
        return false;
    }
    if (!number) {
        *error = QStringLiteral("the serial pattern needs a running number {n} (or {n:4}), or every unit gets the same serial");
        return false;
    }
    return true;
}

}  // namespace jobs
