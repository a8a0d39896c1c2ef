// What the console program and the window do with devices of the line, as
// blocking steps over a Line (run them off the GUI thread).
#pragma once

#include "line.h"
#include "patchplan.h"

namespace rdm {

// DEVICE_INFO, then the labels and the personality's description. With
// allFootprints the footprint of every personality is read too (the plan
// checker needs them when a row changes the personality).
DeviceSummary readSummary(Line &line, unsigned universe, const Uid &uid, bool allFootprints = false);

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
