/*
 * Saves, compares, patches and restores the RDM settings of one universe's devices through olad.
 * Each of the four entry points at the end builds a Run, which holds the options, the output
 * context and the connection, and hands it to one command function. The commands check their input
 * first, then open olad, read the whole line, and work from that one list of devices. Patch and
 * restore both turn their input into row changes and meet in sendRows, which writes a backup
 * before the first SET. Results go to stdout; messages, progress and summaries go to stderr.
 */
#include "rdmlinefile.h"

#include "rdm/core/words.h"
#include "rdm/files/backup.h"
#include "rdm/files/plancsv.h"
#include "rdm/files/savedline.h"
#include "rdm/plan/restore.h"
#include "rdm/plan/rowchange.h"
#include "rdm/plan/slots.h"
#include "rdm/tasks/discover.h"
#include "rdm/tasks/reader.h"
#include "rdm/tasks/rows.h"
#include "wholefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {

namespace {

using rdm::Change;
using rdm::Outcome;

// Compact form plus one newline, so a result is a single line of output that a script can read
// line by line.
QString json(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'); }

// The identity that the JSON lists of devices share: the uid alone is not enough, since a root
// device and its sub-devices have the same uid and differ only in sub_device.
QJsonObject deviceJson(const rdm::Uid &uid, quint16 sub)
{
    return QJsonObject{{"uid", uid.toString()}, {"sub_device", int(sub)}};
}

// State of one command run. Its helpers print the message for a failure themselves and return an
// exit code, so callers write "if (const int code = ...) return code;" and add no text of their
// own. That pattern needs kExitOk to stay 0.
class Run {
public:
    Run(const LineFileOptions &o, const Context &c) : o_(o), c_(c), line_(o.olad)
    {
        line_.setAckTimerGiveUpMs(o.ackTimeoutS * 1000);
        // A call has to outlast the ACK_TIMER wait set above, so it gets 30 s more than that, and
        // at least 60 s. With ackTimeoutS 10 the sum is 40000 ms and 60000 is used; with 60 it is
        // 90000 ms.
        line_.setCallTimeoutMs(std::max(60000, o.ackTimeoutS * 1000 + 30000));
    }

    void err(const QString &text) const { c_.io.err(text); }
    void out(const QString &text) const { c_.io.out(text); }
    // Context may come without a cancel flag; the run then counts as not cancelled.
    bool cancelled() const { return c_.cancel && c_.cancel->load(); }

    int open()
    {
        QString error;
        if (line_.open(&error))
            return kExitOk;
        err(QStringLiteral("orvex-cli rdm: %1\n%2\n").arg(error, rdm::oladHint()));
        return kExitNoAdapter;
    }

    // Prints the message for a failed outcome and gives the exit code. A lost olad and an unknown
    // universe share kExitNoAdapter, because in both cases there is no line to talk to; other
    // outcomes give kExitFailed. The detail is put in brackets only when there is one.
    int lineFailure(Outcome o, const QString &detail) const
    {
        if (o == Outcome::unreachable)
            err(QStringLiteral("orvex-cli rdm: lost olad at %1\n%2\n").arg(o_.olad.toString(), rdm::oladHint()));
        else if (o == Outcome::unknownUniverse)
            err(QStringLiteral("orvex-cli rdm: universe %1: %2 (see 'orvex-cli rdm universes')\n").arg(o_.universe).arg(detail));
        else
            err(QStringLiteral("orvex-cli rdm: universe %1: %2%3\n")
                    .arg(o_.universe)
                    .arg(rdm::outcomeText(o), detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
        return o == Outcome::unreachable || o == Outcome::unknownUniverse ? kExitNoAdapter : kExitFailed;
    }

    // The whole line: 0, or 3 (olad, the universe) / 4 (interrupted) with the message given.
    int readLine(QList<rdm::DeviceSummary> *devices)
    {
        // The callback rewrites one progress line with \r. It is silent when stderr is not a
        // terminal, so logs do not fill with counters.
        const rdm::LineRead read = rdm::readWholeLine(line_, o_.universe, c_.cancel, [this](int n, int total) {
            if (c_.io.errIsTerminal)
                err(QStringLiteral("\rreading %1/%2").arg(n).arg(total));
        });
        // Ends the progress line, so that the next message does not land on top of it.
        if (c_.io.errIsTerminal && !read.devices.isEmpty())
            err(QStringLiteral("\n"));
        // Tested before the outcome, so an interrupted read is reported as interrupted whatever
        // outcome came with it. *devices is left untouched on this and the other early returns.
        if (read.interrupted) {
            err(QStringLiteral("orvex-cli rdm: interrupted\n"));
            return kExitLost;
        }
        if (read.outcome != Outcome::ok)
            return lineFailure(read.outcome, read.detail) == kExitNoAdapter ? kExitNoAdapter : kExitFailed;
        // An empty list can mean that no device answered or that the universe cannot do RDM at
        // all. The ports tell the two apart: only a successful query with no RDM port is an error.
        // Otherwise the empty line is accepted and the caller goes on with no devices.
        if (read.devices.isEmpty()) {
            int ports = 0;
            int rdmPorts = 0;
            QString detail;
            if (line_.portsOf(o_.universe, &ports, &rdmPorts, &detail) == Outcome::ok && rdmPorts == 0) {
                err(QStringLiteral("orvex-cli rdm: universe %1 has no port with RDM support (%2 port(s) patched to it)\n")
                        .arg(o_.universe)
                        .arg(ports));
                return kExitNoAdapter;
            }
        }
        *devices = read.devices;
        // Incomplete devices are only warned about here and stay in the list with kExitOk. What
        // they mean is up to the command: save reports them as not saved and ends with
        // kExitFailed, patch refuses a plan that names one.
        for (const rdm::DeviceSummary &d : read.devices)
            if (!d.complete)
                err(QStringLiteral("%1: %2\n").arg(d.name(), d.failure.text()));
        return kExitOk;
    }

    // A file read whole; 2 with the message when it cannot be.
    int readFile(QString *text) const
    {
        // first() needs at least one positional argument, so this must not be called for a command
        // that was given no FILE.
        const QString file = o_.positional.first();
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("orvex-cli rdm: cannot read %1: %2\n").arg(file, f.errorString()));
            return kExitUsage;
        }
        *text = QString::fromUtf8(f.readAll());
        return kExitOk;
    }

    // Ends a command whose input was found wrong: lists each problem, then the total, and returns
    // kExitUsage. It may only be called before any SET, since its message says that nothing was
    // sent. With --json the same problems also go to stdout as one object.
    int refuse(const QList<rdm::PlanProblem> &problems, const QString &what) const
    {
        const QString file = o_.positional.value(0);
        for (const auto &p : problems)
            err(p.line ? QStringLiteral("%1:%2: %3\n").arg(file).arg(p.line).arg(p.text) : QStringLiteral("%1\n").arg(p.text));
        err(QStringLiteral("orvex-cli rdm: %1 refused (%2 problem(s)); nothing was sent\n").arg(what).arg(problems.size()));
        if (o_.json) {
            QJsonArray a;
            for (const auto &p : problems)
                a << QJsonObject{{"line", p.line}, {"problem", p.text}};
            out(json(QJsonObject{{"refused", true}, {"problems", a}}));
        }
        return kExitUsage;
    }

    // References, not copies: the options and the context must outlive the Run. The entry points
    // ensure this by keeping the Run on their own stack.
    const LineFileOptions &o_;
    const Context &c_;
    rdm::Line line_;
};

// Reads the line and writes it as a saved line to a file or to stdout. The exit code is
// kExitFailed when a device did not answer completely, even though the file has been written by
// then, so a script can notice the gap.
int save(Run &r)
{
    // -o FILE, or FILE as scripts of the release before give it; neither: stdout.
    const QString file = !r.o_.output.isEmpty() ? r.o_.output : r.o_.positional.value(0);
    // Refused before olad is opened, so a wrong command line costs no traffic.
    if (!r.o_.output.isEmpty() && !r.o_.positional.isEmpty()) {
        r.err(QStringLiteral("orvex-cli rdm: save takes FILE or -o FILE, not both\nTry 'orvex-cli rdm --help'.\n"));
        return kExitUsage;
    }
    if (const int code = r.open())
        return code;
    QList<rdm::DeviceSummary> devices;
    if (const int code = r.readLine(&devices))
        return code;
    const QString text = rdm::writeSavedLine(devices, r.o_.universe);
    QString error;
    if (file.isEmpty())
        r.out(text);
    else if (!files::writeWhole(file, text.toUtf8(), &error)) {
        r.err(QStringLiteral("orvex-cli rdm: %1\n").arg(error));
        return kExitFailed;
    }
    int roots = 0;
    int subs = 0;
    QStringList notSaved;
    // Only complete devices are counted. One root with two sub-devices gives roots 1 and subs 2;
    // an incomplete device goes to notSaved by name instead.
    for (const rdm::DeviceSummary &d : devices) {
        if (!d.complete)
            notSaved << d.name();
        else
            ++(d.subDevice ? subs : roots);
    }
    // Goes to stderr because stdout may be carrying the saved line itself.
    r.err(QStringLiteral("%1 device(s) with %2 sub-device(s) of universe %3 saved to %4\n")
              .arg(roots)
              .arg(subs)
              .arg(r.o_.universe)
              .arg(file.isEmpty() ? QStringLiteral("stdout") : file));
    if (!notSaved.isEmpty())
        r.err(QStringLiteral("orvex-cli rdm: not saved, %1 device(s) not answering: %2\n")
                  .arg(notSaved.size())
                  .arg(notSaved.join(QStringLiteral(", "))));
    // To stdout the saved line is the only thing there (it is JSON already).
    if (r.o_.json && !file.isEmpty())
        r.out(json(QJsonObject{{"universe", int(r.o_.universe)}, {"file", file}, {"devices", roots}, {"sub_devices", subs},
                               {"not_saved", QJsonArray::fromStringList(notSaved)}}));
    return notSaved.isEmpty() ? kExitOk : kExitFailed;
}

// The saved line of the file named on the command line; 2 with the problems.
int readSaved(Run &r, QList<rdm::SavedDevice> *saved)
{
    QString text;
    if (const int code = r.readFile(&text))
        return code;
    // One problem is enough to give up the whole file. Unlike in refuse(), a problem without a
    // line number still gets the file name in front.
    QList<rdm::PlanProblem> problems;
    *saved = rdm::readSavedLine(text, &problems);
    if (!problems.isEmpty()) {
        const QString file = r.o_.positional.first();
        for (const auto &p : problems)
            r.err(p.line ? QStringLiteral("%1:%2: %3\n").arg(file).arg(p.line).arg(p.text) : QStringLiteral("%1: %2\n").arg(file, p.text));
        r.err(QStringLiteral("orvex-cli rdm: %1 is not a saved line (%2 problem(s))\n").arg(file).arg(problems.size()));
        if (r.o_.json) {
            QJsonArray a;
            for (const auto &p : problems)
                a << QJsonObject{{"line", p.line}, {"problem", p.text}};
            r.out(json(QJsonObject{{"refused", true}, {"problems", a}}));
        }
        return kExitUsage;
    }
    return kExitOk;
}

// Compares the saved file with the line as it is now and changes nothing. The file is parsed
// before olad is opened, so a bad file fails at once. As with the usual diff tools, a difference
// is also told by the exit code: kExitFailed unless both are the same.
int diff(Run &r)
{
    QList<rdm::SavedDevice> saved;
    if (const int code = readSaved(r, &saved))
        return code;
    if (const int code = r.open())
        return code;
    QList<rdm::DeviceSummary> devices;
    if (const int code = r.readLine(&devices))
        return code;
    const rdm::LineDiff d = rdm::diffLine(saved, devices);
    if (r.o_.json) {
        QJsonArray differences;
        for (const rdm::Difference &x : d.differences) {
            QJsonObject o = deviceJson(x.uid, x.subDevice);
            o.insert(QStringLiteral("parameter"), x.parameter);
            o.insert(QStringLiteral("file"), x.fileValue);
            o.insert(QStringLiteral("line"), x.lineValue);
            differences << o;
        }
        QJsonArray missing;
        for (const rdm::SavedDevice &s : d.missing)
            missing << deviceJson(s.uid, s.subDevice);
        QJsonArray extra;
        for (const rdm::DeviceSummary &s : d.notInFile)
            extra << deviceJson(s.uid, s.subDevice);
        r.out(json(QJsonObject{{"universe", int(r.o_.universe)}, {"same", d.same()}, {"differences", differences},
                               {"missing", missing}, {"not_in_file", extra}}));
    } else {
        for (const rdm::Difference &x : d.differences)
            r.out(QStringLiteral("%1\t%2\tfile %3\tline %4\n").arg(x.name(), x.parameter, x.fileValue, x.lineValue));
        for (const rdm::SavedDevice &s : d.missing)
            r.out(QStringLiteral("%1\tnot on the line\n").arg(s.name()));
        for (const rdm::DeviceSummary &s : d.notInFile)
            r.out(QStringLiteral("%1\tnot in the file\n").arg(s.name()));
        // The verdict goes to stderr, so in text mode stdout holds the differences alone and stays
        // empty when there are none.
        r.err(d.same() ? QStringLiteral("universe %1 is as saved in %2\n").arg(r.o_.universe).arg(r.o_.positional.first())
                       : QStringLiteral("universe %1 differs from %2: %3 difference(s), %4 device(s) not on the line, %5 not in the file\n")
                             .arg(r.o_.universe)
                             .arg(r.o_.positional.first())
                             .arg(d.differences.size())
                             .arg(d.missing.size())
                             .arg(d.notInFile.size()));
    }
    return d.same() ? kExitOk : kExitFailed;
}

// The SETs of the rows as they would be sent.
int dryRun(Run &r, const QList<rdm::RowChange> &rows)
{
    QJsonArray sets;
    int count = 0;
    for (const rdm::RowChange &row : rows)
        for (const rdm::ParamChange &p : row.params) {
            // Parameters that need no SET are left out, so the list and the count hold just what a
            // real run would set out to send.
            if (!p.needed)
                continue;
            ++count;
            QJsonObject o = deviceJson(row.row.uid, row.row.subDevice);
            o.insert(QStringLiteral("parameter"), p.words());
            o.insert(QStringLiteral("value"), QJsonValue::fromVariant(p.value));
            sets << o;
            if (!r.o_.json)
                r.out(QStringLiteral("SET %1 sub-device %2 %3 %4\n")
                          .arg(row.row.uid.toString())
                          .arg(row.row.subDevice)
                          .arg(p.words(), p.value.toString()));
        }
    if (r.o_.json)
        r.out(json(QJsonObject{{"universe", int(r.o_.universe)}, {"dry_run", true}, {"sets", sets}}));
    r.err(QStringLiteral("dry run: %1 SET(s) would be sent; nothing was sent, nothing saved\n").arg(count));
    return kExitOk;
}

// Sends the rows (patch and restore): the line as it was saved first, then
// row by row; the whole report at the end, also when olad is lost or the
// run interrupted.
int sendRows(Run &r, QList<rdm::RowChange> rows, const QList<rdm::DeviceSummary> &devices, QJsonObject report)
{
    // Leaves before the backup and the first SET. The caller's report object is not used then;
    // dryRun prints its own.
    if (r.o_.dryRun)
        return dryRun(r, rows);
    // Summed over all rows to decide on the backup. With 0 no file is written, yet the rows still
    // go through the loop below, so each one is reported.
    int needed = 0;
    for (const rdm::RowChange &row : rows)
        needed += row.setsNeeded();
    QString backup;
    if (needed > 0) {
        backup = r.o_.backup.isEmpty() ? rdm::newBackupPath(r.o_.universe) : r.o_.backup;
        QString error;
        // Only a generated path has its folder created here; for a path given with --backup no
        // folder is made.
        if (r.o_.backup.isEmpty())
            QDir().mkpath(QFileInfo(backup).absolutePath());
        // The devices were read before any SET, so this is the state to go back to. The write has
        // to succeed first: if it fails, the run ends here and the line stays unchanged.
        if (!files::writeWhole(backup, rdm::writeSavedLine(devices, r.o_.universe).toUtf8(), &error)) {
            r.err(QStringLiteral("orvex-cli rdm: cannot save the line before changing it (%1); nothing was sent\n").arg(error));
            if (r.o_.json)
                r.out(json(QJsonObject{{"refused", true}, {"problems", QJsonArray{error}}}));
            return kExitFailed;
        }
        r.err(QStringLiteral("the line as it was is saved to %1 ('orvex-cli rdm restore %1 -u %2' undoes this)\n")
                  .arg(backup)
                  .arg(r.o_.universe));
    }
    int code = kExitOk;
    int sets = 0;
    QString stopped;
    // Prints the text line of one row; with --json it does nothing, as the rows are then in the
    // report. The \r goes back to the start of the progress line so that the result overwrites it.
    auto print = [&](const rdm::RowChange &row) {
        if (r.o_.json)
            return;
        if (r.c_.io.errIsTerminal)
            r.err(QStringLiteral("\r"));
        // Only failed and notTried count as not ok. A change whose answer was lost is therefore
        // shown as ok, with its state in brackets; the "ok" field of the JSON report follows the
        // same rule.
        const bool ok = row.change != Change::failed && row.change != Change::notTried;
        const QString address = row.row.setAddress ? QStringLiteral("address %1").arg(row.row.address) : QStringLiteral("address kept");
        r.out(ok ? QStringLiteral("%1\t%2\tok (%3)\n").arg(row.name(), address, rdm::changeText(row.change))
                 : QStringLiteral("%1\t%2\t%3%4\n")
                       .arg(row.name(), address, row.change == Change::failed ? QStringLiteral("FAILED") : rdm::changeText(row.change),
                            row.reason.isEmpty() ? QString() : QStringLiteral(": %1").arg(row.reason)));
    };
    // Number of rows already printed by the loop. If olad is lost at index 2 of 5, that row is
    // printed and reached is 3, leaving rows 3 and 4 for the second loop. If the run is cancelled
    // before index 2, reached stays 2 and rows 2 to 4 are left.
    int reached = 0;
    for (int i = 0; i < rows.size(); ++i) {
        rdm::RowChange &row = rows[i];
        if (!stopped.isEmpty())
            break;
        // Cancelling is looked at only between rows. A row that has begun is worked through,
        // because applyRowChange is not given the flag.
        if (r.cancelled()) {
            r.err(QStringLiteral("orvex-cli rdm: interrupted after %1 of %2 device(s)\n").arg(i).arg(rows.size()));
            stopped = QStringLiteral("interrupted");
            code = kExitLost;
            break;
        }
        if (r.c_.io.errIsTerminal)
            r.err(QStringLiteral("\rchanging %1/%2").arg(i + 1).arg(rows.size()));
        // False is taken as olad being lost and ends the run. A device that merely failed carries
        // that in its row, and the loop goes on with the next one.
        if (!rdm::applyRowChange(r.line_, r.o_.universe, &row, &sets)) {
            if (r.c_.io.errIsTerminal)
                r.err(QStringLiteral("\n"));
            r.lineFailure(Outcome::unreachable, QString());
            stopped = QStringLiteral("olad lost");
            code = kExitNoAdapter;
        }
        reached = i + 1;
        print(row);
    }
    // The rows not reached: each named all the same.
    for (int i = reached; i < rows.size(); ++i) {
        // Only rows still marked notTried get the reason for the stop; a row with another state
        // keeps its own.
        if (rows.at(i).change == Change::notTried)
            rows[i].reason = stopped;
        print(rows.at(i));
    }
    if (r.c_.io.errIsTerminal && !rows.isEmpty())
        r.err(QStringLiteral("\n"));

    QJsonArray list;
    QMap<QString, int> counts;
    QStringList failed;
    for (const rdm::RowChange &row : rows) {
        counts[rdm::changeText(row.change)] += 1;
        if (row.change == Change::failed) {
            failed << row.name();
            // The larger code wins, so a failed device does not replace a higher code already set
            // by an interruption or a lost olad.
            code = std::max(code, int(kExitFailed));
        }
        QJsonObject o = deviceJson(row.row.uid, row.row.subDevice);
        // Optional fields are written only when the row has them: a line or personality of 0 means
        // none, while address and label have flags of their own.
        if (row.row.line)
            o.insert(QStringLiteral("line"), row.row.line);
        if (row.row.setAddress)
            o.insert(QStringLiteral("address"), row.row.address);
        if (row.row.personality)
            o.insert(QStringLiteral("personality"), row.row.personality);
        if (row.row.setLabel)
            o.insert(QStringLiteral("label"), row.row.label);
        o.insert(QStringLiteral("ok"), row.change != Change::failed && row.change != Change::notTried);
        o.insert(QStringLiteral("state"), rdm::changeText(row.change));
        if (!row.reason.isEmpty())
            o.insert(QStringLiteral("error"), row.reason);
        QJsonArray params;
        for (const rdm::ParamChange &p : row.params) {
            QJsonObject po{{"parameter", p.words()}, {"value", QJsonValue::fromVariant(p.value)}, {"state", rdm::changeText(p.change)}};
            if (!p.reason.isEmpty())
                po.insert(QStringLiteral("reason"), p.reason);
            params << po;
        }
        o.insert(QStringLiteral("parameters"), params);
        list << o;
    }
    if (!failed.isEmpty())
        r.err(QStringLiteral("orvex-cli rdm: %1 device(s) failed: %2\n").arg(failed.size()).arg(failed.join(QStringLiteral(", "))));
    if (r.o_.json) {
        report.insert(QStringLiteral("universe"), int(r.o_.universe));
        // null when no SET was needed and so no backup was written.
        report.insert(QStringLiteral("backup"), backup.isEmpty() ? QJsonValue() : QJsonValue(backup));
        // Tells only whether the run got to its end. "done" can stand beside failed devices, which
        // show in "counts", in "devices" and in the exit code.
        report.insert(QStringLiteral("result"), stopped.isEmpty() ? QStringLiteral("done") : stopped);
        report.insert(QStringLiteral("sets_sent"), sets);
        QJsonObject c;
        // Goes through the states rather than the map, so a state that did not occur is still
        // there with 0 and readers find the same keys each time.
        for (const Change ch : {Change::changed, Change::changedAnswerLost, Change::unchanged, Change::failed, Change::notTried})
            c.insert(rdm::changeText(ch), counts.value(rdm::changeText(ch)));
        report.insert(QStringLiteral("counts"), c);
        report.insert(QStringLiteral("devices"), list);
        r.out(json(report));
    }
    return code;
}

// Looks up the device a plan row is for, by uid and sub-device. The result points into the list,
// so it is valid only while that list lives unchanged; nullptr means that the row has no device on
// the line.
const rdm::DeviceSummary *find(const QList<rdm::DeviceSummary> &devices, const rdm::PlanRow &row)
{
    for (const rdm::DeviceSummary &d : devices)
        if (d.is(row.uid, row.subDevice))
            return &d;
    return nullptr;
}

// Applies a CSV plan. It is checked in two steps: the file by itself before olad is opened, then
// against the devices that were read. All problems of a step are gathered and one of them refuses
// the whole plan, so a plan is not half applied because of a bad row.
int patch(Run &r)
{
    QString text;
    if (const int code = r.readFile(&text))
        return code;
    // A saved line goes back with restore; as a plan it would only give CSV errors.
    if (rdm::isSavedLineJson(text)) {
        const QString file = r.o_.positional.first();
        r.err(QStringLiteral("orvex-cli rdm: %1 is a saved line, not a plan: 'orvex-cli rdm restore %1' puts it back\n").arg(file));
        if (r.o_.json)
            r.out(json(QJsonObject{{"refused", true}, {"problems", QJsonArray{QStringLiteral("a saved line, not a plan")}}}));
        return kExitUsage;
    }
    QList<rdm::PlanProblem> problems;
    const QList<rdm::PlanRow> rows = rdm::readPlanCsv(text, &problems);
    if (!problems.isEmpty())
        return r.refuse(problems, QStringLiteral("plan"));
    if (const int code = r.open())
        return code;
    QList<rdm::DeviceSummary> devices;
    if (const int code = r.readLine(&devices))
        return code;
    problems = rdm::checkPlan(rows, devices);
    // A device that did not tell its footprint cannot be checked: refused too.
    for (const rdm::PlanRow &row : rows)
        if (const rdm::DeviceSummary *d = find(devices, row); d && !d->complete)
            problems << rdm::PlanProblem{row.line, QStringLiteral("%1: footprint unknown (%2)").arg(d->name(), d->failure.text())};
    if (!problems.isEmpty())
        return r.refuse(problems, QStringLiteral("plan"));
    QList<rdm::RowChange> changes;
    for (const rdm::PlanRow &row : rows)
        changes << rdm::rowChange(row, find(devices, row));
    return sendRows(r, changes, devices, QJsonObject{{"plan", r.o_.positional.first()}});
}

// Puts a saved line back. The replacements and the file are checked before olad is opened;
// planRestore then matches the file with the devices on the line, and its rows take the same path
// through sendRows as those of a plan.
int restore(Run &r)
{
    QList<rdm::Replacement> replacements;
    for (const QString &text : r.o_.replace) {
        QString error;
        const auto rep = rdm::parseReplacement(text, &error);
        if (!rep) {
            r.err(QStringLiteral("orvex-cli rdm: %1\nTry 'orvex-cli rdm --help'.\n").arg(error));
            return kExitUsage;
        }
        replacements << *rep;
    }
    QList<rdm::SavedDevice> saved;
    if (const int code = readSaved(r, &saved))
        return code;
    if (const int code = r.open())
        return code;
    QList<rdm::DeviceSummary> devices;
    if (const int code = r.readLine(&devices))
        return code;
    const rdm::RestorePlan plan = rdm::planRestore(saved, devices, replacements);
    if (!plan.problems.isEmpty())
        return r.refuse(plan.problems, QStringLiteral("restore"));
    // Devices missing from the line or from the file do not stop the restore. They are named on
    // stderr before anything is sent, and kept as JSON for the final report.
    QStringList missing;
    QJsonArray missingJson;
    for (const rdm::SavedDevice &s : plan.missing) {
        missing << s.name();
        missingJson << deviceJson(s.uid, s.subDevice);
    }
    QStringList extra;
    QJsonArray extraJson;
    for (const rdm::DeviceSummary &d : plan.notInFile) {
        extra << d.name();
        extraJson << deviceJson(d.uid, d.subDevice);
    }
    if (!missing.isEmpty())
        r.err(QStringLiteral("orvex-cli rdm: not on the line, not restored: %1\n").arg(missing.join(QStringLiteral(", "))));
    if (!extra.isEmpty())
        r.err(QStringLiteral("not in the file, left as they are: %1\n").arg(extra.join(QStringLiteral(", "))));
    // A software version cannot be set over this path, so a difference is only reported, with both
    // values, and does not affect the exit code.
    QStringList software;
    QJsonArray softwareJson;
    for (const rdm::Difference &x : plan.notRestorable) {
        software << QStringLiteral("%1 (file %2, line %3)").arg(x.name(), x.fileValue, x.lineValue);
        QJsonObject o = deviceJson(x.uid, x.subDevice);
        o.insert(QStringLiteral("file"), x.fileValue);
        o.insert(QStringLiteral("line"), x.lineValue);
        softwareJson << o;
    }
    if (!software.isEmpty())
        r.err(QStringLiteral("software version not restorable, left as it is: %1\n").arg(software.join(QStringLiteral(", "))));
    QList<rdm::RowChange> changes;
    for (const rdm::PlanRow &row : plan.rows)
        changes << rdm::rowChange(row, find(devices, row));
    QJsonObject report{{"file", r.o_.positional.first()}, {"missing", missingJson}, {"not_in_file", extraJson},
                       {"software_version_not_restored", softwareJson}};
    const int code = sendRows(r, changes, devices, report);
    // A restore that went well but lacked a saved device is not complete and gives kExitFailed. A
    // dry run is exempt, and any other code from sendRows is passed on as it is.
    return code == kExitOk && !missing.isEmpty() && !r.o_.dryRun ? kExitFailed : code;
}

// A dry run saves nothing, so a file named for the line as it was is no use.
int dryRunBackup(const LineFileOptions &o, const Context &c)
{
    if (o.backup.isEmpty() || !o.dryRun)
        return kExitOk;
    c.io.err(QStringLiteral("orvex-cli rdm: --dry-run saves nothing: --backup is not for it\nTry 'orvex-cli rdm --help'.\n"));
    return kExitUsage;
}

}  // namespace

int lineSave(const LineFileOptions &o, const Context &c)
{
    Run run(o, c);
    return save(run);
}

int lineDiff(const LineFileOptions &o, const Context &c)
{
    Run run(o, c);
    return diff(run);
}

// The options are checked before the Run is built, so the clash of --dry-run with --backup is
// reported without touching olad or the plan file.
int linePatch(const LineFileOptions &o, const Context &c)
{
    if (const int code = dryRunBackup(o, c))
        return code;
    Run run(o, c);
    return patch(run);
}

int lineRestore(const LineFileOptions &o, const Context &c)
{
    if (const int code = dryRunBackup(o, c))
        return code;
    Run run(o, c);
    return restore(run);
}

}  // namespace cli
