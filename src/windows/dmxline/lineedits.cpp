/*
 * Turns cell edits, the walk over the rows and an Auto-address plan into requests to the devices.
 * Each action is checked on the GUI thread and then queued with runJob() or runRows(); the queued
 * part sends on the worker, and its results return to the GUI thread before the table or the
 * status is touched. Queued parts carry copies of what they need, since the table can change while
 * they wait. Edits and the walk share the table's set of identifying devices, which names a device
 * before its switch-on is sent, so that identifyOffAll() reaches it even without an answer.
 */
#include "dmxlinewindow.h"
#include "ui_dmxlinewindow.h"

#include "devicetable.h"
#include "texts.h"
#include "worker.h"
#include "plandialog.h"

#include "rdm/plan/slots.h"
#include "rdm/tasks/edit.h"

#include <QDialog>
#include <QTableWidget>

// The table's edits, Identify and its walk over the rows, Auto-address.

using namespace dmxline;

// The column picks the parameter and its one value. The cell already shows what the user typed, so
// an edit refused here has to be undone with restoreRow(), while one that is sent is settled by
// the answer.
void DmxLineWindow::onItemChanged(QTableWidgetItem *changed)
{
    // Cells written by the table itself are no edits and must not be sent back to the devices.
    if (table_->filling() || !connected_ || !worker_)
        return;
    const int r = changed->row();
    const QList<rdm::DeviceSummary> &shown = table_->shown();
    if (r < 0 || r >= shown.size() || !shown.at(r).complete)
        return;
    // A copy, because the queued job still needs the device when the list behind shown may have
    // been replaced.
    const rdm::DeviceSummary d = shown.at(r);
    rdm::ParamId id;
    QVariantMap values;
    // toInt() gives 0 for anything that is not a number; the label case does not use this value.
    const int value = changed->data(Qt::EditRole).toInt();
    switch (changed->column()) {
    case kColLabel:
        if (changed->text() == d.label || (d.subDevice && !d.hasLabel))
            return;
        id = rdm::ParamId::deviceLabel;
        values.insert(QStringLiteral("label"), changed->text());
        break;
    case kColPersonality:
        if (value == d.personality)
            return;
        id = rdm::ParamId::dmxPersonality;
        values.insert(QStringLiteral("personality"), value);
        // Asked before sending, because another personality can need more slots from the same
        // start address: at start 505, one with 16 slots would end at 520, past the last slot 512.
        if (const QString why = refuseSlots(d, std::nullopt, value); !why.isEmpty()) {
            restoreRow(d.uid, d.subDevice);
            setLineStatus(QStringLiteral("%1: personality not set: %2").arg(d.name(), why));
            return;
        }
        break;
    case kColStart:
        if (value == d.startAddress)
            return;
        id = rdm::ParamId::dmxStartAddress;
        values.insert(QStringLiteral("start_address"), value);
        if (const QString why = refuseSlots(d, value, std::nullopt); !why.isEmpty()) {
            restoreRow(d.uid, d.subDevice);
            setLineStatus(QStringLiteral("%1: start address not set: %2").arg(d.name(), why));
            return;
        }
        break;
    case kColIdentify:
        if (d.subDevice)
            return;
        id = rdm::ParamId::identifyDevice;
        values.insert(QStringLiteral("identify"), changed->checkState() == Qt::Checked ? 1 : 0);
        break;
    default:
        return;
    }
    const unsigned u = table_->universe();
    const QString words = QString::fromLatin1(rdm::param(id).words);
    // Whatever was asked to identify is switched off at close, even when its
    // answer has not come back yet.
    if (id == rdm::ParamId::identifyDevice && values.value(QStringLiteral("identify")).toInt())
        table_->identifying().insert(d.uid.value());
    setStatus(QStringLiteral("%1: setting the %2...").arg(d.name(), words));
    runJob([this, u, d, id, values, words](const Job &j) {
        // A new personality changes footprint and perhaps the address: the row is read again.
        const rdm::EditResult edit = rdm::sendEdit(j.reader(), u, d, id, values, id != rdm::ParamId::identifyDevice);
        j.post([this, d, id, values, edit, words] {
            // The two sides differ when a switch-on was refused (false, true) or a switch-off was
            // accepted (true, false), and the device leaves the set. After a refused switch-off
            // both are false: it may still be identifying, so it stays to be switched off later.
            if (id == rdm::ParamId::identifyDevice && edit.reply.ok() != bool(values.value(QStringLiteral("identify")).toInt()))
                table_->identifying().remove(d.uid.value());   // off, or on refused
            // Looked up again by UID and sub-device, as the row may have moved or gone while the
            // request was queued.
            if (table_->rowOf(d.uid, d.subDevice) >= 0)
                table_->store(edit.now.complete ? edit.now : d);   // the read-back value, or the device's own again after a failure
            table_->markOverlaps();
            // Both texts go into one arg() call, so a percent sign and digit in a device's name is
            // not taken for a placeholder.
            setLineStatus(edit.reply.ok() ? QStringLiteral("%1: %2 set and read back").arg(d.name(), words)
                                          : QStringLiteral("%1: %2 not set: %3").arg(d.name(), words, edit.reply.text()));
        });
    });
}

