// CSV as the files of the line are written: records with their line
// numbers, quoted fields, ',' or ';', CRLF and a byte order mark taken.
// Pure code.
#pragma once

#include "rdm/plan/patchplan.h"

#include <QStringList>

namespace rdm {

// The records of a CSV text, as the plan reader takes them (byte order mark,
// CRLF, ',' or ';'); blank lines skipped. A record with unbalanced quotes is
// a problem and comes back without fields.
struct CsvRecord {
    int line = 0;
    QStringList fields;
};
QList<CsvRecord> readCsvRecords(const QString &text, QList<PlanProblem> *problems);
// The text without the byte order mark a spreadsheet or an editor may have
// put before it.
QString withoutByteOrderMark(const QString &text);
// A field written for CSV: quoted when it needs to be.
QString csvField(const QString &text);

}  // namespace rdm
