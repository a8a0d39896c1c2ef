/*
 * Moves the line between the table and files. Saving and exporting write what the table holds and
 * send nothing. Compare and Restore start alike: openSavedLine() checks the file,
 * scanWithProgress() reads the universe anew, and its callback puts that reading into the table.
 * Restore then goes on in askRestore(), which plans against the fresh reading, asks, writes the
 * backup and only then hands the rows to runRows(). That order matters: every way out before
 * runRows() leaves the devices as they were.
 */
#include "dmxlinewindow.h"
#include "ui_dmxlinewindow.h"

#include "devicetable.h"
#include "texts.h"
#include "worker.h"
#include "messages.h"
#include "wholefile.h"

#include "rdm/files/backup.h"
#include "rdm/files/plancsv.h"
#include "rdm/files/savedline.h"
#include "rdm/plan/restore.h"

#include <QMessageBox>

// The line and its files: the CSV export, Save line, Compare and Restore.

using namespace dmxline;

namespace {
// At most this many SETs are listed in the question before a Restore.
constexpr int kListedSets = 40;
// Lines are saved as JSON; the CSV lines of the release before still open.
const char kSavedLineFilter[] = "Saved line (*.json);;All files (*)";
const char kOpenSavedLineFilter[] = "Saved line (*.json *.csv);;All files (*)";
}  // namespace

void DmxLineWindow::saveLineAs()
{
    const QString path = chooseSaveFile(this, QStringLiteral("Save the line"), QLatin1String(kSavedLineFilter));
    if (!path.isEmpty())
        saveLine(path);
}

bool DmxLineWindow::saveLine(const QString &path)
{
    const QList<rdm::DeviceSummary> &all = table_->all();
    if (all.isEmpty()) {
        setStatus(QStringLiteral("No line to save: press Discover first"));
        return false;
    }
    QString error;
    if (!files::writeWhole(path, rdm::writeSavedLine(all, table_->universe()).toUtf8(), &error)) {
        setStatus(capitalized(error));
        return false;
    }
    // These counts are only for the status. A device that was not read completely is named there
    // instead of counted: a device with 3 sub-devices, one of them silent, gives 1 device with 2
    // sub-devices and one name as not saved.
    int roots = 0;
    int subs = 0;
    QStringList notSaved;
    for (const rdm::DeviceSummary &d : all) {
        if (!d.complete)
            notSaved << d.name();
        else
            ++(d.subDevice ? subs : roots);
    }
    QString text = QStringLiteral("%1 device(s) with %2 sub-device(s) of universe %3 saved to %4")
                       .arg(roots)
                       .arg(subs)
                       .arg(table_->universe())
                       .arg(path);
    if (!notSaved.isEmpty())
        text += QStringLiteral("; not saved, %1 device(s) not answering: %2").arg(notSaved.size()).arg(listed(notSaved));
    setStatus(text);
    return true;
}

// The file is judged before the connection, so a wrong file is reported without needing olad.
// Callers may use the two outputs only after true, as they can be filled already when a later
// check fails.
bool DmxLineWindow::openSavedLine(const QString &title, QString *chosen, QList<rdm::SavedDevice> *saved)
{
    if (table_->all().isEmpty())
        return false;
    const QString path = Messages::openFileName(this, title, QLatin1String(kOpenSavedLineFilter));
    if (path.isEmpty())
        return false;
    *chosen = path;
    QString error;
    const auto text = rdm::readLineFile(path, &error);
    if (!text) {
        setStatus(QStringLiteral("%1; nothing was sent").arg(capitalized(error)));
        return false;
    }
    QList<rdm::PlanProblem> problems;
    *saved = rdm::readSavedLine(*text, &problems);
    // A single problem rejects the whole file, so a line read only in part is never compared or
    // restored.
    if (!problems.isEmpty()) {
        setStatus(QStringLiteral("%1 is not a saved line (%2 problem(s)): %3; nothing was sent")
                      .arg(path)
                      .arg(problems.size())
                      .arg(problemsText(problems)));
        return false;
    }
    return lineReady();
}

