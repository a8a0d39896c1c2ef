// What orvex-cli rdm shows: devices and changes as text lines on stdout (or
// one JSON object with --json), refusals and notes on stderr.
#pragma once

#include "session.h"

#include "rdm/plan/restore.h"
#include "rdm/tasks/rows.h"

#include <QJsonArray>
#include <QJsonObject>

namespace cli::rdmcli {

// One JSON value as a line of output.
QString json(const QJsonValue &v);
// {"uid": ..., "sub_device": ...}
QJsonObject deviceJson(const rdm::Uid &uid, quint16 sub);
// A root device as discover and info list it, and a sub-device with its slots.
QJsonObject summaryJson(const rdm::DeviceSummary &d);
QJsonObject subDeviceJson(const rdm::DeviceSummary &d);
// "10-14", or "-" for a device without slots.
QString addressText(const rdm::DeviceSummary &d);

// A plan, a saved line or a restore refused before anything was sent:
// each problem with its file and line, the count, exit 2.
int refuseProblems(Session &s, const QList<rdm::PlanProblem> &problems, const QString &file, const QString &what);
// One edit of one device refused before anything was sent: exit 2.
int refuseEdit(Session &s, const rdm::Uid &uid, const QStringList &problems, const QString &hint = QString());

// The SETs of the rows as they would be sent (--dry-run).
int reportDryRun(Session &s, const QList<rdm::RowChange> &rows);
// A row as patch and restore print it when it is done.
void printRow(Session &s, const rdm::RowChange &row);
// The restore's notes on stderr, and in the report.
void printNotes(Session &s, const rdm::RestorePlan &plan, QJsonObject *report);
// The run of the rows: failures named, the whole report with --json.
int reportRows(Session &s, const rdm::RowsRun &run, const QString &backup, QJsonObject report, int code);

// The command that puts the line back as it was saved to file, as patch
// and restore print it: quoted for a shell where it needs to be, with the
// universe, and the daemon and ACK_TIMER wait where they are not the default.
QString undoCommand(const RdmOptions &o, const QString &file);

}  // namespace cli::rdmcli
