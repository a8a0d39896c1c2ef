// The patch plan as CSV ("uid,address[,personality][,label]"), and the
// line as the window exports it. Pure code.
#pragma once

#include "rdm/plan/patchplan.h"

namespace rdm {

// CSV "uid,address[,personality][,label]"; a header row is allowed. An
// empty address, personality or label keeps the device's own.
// With a header row the columns are found by name (uid, sub_device,
// address or start, personality, label) and any other column is skipped, so
// a saved line and the window's export read as plans. A UTF-8 byte order
// mark, CRLF line ends and ';' as the separator are taken.
// Any bad line is a problem; rows are only valid when problems is empty.
QList<PlanRow> readPlanCsv(const QString &text, QList<PlanProblem> *problems);

QString writePlanCsv(const QList<PlanRow> &rows);

// The line as CSV for the window's export: uid, manufacturer, model, label,
// personality, footprint, start and end address.
QString writeLineCsv(const QList<DeviceSummary> &devices);

}  // namespace rdm
