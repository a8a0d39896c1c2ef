// orvex-cli's commands on sealed jobs: seal one, and check one's files
// against their hashes.
#include "commands.h"

#include "jobfile.h"
#include "wholefile.h"

#include <QJsonArray>
#include <QJsonObject>

namespace cli {

namespace {

// Gives the "role" value of a file's --json object. Scripts read these strings, so changing one
// changes the output they parse.
QString roleName(jobs::SealedFile::Role role)
{
    switch (role) {
    case jobs::SealedFile::Role::Config:
        return QStringLiteral("config");
    case jobs::SealedFile::Role::Hex:
        return QStringLiteral("hex");
    case jobs::SealedFile::Role::LabelTemplate:
        return QStringLiteral("label_template");
    case jobs::SealedFile::Role::JobFile:
        return QStringLiteral("job");
    }
    // Reached only by a value outside the four roles. With no default in the switch, a compiler
    // can warn when a new role is left out.
    return QString();
}

// What a job holds, one line each; with each file's check when given.
QString jobText(const jobs::JobFile &job, const QVector<jobs::FileCheck> &checks)
{
    // The values go into one arg() call, which replaces all places in a single pass, so a job name
    // that itself contains "%3" is printed as it is.
    QString out = QStringLiteral("%1: job \"%2\", SHA-256 %3\n").arg(job.path, job.name, job.sha256);
    if (!job.note.isEmpty())
        out += QStringLiteral("  note: %1\n").arg(job.note);
    const QVector<jobs::SealedFile> files = job.files();
    for (int k = 0; k < files.size(); ++k) {
        const jobs::SealedFile &f = files[k];
        QString state;
        // Checks are paired with files by index, so they must be in the order of job.files().
        // After sealing the list is empty and the state stays blank.
        if (k < checks.size())
            state = checks[k].ok()                 ? QStringLiteral("  as sealed")
                    : checks[k].problem.isEmpty() ? QStringLiteral("  CHANGED: found %1").arg(checks[k].actual)
                                                  : QStringLiteral("  cannot be read (%1)").arg(checks[k].problem);
        out += QStringLiteral("  %1 %2  SHA-256 %3%4\n").arg(f.what(), f.written, f.sha256, state);
    }
    if (job.labelTemplate)
        out += QStringLiteral("  label to %1, on %2\n")
                   .arg(job.printer.url, job.labelEveryUnit ? QStringLiteral("every unit") : QStringLiteral("PASS"));
    // With no pattern but serials required, the line reads "serials typed or scanned, required".
    // With neither, there is no line.
    if (!job.serialPattern.isEmpty() || job.serialRequired)
        out += QStringLiteral("  serials %1%2\n")
                   .arg(job.serialPattern.isEmpty() ? QStringLiteral("typed or scanned") : job.serialPattern,
                        job.serialRequired ? QStringLiteral(", required") : QString());
    return out;
}

QJsonObject jobJson(const QString &operation, const jobs::JobFile &job, const QVector<jobs::FileCheck> &checks,
                    int code)
{
    QJsonArray files;
    const QVector<jobs::SealedFile> sealed = job.files();
    for (int k = 0; k < sealed.size(); ++k) {
        QJsonObject f{{"role", roleName(sealed[k].role)},
                      {"file", sealed[k].written},
                      {"path", sealed[k].path},
                      {"sha256", sealed[k].sha256}};
        // "actual", "ok" and "message" appear only for a file that has a check, so the objects of
        // job seal end at "sha256".
        if (k < checks.size()) {
            f.insert(QStringLiteral("actual"), checks[k].actual);
            f.insert(QStringLiteral("ok"), checks[k].ok());
            f.insert(QStringLiteral("message"), checks[k].message());
        }
        files.append(f);
    }
    return QJsonObject{{"operation", operation},
                       {"job", job.path},
                       {"name", job.name},
                       {"sha256", job.sha256},
                       {"files", files},
                       {"printer", job.labelTemplate ? job.printer.url : QString()},
                       {"exit_code", code}};
}

}  // namespace

// Tests the option combinations, has sealJob() build the job's text in memory, writes it to the -o
// file, then reads that file back and prints what was read.
int jobSealCommand(const Options &o, const Context &c)
{
    if (o.config.isEmpty() && o.hex.isEmpty())
        return usage(o, c, QStringLiteral("job seal needs --config FILE, --hex HEX, or both"));
    // Compares two emptiness flags: one option without the other gives true != false and is
    // refused, while both or neither pass.
    if (o.label.isEmpty() != o.printer.isEmpty())
        return usage(o, c, QStringLiteral("job seal takes --label TEMPLATE and --printer URL together"));
    // labelEveryUnit is false by default and can't show whether the option was typed, so the bit
    // in o.given is tested. The check above has already tied the printer to the label, so testing
    // the label is enough.
    if ((o.given & kLabelOn) && o.label.isEmpty())
        return usage(o, c, QStringLiteral("--label-on needs --label TEMPLATE and --printer URL"));
    const QString operation = QStringLiteral("job seal");
    jobs::SealRequest r;
    r.output = o.output;
    r.configFile = o.config;
    r.hexFile = o.hex;
    r.allowOutside = o.allowOutside;
    r.name = o.name;
    r.note = o.note;
    r.serialPattern = o.serials;
    r.serialRequired = o.serialRequired;
    r.labelTemplate = o.label;
    r.printer = o.printer;
    r.labelEveryUnit = o.labelEveryUnit;
    QByteArray text;
    QString error;
    if (!jobs::sealJob(r, &text, &error))
        return refuse(c, o.json, operation, error);
    if (!files::writeWhole(o.output, text, &error)) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(error));
        return kExitFailed;
    }
    // The summary comes from the file as read back, not from the request, so success is reported
    // only for a job that readJobFile() accepts.
    jobs::JobFile job;
    if (!jobs::readJobFile(o.output, &job, &error)) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(error));
        return kExitFailed;
    }
    if (o.json)
        c.io.out(jsonLine(jobJson(operation, job, {}, kExitOk)));
    else
        c.io.out(jobText(job, {}));
    // Goes to stderr, so that stdout holds only the summary or the JSON object.
    c.io.err(QStringLiteral("%1 sealed\n").arg(o.output));
    return kExitOk;
}

