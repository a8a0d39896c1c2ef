// A whole DMX line saved to a JSON file, and read back (the CSV saved
// lines of the release before too). Pure code.
#pragma once

#include "rdm/plan/patchplan.h"

#include <optional>

namespace rdm {

// The saved line is a JSON object: "format": kSavedLineFormat, "version":
// kSavedLineVersion, the universe it was read from, and "devices".
extern const char kSavedLineFormat[];   // "orvex-dmx-line"
constexpr int kSavedLineVersion = 1;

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

// A file of the line (a saved line, a plan) is read whole up to this size:
// a saved line of 512 devices with 512 sub-devices each stays far below it.
constexpr qint64 kMaxLineFileBytes = 64 * 1024 * 1024;
// The text of such a file; none with *error ("cannot read PATH: reason",
// "PATH is larger than 64 MB: not a file of the line").
std::optional<QString> readLineFile(const QString &path, QString *error);

}  // namespace rdm
