// A whole DMX line saved to a file, compared with the line, and the rows
// that put the line back as it was saved. Pure code but for the look for a
// free backup name: the line is read and written by linechange.h.
#pragma once

#include "patchplan.h"

#include <optional>

namespace rdm {

// The saved line is a JSON object: "format": kSavedLineFormat, "version":
// kSavedLineVersion, the universe it was read from, and "devices".
extern const char kSavedLineFormat[];   // "orvex-dmx-line"
constexpr int kSavedLineVersion = 1;

// The header of the CSV saved lines of the release before (line-uN-TIME.csv
// backups): still read by readSavedLine, never written.
extern const char kSavedLineHeader[];

// One device of a saved line, a root or one of its sub-devices.
struct SavedDevice {
    Uid uid;
    quint16 subDevice = 0;
    QString manufacturer;            // empty in an old CSV line (not saved there)
    int modelId = 0;
    QString model;
    QString softwareVersion;         // empty: the device told none (or an old CSV line)
    int personality = 0;             // 0: the device has none
    QString personalityDescription;
    int footprint = 0;
    int startAddress = 0;            // 0: no start address
    QString label;                   // roots only (sub-devices have none)
    int line = 0;                    // in the file
    bool oldCsv = false;             // read from a CSV line: no manufacturer, no software version

    // "7a70:ffffff01", "7a70:ffffff01 sub-device 2"
    QString name() const;
};

// The line as the saved-line JSON, indented, one key a line: each root
// followed by its sub-devices. Devices that did not answer DEVICE_INFO have
// nothing to save and are left out (the caller names them). The universe is
// written when given.
QString writeSavedLine(const QList<DeviceSummary> &devices, std::optional<unsigned> universe = std::nullopt);
// The devices of a saved line, the JSON or the CSV the release before wrote
// (a text starting with kSavedLineHeader); every bad thing is a problem,
// named with its line in the file where it has one (the devices are only
// valid when problems is empty).
QList<SavedDevice> readSavedLine(const QString &text, QList<PlanProblem> *problems);
// The text is a saved line in JSON (of any version): not a plan.
bool isSavedLineJson(const QString &text);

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

// Where the line is saved before a patch or restore changes it when no file
// is named: a new file line-u<universe>-<UTC time>.json in
// $XDG_STATE_HOME/orvex-tool (~/.local/state/orvex-tool when unset), never
// one that is there already.
QString newBackupPath(unsigned universe);

// --replace OLD=NEW: device NEW (not in the file) gets what was saved for OLD.
struct Replacement {
    Uid from;
    Uid to;
};
// "OLD=NEW" with two UIDs, neither a broadcast UID.
std::optional<Replacement> parseReplacement(const QString &text, QString *error);

// The rows that put the line back as saved: one for each saved root and
// sub-device that is on the line (with its personality, start address, and
// a root's label), checked whole against the line as the plan checker checks
// a plan (1..512, no overlaps, every slot of every root and sub-device).
// Devices not in the file get no row; they keep what they have.
struct RestorePlan {
    QList<PlanRow> rows;
    QList<PlanProblem> problems;      // empty: it may be sent
    QList<SavedDevice> missing;       // saved, not on the line: cannot be restored
    QList<DeviceSummary> notInFile;   // on the line, not in the file: left alone
    // Software versions that differ from the saved ones: the device's own,
    // named and never set (not a failure).
    QList<Difference> notRestorable;
};
RestorePlan planRestore(const QList<SavedDevice> &saved, const QList<DeviceSummary> &line,
                        const QList<Replacement> &replacements = {});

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

}  // namespace rdm
