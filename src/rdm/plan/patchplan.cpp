/*
 * Assigns start addresses one after another and checks a plan against the devices of a line before
 * it is used. planLine() takes its rows from buildPlan() and lists the devices that gave no
 * DEVICE_INFO beside them. checkPlan() tests the rows one by one, turns those that need slots into
 * spans, adds the devices without a row, and looks for overlaps over the whole set. Its asSaved
 * callback lets a caller accept overlaps that a saved line already holds.
 */
#include "rdm/plan/patchplan.h"

#include "rdm/plan/slots.h"
#include "rdm/plan/spans.h"

#include <QHash>

#include <algorithm>

namespace rdm {

using namespace spans;

QList<PlanRow> buildPlan(QList<DeviceSummary> devices, int start, bool subDevices)
{
    // Each root followed by its sub-devices.
    std::sort(devices.begin(), devices.end(), [](const DeviceSummary &a, const DeviceSummary &b) {
        return a.uid < b.uid || (a.uid == b.uid && a.subDevice < b.subDevice);
    });
    // Sub-devices not planned keep their slots: the roots go around them.
    QList<QPair<int, int>> kept;
    for (const DeviceSummary &d : devices)
        if (!subDevices && d.subDevice != 0 && d.occupiesSlots())
            kept << qMakePair(d.startAddress, std::min(d.lastAddress(), kDmxSlots));
    QList<PlanRow> rows;
    int next = start;
    for (const DeviceSummary &d : devices) {
        if ((d.subDevice != 0 && !subDevices) || !d.complete || d.footprint <= 0)
            continue;
        // One pass is not enough, since the kept ranges are not sorted by slot: stepping over one
        // can put the device on another that was checked before it. next only grows, so the passes
        // come to an end.
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto &k : kept)
                if (next <= k.second && k.first <= next + d.footprint - 1) {
                    next = k.second + 1;
                    moved = true;
                }
        }
        PlanRow row;
        row.uid = d.uid;
        row.subDevice = d.subDevice;
        row.address = next;
        rows << row;
        next += d.footprint;
    }
    return rows;
}

LinePlan planLine(const QList<DeviceSummary> &devices, int start, bool subDevices)
{
    LinePlan plan;
    plan.rows = buildPlan(devices, start, subDevices);
    // A sub-device planned with the rest whose DEVICE_INFO did not come is
    // named as a root would be: its slots are unknown.
    for (const DeviceSummary &d : devices)
        if (!d.complete && (d.subDevice == 0 || subDevices))
            plan.notAnswering << d;
    // The loop above kept the caller's order, because buildPlan() sorted only its own copy.
    std::sort(plan.notAnswering.begin(), plan.notAnswering.end(), [](const DeviceSummary &a, const DeviceSummary &b) {
        return a.uid < b.uid || (a.uid == b.uid && a.subDevice < b.subDevice);
    });
    return plan;
}

namespace {
// Shifting the UID by 16 leaves room for the whole quint16, so sub-device 2 of a UID cannot be
// taken for its root.
quint64 keyOf(const Uid &uid, quint16 sub) { return (uid.value() << 16) | sub; }
}  // namespace

QList<PlanProblem> checkPlan(const QList<PlanRow> &rows, const QList<DeviceSummary> &devices,
                             const std::function<bool(const Uid &, quint16, int, int)> &asSaved)
{
    QList<PlanProblem> problems;
    QHash<quint64, const DeviceSummary *> byKey;
    for (const DeviceSummary &d : devices)
        byKey.insert(keyOf(d.uid, d.subDevice), &d);
    QHash<quint64, int> seen;   // uid and sub-device -> line of its first row
    QList<Span> spans;
    for (const PlanRow &r : rows) {
        const QString uid = r.subDevice ? QStringLiteral("%1 sub-device %2").arg(r.uid.toString()).arg(r.subDevice) : r.uid.toString();
        auto problem = [&](const QString &text) { problems << PlanProblem{r.line, QStringLiteral("%1: %2").arg(uid, text)}; };
        const quint64 key = keyOf(r.uid, r.subDevice);
        if (seen.contains(key)) {
            problem(QStringLiteral("given twice (first on line %1)").arg(seen.value(key)));
            continue;
        }
        // A device counts as seen even when its row is refused below. Its old slots then stay out
        // of the overlap search, where they would add messages about a row already reported.
        seen.insert(key, r.line);
        if (r.uid.isBroadcast()) {
            problem(broadcastRefusal(r.uid));
            continue;
        }
        const DeviceSummary *d = byKey.value(key);
        if (!d) {
            problem(r.subDevice ? QStringLiteral("unknown sub-device: the device has no such sub-device")
                                : QStringLiteral("unknown UID: no such device on the line"));
            continue;
        }
        const int address = r.setAddress ? r.address : d->startAddress;
        if (r.setAddress && (r.address < 1 || r.address > kDmxSlots)) {
            problem(addressProblem(r.address, 0));
            continue;
        }
        // A row with personality 0 keeps the device's own, and footprintIn() is asked in both
        // cases. Its problem has to be tested before the footprint is used.
        const int personality = r.personality != 0 ? r.personality : d->personality;
        const Footprint f = footprintIn(*d, personality);
        if (!f.problem.isEmpty()) {
            problem(f.problem);
            continue;
        }
        const int footprint = f.footprint;
        if (r.setLabel && r.label.toLatin1().size() > 32) {
            problem(QStringLiteral("label longer than 32 characters"));
            continue;
        }
        // Nothing to place, so the row is accepted even if the device has no start address. The
        // label test has to come before this, or such a row would skip it.
        if (footprint <= 0)
            continue;
        if (!r.setAddress && (address < 1 || address > kDmxSlots)) {
            // The device keeps an address it does not have: it gets slots only with one.
            problem(QStringLiteral("personality %1 has %2 slot(s) but the device has no start address; give one")
                        .arg(personality).arg(footprint));
            continue;
        }
        if (const QString why = addressProblem(address, footprint); !why.isEmpty()) {
            problem(why);
            continue;
        }
        // Built with the personality the device will have, so shares() judges the pair as it will
        // be after the plan.
        spans << Span{address, address + footprint - 1, r.uid, r.line, kindOf(*d, personality), r.subDevice, true};
    }
    // Devices without a row keep their slots, every root and sub-device.
    for (const DeviceSummary &d : devices)
        if (!seen.contains(keyOf(d.uid, d.subDevice)) && d.occupiesSlots())
            spans << spanOf(d);
    findOverlaps(spans, [&](const Span &a, const Span &b) {
        if (a.shares(b))
            return;   // a deliberate pair
        if (!a.planned && !b.planned)
            return;   // two devices the plan leaves alone: not the plan's doing
        // Both spans must be as saved: if A is still at its saved slots but B has moved, their
        // overlap is reported. An empty function counts as false, so without a callback no overlap
        // is excused here.
        if (asSaved && asSaved(a.uid, a.sub, a.first, a.last) && asSaved(b.uid, b.sub, b.first, b.last))
            return;   // as a saved line holds them
        const int line = b.line ? b.line : a.line;
        auto where = [](const Span &s) {
            QString text = spanText(s);
            if (!s.planned)
                text.insert(text.size() - 1, QStringLiteral(", not in the plan"));
            return text;
        };
        problems << PlanProblem{line, QStringLiteral("%1 overlaps %2").arg(where(a), where(b))};
    });
    // Problems of one line stay in the order they were found, with row problems ahead of overlaps.
    std::stable_sort(problems.begin(), problems.end(), [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return problems;
}

}  // namespace rdm
