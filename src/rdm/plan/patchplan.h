// The patch plan: start addresses for the devices of a line, built gapless
// from their footprints in UID order, and checked whole before anything is
// sent. Pure code.
#pragma once

#include "rdm/core/device.h"

#include <QList>

#include <functional>

namespace rdm {

struct PlanRow {
    Uid uid;
    quint16 subDevice = 0;  // 0: the root device
    int address = 0;
    bool setAddress = true; // false: an empty address, the device keeps its own
    int personality = 0;    // 0: keep the device's personality
    QString label;
    bool setLabel = false;
    int line = 0;           // line in the CSV file (0 when built)
};

struct PlanProblem {
    int line = 0;           // CSV line, 0 when not from a file
    QString text;
};

// Rows for every root device with a footprint, in UID order, the first at
// start, each next one right after the last slot of the one before, going
// around the slots sub-devices hold (they keep theirs). With subDevices, each
// sub-device with a footprint gets a row of its own too, right after its
// root's, in sub-device order (as discovery lists them), and nothing is gone
// around. Devices whose footprint is 0 get no row (a dimmer rack's root: its
// sub-devices do). The result is not checked: checkPlan() says when the line
// does not fit.
QList<PlanRow> buildPlan(QList<DeviceSummary> devices, int start = 1, bool subDevices = false);

// A plan for the devices that answered DEVICE_INFO, and the devices that did
// not (in UID order; with subDevices their sub-devices too): their footprint
// and slots are unknown, so they get no row and are named instead of holding
// up the rest of the line.
struct LinePlan {
    QList<PlanRow> rows;
    QList<DeviceSummary> notAnswering;
};
LinePlan planLine(const QList<DeviceSummary> &devices, int start = 1, bool subDevices = false);

// Everything wrong with a plan for the devices the line has (empty: it may be
// sent): rows of unknown UIDs or given twice, addresses outside 1..512,
// footprints running past 512, an unknown personality, and two devices whose
// slots overlap (devices of the line without a row keep their addresses).
// asSaved: where a device's slots (first..last) are as a saved line holds
// them; an overlap of two such devices is the saved line's own and no
// problem (a restore puts it back).
QList<PlanProblem> checkPlan(const QList<PlanRow> &rows, const QList<DeviceSummary> &devices,
                             const std::function<bool(const Uid &uid, quint16 subDevice, int first, int last)> &asSaved = {});

}  // namespace rdm
