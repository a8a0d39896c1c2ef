/*
 * Turns devices, refusals and row runs into output: results go to stdout as text, or as one
 * compact JSON object under --json, and messages go to stderr in both modes. A change passes
 * through in order: refuseProblems stops a bad plan, printNotes starts the restore's report
 * object, printRow shows each row as it ends, and reportRows completes that object and settles the
 * exit code. Functions returning int give the exit code, so callers can return it directly. What
 * they share is the Session, whose options decide between text and JSON.
 */
#include "report.h"

#include "rdm/core/words.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace cli::rdmcli {

using rdm::Change;

// Pass an array or an object: a QJsonDocument holds nothing else, and toObject() turns any other
// value into an empty object, printed as {}.
QString json(const QJsonValue &v)
{
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

QJsonObject deviceJson(const rdm::Uid &uid, quint16 sub)
{
    return QJsonObject{{"uid", uid.toString()}, {"sub_device", int(sub)}};
}

// A device that did not answer completely gets uid, state and error only. The missing keys tell a
// reader that the values are unknown, where a 0 would look like an answer.
QJsonObject summaryJson(const rdm::DeviceSummary &d)
{
    QJsonObject o{{"uid", d.uid.toString()}, {"state", rdm::deviceState(d)}};
    if (!d.complete) {
        o.insert(QStringLiteral("error"), d.failure.text());
        return o;
    }
    o.insert(QStringLiteral("manufacturer"), d.manufacturer);
    o.insert(QStringLiteral("model"), d.model);
    o.insert(QStringLiteral("label"), d.label);
    o.insert(QStringLiteral("personality"), d.personality);
    o.insert(QStringLiteral("personality_count"), d.personalityCount);
    o.insert(QStringLiteral("personality_description"), d.personalityDescription);
    o.insert(QStringLiteral("footprint"), d.footprint);
    o.insert(QStringLiteral("start_address"), d.startAddress);
    o.insert(QStringLiteral("sub_device_count"), d.subDeviceCount);
    o.insert(QStringLiteral("sensor_count"), d.sensorCount);
    return o;
}

// There is no uid here, so the caller has to place the object under its root device.
QJsonObject subDeviceJson(const rdm::DeviceSummary &d)
{
    QJsonObject o{{"sub_device", d.subDevice}};
    if (!d.complete) {
        o.insert(QStringLiteral("error"), d.failure.text());
        return o;
    }
    o.insert(QStringLiteral("start_address"), d.startAddress);
    o.insert(QStringLiteral("footprint"), d.footprint);
    o.insert(QStringLiteral("personality"), d.personality);
    o.insert(QStringLiteral("personality_count"), d.personalityCount);
    o.insert(QStringLiteral("personality_description"), d.personalityDescription);
    // An absent label key means hasLabel is not set, which is not the same as an empty label.
    if (d.hasLabel)
        o.insert(QStringLiteral("label"), d.label);
    return o;
}

QString addressText(const rdm::DeviceSummary &d)
{
    // A device with slots but a start outside 1 to kDmxSlots also gets the dash, since no range
    // can be formed from it.
    if (d.footprint <= 0 || d.startAddress < 1 || d.startAddress > rdm::kDmxSlots)
        return QStringLiteral("-");
    return QStringLiteral("%1-%2").arg(d.startAddress).arg(d.lastAddress());
}

int refuseProblems(Session &s, const QList<rdm::PlanProblem> &problems, const QString &file, const QString &what)
{
    for (const auto &p : problems)
        s.err(p.line ? QStringLiteral("%1:%2: %3\n").arg(file).arg(p.line).arg(p.text) : QStringLiteral("%1\n").arg(p.text));
    s.err(QStringLiteral("orvex-cli rdm: %1 refused (%2 problem(s)); nothing was sent\n").arg(what).arg(problems.size()));
    if (s.o_.json) {
        QJsonArray a;
        for (const auto &p : problems)
            a << QJsonObject{{"line", p.line}, {"problem", p.text}};
        s.out(json(QJsonObject{{"refused", true}, {"problems", a}}));
    }
    return kExitUsage;
}

// The hint is appended straight after "nothing was sent", so it must bring its own separator.
int refuseEdit(Session &s, const rdm::Uid &uid, const QStringList &problems, const QString &hint)
{
    const QString who = rdm::deviceName(uid, quint16(s.o_.subDevice));
    for (const QString &p : problems)
        s.err(QStringLiteral("%1: %2\n").arg(who, p));
    s.err(QStringLiteral("orvex-cli rdm: refused; nothing was sent%1\n").arg(hint));
    if (s.o_.json) {
        QJsonObject o{{"uid", uid.toString()}, {"refused", true}, {"problems", QJsonArray::fromStringList(problems)}};
        // The root is sub-device 0 and gets no key here, unlike in deviceJson, which writes the 0.
        if (s.o_.subDevice)
            o.insert(QStringLiteral("sub_device"), s.o_.subDevice);
        s.out(json(o));
    }
    return kExitUsage;
}

int reportDryRun(Session &s, const QList<rdm::RowChange> &rows)
{
    QJsonArray sets;
    int count = 0;
    for (const rdm::RowChange &row : rows)
        for (const rdm::ParamChange &p : row.params) {
            // Parameters that need no SET are neither listed nor counted: two rows with 2 and 1
            // needed parameters give a count of 3.
            if (!p.needed)
                continue;
            ++count;
            QJsonObject o = deviceJson(row.row.uid, row.row.subDevice);
            o.insert(QStringLiteral("parameter"), p.words());
            // fromVariant keeps the type, so a numeric value stays a JSON number; the text line
            // below uses its string form.
            o.insert(QStringLiteral("value"), QJsonValue::fromVariant(p.value));
            sets << o;
            if (!s.o_.json)
                s.out(QStringLiteral("SET %1 sub-device %2 %3 %4\n")
                          .arg(row.row.uid.toString())
                          .arg(row.row.subDevice)
                          .arg(p.words(), p.value.toString()));
        }
    if (s.o_.json)
        s.out(json(QJsonObject{{"universe", int(s.o_.universe)}, {"dry_run", true}, {"sets", sets}}));
    s.err(QStringLiteral("dry run: %1 SET(s) would be sent; nothing was sent, nothing saved\n").arg(count));
    return kExitOk;
}

// Does nothing under --json, where reportRows lists the same rows at the end. sendRows calls it
// from the rowDone hook and again for the rows not reached.
void printRow(Session &s, const rdm::RowChange &row)
{
    if (s.o_.json)
        return;
    // The progress text "changing 1/3" is still on the terminal without a newline; going back to
    // the first column lets the row overwrite it.
    if (s.c_.io.errIsTerminal)
        s.err(QStringLiteral("\r"));
    // Any state but failed and notTried counts as ok. reportRows makes the same test for its "ok"
    // key, so change both together.
    const bool ok = row.change != Change::failed && row.change != Change::notTried;
    const QString address = row.row.setAddress ? QStringLiteral("address %1").arg(row.row.address) : QStringLiteral("address kept");
    // arg() with several strings fills the places in one pass, so a percent sign in a device name
    // or a reason is not taken for a place marker.
    s.out(ok ? QStringLiteral("%1\t%2\tok (%3)\n").arg(row.name(), address, rdm::changeText(row.change))
             : QStringLiteral("%1\t%2\t%3%4\n")
                   .arg(row.name(), address, row.change == Change::failed ? QStringLiteral("FAILED") : rdm::changeText(row.change),
                        row.reason.isEmpty() ? QString() : QStringLiteral(": %1").arg(row.reason)));
}

void printNotes(Session &s, const rdm::RestorePlan &plan, QJsonObject *report)
{
    // The prefix depends on the wording from notes(): if "not on the line" changes there, it has
    // to change here too.
    for (const rdm::RestoreNote &note : plan.notes())
        s.err(QStringLiteral("%1%2: %3\n")
                  .arg(note.words.startsWith(QLatin1String("not on the line")) ? QStringLiteral("orvex-cli rdm: ") : QString(),
                       note.words, note.items.join(QStringLiteral(", "))));
    QJsonArray missing;
    for (const rdm::SavedDevice &d : plan.missing)
        missing << deviceJson(d.uid, d.subDevice);
    QJsonArray extra;
    for (const rdm::DeviceSummary &d : plan.notInFile)
        extra << deviceJson(d.uid, d.subDevice);
    QJsonArray software;
    for (const rdm::Difference &x : plan.notRestorable) {
        QJsonObject o = deviceJson(x.uid, x.subDevice);
        o.insert(QStringLiteral("file"), x.fileValue);
        o.insert(QStringLiteral("line"), x.lineValue);
        software << o;
    }
    // The keys are written even when their lists are empty. In a dry run sendRows returns before
    // the report is used, so only the stderr notes appear.
    report->insert(QStringLiteral("missing"), missing);
    report->insert(QStringLiteral("not_in_file"), extra);
    report->insert(QStringLiteral("software_version_not_restored"), software);
    report->insert(QStringLiteral("as_saved"), QJsonArray::fromStringList(plan.asSaved));
}

// The report comes by value with the caller's keys ("plan", or "file" and the restore's notes) and
// is filled up here. The code passed in tells how the run ended: ok, interrupted or olad lost.
int reportRows(Session &s, const rdm::RowsRun &run, const QString &backup, QJsonObject report, int code)
{
    QJsonArray list;
    QStringList failed;
    for (const rdm::RowChange &row : run.rows) {
        if (row.change == Change::failed) {
            failed << row.name();
            // std::max only raises the code, so a failed row turns ok into kExitFailed but leaves
            // a larger code alone. This relies on the numeric order of the exit codes. Rows not
            // tried do not change it.
            code = std::max(code, int(kExitFailed));
        }
        QJsonObject o = deviceJson(row.row.uid, row.row.subDevice);
        if (row.row.line)
            o.insert(QStringLiteral("line"), row.row.line);
        // Address and label have flags of their own, because an empty label can be a value to set;
        // for the personality 0 serves as "not set", as RDM counts personalities from 1.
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
        s.err(QStringLiteral("orvex-cli rdm: %1 device(s) failed: %2\n").arg(failed.size()).arg(failed.join(QStringLiteral(", "))));
    if (s.o_.json) {
        report.insert(QStringLiteral("universe"), int(s.o_.universe));
        // Null when no backup was made, which is the case when no row needed a SET.
        report.insert(QStringLiteral("backup"), backup.isEmpty() ? QJsonValue() : QJsonValue(backup));
        report.insert(QStringLiteral("result"), run.stopped.isEmpty() ? QStringLiteral("done") : run.stopped);
        report.insert(QStringLiteral("sets_sent"), run.sets);
        const QMap<Change, int> counts = rdm::countChanges(run.rows);
        QJsonObject c;
        // Going over kChanges rather than the map gives every state in it a key, with 0 where no
        // row had it. The words of changeText are the keys, so rewording them changes the JSON.
        for (const Change ch : rdm::kChanges)
            c.insert(rdm::changeText(ch), counts.value(ch));
        report.insert(QStringLiteral("counts"), c);
        report.insert(QStringLiteral("devices"), list);
        s.out(json(report));
    }
    return code;
}

namespace {
// A word as a shell reads it back: quoted where it holds anything but plain characters.
QString shellWord(const QString &word)
{
    // The + makes an empty word fail the match, so it comes out as a pair of quotes and not as
    // nothing.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    // Inside single quotes a shell takes everything literally except the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: it's.json becomes
    // 'it'\''s.json'.
    return QLatin1Char('\'') + QString(word).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}
}  // namespace

QString undoCommand(const RdmOptions &o, const QString &file)
{
    QStringList words{QStringLiteral("orvex-cli"), QStringLiteral("rdm"), QStringLiteral("restore"), shellWord(file),
                      QStringLiteral("-u"), QString::number(o.universe)};
    if (!o.olad.isDefault())
        words << QStringLiteral("--olad") << o.olad.toString();
    // Comparing with a fresh RdmOptions keeps the default in one place: 10 adds nothing, 30 adds
    // "--ack-timeout-s 30".
    if (o.ackTimeoutS != RdmOptions().ackTimeoutS)
        words << QStringLiteral("--ack-timeout-s") << QString::number(o.ackTimeoutS);
    return words.join(QLatin1Char(' '));
}

}  // namespace cli::rdmcli
