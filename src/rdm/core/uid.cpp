/*
 * Reads and writes UIDs as text, and turns away broadcast UIDs where a single device is wanted.
 */
#include "rdm/core/uid.h"

#include <QRegularExpression>

namespace rdm {

QString Uid::toString() const
{
    // Zero padding keeps both parts at full width, which parse() insists on: maker 0x1, device 0x2
    // is "0001:00000002".
    return QStringLiteral("%1:%2").arg(manufacturer, 4, 16, QLatin1Char('0')).arg(device, 8, 16, QLatin1Char('0'));
}

std::optional<Uid> Uid::parse(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^([0-9a-fA-F]{4}):([0-9a-fA-F]{8})$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    Uid uid;
    // The pattern admits only 4 and 8 hex digits, so neither conversion can fail or overflow.
    uid.manufacturer = quint16(m.captured(1).toUInt(nullptr, 16));
    uid.device = quint32(m.captured(2).toUInt(nullptr, 16));
    return uid;
}

QString broadcastRefusal(const Uid &uid)
{
    return QStringLiteral("%1 is a broadcast UID (%2): refused, nothing was sent")
        .arg(uid.toString(), uid.manufacturer == 0xffff ? QStringLiteral("every device on the line")
                                                        : QStringLiteral("every device of maker %1").arg(uid.manufacturer, 4, 16, QLatin1Char('0')));
}

// Parses first, then rejects a broadcast UID, which is well formed but names no single device. why
// must not be null; it is written only on failure.
std::optional<Uid> deviceUid(const QString &text, QString *why)
{
    const auto uid = Uid::parse(text);
    if (!uid)
        *why = QStringLiteral("'%1' is not a UID like 7a70:ffffff00").arg(text);
    else if (uid->isBroadcast())
        *why = broadcastRefusal(*uid);
    else
        return uid;
    return std::nullopt;
}

QString deviceName(const Uid &uid, quint16 subDevice)
{
    // Sub-device 0 is the root, shown by its UID alone.
    return subDevice ? QStringLiteral("%1 sub-device %2").arg(uid.toString()).arg(subDevice) : uid.toString();
}

}  // namespace rdm
