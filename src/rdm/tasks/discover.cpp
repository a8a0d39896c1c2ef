/*
 * Repeats discovery on a line until two consecutive runs find the same UIDs or the run limit is
 * reached, rejudging all runs so far after each one.
 */
#include "rdm/tasks/discover.h"

#include <algorithm>

namespace rdm {

int SettledDiscovery::foundIn(const Uid &uid) const
{
    int n = 0;
    for (const auto &run : runs)
        n += run.contains(uid) ? 1 : 0;
    return n;
}

SettledDiscovery settleDiscovery(const QList<QList<Uid>> &runs, int mostRuns)
{
    SettledDiscovery s;
    for (QList<Uid> run : runs) {
        std::sort(run.begin(), run.end());
        run.erase(std::unique(run.begin(), run.end()), run.end());
        s.runs << run;
    }
    const int n = s.runs.size();
    // Sorting and deduplicating above make this comparison ignore order and repeats.
    s.agreed = n >= 2 && s.runs.at(n - 1) == s.runs.at(n - 2);
    // At least one run is needed, even when mostRuns is zero or negative.
    s.done = s.agreed || n >= std::max(1, mostRuns);
    for (const auto &run : s.runs)
        for (const Uid &u : run)
            if (!s.uids.contains(u))
                s.uids << u;
    std::sort(s.uids.begin(), s.uids.end());
    // Runs {A,B}, {A}, {A} agree on A, yet B stays in uids and is unsteady, found in 1 of 3.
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
        // Cancelling or a failed run leaves the earlier runs' result in *out.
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

}  // namespace rdm
