#include "serials.h"

#include "serialpattern.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace station {

bool SerialNumbers::setPattern(const QString &pattern, QString *error)
{
    if (!jobs::checkSerialPattern(pattern, error))
        return false;
    QMutexLocker lock(&mutex_);
    pattern_ = pattern.trimmed();
    date_ = QDate();
    last_ = 0;
    return true;
}

QString SerialNumbers::pattern() const
{
    QMutexLocker lock(&mutex_);
    return pattern_;
}

QString SerialNumbers::expand(const QString &pattern, const QDate &date, int n)
{
    QString out;
    int at = 0;
    for (auto it = jobs::serialField().globalMatch(pattern); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += pattern.mid(at, m.capturedStart() - at);
        if (m.captured(1) == QLatin1String("date"))
            out += date.toString(QStringLiteral("yyyyMMdd"));
        else
            out += QStringLiteral("%1").arg(n, m.captured(2).toInt(), 10, QLatin1Char('0'));
        at = m.capturedEnd();
    }
    return out + pattern.mid(at);
}

QRegularExpression SerialNumbers::matcher(const QDate &date) const
{
    QString re;
    int at = 0;
    for (auto it = jobs::serialField().globalMatch(pattern_); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        re += QRegularExpression::escape(pattern_.mid(at, m.capturedStart() - at));
        re += m.captured(1) == QLatin1String("date") ? QRegularExpression::escape(date.toString(QStringLiteral("yyyyMMdd")))
                                                     : QStringLiteral("([0-9]+)");
        at = m.capturedEnd();
    }
    re += QRegularExpression::escape(pattern_.mid(at));
    return QRegularExpression(QLatin1Char('^') + re + QLatin1Char('$'));
}

bool SerialNumbers::usedInRecords(const QString &connection, QStringList *serials, QString *error) const
{
    serials->clear();
    QString pattern;
    QRegularExpression re;
    {
        QMutexLocker lock(&mutex_);
        pattern = pattern_;
        re = matcher(QDate::currentDate());
    }
    // The text before the first field and after the last, and how many {n}.
    QString prefix = pattern;
    QString suffix;
    int numbers = 0;
    for (auto it = jobs::serialField().globalMatch(pattern); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (prefix == pattern)
            prefix = pattern.left(m.capturedStart());
        suffix = pattern.mid(m.capturedEnd());
        numbers += m.captured(1) == QLatin1String("n") ? 1 : 0;
    }
    if (numbers == 0)
        return true;
    // The serials from the prefix up to the next text after it: a range of
    // the serial's index. (SQLite compares text byte by byte, and UTF-8 keeps
    // the order of the characters.)
    QString upper = prefix;
    const QChar last = upper.isEmpty() ? QChar() : upper.at(upper.size() - 1);
    if (!upper.isEmpty() && !last.isSurrogate() && last.unicode() < 0xD7FF)
        upper[upper.size() - 1] = QChar(last.unicode() + 1);
    else
        upper.clear();
    QString sql = QStringLiteral("SELECT serial FROM units WHERE serial >= :lower");
    if (!upper.isEmpty())
        sql += QStringLiteral(" AND serial < :upper");
    const bool one = numbers == 1 && !pattern.contains(QLatin1String("{date}"));
    if (one) {
        // One running number between the prefix and the suffix: the highest
        // first, so the first serial that matches is the one to go on from.
        if (!suffix.isEmpty())
            sql += QStringLiteral(" AND substr(serial, -:suffixLength) = :suffix");
        sql += QStringLiteral(" ORDER BY CAST(substr(serial, :numberStart, length(serial) - :otherLength) AS INTEGER) DESC");
    }
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        *error = q.lastError().text();
        return false;
    }
    q.bindValue(QStringLiteral(":lower"), prefix);
    if (!upper.isEmpty())
        q.bindValue(QStringLiteral(":upper"), upper);
    if (one) {
        // SQLite counts characters, not UTF-16 units.
        const int prefixLength = prefix.toUcs4().size();
        const int suffixLength = suffix.toUcs4().size();
        if (!suffix.isEmpty()) {
            q.bindValue(QStringLiteral(":suffixLength"), suffixLength);
            q.bindValue(QStringLiteral(":suffix"), suffix);
        }
        q.bindValue(QStringLiteral(":numberStart"), prefixLength + 1);
        q.bindValue(QStringLiteral(":otherLength"), prefixLength + suffixLength);
    }
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        const QString serial = q.value(0).toString();
        if (!re.match(serial).hasMatch())
            continue;
        serials->append(serial);
        if (one)
            break;
    }
    return true;
}

void SerialNumbers::takeUsed(const QStringList &serials)
{
    QMutexLocker lock(&mutex_);
    used_ += serials;
    date_ = QDate();   // counted again at the next serial
}

QString SerialNumbers::next()
{
    QMutexLocker lock(&mutex_);
    if (pattern_.isEmpty())
        return QString();
    const QDate today = QDate::currentDate();
    if (date_ != today) {
        // A new day (or serials found in the records): go on from the
        // highest number given already for today's serials.
        last_ = 0;
        const QRegularExpression re = matcher(today);
        for (const QString &s : used_) {
            const QRegularExpressionMatch m = re.match(s);
            if (m.hasMatch())
                last_ = qMax(last_, m.captured(m.lastCapturedIndex()).toInt());
        }
        date_ = today;
    }
    const QString serial = expand(pattern_, today, ++last_);
    used_.append(serial);
    return serial;
}

}  // namespace station
