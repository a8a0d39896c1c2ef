#include "lineops.h"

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

Reply setAndReadBack(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values)
{
    Request r;
    r.universe = universe;
    r.uid = uid;
    r.subDevice = subDevice;
    r.param = id;
    r.set = true;
    r.values = values;
    Reply set = line.call(r);
    if (!set.ok())
        return set;
    Reply back = get(line, universe, uid, subDevice, id);
    if (!back.ok())
        return back;
    for (const Field &f : param(id).setFields) {
        const QString key = QLatin1String(f.name);
        if (back.values.value(key).toString() != values.value(key).toString()) {
            back.outcome = Outcome::badReply;
            back.detail = QStringLiteral("%1 written %2, read back %3")
                              .arg(key, values.value(key).toString(), back.values.value(key).toString());
            return back;
        }
    }
    back.ackTimerFollowUps += set.ackTimerFollowUps;
    return back;
}

namespace {
QString hex(int v, int width) { return QStringLiteral("0x%1").arg(v, width, 16, QLatin1Char('0')); }
}  // namespace

DeviceSummary readSummary(Line &line, unsigned universe, const Uid &uid, bool allFootprints)
{
    DeviceSummary d;
    d.uid = uid;
    const Reply info = get(line, universe, uid, 0, ParamId::deviceInfo);
    if (!info.ok()) {
        d.failure = info;
        return d;
    }
    d.complete = true;
    d.footprint = info.values.value(QStringLiteral("footprint")).toInt();
    d.personality = info.values.value(QStringLiteral("personality")).toInt();
    d.personalityCount = info.values.value(QStringLiteral("personality_count")).toInt();
    d.startAddress = info.values.value(QStringLiteral("start_address")).toInt();
    d.subDeviceCount = info.values.value(QStringLiteral("sub_device_count")).toInt();
    d.sensorCount = info.values.value(QStringLiteral("sensor_count")).toInt();
    const int model = info.values.value(QStringLiteral("model")).toInt();
    d.modelId = model;
    // Labels are optional in a device: what it does not have stays an id or empty.
    const QString label = QStringLiteral("label");
    const Reply manufacturer = get(line, universe, uid, 0, ParamId::manufacturerLabel);
    d.manufacturer = manufacturer.ok() ? manufacturer.values.value(label).toString() : hex(uid.manufacturer, 4);
    const Reply modelText = get(line, universe, uid, 0, ParamId::deviceModelDescription);
    d.model = modelText.ok() ? modelText.values.value(label).toString() : hex(model, 4);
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
            const Reply desc = get(line, universe, uid, 0, ParamId::dmxPersonalityDescription,
                                   {{QStringLiteral("personality"), p}});
            if (!desc.ok())
                continue;
            d.personalityFootprints.insert(p, desc.values.value(QStringLiteral("footprint")).toInt());
            if (p == d.personality)
                d.personalityDescription = desc.values.value(QStringLiteral("description")).toString();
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
        DeviceSummary d;
        d.uid = root.uid;
        d.subDevice = quint16(n);
        d.manufacturer = root.manufacturer;
        d.model = root.model;
        const Reply info = get(line, universe, root.uid, d.subDevice, ParamId::deviceInfo);
        if (!info.ok()) {
            d.failure = info;
            out << d;
            if (info.outcome == Outcome::unreachable)
                break;
            continue;
        }
        d.complete = true;
        d.modelId = info.values.value(QStringLiteral("model")).toInt();
        d.footprint = info.values.value(QStringLiteral("footprint")).toInt();
        d.personality = info.values.value(QStringLiteral("personality")).toInt();
        d.personalityCount = info.values.value(QStringLiteral("personality_count")).toInt();
        d.startAddress = info.values.value(QStringLiteral("start_address")).toInt();
        d.sensorCount = info.values.value(QStringLiteral("sensor_count")).toInt();
        if (d.personality > 0) {
            const Reply desc = get(line, universe, root.uid, d.subDevice, ParamId::dmxPersonalityDescription,
                                   {{QStringLiteral("personality"), d.personality}});
            if (desc.ok()) {
                d.personalityDescription = desc.values.value(QStringLiteral("description")).toString();
                d.personalityFootprints.insert(d.personality, desc.values.value(QStringLiteral("footprint")).toInt());
            }
        }
        out << d;
    }
    return out;
}

Reply applyRow(Line &line, unsigned universe, const PlanRow &row)
{
    struct Step {
        bool wanted;
        ParamId id;
        QVariantMap values;
    };
    const Step steps[] = {
        {row.personality != 0, ParamId::dmxPersonality, {{QStringLiteral("personality"), row.personality}}},
        {true, ParamId::dmxStartAddress, {{QStringLiteral("start_address"), row.address}}},
        {row.setLabel, ParamId::deviceLabel, {{QStringLiteral("label"), row.label}}},
    };
    Reply last;
    last.outcome = Outcome::ok;
    for (const Step &s : steps) {
        if (!s.wanted)
            continue;
        last = setAndReadBack(line, universe, row.uid, 0, s.id, s.values);
        if (!last.ok()) {
            last.detail = last.detail.isEmpty() ? QString::fromLatin1(param(s.id).words)
                                                : QStringLiteral("%1: %2").arg(QString::fromLatin1(param(s.id).words), last.detail);
            return last;
        }
    }
    return last;
}

}  // namespace rdm