int jobCheckCommand(const Options &o, const Context &c)
{
    const QString operation = QStringLiteral("job check");
    // Relies on the command table having counted the arguments before this handler is called.
    const QString path = o.positional.at(1);
    jobs::JobFile job;
    QString error;
    if (!jobs::readJobFile(path, &job, &error))
        return refuse(c, o.json, operation, error);
    const QVector<jobs::FileCheck> checks = jobs::checkFiles(job);
    // Collects every failed check instead of stopping at the first: two changed files out of three
    // give two messages and one exit code.
    QStringList problems;
    for (const jobs::FileCheck &check : checks) {
        if (!check.ok())
            problems << check.message();
    }
    // As sealed: what a station would load of it (the configuration, the
    // image, the template) must load too.
    if (problems.isEmpty()) {
        // Only success or failure matters here; the loaded job is dropped. A failure can therefore
        // give exit code 1 although each file is listed as sealed.
        jobs::Job loaded;
        if (!jobs::loadSealedJob(path, &loaded, &error))
            problems << error;
    }
    // Computed once, after the load test, so that "exit_code" in the JSON object equals the code
    // the command returns.
    const int code = problems.isEmpty() ? kExitOk : kExitFailed;
    if (o.json)
        c.io.out(jsonLine(jobJson(operation, job, checks, code)));
    else
        c.io.out(jobText(job, checks));
    for (const QString &problem : problems)
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(problem));
    if (problems.isEmpty())
        c.io.err(QStringLiteral("%1: every file as sealed\n").arg(path));
    return code;
}

}  // namespace cli
