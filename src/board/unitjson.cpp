/*
 * Packs the records found for a key into one compact JSON object with their number, adding to each
 * record's fields its printed text; no records give an empty list.
 */
#include "unitjson.h"
#include "foundtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace board {

QByteArray unitJson(const QString &key, const QVector<records::Record> &found)
{
    QJsonArray list;
    for (const records::Record &r : found) {
        QJsonObject record = records::recordJson(r);
        record.insert(QStringLiteral("text"), records::recordText(r, records::ShownTime::Local));
        list.append(record);
    }
    return QJsonDocument(QJsonObject{{"key", key}, {"found", found.size()}, {"records", list}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace board
