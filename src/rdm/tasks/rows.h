// Changing devices of the line, every SET read back: blocking steps over a
// Line (run them off the GUI thread).
#pragma once

#include "rdm/olad/line.h"
#include "rdm/plan/rowchange.h"

namespace rdm {

// SET, then GET of the same parameter: ok only when the device reads back
// the value written (otherwise badReply naming both values).
Reply setAndReadBack(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values);

// One row of a patch plan: personality first (it changes the footprint),
// then the start address, then the label, each read back. Stops at the
// first failure; the reply names the step.
Reply applyRow(Line &line, unsigned universe, const PlanRow &row);

// Sends the SETs the row needs, each read back: "changed" when the device
// reads back the value; a SET that got no answer is read back before it is
// called failed ("changed, answer lost" when the value is there). Stops at
// the first failure (the rest "not tried"). False when olad was lost: the
// row's remaining parameters stay "not tried". sets counts the SETs sent.
bool applyRowChange(Line &line, unsigned universe, RowChange *row, int *sets);

}  // namespace rdm
