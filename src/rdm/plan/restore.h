// A saved line against the line as it is: what differs, and the rows that
// put the line back as it was saved. Pure code.
#pragma once

#include "rdm/plan/patchplan.h"

#include <QStringList>

#include <optional>

namespace rdm {

// One parameter of one device whose value on the line is not the saved one.
struct Difference {
    Uid uid;
    quint16 subDevice = 0;
    QString parameter;   // "manufacturer", "model", "software version", "personality", "start address",
                         // "label", "device info"
    QString fileValue;
    QString lineValue;
    QString name() const;
};

struct LineDiff {
    QList<Difference> differences;
    QList<SavedDevice> missing;       // in the file, not on the line
    QList<DeviceSummary> notInFile;   // on the line, not in the file
    bool same() const { return differences.isEmpty() && missing.isEmpty() && notInFile.isEmpty(); }
};
LineDiff diffLine(const QList<SavedDevice> &saved, const QList<DeviceSummary> &line);

// --replace OLD=NEW: device NEW (not in the file) gets what was saved for OLD.
struct Replacement {
    Uid from;
    Uid to;
};
// "OLD=NEW" with two UIDs, neither a broadcast UID.
std::optional<Replacement> parseReplacement(const QString &text, QString *error);

// One note of a restore, the console program and the window word it alike:
// "not on the line, not restored: 7a70:00000077".
struct RestoreNote {
    QString words;
    QStringList items;
};

// The rows that put the line back as saved: one for each saved root and
// sub-device that is on the line (with its personality, start address, and
// its label where the file has one), checked whole against the line as the
// plan checker checks a plan (1..512, every slot of every root and
// sub-device, no overlaps but the ones the file itself holds: those are put
// back as saved and named). Devices not in the file get no row; they keep
// what they have, and a restored device that would take their slots is
// refused.
struct RestorePlan {
    QList<PlanRow> rows;
    QList<PlanProblem> problems;      // empty: it may be sent
    QList<SavedDevice> missing;       // saved, not on the line: cannot be restored
    QList<DeviceSummary> notInFile;   // on the line, not in the file: left alone
    // Software versions that differ from the saved ones: the device's own,
    // named and never set (not a failure).
    QList<Difference> notRestorable;
    // The overlaps and shared slots of restored devices that the file holds:
    // "7a70:ffffff00 (1-5) overlaps 7a70:ffffff02 (1-17)", put back as saved.
    QStringList asSaved;

    // What the restore leaves as it is or puts back as saved, in the order shown.
    QList<RestoreNote> notes() const;
};
RestorePlan planRestore(const QList<SavedDevice> &saved, const QList<DeviceSummary> &line,
                        const QList<Replacement> &replacements = {});

}  // namespace rdm
