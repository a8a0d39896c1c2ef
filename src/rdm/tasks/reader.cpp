#include "rdm/tasks/reader.h"

#include <QStringList>

#include <algorithm>

namespace rdm {

Reply get(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values)
{
    Request r;
    r.universe = universe;
    r.uid = uid;
    r.subDevice = subDevice;
    r.param = id;
    r.values = values;
    return line.call(r);
}

Reply getForModel(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, const ModelKey &model, ParamId id,
                  const QVariantMap &values)
{
    QStringList parts{model.toString(), QString::number(param(id).pid)};
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
    const QString key = parts.join(QLatin1Char(' '));
    if (const auto kept = line.modelAnswer(key))
        return *kept;
    const Reply r = get(line, universe, uid, subDevice, id, values);
    // A refusal is the model's answer too; silence or a lost line is not.
    if (r.ok() || r.outcome == Outcome::nack)
        line.keepModelAnswer(key, r);
    return r;
}

namespace {
QString hex(int v, int width) { return QStringLiteral("0x%1").arg(v, width, 16, QLatin1Char('0')); }

// DEVICE_INFO of d's device or sub-device into d; when it does not come, d
// stays incomplete with the failure.
Reply readDeviceInfo(Line &line, unsigned universe, DeviceSummary *d)
{
    const Reply info = get(line, universe, d->uid, d->subDevice, ParamId::deviceInfo);
    if (info.ok())
        takeDeviceInfo(d, info.values);
    else
        d->failure = info;
    return info;
}
}  // namespace

DeviceSummary readSummary(Line &line, unsigned universe, const Uid &uid, bool allFootprints)
{
    DeviceSummary d;
    d.uid = uid;
    const Reply info = readDeviceInfo(line, universe, &d);
    if (!info.ok())
        return d;
    // Labels are optional in a device: what it does not have stays an id or empty.
    const QString label = QStringLiteral("label");
    const Reply manufacturer = get(line, universe, uid, 0, ParamId::manufacturerLabel);
    d.manufacturer = manufacturer.ok() ? manufacturer.values.value(label).toString() : hex(uid.manufacturer, 4);
    const Reply modelText = get(line, universe, uid, 0, ParamId::deviceModelDescription);
    d.model = modelText.ok() ? modelText.values.value(label).toString() : hex(d.modelId, 4);
    const Reply deviceLabel = get(line, universe, uid, 0, ParamId::deviceLabel);
    if (deviceLabel.ok())
        d.label = deviceLabel.values.value(label).toString();
    const Reply software = get(line, universe, uid, 0, ParamId::softwareVersionLabel);
    if (software.ok())
        d.softwareVersion = software.values.value(label).toString();
    if (d.personalityCount > 0) {
        for (int p = 1; p <= d.personalityCount; ++p) {
            if (!allFootprints && p != d.personality)
                continue;
            const Reply desc = getForModel(line, universe, uid, 0, modelKeyOf(uid, 0, info.values),
                                           ParamId::dmxPersonalityDescription, {{QStringLiteral("personality"), p}});
            if (!desc.ok())
                continue;
            d.personalityFootprints.insert(p, desc.values.value(QStringLiteral("footprint")).toInt());
            if (p == d.personality)
                d.personalityDescription = desc.values.value(QStringLiteral("description")).toString();
        }
    }
    return d;
}

DeviceSummary readSubDevice(Line &line, unsigned universe, const DeviceSummary &device, quint16 subDevice)
{
    DeviceSummary d;
    d.uid = device.uid;
    d.subDevice = subDevice;
    d.manufacturer = device.manufacturer;
    d.model = device.model;
    const Reply info = readDeviceInfo(line, universe, &d);
    if (info.ok() && d.personality > 0) {
        const Reply desc = getForModel(line, universe, d.uid, subDevice, modelKeyOf(d.uid, subDevice, info.values),
                                       ParamId::dmxPersonalityDescription, {{QStringLiteral("personality"), d.personality}});
        if (desc.ok()) {
            d.personalityDescription = desc.values.value(QStringLiteral("description")).toString();
            d.personalityFootprints.insert(d.personality, desc.values.value(QStringLiteral("footprint")).toInt());
        }
    }
    return d;
}

QList<DeviceSummary> readSubDevices(Line &line, unsigned universe, const DeviceSummary &root)
{
    QList<DeviceSummary> out;
    if (!root.complete)
        return out;
    for (int n = 1; n <= root.subDeviceCount && n <= 512; ++n) {
        out << readSubDevice(line, universe, root, quint16(n));
        if (!out.last().complete && out.last().failure.outcome == Outcome::unreachable)
            break;
    }
    return out;
}

LineRead readWholeLine(Line &line, unsigned universe, const std::atomic<bool> *cancel,
                       const std::function<void(int, int)> &progress)
{
    LineRead out;
    QList<Uid> uids;
    out.outcome = line.discoverWait(universe, Discovery::full, &uids, &out.detail);
    if (out.outcome != Outcome::ok)
        return out;
    std::sort(uids.begin(), uids.end());
    for (int i = 0; i < uids.size(); ++i) {
        if (cancel && cancel->load()) {
            out.interrupted = true;
            return out;
        }
        if (progress)
            progress(i + 1, int(uids.size()));
        const DeviceSummary root = readSummary(line, universe, uids.at(i), true);
        out.devices << root;
        if (!root.complete && (root.failure.outcome == Outcome::unreachable || root.failure.outcome == Outcome::unknownUniverse)) {
            out.outcome = root.failure.outcome;
            out.detail = root.failure.detail;
            return out;
        }
        for (DeviceSummary sub : readSubDevices(line, universe, root)) {
            if (!sub.complete && sub.failure.outcome == Outcome::unreachable) {
                out.devices << sub;
                out.outcome = sub.failure.outcome;
                out.detail = sub.failure.detail;
                return out;
            }
            // The footprint of every personality: a restore may change it.
            for (int p = 1; sub.complete && p <= sub.personalityCount; ++p) {
                if (sub.personalityFootprints.contains(p))
                    continue;
                const Reply desc = get(line, universe, sub.uid, sub.subDevice, ParamId::dmxPersonalityDescription,
                                       {{QStringLiteral("personality"), p}});
                if (desc.ok())
                    sub.personalityFootprints.insert(p, desc.values.value(QStringLiteral("footprint")).toInt());
            }
            out.devices << sub;
        }
    }
    return out;
}

}  // namespace rdm
