// The line commands of orvex-cli rdm: a plan from the line, a plan sent,
// the whole line saved, compared with a file and put back from one.
#include "commands.h"
#include "report.h"

#include "rdm/files/backup.h"
#include "rdm/files/plancsv.h"
#include "rdm/files/savedline.h"
#include "rdm/plan/restore.h"
#include "rdm/tasks/rows.h"
#include "wholefile.h"

namespace cli::rdmcli {

namespace {

using rdm::Change;

// The line as patch, restore, save and diff need it: every root and
// sub-device with the footprint of every personality. 0, or the exit code
// with the message given (devices not answering are named, and in the list).
int readWholeLine(Session &s, QList<rdm::DeviceSummary> *devices)
{
    if (const int code = s.open())
        return code;
    rdm::LineReadOptions how;
    how.allPersonalities = true;
    rdm::LineRead read;
    const int code = s.readLine(how, &read);
    if (code != kExitOk && code != kExitFailed)
        return code;
    *devices = read.devices;
    return kExitOk;
}

// The file named on the command line, read whole; 2 with the message when it cannot be.
int readFile(Session &s, QString *text)
{
    QString error;
    const auto read = rdm::readLineFile(s.o_.positional.first(), &error);
    if (!read) {
        s.err(QStringLiteral("orvex-cli rdm: %1\n").arg(error));
        return kExitUsage;
    }
    *text = *read;
    return kExitOk;
}

// The saved line of the file named on the command line; 2 with the problems.
int readSaved(Session &s, QList<rdm::SavedDevice> *saved)
{
    QString text;
    if (const int code = readFile(s, &text))
        return code;
    QList<rdm::PlanProblem> problems;
    *saved = rdm::readSavedLine(text, &problems);
    if (problems.isEmpty())
        return kExitOk;
    const QString file = s.o_.positional.first();
    for (const auto &p : problems)
        s.err(p.line ? QStringLiteral("%1:%2: %3\n").arg(file).arg(p.line).arg(p.text) : QStringLiteral("%1: %2\n").arg(file, p.text));
    s.err(QStringLiteral("orvex-cli rdm: %1 is not a saved line (%2 problem(s))\n").arg(file).arg(problems.size()));
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &p : problems)
            a << QJsonObject{{"line", p.line}, {"problem", p.text}};
        s.out(json(QJsonObject{{"refused", true}, {"problems", a}}));
    }
    return kExitUsage;
}

// A dry run saves nothing, so a file named for the line as it was is no use.
int dryRunBackup(Session &s)
{
    if (s.o_.backup.isEmpty() || !s.o_.dryRun)
        return kExitOk;
    s.err(QStringLiteral("orvex-cli rdm: --dry-run saves nothing: --backup is not for it\nTry 'orvex-cli rdm --help'.\n"));
    return kExitUsage;
}

const rdm::DeviceSummary *find(const QList<rdm::DeviceSummary> &devices, const rdm::PlanRow &row)
{
    for (const rdm::DeviceSummary &d : devices)
        if (d.is(row.uid, row.subDevice))
            return &d;
    return nullptr;
}

// Sends the rows (patch and restore): the line as it was saved first, then
// row by row through the row runner; the whole report at the end, also
// when olad is lost or the run interrupted.
int sendRows(Session &s, const QList<rdm::RowChange> &rows, const QList<rdm::DeviceSummary> &devices, const QJsonObject &report)
{
    if (s.o_.dryRun)
        return reportDryRun(s, rows);
    int needed = 0;
    for (const rdm::RowChange &row : rows)
        needed += row.setsNeeded();
    QString backup;
    if (needed > 0) {
        QString error;
        backup = rdm::saveBackup(devices, s.o_.universe, s.o_.backup, &error);
        if (backup.isEmpty()) {
            s.err(QStringLiteral("orvex-cli rdm: cannot save the line before changing it (%1); nothing was sent\n").arg(error));
            if (s.o_.json)
                s.out(json(QJsonObject{{"refused", true}, {"problems", QJsonArray{error}}}));
            return kExitFailed;
        }
        s.err(QStringLiteral("the line as it was is saved to %1 ('%2' undoes this)\n").arg(backup, undoCommand(s.o_, backup)));
    }
    rdm::RowsHooks hooks;
    hooks.cancelled = [&s] { return s.cancelled(); };
    hooks.beforeRow = [&s, &rows](int done) {
        if (s.c_.io.errIsTerminal && !s.cancelled())
            s.err(QStringLiteral("\rchanging %1/%2").arg(done + 1).arg(rows.size()));
    };
    hooks.rowDone = [&s](int, const rdm::RowChange &row) { printRow(s, row); };
    const rdm::RowsRun run = rdm::runRows(s.line_, s.o_.universe, rows, hooks);
    int code = kExitOk;
    if (run.cancelled) {
        s.err(QStringLiteral("orvex-cli rdm: interrupted after %1 of %2 device(s)\n").arg(run.reached).arg(rows.size()));
        code = kExitLost;
    } else if (run.lost) {
        if (s.c_.io.errIsTerminal)
            s.err(QStringLiteral("\n"));
        s.lineFailure(rdm::Outcome::unreachable, QString());
        code = kExitNoAdapter;
    }
    // The rows not reached: each named all the same.
    for (int i = run.reached; i < run.rows.size(); ++i)
        printRow(s, run.rows.at(i));
    if (s.c_.io.errIsTerminal && !rows.isEmpty())
        s.err(QStringLiteral("\n"));
    return reportRows(s, run, backup, report, code);
}

}  // namespace