void DmxLineWindow::compareWithFile()
{
    QString path;
    QList<rdm::SavedDevice> saved;
    if (!openSavedLine(QStringLiteral("Compare the line with a saved line"), &path, &saved))
        return;
    // The line as it is now, not as it was when the table was found.
    const unsigned u = table_->universe();
    setStatus(QStringLiteral("Reading universe %1 again to compare it with %2...").arg(u).arg(path));
    // The callback runs only after a complete reading. The comparison is set inside it, so a
    // cancelled Compare does not change the marks in the table either.
    scanWithProgress(u, rdm::Discovery::full, false, QStringLiteral("Compare"), QString(),
                     [this, u, path, saved](const QList<rdm::DeviceSummary> &found) {
                         table_->compareWith(saved);
                         table_->setLine(u, found);
                         setControlsEnabled(jobs_ == 0);
                         setLineStatus(QStringLiteral("Compared with %1: %2").arg(path, table_->differenceText()));
                     });
}

void DmxLineWindow::restoreFromFile()
{
    QString path;
    QList<rdm::SavedDevice> saved;
    if (!openSavedLine(QStringLiteral("Restore the line from a saved line"), &path, &saved))
        return;
    // Planned against the line as it is now: a device already as saved gets no SET.
    const unsigned u = table_->universe();
    setStatus(QStringLiteral("Reading universe %1 again before restoring it from %2...").arg(u).arg(path));
    scanWithProgress(u, rdm::Discovery::full, false, QStringLiteral("Restore"), QStringLiteral("; nothing was sent"),
                     [this, u, path, saved](const QList<rdm::DeviceSummary> &found) {
                         // Marks from an earlier comparison, perhaps with another file, must not
                         // be applied to the new reading; askRestore() sets the comparison with
                         // this file.
                         table_->forgetComparison();
                         table_->setLine(u, found);
                         setControlsEnabled(jobs_ == 0);
                         askRestore(path, saved);
                     });
}

