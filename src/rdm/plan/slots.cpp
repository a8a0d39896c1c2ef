/*
 * Judges where a device's slots would lie and which other devices they would meet. checkSlotEdit()
 * goes from the personality to its footprint, then to the slot range, then to the neighbours
 * through checkEdit(), and stops at the first refusal. overlapping() and sharing() look at the
 * line as it stands and split the same pairs by Span::shares().
 */
#include "rdm/plan/slots.h"

#include "rdm/plan/spans.h"

namespace rdm {

using namespace spans;

QString addressProblem(int start, int footprint)
{
    if (start < 1 || start > kDmxSlots)
        return QStringLiteral("start address %1: out of range 1..%2").arg(start).arg(kDmxSlots);
    // A footprint of 0 is treated as one slot, so only the start itself is judged: 512 with
    // footprint 0 passes.
    const int last = start + std::max(footprint, 1) - 1;
    if (last > kDmxSlots)
        return QStringLiteral("start address %1 with footprint %2 ends at slot %3: out of range 1..%4")
            .arg(start).arg(footprint).arg(last).arg(kDmxSlots);
    return QString();
}

EditCheck checkEdit(const QList<DeviceSummary> &devices, const Uid &uid, quint16 subDevice, int start, int footprint,
                    int personality)
{
    EditCheck out;
    if (footprint <= 0)
        return out;
    const DeviceSummary *self = nullptr;
    for (const DeviceSummary &d : devices)
        if (d.is(uid, subDevice))
            self = &d;
    // The kind is built with the new personality, since sharing depends on what the device will
    // be. A device not in the list gets 0 and so cannot share.
    const Span now{start, start + footprint - 1, uid, 0, self ? kindOf(*self, personality) : 0, subDevice};
    const bool had = self && self->occupiesSlots();
    const Span before = had ? spanOf(*self) : Span{0, -1, uid, 0, 0, subDevice};
    for (const DeviceSummary &d : devices) {
        if (d.is(uid, subDevice) || !d.occupiesSlots())
            continue;
        const Span other = spanOf(d);
        if (!now.meets(other))
            continue;
        // Pairs that shared their slots before and would now only overlap are reported, because
        // the edit breaks the pair.
        if (now.shares(other))
            out.sharedWith << d.name();
        else if (!(had && before.meets(other) && !before.shares(other)))   // an overlap it already had is not made by this edit
            out.overlaps << QStringLiteral("%1 would overlap %2").arg(spanText(now), spanText(other));
    }
    return out;
}

// For the present personality the reported footprint is used and the table is not asked. When a
// problem is set, the footprint returned is still the present one.
Footprint footprintIn(const DeviceSummary &d, int personality)
{
    Footprint out;
    out.footprint = d.footprint;
    if (personality == d.personality)
        return out;
    if (personality < 1 || personality > d.personalityCount) {
        out.notTheDevices = true;
        out.problem = QStringLiteral("personality %1 unknown (the device has 1..%2)").arg(personality).arg(d.personalityCount);
    } else if (!d.personalityFootprints.contains(personality)) {
        out.problem = QStringLiteral("footprint of personality %1 unknown").arg(personality);
    } else {
        out.footprint = d.personalityFootprints.value(personality);
    }
    return out;
}

SlotEdit checkSlotEdit(const DeviceSummary &d, std::optional<int> start, std::optional<int> personality,
                       const QList<DeviceSummary> *line)
{
    SlotEdit out;
    const int p = personality.value_or(d.personality);
    const Footprint f = footprintIn(d, p);
    out.footprint = f.footprint;
    out.notTheDevices = f.notTheDevices;
    out.problem = f.problem;
    if (!out.problem.isEmpty())
        return out;
    // A device without a start address (footprint 0, or a personality kept
    // without one) has no slots to check.
    const int from = start.value_or(d.startAddress);
    // A start that was given is checked even if it is 0. Only a kept address outside the range
    // means there is nothing to check.
    if (out.footprint <= 0 || (!start && (from < 1 || from > kDmxSlots)))
        return out;
    out.problem = addressProblem(from, out.footprint);
    if (!out.problem.isEmpty() || !line)
        return out;
    const EditCheck check = checkEdit(*line, d.uid, d.subDevice, from, out.footprint, p);
    out.overlaps = check.overlaps;
    out.sharedWith = check.sharedWith;
    return out;
}

namespace {
// The UIDs of the devices whose slots meet another's: the shared pairs
// (`shared`) or the true overlaps.
QSet<quint64> meeting(const QList<DeviceSummary> &devices, bool shared)
{
    QList<Span> spans;
    for (const DeviceSummary &d : devices)
        if (d.occupiesSlots())
            spans << spanOf(d);
    // The set holds UIDs without sub-device numbers, so a sub-device that meets another span marks
    // its whole device.
    QSet<quint64> out;
    findOverlaps(spans, [&](const Span &a, const Span &b) {
        if (a.shares(b) != shared)
            return;
        out.insert(a.uid.value());
        out.insert(b.uid.value());
    });
    return out;
}
}  // namespace

QSet<quint64> overlapping(const QList<DeviceSummary> &devices)
{
    return meeting(devices, false);
}

QSet<quint64> sharing(const QList<DeviceSummary> &devices)
{
    return meeting(devices, true);
}

}  // namespace rdm
