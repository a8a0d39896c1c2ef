/*
 * Copies a decoded DEVICE_INFO reply into a device's summary and derives from the same reply the
 * key that groups like devices.
 */
#include "rdm/core/device.h"

namespace rdm {

QString deviceState(const DeviceSummary &d)
{
    return d.complete ? QStringLiteral("ok") : QStringLiteral("not answering");
}

void takeDeviceInfo(DeviceSummary *d, const QVariantMap &deviceInfo)
{
    // A field the reply lacks reads as 0.
    auto field = [&deviceInfo](const char *name) { return deviceInfo.value(QLatin1String(name)).toInt(); };
    d->complete = true;
    d->modelId = field("model");
    d->footprint = field("footprint");
    d->personality = field("personality");
    d->personalityCount = field("personality_count");
    d->startAddress = field("start_address");
    d->sensorCount = field("sensor_count");
    // A sub-device's DEVICE_INFO counts the root's sub-devices, not its own.
    if (d->subDevice == 0)
        d->subDeviceCount = field("sub_device_count");
}

QString ModelKey::toString() const
{
    // Only root or sub-device counts here, not the number: sub-devices 1 and 5 of maker 0x7a70,
    // model 5, version 16 both give "31344/5/16/1".
    return QStringLiteral("%1/%2/%3/%4").arg(manufacturer).arg(model).arg(softwareVersion).arg(subDevice ? 1 : 0);
}

ModelKey modelKeyOf(const Uid &uid, quint16 subDevice, const QVariantMap &deviceInfo)
{
    ModelKey k;
    k.manufacturer = uid.manufacturer;
    k.model = deviceInfo.value(QStringLiteral("model")).toInt();
    // Decoded from a u32, so it is read as 64 bits; toInt() could not hold the upper half.
    k.softwareVersion = deviceInfo.value(QStringLiteral("software_version")).toLongLong();
    k.subDevice = subDevice;
    return k;
}

}  // namespace rdm
