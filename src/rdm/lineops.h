// What the console program and the window do with devices of the line, as
// blocking steps over a Line (run them off the GUI thread).
#pragma once

#include "line.h"
#include "patchplan.h"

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

// "not answering" for a device found but whose DEVICE_INFO did not come,
// "ok" for one that answered.
QString deviceState(const DeviceSummary &d);

// What makes devices alike: the same maker, model and software version
// answer a personality's description or a sensor's definition alike.
struct ModelKey {
    quint16 manufacturer = 0;
    int model = 0;
    qint64 softwareVersion = 0;
    quint16 subDevice = 0;   // a sub-device's own model answers for itself
    QString toString() const;
};
// From a DEVICE_INFO reply.
ModelKey modelKeyOf(const Uid &uid, quint16 subDevice, const QVariantMap &deviceInfo);

// GET of a parameter whose answer is the same for every device of the model:
// asked once per line, then answered from what the line kept. An answer
// and a refusal (NACK) are kept; no answer or a lost line is asked again.
Reply getForModel(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, const ModelKey &model, ParamId id,
                  const QVariantMap &values = {});

// DEVICE_INFO's fields into d, which is complete from then on; what the
// reply does not carry (uid, labels) stays. readSummary() and readSubDevice()
// take their DEVICE_INFO through it. A sub-device keeps its sub-device count at 0.
void takeDeviceInfo(DeviceSummary *d, const QVariantMap &deviceInfo);

// DEVICE_INFO, then the labels and the personality's description. With
// allFootprints the footprint of every personality is read too (the plan
// checker needs them when a row changes the personality).
DeviceSummary readSummary(Line &line, unsigned universe, const Uid &uid, bool allFootprints = false);

// One sub-device: DEVICE_INFO and its personality's description. uid,
// manufacturer and model are taken from device (the root's summary, or the
// sub-device's own from an earlier reading). One that does not answer is
// returned incomplete, with the failure.
DeviceSummary readSubDevice(Line &line, unsigned universe, const DeviceSummary &device, quint16 subDevice);

// Each sub-device of a root device (1..its sub_device_count): DEVICE_INFO
// and its personality's description; manufacturer and model are the root's.
// A sub-device that does not answer is returned incomplete, with the failure.
QList<DeviceSummary> readSubDevices(Line &line, unsigned universe, const DeviceSummary &root);

// GET of one parameter with its values (empty for most).
Reply get(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values = {});

// SET, then GET of the same parameter: ok only when the device reads back
// the value written (otherwise badReply naming both values).
Reply setAndReadBack(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values);

// One row of a patch plan: personality first (it changes the footprint),
// then the start address, then the label, each read back. Stops at the
// first failure; the reply names the step.
Reply applyRow(Line &line, unsigned universe, const PlanRow &row);

}  // namespace rdm
