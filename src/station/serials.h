// The serials a station gives its units when none was typed or scanned: a
// pattern with two fields,
//   {date}    today's local date as yyyyMMdd,
//   {n}       a running number; {n:4} pads it with zeros to 4 digits,
// for example "LN-{date}-{n:4}" gives LN-20261215-0001, LN-20261215-0002, ...
// The number goes on from the highest one the station's records already hold
// for the pattern (on the same date, when the pattern has one), so a restart
// never gives a serial twice. A unit that is stopped keeps its serial for the
// next start of its lane; numbers are not reused.
#pragma once

#include <QDate>
#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace station {

class SerialNumbers
{
public:
    // An empty pattern numbers nothing (next() gives an empty serial).
    // False with the reason when the pattern has no {n} or an unknown field.
    bool setPattern(const QString &pattern, QString *error);
    QString pattern() const;
    bool isEmpty() const { return pattern().isEmpty(); }
    // Goes on after the highest number among these serials.
    void takeUsed(const QStringList &serials);
    // The next serial; thread-safe (lanes call it from their threads).
    QString next();
    // The serials among the station's records (the SQLite database on
    // `connection`) that numbers must go on after, for a pattern without
    // {date}: asked of the database by the text before the first field (the
    // serial's index), the highest number first, so that only the serial
    // with the highest number comes back; a pattern with two {n} gets every
    // serial with that text before it. False with the database's words.
    bool usedInRecords(const QString &connection, QStringList *serials, QString *error) const;
    // The serial the pattern gives number `n` on `date`.
    static QString expand(const QString &pattern, const QDate &date, int n);

private:
    QRegularExpression matcher(const QDate &date) const;

    mutable QMutex mutex_;
    QString pattern_;
    QDate date_;      // the date the numbers count on
    int last_ = 0;    // the highest number given or found
    QStringList used_;
};

}  // namespace station