void DmxLineWindow::restoreRow(const rdm::Uid &uid, quint16 subDevice)
{
    // Not inside the item's own change signal: the item is replaced.
    QMetaObject::invokeMethod(this, [this, uid, subDevice] {
        if (const int row = table_->rowOf(uid, subDevice); row >= 0) {
            table_->fillRow(row);
            table_->markOverlaps();
        }
    }, Qt::QueuedConnection);
}

// The returned text is the reason for not sending. A problem found by the check cannot be
// overruled; overlaps alone are put to the user, and after a "no" they become the reason
// themselves.
QString DmxLineWindow::refuseSlots(const rdm::DeviceSummary &d, std::optional<int> start, std::optional<int> personality)
{
    // Sub-devices have slots of their own: they count too.
    const rdm::SlotEdit check = rdm::checkSlotEdit(d, start, personality, &table_->all());
    if (!check.problem.isEmpty())
        return check.problem;
    if (check.overlaps.isEmpty())
        return QString();
    const QString question = QStringLiteral("%1.\n\nSet it anyway?").arg(check.overlaps.join(QStringLiteral(";\n")));
    return confirmOverlap(this, question) ? QString() : check.overlaps.join(QStringLiteral("; "));
}

void DmxLineWindow::walk(int step)
{
    const int rows = table_->shown().size();
    // A step during a running request is dropped, not queued, so quick clicks do not pile up
    // Identify requests.
    if (rows == 0 || jobs_ > 0)
        return;
    QTableWidget *t = ui_->tableDevices;
    const int current = t->currentRow();
    // Without a current row, Next starts at the first and Previous at the last. Otherwise the walk
    // stops at the ends: with 5 rows, Next on row 4 gives qBound(0, 5, 4) = 4.
    const int row = current < 0 ? (step > 0 ? 0 : rows - 1) : qBound(0, current + step, rows - 1);
    t->setCurrentCell(row, kColUid);
    t->selectRow(row);
    identifyOnly(row);
}

// Makes the row's device the only one this window has identifying, sending just the changes. With
// A and B on and B as the target, off is {A} and on is false, so a single switch-off goes out.
void DmxLineWindow::identifyOnly(int row)
{
    if (!lineReady())
        return;
    // A sub-device is found by its device's identify.
    const rdm::DeviceSummary d = table_->shown().at(row);
    const quint64 target = d.uid.value();
    QSet<quint64> off = table_->identifying();
    off.remove(target);
    const bool on = !table_->identifying().contains(target);
    // Happens for instance when walking from a device to its own sub-device, which has the same
    // UID.
    if (off.isEmpty() && !on) {
        setLineStatus(QStringLiteral("%1: identifying").arg(d.uid.toString()));
        return;
    }
    const unsigned u = table_->universe();
    table_->identifying().insert(target);   // switched off at close even before the answer comes
    setStatus(QStringLiteral("%1: identifying...").arg(d.uid.toString()));
    runJob([this, u, target, off, on, uid = d.uid](const Job &j) {
        QSet<quint64> stillOn;
        for (const quint64 v : off) {
            const rdm::Reply r = j.line().call(identifyRequest(u, v, false));
            // Devices that did not confirm stay in the set, so the next walk step or
            // identifyOffAll() tries them again.
            if (!r.ok())
                stillOn.insert(v);
        }
        // Preset to ok, since no switch-on is sent when the target identifies already and the code
        // below must not take that for a refusal.
        rdm::Reply r;
        r.outcome = rdm::Outcome::ok;
        if (on)
            r = rdm::setAndReadBack(j.line(), u, uid, 0, rdm::ParamId::identifyDevice, {{QStringLiteral("identify"), 1}});
        j.post([this, target, off, stillOn, r, uid] {
            for (const quint64 v : off)
                if (!stillOn.contains(v))
                    table_->identifying().remove(v);
            if (!r.ok())
                table_->identifying().remove(target);
            table_->fillRoots();
            table_->markOverlaps();
            QString text = r.ok() ? QStringLiteral("%1: identifying").arg(uid.toString())
                                  : QStringLiteral("%1: identify not set: %2").arg(uid.toString(), r.text());
            if (!stillOn.isEmpty())
                text += QStringLiteral("; %1 device(s) did not switch Identify off").arg(stillOn.size());
            setLineStatus(text);
        });
    });
}

