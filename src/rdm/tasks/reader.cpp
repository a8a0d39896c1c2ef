/*
 * Turns RDM GETs into device summaries, from a single parameter up to a whole line. A line reading
 * discovers first, then reads each UID's root and, when asked, its sub-devices. A summary starts
 * with DEVICE_INFO, because the personality count, the sub-device count and the model key come
 * from it. Personality descriptions go through a cache that threads share under a mutex; the
 * labels and DEVICE_INFO are requested each time. A device's own failure stays in its summary,
 * while a failure of the line ends the reading.
 */
#include "rdm/tasks/reader.h"

#include <QStringList>

#include <algorithm>

namespace rdm {

Reply get(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values)
{
    return line.call(getRequest(universe, uid, subDevice, id, values));
}

Reply Reader::getForModel(unsigned universe, const Uid &uid, quint16 subDevice, const ModelKey &model, ParamId id,
                          const QVariantMap &values)
{
    // The key joins the model, the parameter number and each name=value pair with spaces.
    // QVariantMap iterates in key order, so equal values give the same key however the map was
    // filled. The asking device's sub-device and UID are not added here, which lets a second
    // device of the model use the first one's answer.
    QStringList parts{model.toString(), QString::number(param(id).pid)};
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
    const QString key = parts.join(QLatin1Char(' '));
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        const auto kept = modelAnswers_.constFind(key);
        if (kept != modelAnswers_.cend())
            return *kept;
    }
    // The lock is not held during the request, so a slow device does not block other threads'
    // lookups. Two threads that miss the same key may both ask, and the later insert replaces the
    // earlier one.
    const Reply r = get(line_, universe, uid, subDevice, id, values);
    // A refusal is the model's answer too; silence or a lost line is not.
    if (r.ok() || r.outcome == Outcome::nack) {
        std::lock_guard<std::mutex> lock(modelMutex_);
        modelAnswers_.insert(key, r);
    }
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

// DEVICE_LABEL of d's device or sub-device into d, where it has one.
void readLabel(Line &line, unsigned universe, DeviceSummary *d)
{
    const Reply label = get(line, universe, d->uid, d->subDevice, ParamId::deviceLabel);
    d->hasLabel = label.ok();
    if (label.ok())
        d->label = label.values.value(QStringLiteral("label")).toString();
}
}  // namespace

void Reader::readPersonalities(unsigned universe, DeviceSummary *d, const QVariantMap &deviceInfo, bool all)
{
    const ModelKey model = modelKeyOf(d->uid, d->subDevice, deviceInfo);
    // Personalities are numbered from 1, and RDM carries the number in one byte, hence the limit
    // of 255 whatever the count says.
    for (int p = 1; p <= d->personalityCount && p <= 255; ++p) {
        if (!all && p != d->personality)
            continue;
        const Reply desc = getForModel(universe, d->uid, d->subDevice, model, ParamId::dmxPersonalityDescription,
                                       {{QStringLiteral("personality"), p}});
        // Only an unreachable olad ends the loop. After another failure the personality gets no
        // entry in either map, so a missing key means unknown, not a footprint of 0.
        if (!desc.ok()) {
            if (desc.outcome == Outcome::unreachable)
                return;
            continue;
        }
        d->personalityFootprints.insert(p, desc.values.value(QStringLiteral("footprint")).toInt());
        d->personalityDescriptions.insert(p, desc.values.value(QStringLiteral("description")).toString());
        if (p == d->personality)
            d->personalityDescription = d->personalityDescriptions.value(p);
    }
}

DeviceSummary Reader::readSummary(unsigned universe, const Uid &uid, bool allPersonalities)
{
    DeviceSummary d;
    d.uid = uid;
    const Reply info = readDeviceInfo(line_, universe, &d);
    if (!info.ok())
        return d;
    // Labels are optional in a device: what it does not have stays an id or empty.
    const QString label = QStringLiteral("label");
    const Reply manufacturer = get(line_, universe, uid, 0, ParamId::manufacturerLabel);
    // Without a label the number stands in, padded to four hex digits: 0x2a is shown as 0x002a.
    d.manufacturer = manufacturer.ok() ? manufacturer.values.value(label).toString() : hex(uid.manufacturer, 4);
    const Reply modelText = get(line_, universe, uid, 0, ParamId::deviceModelDescription);
    d.model = modelText.ok() ? modelText.values.value(label).toString() : hex(d.modelId, 4);
    readLabel(line_, universe, &d);
    const Reply software = get(line_, universe, uid, 0, ParamId::softwareVersionLabel);
    if (software.ok())
        d.softwareVersion = software.values.value(label).toString();
    readPersonalities(universe, &d, info.values, allPersonalities);
    return d;
}

