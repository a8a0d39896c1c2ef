/*
 * Builds the larger steps on a line out of single RDM exchanges: finding devices, reading what
 * they are, and writing a plan row to one. Every GET here goes through get() and every SET through
 * setAndReadBack(). A device's DEVICE_INFO is read before anything else about it, because the
 * personality, the counts and the model key for shared answers come from that reply. Discovery is
 * split into a pure judgement of the runs so far and a loop that adds runs until that judgement
 * says done. No state is held here between calls; answers shared by a model are kept by the Line.
 */
#include "lineops.h"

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
    // A SET that failed is returned as it is, without a read back, so the caller sees the outcome
    // of the SET itself.
    if (!set.ok())
        return set;
    Reply back = get(line, universe, uid, subDevice, id);
    if (!back.ok())
        return back;
    // Only the fields that a SET carries are compared; anything more in the GET reply is ignored.
    // Both sides are compared as text, so the integer type a value was decoded to does not matter.
    // With start_address 100 written and 1 read back, the detail is "start_address written 100,
    // read back 1".
    for (const Field &f : param(id).setFields) {
        const QString key = QLatin1String(f.name);
        if (back.values.value(key).toString() != values.value(key).toString()) {
            back.outcome = Outcome::badReply;
            back.detail = QStringLiteral("%1 written %2, read back %3")
                              .arg(key, values.value(key).toString(), back.values.value(key).toString());
            return back;
        }
    }
    // The caller gets one reply for two exchanges, so the follow-ups of the SET are added to those
    // of the GET.
    back.ackTimerFollowUps += set.ackTimerFollowUps;
    return back;
}

int SettledDiscovery::foundIn(const Uid &uid) const
{
    int n = 0;
    for (const auto &run : runs)
        n += run.contains(uid) ? 1 : 0;
    return n;
}

// Runs {A, B}, {A}, {A} with mostRuns 3 are agreed and done: uids is A, B, and B is unsteady,
// being found in one run of three. No runs at all is neither agreed nor done, which is how
// discoverSettled() gets its first run. With mostRuns 1 a single run is done but not agreed.
SettledDiscovery settleDiscovery(const QList<QList<Uid>> &runs, int mostRuns)
{
    SettledDiscovery s;
    for (QList<Uid> run : runs) {
        // Sorted and without duplicates, two runs compare equal when they found the same UIDs,
        // whatever the order of the replies.
        std::sort(run.begin(), run.end());
        run.erase(std::unique(run.begin(), run.end()), run.end());
        s.runs << run;
    }
    const int n = s.runs.size();
    s.agreed = n >= 2 && s.runs.at(n - 1) == s.runs.at(n - 2);
    // A mostRuns of 0 or less counts as 1, so the result is never done before one run was made.
    s.done = s.agreed || n >= std::max(1, mostRuns);
    for (const auto &run : s.runs)
        for (const Uid &u : run)
            if (!s.uids.contains(u))
                s.uids << u;
    std::sort(s.uids.begin(), s.uids.end());
    for (const Uid &u : s.uids)
        if (s.foundIn(u) != n)
            s.unsteady << u;
    return s;
}

Outcome discoverSettled(Line &line, unsigned universe, Discovery kind, int mostRuns, SettledDiscovery *out, QString *detail,
                        const std::function<bool()> &cancelled)
{
    QList<QList<Uid>> runs;
    *out = settleDiscovery(runs, mostRuns);
    while (!out->done) {
        // The first run is made without asking. When cancelled, out still holds what the finished
        // runs came to, and detail is not written here.
        if (!runs.isEmpty() && cancelled && cancelled())
            return Outcome::failed;
        QList<Uid> uids;
        const Outcome o = line.discoverWait(universe, kind, &uids, detail);
        if (o != Outcome::ok)
            return o;
        runs << uids;
        *out = settleDiscovery(runs, mostRuns);
    }
    return Outcome::ok;
}

QString deviceState(const DeviceSummary &d)
{
    return d.complete ? QStringLiteral("ok") : QStringLiteral("not answering");
}