void DmxLineWindow::identifyOffAll()
{
    QSet<quint64> &on = table_->identifying();
    if (on.isEmpty() || !worker_)
        return;
    const QSet<quint64> uids = on;
    const unsigned u = table_->universe();
    // Emptied at once, without waiting for answers, so a second call queues nothing. The job works
    // on the copy.
    on.clear();
    // Does not capture the window, which may be gone when the job runs.
    runJob([u, uids](const Job &j) {
        // The job that connects may have failed, and then there is no line to send on.
        if (!j.worker->line)
            return;
        for (const quint64 v : uids)
            j.line().call(identifyRequest(u, v, false));
    });
}

void DmxLineWindow::autoAddress()
{
    const QList<rdm::DeviceSummary> rootList = table_->roots();
    const int start = ui_->spinStart->value();
    const QList<rdm::PlanRow> rows = rdm::buildPlan(rootList, start);
    const QList<rdm::PlanProblem> problems = rdm::checkPlan(rows, rootList);
    if (rows.isEmpty()) {
        setStatus(QStringLiteral("No device with slots to address"));
        return;
    }
    // One problem is enough to refuse the whole plan; no part of it is offered.
    if (!problems.isEmpty()) {
        QStringList texts;
        for (const auto &p : problems)
            texts << p.text;
        setStatus(QStringLiteral("The line does not fit from address %1: %2").arg(start).arg(texts.join(QStringLiteral("; "))));
        return;
    }
    // The plan is shown before anything is sent.
    planDialog_ = dmxline::openPlanDialog(this, rows, rootList, [this, rows] { applyPlan(rows); });
}

void DmxLineWindow::applyPlan(const QList<rdm::PlanRow> &plan)
{
    // The table can be cleared while the preview is open, so it is checked again here.
    if (!lineReady() || table_->all().isEmpty())
        return;
    // Each row as the row runner sends it: a device already at its address is "unchanged".
    QList<rdm::RowChange> rows;
    for (const rdm::PlanRow &row : plan)
        rows << rdm::rowChange(row, findDevice(table_->all(), row.uid, row.subDevice));
    const unsigned u = table_->universe();
    ui_->progressBar->setRange(0, rows.size());
    ui_->progressBar->setValue(0);
    setStatus(QStringLiteral("Addressing %1 device(s) on universe %2...").arg(rows.size()).arg(u));
    const auto rowDone = [this](const rdm::RowChange &row) {
        // Rows that failed or were not reached keep their old address in the table; the others,
        // unchanged ones included, now have the planned one.
        if (row.change == rdm::Change::failed || row.change == rdm::Change::notTried)
            return;
        if (const rdm::DeviceSummary *d = findDevice(table_->all(), row.row.uid, row.row.subDevice)) {
            rdm::DeviceSummary now = *d;
            now.startAddress = row.row.address;
            table_->store(now);
        }
    };
    // The line is not read again afterwards (the false at the end), so the table relies on the
    // addresses stored by rowDone. Overlaps are marked once at the end, because halfway through a
    // moved device can share slots with one still waiting for its new address.
    runRows(rows, rowDone, [this](const rdm::RowsRun &run, const rdm::LineRead &) {
        table_->markOverlaps();
        QStringList failed;
        for (const rdm::RowChange &row : run.rows)
            if (row.change == rdm::Change::failed)
                failed << QStringLiteral("%1 (%2)").arg(row.name(), row.reason);
        QString text = QStringLiteral("Auto-address: %1 (%2 SET(s) sent)").arg(rdm::changeCountsText(run.rows)).arg(run.sets);
        if (!failed.isEmpty())
            text += QStringLiteral("; failed: %1").arg(listed(failed, 5));
        if (!run.stopped.isEmpty())
            text += QStringLiteral("; %1 after %2 of %3 device(s)").arg(run.stopped).arg(run.reached).arg(run.rows.size());
        setLineStatus(text);
    }, false);
}
