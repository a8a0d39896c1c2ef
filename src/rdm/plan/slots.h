// The slots devices hold on the line: whether a start address fits, what an
// edit of one device's slots does to the others, and the devices whose
// slots overlap or are shared. Pure code.
#pragma once

#include "rdm/core/device.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace rdm {

// Empty when a device with this footprint fits from start: 1..512 and
// start + footprint - 1 <= 512. Otherwise the refusal, naming the numbers
// ("start address 510 with footprint 5 ends at slot 514: out of range 1..512").
QString addressProblem(int start, int footprint);

// What one edit (a device's new start address and personality, with the
// footprint it will have) does to the line. Overlaps the device did not
// have before are refused unless allowed; devices of the same model and
// personality at the same start address are a deliberate pair ("shared").
struct EditCheck {
    QStringList overlaps;   // "7a70:00000001 (10-14) would overlap 7a70:00000002 (12-28)"
    QStringList sharedWith; // UIDs the device will share its slots with
};
EditCheck checkEdit(const QList<DeviceSummary> &devices, const Uid &uid, quint16 subDevice, int start, int footprint,
                    int personality);

// The footprint a device will have in a personality, or why it cannot be
// told: a personality the device does not have ("personality 9 unknown (the
// device has 1..4)"), or one whose footprint it did not tell.
struct Footprint {
    int footprint = 0;
    QString problem;
    bool notTheDevices = false;   // the personality is not one the device has
};
Footprint footprintIn(const DeviceSummary &device, int personality);

// The one check of an edit of a device's start address or personality
// (none given: kept), in the words the console program and the window
// both show: the personality and its footprint, then the slots within
// 1..512, then, when line is given, the other devices' slots (checkEdit).
struct SlotEdit {
    QString problem;              // the refusal, empty when the device itself fits
    bool notTheDevices = false;   // the personality is not one the device has
    int footprint = 0;            // the footprint the device will have
    QStringList overlaps;         // refused unless the user allows them
    QStringList sharedWith;       // a deliberate pair: told, not refused
};
SlotEdit checkSlotEdit(const DeviceSummary &device, std::optional<int> start, std::optional<int> personality,
                       const QList<DeviceSummary> *line);

// The UIDs of devices whose slots overlap another device's (pairs that
// share their slots deliberately not counted).
QSet<quint64> overlapping(const QList<DeviceSummary> &devices);
// The UIDs of devices that share their slots with a device of the same
// model and personality at the same start address.
QSet<quint64> sharing(const QList<DeviceSummary> &devices);

}  // namespace rdm