int plan(Session &s, const rdm::Uid &)
{
    // Every slot counts: the sub-devices' too (the plan goes around them, or
    // with --sub-devices plans them).
    rdm::LineReadOptions how;
    how.kind = s.o_.incremental ? rdm::Discovery::incremental : rdm::Discovery::full;
    rdm::LineRead read;
    const int code = s.readLine(how, &read);
    if (code != kExitOk && code != kExitFailed)
        return code;
    const QList<rdm::DeviceSummary> &devices = read.devices;
    // Devices that did not answer DEVICE_INFO (each named by the reading) get
    // no row; the rest of the line is planned all the same.
    const rdm::LinePlan planned = rdm::planLine(devices, s.o_.start, s.o_.subDevices);
    const QList<rdm::PlanRow> &rows = planned.rows;
    const QList<rdm::PlanProblem> problems = rdm::checkPlan(rows, devices);
    if (!problems.isEmpty())
        return refuseProblems(s, problems, QStringLiteral("plan"), QStringLiteral("plan"));
    const QString csv = rdm::writePlanCsv(rows);
    if (s.o_.output.isEmpty()) {
        s.out(csv);
    } else {
        QString error;
        if (!files::writeWhole(s.o_.output, csv.toUtf8(), &error)) {
            s.err(QStringLiteral("orvex-cli rdm: %1\n").arg(error));
            return kExitFailed;
        }
        s.err(QStringLiteral("%1 row(s) written to %2\n").arg(rows.size()).arg(s.o_.output));
    }
    if (!planned.notAnswering.isEmpty()) {
        QStringList names;
        for (const auto &d : planned.notAnswering)
            names << d.name();
        s.err(QStringLiteral("orvex-cli rdm: not planned, %1 device(s) not answering DEVICE_INFO (footprint and slots "
                             "unknown, so the plan may overlap them): %2\n")
                  .arg(names.size())
                  .arg(names.join(QStringLiteral(", "))));
        return kExitFailed;
    }
    return kExitOk;
}

int patch(Session &s, const rdm::Uid &)
{
    if (const int code = dryRunBackup(s))
        return code;
    QString text;
    if (const int code = readFile(s, &text))
        return code;
    const QString file = s.o_.positional.first();
    // A saved line goes back with restore; as a plan it would only give CSV errors.
    if (rdm::isSavedLineJson(text)) {
        s.err(QStringLiteral("orvex-cli rdm: %1 is a saved line, not a plan: 'orvex-cli rdm restore %1' puts it back\n").arg(file));
        if (s.o_.json)
            s.out(json(QJsonObject{{"refused", true}, {"problems", QJsonArray{QStringLiteral("a saved line, not a plan")}}}));
        return kExitUsage;
    }
    QList<rdm::PlanProblem> problems;
    const QList<rdm::PlanRow> rows = rdm::readPlanCsv(text, &problems);
    if (!problems.isEmpty())
        return refuseProblems(s, problems, file, QStringLiteral("plan"));
    QList<rdm::DeviceSummary> devices;
    if (const int code = readWholeLine(s, &devices))
        return code;
    problems = rdm::checkPlan(rows, devices);
    // A device that did not tell its footprint cannot be checked: refused too.
    for (const rdm::PlanRow &row : rows)
        if (const rdm::DeviceSummary *d = find(devices, row); d && !d->complete)
            problems << rdm::PlanProblem{row.line, QStringLiteral("%1: footprint unknown (%2)").arg(d->name(), d->failure.text())};
    if (!problems.isEmpty())
        return refuseProblems(s, problems, file, QStringLiteral("plan"));
    QList<rdm::RowChange> changes;
    for (const rdm::PlanRow &row : rows)
        changes << rdm::rowChange(row, find(devices, row));
    return sendRows(s, changes, devices, QJsonObject{{"plan", file}});
}