DeviceSummary Reader::readSubDevice(unsigned universe, const DeviceSummary &device, quint16 subDevice, bool allPersonalities)
{
    DeviceSummary d;
    d.uid = device.uid;
    d.subDevice = subDevice;
    d.manufacturer = device.manufacturer;
    d.model = device.model;
    const Reply info = readDeviceInfo(line_, universe, &d);
    if (!info.ok())
        return d;
    readLabel(line_, universe, &d);
    // A sub-device that reports personality 0 has no current one to describe, so no descriptions
    // are asked for, even with allPersonalities.
    if (d.personality > 0)
        readPersonalities(universe, &d, info.values, allPersonalities);
    return d;
}

QList<DeviceSummary> Reader::readSubDevices(unsigned universe, const DeviceSummary &root, bool allPersonalities)
{
    QList<DeviceSummary> out;
    if (!root.complete)
        return out;
    for (int n = 1; n <= root.subDeviceCount && n <= 512; ++n) {
        out << readSubDevice(universe, root, quint16(n), allPersonalities);
        // A sub-device that fails in another way stays in the list, incomplete, and the next one
        // is still tried.
        if (!out.last().complete && out.last().failure.outcome == Outcome::unreachable)
            break;
    }
    return out;
}

DeviceSummary Reader::readAgain(unsigned universe, const DeviceSummary &device)
{
    return device.subDevice ? readSubDevice(universe, device, device.subDevice, true) : readSummary(universe, device.uid, true);
}

LineRead Reader::readLine(unsigned universe, const LineReadOptions &options, const LineReadHooks &hooks)
{
    LineRead out;
    auto cancelled = [&hooks] { return hooks.cancelled && hooks.cancelled(); };
    out.outcome = discoverSettled(line_, universe, options.kind, options.runs, &out.discovery, &out.detail, cancelled);
    if (out.outcome != Outcome::ok) {
        // When discovery ends without ok, cancelled is asked once more: a yes turns the outcome
        // back to ok with interrupted set, so a cancel is not reported as a failure of the line.
        out.interrupted = cancelled();
        if (out.interrupted)
            out.outcome = Outcome::ok;
        return out;
    }
    const QList<Uid> &uids = out.discovery.uids;
    out.total = uids.size();
    if (hooks.found)
        hooks.found(out.total);
    // The first failure that is olad's or the universe's ends the reading.
    auto stops = [&out](const DeviceSummary &d) {
        // A device that merely fails to answer does not stop the loop; its summary is already in
        // the list with the reason.
        if (d.complete || !lineFailed(d.failure.outcome))
            return false;
        out.outcome = d.failure.outcome;
        out.detail = d.failure.detail;
        return true;
    };
    // read moves on only after a root and its sub-devices are done. If the line fails on the third
    // of 5 devices, read stays 2, although devices already holds that third, incomplete summary.
    for (; out.read < uids.size(); ++out.read) {
        if (hooks.beforeDevice)
            hooks.beforeDevice(out.read);
        if (cancelled()) {
            out.interrupted = true;
            return out;
        }
        const DeviceSummary root = readSummary(universe, uids.at(out.read), options.allPersonalities);
        out.devices << root;
        if (stops(root))
            return out;
        if (options.subDevices)
            for (const DeviceSummary &sub : readSubDevices(universe, root, options.allPersonalities)) {
                out.devices << sub;
                if (stops(sub))
                    return out;
            }
        if (hooks.progress)
            hooks.progress(out.read + 1, out.total);
    }
    return out;
}

}  // namespace rdm
