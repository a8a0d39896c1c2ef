// Discovery repeated until the line answers the same twice: blocking steps
// over a Line (run them off the GUI thread).
#pragma once

#include "rdm/olad/line.h"

#include <functional>

namespace rdm {

// A discovery repeated until two runs in a row find the same UIDs (at most
// mostRuns runs). uids: every UID any run found, in UID order; a UID not
// found by every run is unsteady (a device on the edge of the line: a bad
// cable, a missing terminator), not dropped.
struct SettledDiscovery {
    QList<QList<Uid>> runs;   // each run's UIDs, in UID order
    QList<Uid> uids;
    QList<Uid> unsteady;
    bool agreed = false;      // the last two runs found the same UIDs
    bool done = false;        // agreed, or no run left

    // In how many of the runs the UID was found.
    int foundIn(const Uid &uid) const;
};
constexpr int kDiscoveryMostRuns = 3;
// Pure: what the runs so far come to.
SettledDiscovery settleDiscovery(const QList<QList<Uid>> &runs, int mostRuns = kDiscoveryMostRuns);
// Runs discoveries of the kind until they settle (mostRuns 1: a single run).
// A run that fails ends it with its outcome; cancelled is asked between runs.
Outcome discoverSettled(Line &line, unsigned universe, Discovery kind, int mostRuns, SettledDiscovery *out,
                        QString *detail = nullptr, const std::function<bool()> &cancelled = {});

}  // namespace rdm
