// What a row of a plan asks of a device, parameter by parameter, and what
// became of each: the accounting every patch, restore and Auto-address
// reports in. Pure code.
#pragma once

#include "rdm/plan/patchplan.h"

#include <QMap>
#include <QVariant>

namespace rdm {

// What a row asks of a device, parameter by parameter, in the order they are
// sent: personality first (it changes the footprint), then the start
// address, then the label. A parameter the device already has is
// "unchanged" (needed false): no SET goes out for it.
struct ParamChange {
    ParamId param = ParamId::dmxStartAddress;
    QVariant value;
    bool needed = true;
    Change change = Change::notTried;
    QString reason;   // why it failed

    QString words() const;   // "DMX personality", "DMX start address", "device label"
    QVariantMap values() const;
};

struct RowChange {
    PlanRow row;
    QList<ParamChange> params;
    Change change = Change::notTried;
    QString reason;   // the first failure, "DMX start address: data out of range"

    QString name() const;
    int setsNeeded() const;
};

// The parameters of a row against the device as the line told it (nullptr:
// not known, everything the row names is needed).
RowChange rowChange(const PlanRow &row, const DeviceSummary *current);
// The row's state from its parameters': failed when one failed, changed
// (answer lost) when one was set, unchanged when none needed a SET.
void settleRow(RowChange *row);

// How many rows came to each change.
QMap<Change, int> countChanges(const QList<RowChange> &rows);
// "2 changed, 1 unchanged, 0 failed, 0 not tried" ("changed, answer lost"
// only where a row came to it).
QString changeCountsText(const QList<RowChange> &rows);

}  // namespace rdm