// Runs on the GUI thread right after the fresh reading. Problems in the plan, nothing to set, an
// answer other than Yes, a table that has gone and a failed backup each end it with a status and
// without a SET.
void DmxLineWindow::askRestore(const QString &path, const QList<rdm::SavedDevice> &saved)
{
    // A copy, so that the plan and the rows made from it describe the same reading even if the
    // table changes while the question is open.
    const QList<rdm::DeviceSummary> all = table_->all();
    const unsigned u = table_->universe();
    const rdm::RestorePlan plan = rdm::planRestore(saved, all);
    // What differs stays marked while the question is asked, and after a refusal.
    table_->compareWith(saved);
    table_->markOverlaps();
    if (!plan.problems.isEmpty()) {
        setLineStatus(QStringLiteral("Restore from %1 refused (%2 problem(s)), nothing was sent: %3")
                          .arg(path)
                          .arg(plan.problems.size())
                          .arg(problemsText(plan.problems)));
        return;
    }
    QList<rdm::RowChange> rows;
    QStringList sets;
    for (const rdm::PlanRow &row : plan.rows) {
        // There is one row per planned device, but one entry in sets per parameter that has to
        // change. Two devices, one as saved and one differing in label and address, give 2 rows
        // and 2 sets.
        rows << rdm::rowChange(row, findDevice(all, row.uid, row.subDevice));
        for (const rdm::ParamChange &p : rows.last().params)
            if (p.needed)
                sets << QStringLiteral("%1\t%2\t%3\t%4").arg(row.uid.toString()).arg(row.subDevice).arg(p.words(), p.value.toString());
    }
    // The notes, as the console program words them.
    QString notes;
    QString noteLines;
    // The same notes in two shapes: run on behind semicolons for the status line, and as
    // paragraphs of their own for the question.
    for (const rdm::RestoreNote &note : plan.notes()) {
        notes += QStringLiteral("; %1: %2").arg(note.words, listed(note.items));
        noteLines += QStringLiteral("\n\n%1: %2").arg(capitalized(note.words), listed(note.items));
    }
    if (sets.isEmpty()) {
        setLineStatus(QStringLiteral("Restore from %1: nothing to set, every device on the line is as saved%2").arg(path, notes));
        return;
    }
    // Chosen before the question, so the path the user agrees to is the one written below.
    const QString backup = rdm::newBackupPath(u);
    QString text = QStringLiteral("Restore universe %1 from %2?\n\n%3 SET(s) are sent, each read back:\n"
                                  "UID\tsub-device\tparameter\tvalue\n%4")
                       .arg(u)
                       .arg(path)
                       .arg(sets.size())
                       .arg(sets.mid(0, kListedSets).join(QLatin1Char('\n')));
    // With 45 SETs the first 40 are listed, followed by "... and 5 more". The count in the heading
    // is still the full 45.
    if (sets.size() > kListedSets)
        text += QStringLiteral("\n... and %1 more").arg(sets.size() - kListedSets);
    text += noteLines;
    text += QStringLiteral("\n\nThe line as it is now is saved to %1 first.").arg(backup);
    Messages::Request question;
    question.kind = Messages::Kind::Question;
    question.title = QStringLiteral("Restore the line");
    question.text = text;
    question.parent = this;
    // Pressing Enter without reading must not start a Restore.
    question.defaultButton = QMessageBox::No;
    if (Messages::show(question) != QMessageBox::Yes) {
        setLineStatus(QStringLiteral("Restore from %1 not done: nothing was sent").arg(path));
        return;
    }
    // The table may have gone while the question was open.
    if (table_->all().isEmpty() || !lineReady()) {
        setStatus(QStringLiteral("Restore from %1 not done: the table is gone; nothing was sent").arg(path));
        return;
    }
    QString error;
    // An empty result means that the backup was not written. Without it the old values could not
    // be brought back, so nothing is sent.
    if (rdm::saveBackup(table_->all(), u, backup, &error, true).isEmpty()) {
        setLineStatus(QStringLiteral("Restore from %1 not done: cannot save the line before changing it (%2); nothing was sent").arg(path, error));
        return;
    }
    // The bar counts devices, not SETs, and so includes rows that turn out to need no change.
    ui_->progressBar->setRange(0, rows.size());
    ui_->progressBar->setValue(0);
    setStatus(QStringLiteral("Restoring %1 device(s) on universe %2 from %3...").arg(rows.size()).arg(u).arg(path));
    // No callback per row is given: the table is brought up to date in one go from the reading
    // made after the last row (the true at the end). The lambda keeps its own copy of the saved
    // line to compare that reading with.
    runRows(rows, {}, [this, u, path, saved, backup](const rdm::RowsRun &run, const rdm::LineRead &after) {
        table_->compareWith(saved);
        table_->markRestored(run.rows);
        // An incomplete reading must not replace the table. The old devices are shown again with
        // the new marks, and the status asks for a Discover.
        if (after.complete())
            table_->setLine(u, after.devices);
        else
            table_->showRows();
        setControlsEnabled(jobs_ == 0);
        QStringList failed;
        // Only failures are named, at most five through listed(); the other results are in the
        // counts.
        for (const rdm::RowChange &row : run.rows)
            if (row.change == rdm::Change::failed)
                failed << QStringLiteral("%1 (%2)").arg(row.name(), row.reason);
        QString status = QStringLiteral("Restore from %1: %2 (%3 SET(s) sent)").arg(path, rdm::changeCountsText(run.rows)).arg(run.sets);
        if (!failed.isEmpty())
            status += QStringLiteral("; failed: %1").arg(listed(failed, 5));
        if (!run.stopped.isEmpty())
            status += QStringLiteral("; %1 after %2 of %3 device(s)").arg(run.stopped).arg(run.reached).arg(run.rows.size());
        status += QStringLiteral("; the line as it was is saved to %1").arg(backup);
        // The difference is given only if the line was read again completely. Otherwise the first
        // reason that fits is shown: a lost connection, then the outcome of the failed request;
        // with neither, the reading was ended by the window closing.
        status += after.complete() ? QStringLiteral("; now %1").arg(table_->differenceText())
                                   : QStringLiteral("; the table was not read again (%1): press Discover")
                                         .arg(after.lost()                        ? QStringLiteral("olad lost")
                                              : after.outcome != rdm::Outcome::ok ? rdm::outcomeText(after.outcome)
                                                                                  : QStringLiteral("window closed"));
        setLineStatus(status);
    }, true);
}

bool DmxLineWindow::exportCsv(const QString &path)
{
    QString error;
    // Takes the rows as shown, so hidden sub-devices are left out, unlike in saveLine(). An empty
    // table is not refused: it is written too and reported as 0 devices.
    if (!files::writeWhole(path, rdm::writeLineCsv(table_->shown()).toUtf8(), &error)) {
        setStatus(capitalized(error));
        return false;
    }
    setStatus(QStringLiteral("%1 device(s) written to %2").arg(table_->shown().size()).arg(path));
    return true;
}