int save(Session &s, const rdm::Uid &)
{
    // -o FILE, or FILE as scripts of the release before give it; neither: stdout.
    const QString file = !s.o_.output.isEmpty() ? s.o_.output : s.o_.positional.value(0);
    if (!s.o_.output.isEmpty() && !s.o_.positional.isEmpty()) {
        s.err(QStringLiteral("orvex-cli rdm: save takes FILE or -o FILE, not both\nTry 'orvex-cli rdm --help'.\n"));
        return kExitUsage;
    }
    QList<rdm::DeviceSummary> devices;
    if (const int code = readWholeLine(s, &devices))
        return code;
    const QString text = rdm::writeSavedLine(devices, s.o_.universe);
    QString error;
    if (file.isEmpty())
        s.out(text);
    else if (!files::writeWhole(file, text.toUtf8(), &error)) {
        s.err(QStringLiteral("orvex-cli rdm: %1\n").arg(error));
        return kExitFailed;
    }
    int roots = 0;
    int subs = 0;
    QStringList notSaved;
    for (const rdm::DeviceSummary &d : devices) {
        if (!d.complete)
            notSaved << d.name();
        else
            ++(d.subDevice ? subs : roots);
    }
    s.err(QStringLiteral("%1 device(s) with %2 sub-device(s) of universe %3 saved to %4\n")
              .arg(roots)
              .arg(subs)
              .arg(s.o_.universe)
              .arg(file.isEmpty() ? QStringLiteral("stdout") : file));
    if (!notSaved.isEmpty())
        s.err(QStringLiteral("orvex-cli rdm: not saved, %1 device(s) not answering: %2\n")
                  .arg(notSaved.size())
                  .arg(notSaved.join(QStringLiteral(", "))));
    // To stdout the saved line is the only thing there (it is JSON already).
    if (s.o_.json && !file.isEmpty())
        s.out(json(QJsonObject{{"universe", int(s.o_.universe)}, {"file", file}, {"devices", roots}, {"sub_devices", subs},
                               {"not_saved", QJsonArray::fromStringList(notSaved)}}));
    return notSaved.isEmpty() ? kExitOk : kExitFailed;
}

int diff(Session &s, const rdm::Uid &)
{
    QList<rdm::SavedDevice> saved;
    if (const int code = readSaved(s, &saved))
        return code;
    QList<rdm::DeviceSummary> devices;
    if (const int code = readWholeLine(s, &devices))
        return code;
    const rdm::LineDiff d = rdm::diffLine(saved, devices);
    const QString file = s.o_.positional.first();
    if (s.o_.json) {
        QJsonArray differences;
        for (const rdm::Difference &x : d.differences) {
            QJsonObject o = deviceJson(x.uid, x.subDevice);
            o.insert(QStringLiteral("parameter"), x.parameter);
            o.insert(QStringLiteral("file"), x.fileValue);
            o.insert(QStringLiteral("line"), x.lineValue);
            differences << o;
        }
        QJsonArray missing;
        for (const rdm::SavedDevice &m : d.missing)
            missing << deviceJson(m.uid, m.subDevice);
        QJsonArray extra;
        for (const rdm::DeviceSummary &e : d.notInFile)
            extra << deviceJson(e.uid, e.subDevice);
        s.out(json(QJsonObject{{"universe", int(s.o_.universe)}, {"same", d.same()}, {"differences", differences},
                               {"missing", missing}, {"not_in_file", extra}}));
    } else {
        for (const rdm::Difference &x : d.differences)
            s.out(QStringLiteral("%1\t%2\tfile %3\tline %4\n").arg(x.name(), x.parameter, x.fileValue, x.lineValue));
        for (const rdm::SavedDevice &m : d.missing)
            s.out(QStringLiteral("%1\tnot on the line\n").arg(m.name()));
        for (const rdm::DeviceSummary &e : d.notInFile)
            s.out(QStringLiteral("%1\tnot in the file\n").arg(e.name()));
        s.err(d.same() ? QStringLiteral("universe %1 is as saved in %2\n").arg(s.o_.universe).arg(file)
                       : QStringLiteral("universe %1 differs from %2: %3 difference(s), %4 device(s) not on the line, %5 not in the file\n")
                             .arg(s.o_.universe)
                             .arg(file)
                             .arg(d.differences.size())
                             .arg(d.missing.size())
                             .arg(d.notInFile.size()));
    }
    return d.same() ? kExitOk : kExitFailed;
}

int restore(Session &s, const rdm::Uid &)
{
    if (const int code = dryRunBackup(s))
        return code;
    QList<rdm::Replacement> replacements;
    for (const QString &text : s.o_.replace) {
        QString error;
        const auto rep = rdm::parseReplacement(text, &error);
        if (!rep) {
            s.err(QStringLiteral("orvex-cli rdm: %1\nTry 'orvex-cli rdm --help'.\n").arg(error));
            return kExitUsage;
        }
        replacements << *rep;
    }
    QList<rdm::SavedDevice> saved;
    if (const int code = readSaved(s, &saved))
        return code;
    QList<rdm::DeviceSummary> devices;
    if (const int code = readWholeLine(s, &devices))
        return code;
    const QString file = s.o_.positional.first();
    const rdm::RestorePlan plan = rdm::planRestore(saved, devices, replacements);
    if (!plan.problems.isEmpty())
        return refuseProblems(s, plan.problems, file, QStringLiteral("restore"));
    QJsonObject report{{"file", file}};
    printNotes(s, plan, &report);
    QList<rdm::RowChange> changes;
    for (const rdm::PlanRow &row : plan.rows)
        changes << rdm::rowChange(row, find(devices, row));
    const int code = sendRows(s, changes, devices, report);
    return code == kExitOk && !plan.missing.isEmpty() && !s.o_.dryRun ? kExitFailed : code;
}

}  // namespace cli::rdmcli
