// One unit's records, the keys they are looked up by, and every record of a
// range one at a time.
#include "queries.h"
#include "rows.h"
#include "sqlhelpers.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace records {

namespace {

// The letters A to Z in lower case, and nothing else: what both databases'
// lower() does to the serials in the index (see findUnitStatement()).
QString foldAscii(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return out;
}

}  // namespace

QString keyProblem(const QString &key)
{
    const QString length = QStringLiteral("a serial or record id has 1 to %1 characters").arg(kMaxKeyLength);
    if (key.isEmpty())
        return length;
    int characters = 0;
    for (int i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        ++characters;
        if (c.isHighSurrogate() && i + 1 < key.size() && key.at(i + 1).isLowSurrogate()) {
            ++i;   // one character in two halves
            continue;
        }
        if (c.isSurrogate())
            return QStringLiteral("a serial or record id is text: character %1 is half of a character").arg(characters);
        if (c == QChar::ReplacementCharacter)
            return QStringLiteral("a serial or record id is text: character %1 stands for bytes that were not text")
                .arg(characters);
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("a serial or record id holds no control character: character %1 is U+%2")
                .arg(characters)
                .arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    if (characters > kMaxKeyLength)
        return length + QStringLiteral(", not %1").arg(characters);
    return QString();
}

QString findUnitStatement(bool server)
{
    // Three indexed lookups: the folded serial's index (schema version 5),
    // and the id's key for the key as given and folded. On the server the
    // serial is folded under the "C" collation, which folds A to Z only, as
    // the index does; the ids' key keeps the database's collation.
    const QString folded = server ? QStringLiteral("lower(serial COLLATE \"C\")") : QStringLiteral("lower(serial)");
    return QStringLiteral("SELECT %1 FROM units WHERE %2 = ? OR id = ? OR id = ? "
                          "ORDER BY CASE WHEN serial = ? THEN 0 ELSE 1 END, finished_utc, id LIMIT ?")
        .arg(rows::selectColumns(server), folded);
}

QVariantList findUnitValues(const QString &key, int limit)
{
    const QString folded = foldAscii(key);
    return {folded, key, folded, key, qBound(1, limit, kMaxFound)};
}

QVector<Record> findUnit(const QString &connection, const QString &key, int limit, QString *error)
{
    QVector<Record> out;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!sql::run(q, findUnitStatement(rows::isServer(connection)), findUnitValues(key, limit), error))
        return out;
    while (q.next())
        out.append(rows::fromQuery(q));
    return out;
}

bool forEachUnit(const QString &connection, const QDateTime &fromUtc, const QDateTime &toUtc,
                 const std::function<bool(const Record &)> &row, QString *error)
{
    return sql::forEachRow(connection, rows::selectColumns(rows::isServer(connection)), fromUtc, toUtc,
                           [&](const QSqlQuery &q) { return row(rows::fromQuery(q)); }, error);
}

}  // namespace records
