// The CSV saved lines of the release before (line-uN-TIME.csv backups):
// still read, never written. Pure code.
#pragma once

#include "rdm/plan/patchplan.h"

namespace rdm {

// Their header.
extern const char kSavedLineHeader[];

// The text (without a byte order mark) starts with the old CSV header, as a
// spreadsheet may have saved it again: ';', CRLF, other case.
bool isOldSavedLine(const QString &text);
// Its devices; every bad thing is a problem, named with its line.
QList<SavedDevice> readOldSavedLine(const QString &text, QList<PlanProblem> *problems);

}  // namespace rdm