QString ModelKey::toString() const
{
    // The sub-device number is reduced to 0 for the root and 1 for any sub-device, so sub-devices
    // 1 and 5 of the same model share their kept answers, but never with the root. Manufacturer
    // 0x7a70, model 5, software 2, sub-device 5 gives "31344/5/2/1".
    return QStringLiteral("%1/%2/%3/%4").arg(manufacturer).arg(model).arg(softwareVersion).arg(subDevice ? 1 : 0);
}

ModelKey modelKeyOf(const Uid &uid, quint16 subDevice, const QVariantMap &deviceInfo)
{
    ModelKey k;
    k.manufacturer = uid.manufacturer;
    k.model = deviceInfo.value(QStringLiteral("model")).toInt();
    k.softwareVersion = deviceInfo.value(QStringLiteral("software_version")).toLongLong();
    k.subDevice = subDevice;
    return k;
}

Reply getForModel(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, const ModelKey &model, ParamId id,
                  const QVariantMap &values)
{
    // The key must hold everything that can change the answer: model, PID and each request value.
    // Without the values, personality 2 would be given the description of personality 1. A
    // QVariantMap iterates in key order, so equal values give equal keys.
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

// d->subDevice must be set before the call, as it decides whether the sub-device count is taken. A
// field missing from the map is read as 0.
void takeDeviceInfo(DeviceSummary *d, const QVariantMap &deviceInfo)
{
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

namespace {
QString hex(int v, int width) { return QStringLiteral("0x%1").arg(v, width, 16, QLatin1Char('0')); }

// DEVICE_INFO of d's device or sub-device into d; when it does not come, d
// stays incomplete with the failure.
Reply readDeviceInfo(Line &line, unsigned universe, DeviceSummary *d)
{
    // d must already carry its uid and sub-device number. The whole reply is returned because the
    // callers build the model key from its raw values.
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
    // Without DEVICE_INFO the other GETs are not tried, so a silent device costs one request; d
    // then holds the uid and the failure.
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
            // A plain summary asks only for the personality in use. With 4 personalities and
            // number 2 set, that is one request instead of up to four.
            if (!allFootprints && p != d.personality)
                continue;
            const Reply desc = getForModel(line, universe, uid, 0, modelKeyOf(uid, 0, info.values),
                                           ParamId::dmxPersonalityDescription, {{QStringLiteral("personality"), p}});
            // A personality whose description did not come has no entry in personalityFootprints,
            // which keeps it distinct from a footprint of 0.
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
    // Sub-device numbers in RDM end at 512, so a larger count from a device does not lengthen the
    // loop.
    for (int n = 1; n <= root.subDeviceCount && n <= 512; ++n) {
        out << readSubDevice(line, universe, root, quint16(n));
        // One silent sub-device does not end the reading, but an unreachable line does, since the
        // remaining requests would go the same way. The incomplete entry stays last in the list.
        if (!out.last().complete && out.last().failure.outcome == Outcome::unreachable)
            break;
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
    // The array order is the sending order. A personality of 0 means the row does not change it.
    const Step steps[] = {
        {row.personality != 0, ParamId::dmxPersonality, {{QStringLiteral("personality"), row.personality}}},
        {row.setAddress, ParamId::dmxStartAddress, {{QStringLiteral("start_address"), row.address}}},
        {row.setLabel, ParamId::deviceLabel, {{QStringLiteral("label"), row.label}}},
    };
    // A row that wants nothing sends nothing and is ok.
    Reply last;
    last.outcome = Outcome::ok;
    for (const Step &s : steps) {
        if (!s.wanted)
            continue;
        last = setAndReadBack(line, universe, row.uid, row.subDevice, s.id, s.values);
        if (!last.ok()) {
            // The parameter's words go in front of the detail, so the caller can tell which step
            // failed. Steps before it have already been written and are not undone.
            last.detail = last.detail.isEmpty() ? QString::fromLatin1(param(s.id).words)
                                                : QStringLiteral("%1: %2").arg(QString::fromLatin1(param(s.id).words), last.detail);
            return last;
        }
    }
    return last;
}

}  // namespace rdm
