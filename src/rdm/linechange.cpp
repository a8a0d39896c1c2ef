/*
 * Reads a whole RDM line into a LineRead and applies one planned RowChange to a device, both
 * through blocking calls on the Line they are given. readWholeLine runs discovery, then reads each
 * root and its sub-devices in turn, and hands back what it has so far when it is cancelled or the
 * line is lost. applyRowChange sends the needed parameters in the order rowChange put them, reads
 * each back and records the result in the parameter, then lets settleRow sum up the row.
 */
#include "linechange.h"

#include "lineops.h"

namespace rdm {

LineRead readWholeLine(Line &line, unsigned universe, const std::atomic<bool> *cancel,
                       const std::function<void(int, int)> &progress)
{
    LineRead out;
    QList<Uid> uids;
    out.outcome = line.discoverWait(universe, Discovery::full, &uids, &out.detail);
    if (out.outcome != Outcome::ok)
        return out;
    // Sorted by UID so that the list comes out in the same order whatever order discovery found
    // the devices in.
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
        // The root is already in the list when this ends the read, so the caller sees which device
        // it stopped at. Other failures only leave that device incomplete and the loop goes on.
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
                // With four personalities and the footprints of 1 and 2 already known, only 3 and
                // 4 are asked for.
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

namespace {
// The value the device reads back for the parameter, as text.
QString readBack(const Reply &r, const ParamChange &p)
{
    const QVariantMap want = p.values();
    return want.isEmpty() ? QString() : r.values.value(want.firstKey()).toString();
}
}  // namespace

bool applyRowChange(Line &line, unsigned universe, RowChange *row, int *sets)
{
    bool failed = false;
    for (ParamChange &p : row->params) {
        if (!p.needed)
            continue;
        if (failed) {
            p.change = Change::notTried;
            continue;
        }
        Request set;
        set.universe = universe;
        set.uid = row->row.uid;
        set.subDevice = row->row.subDevice;
        set.param = p.param;
        set.set = true;
        set.values = p.values();
        const Reply answer = line.call(set);
        ++*sets;
        if (answer.outcome == Outcome::unreachable || answer.outcome == Outcome::unknownUniverse) {
            // The parameter is marked before settleRow runs, which takes the row's state and
            // reason from it.
            p.change = Change::failed;
            p.reason = answer.text();
            settleRow(row);
            return false;
        }
        // These two outcomes leave it open whether the device took the value; any other error is
        // final and needs no read back.
        const bool silent = answer.outcome == Outcome::noAnswer || answer.outcome == Outcome::gaveUp;
        if (!answer.ok() && !silent) {
            p.change = Change::failed;
            p.reason = answer.text();
            failed = true;
            continue;
        }
        // Read back, also after a SET that got no answer: it may have arrived.
        const Reply back = get(line, universe, set.uid, set.subDevice, p.param);
        // Compared as text, so a number 5 in the plan equals a 5 the reply holds in another
        // numeric type.
        const QString wanted = p.value.toString();
        if (!back.ok()) {
            p.change = Change::failed;
            p.reason = silent ? QStringLiteral("%1; read back: %2").arg(answer.text(), back.text())
                              : QStringLiteral("read back: %1").arg(back.text());
            failed = true;
            if (back.outcome == Outcome::unreachable) {
                settleRow(row);
                return false;
            }
            continue;
        }
        const QString got = readBack(back, p);
        if (got == wanted) {
            p.change = silent ? Change::changedAnswerLost : Change::changed;
            continue;
        }
        p.change = Change::failed;
        p.reason = silent ? QStringLiteral("%1; read back %2, not %3").arg(answer.text(), got, wanted)
                          : QStringLiteral("written %1, read back %2").arg(wanted, got);
        failed = true;
    }
    settleRow(row);
    return true;
}

}  // namespace rdm
