/*
 * Reads one device ahead of a change made by hand, then writes one parameter and reads the device
 * again, all through the caller's Reader, so a personality description it already keeps costs no
 * new request.
 */
#include "rdm/tasks/edit.h"

#include "rdm/tasks/rows.h"

namespace rdm {

DeviceSummary readForEdit(Reader &reader, unsigned universe, const Uid &uid, quint16 subDevice,
                          std::optional<int> personality, Reply *failure)
{
    DeviceSummary d;
    d.uid = uid;
    d.subDevice = subDevice;
    const Reply info = get(reader.line(), universe, uid, subDevice, ParamId::deviceInfo);
    if (!info.ok()) {
        d.failure = info;
        *failure = info;
        return d;
    }
    takeDeviceInfo(&d, info.values);
    // The footprint is asked for only when the personality differs from the current one and lies
    // in 1..personalityCount: with 4 personalities and 2 active, 3 sends a request, while 2, 0 or
    // 5 return here.
    if (!personality || *personality == d.personality || *personality < 1 || *personality > d.personalityCount)
        return d;
    const Reply desc = reader.getForModel(universe, uid, subDevice, modelKeyOf(uid, subDevice, info.values),
                                          ParamId::dmxPersonalityDescription, {{QStringLiteral("personality"), *personality}});
    if (desc.ok())
        d.personalityFootprints.insert(*personality, desc.values.value(QStringLiteral("footprint")).toInt());
    else
        *failure = desc;
    return d;
}

EditResult sendEdit(Reader &reader, unsigned universe, const DeviceSummary &device, ParamId id, const QVariantMap &values,
                    bool readAgain)
{
    EditResult out;
    out.reply = setAndReadBack(reader.line(), universe, device.uid, device.subDevice, id, values);
    // After a failed write now stays as constructed, so look at reply first.
    if (out.reply.ok() && readAgain)
        out.now = reader.readAgain(universe, device);
    return out;
}

}  // namespace rdm
