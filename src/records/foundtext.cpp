/*
 * Turns one record into labelled lines for a person or into a JSON object for a program. The two
 * functions are independent and only read the record; both give the finish time in UTC and split
 * the notes at newlines, dropping empty pieces. They treat missing values differently: the text
 * puts a dash or leaves the line out, while the JSON keeps every key.
 */
#include "foundtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace records {

QString recordText(const Record &r)
{
    const auto orNone = [](const QString &v) { return v.isEmpty() ? QStringLiteral("-") : v; };
    // All the values go into one arg() call, so a serial that holds "%2" prints as it stands;
    // chained calls would replace it with the next value.
    QString text = QStringLiteral("%1  %2 UTC  %3  %4  %5\n")
                       .arg(r.serial.isEmpty() ? QStringLiteral("(no serial)") : r.serial,
                            r.finishedUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), r.station,
                            r.port, r.result);
    text += QStringLiteral("  record    %1\n").arg(r.id);
    if (r.result != QLatin1String("PASS"))
        text += QStringLiteral("  failed    %1: %2\n").arg(orNone(r.failedStep), orNone(r.failedOutcome));
    text += QStringLiteral("  config    %1  SHA-256 %2\n").arg(orNone(r.configFile), orNone(r.configSha256));
    text += QStringLiteral("  firmware  %1  SHA-256 %2  checksum %3\n")
                .arg(orNone(r.hexFile), orNone(r.hexSha256), orNone(r.firmwareChecksum));
    text += QStringLiteral("  duration  %1 ms\n").arg(r.durationMs);
    text += QStringLiteral("  read back %1\n").arg(orNone(r.readBack));
    // The line appears when either job field is set; the other then shows as a dash.
    if (!r.jobName.isEmpty() || !r.jobSha256.isEmpty())
        text += QStringLiteral("  job       %1  SHA-256 %2\n").arg(orNone(r.jobName), orNone(r.jobSha256));
    for (const QString &note : r.notes.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        text += QStringLiteral("  note      %1\n").arg(note);
    return text;
}

QJsonObject recordJson(const Record &r)
{
    QJsonParseError parsed;
    const QJsonDocument readBack = QJsonDocument::fromJson(r.readBack.toUtf8(), &parsed);
    // Empty text becomes null, {"v":3} an object, [1,2] an array, and text that does not parse,
    // such as v=3, stays a string. Emptiness is tested first because an empty text is a parse
    // error too.
    const QJsonValue values = r.readBack.isEmpty()                  ? QJsonValue()
                              : parsed.error == QJsonParseError::NoError
                                  ? (readBack.isObject() ? QJsonValue(readBack.object()) : QJsonValue(readBack.array()))
                                  : QJsonValue(r.readBack);
    // JSON numbers are doubles here, which hold whole milliseconds exactly up to 2^53.
    return QJsonObject{{"id", r.id},
                       {"finished", r.finishedUtc.toUTC().toString(Qt::ISODateWithMs)},
                       {"station", r.station},
                       {"serial", r.serial},
                       {"port", r.port},
                       {"result", r.result},
                       {"failed_step", r.failedStep},
                       {"failed_outcome", r.failedOutcome},
                       {"config_file", r.configFile},
                       {"config_sha256", r.configSha256},
                       {"hex_file", r.hexFile},
                       {"hex_sha256", r.hexSha256},
                       {"firmware_checksum", r.firmwareChecksum},
                       {"duration_ms", double(r.durationMs)},
                       {"readback", values},
                       {"job_name", r.jobName},
                       {"job_sha256", r.jobSha256},
                       {"notes", QJsonArray::fromStringList(r.notes.split(QLatin1Char('\n'), Qt::SkipEmptyParts))}};
}

}  // namespace records
