/*
 * Reads, checks and makes sealed job files, the JSON documents that tie a job to its files by
 * SHA-256. readJobFile takes the bytes and hands them to readJobText, which walks the document
 * with small helpers that each test one kind of value and give up at the first problem. Reading
 * does not open the configuration, HEX or template files; checkFile compares those with their
 * hashes as a separate step. sealJob goes the other way: it loads the files, composes the text
 * around their hashes and passes it through readJobText, so a job that the reader would refuse is
 * not handed out.
 */
#include "jobfile.h"

#include "serialpattern.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <initializer_list>

namespace jobs {

namespace {

// A job file is a few hundred bytes; anything near this is not one.
constexpr qint64 kMostBytes = 1 << 20;

// The two values of "label.on". The reader and sealJob both use these constants, so a changed
// spelling reaches both sides together.
const char *const kLabelOnPass = "pass";
const char *const kLabelOnEvery = "every";

// The key's full name for messages: "sha256" inside "label.template" gives
// "label.template.sha256", and a top-level key, with an empty `where`, stands alone.
QString at(const QString &where, const char *key)
{
    return where.isEmpty() ? QLatin1String(key) : where + QLatin1Char('.') + QLatin1String(key);
}

// The keys an object may hold; false naming the first other one.
bool onlyKeys(const QJsonObject &o, const QString &where, std::initializer_list<const char *> keys, QString *error)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool known = false;
        for (const char *k : keys)
            known = known || it.key() == QLatin1String(k);
        if (!known) {
            *error = where.isEmpty() ? QStringLiteral("unknown key \"%1\"").arg(it.key())
                                     : QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key());
            return false;
        }
    }
    return true;
}

// A missing optional key leaves *out untouched, so whatever the caller put there stands as the
// default; "label.on" relies on this. A JSON null is present, not undefined, and is refused as a
// wrong type. A required text made of blanks counts as empty, but the value is stored untrimmed,
// so callers trim where it matters.
bool text(const QJsonObject &o, const QString &where, const char *key, bool required, QString *out, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() && !required)
        return true;
    if (!v.isString()) {
        *error = QStringLiteral("%1: %2").arg(at(where, key),
                                               v.isUndefined() ? QStringLiteral("missing") : QStringLiteral("must be a text"));
        return false;
    }
    *out = v.toString();
    if (required && out->trimmed().isEmpty()) {
        *error = QStringLiteral("%1: must not be empty").arg(at(where, key));
        return false;
    }
    return true;
}

// Absent keeps the caller's value, as with text(). Only a JSON boolean is taken: 1 or "true" is
// refused rather than converted.
bool flag(const QJsonObject &o, const QString &where, const char *key, bool *out, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!v.isBool()) {
        *error = QStringLiteral("%1: must be true or false").arg(at(where, key));
        return false;
    }
    *out = v.toBool();
    return true;
}

// The optional keeps "absent" apart from "present but empty": "hex": {} comes back set, and then
// fails for its missing file instead of passing as a job without a HEX file.
bool object(const QJsonObject &o, const char *key, std::optional<QJsonObject> *out, QString *error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!v.isObject()) {
        *error = QStringLiteral("%1: must be an object").arg(QLatin1String(key));
        return false;
    }
    *out = v.toObject();
    return true;
}

// {"file": ..., "sha256": ...} and the keys `more`, the file taken from `base`.
bool sealedFile(const QJsonObject &o, const QString &where, SealedFile::Role role, const QDir &base,
                std::initializer_list<const char *> keys, SealedFile *out, QString *error)
{
    if (!onlyKeys(o, where, keys, error))
        return false;
    SealedFile f;
    f.role = role;
    if (!text(o, where, "file", true, &f.written, error) || !text(o, where, "sha256", true, &f.sha256, error))
        return false;
    // Upper case is refused too: hashes are compared as plain strings later, so there is one
    // spelling for each.
    static const QRegularExpression hash(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hash.match(f.sha256).hasMatch()) {
        *error = QStringLiteral("%1: must be 64 hex digits (0-9, a-f)").arg(at(where, "sha256"));
        return false;
    }
    // A relative name is joined to the job file's folder and an absolute one is kept. For a job in
    // /jobs, "../fw/a.hex" becomes /fw/a.hex. `written` keeps the original text beside it.
    f.path = QDir::cleanPath(base.absoluteFilePath(f.written));
    *out = f;
    return true;
}

// Fills *j as it goes, so after a failure it may be half filled and must be thrown away. Messages
// carry the key but not the file's path, which readJobFile puts in front.
bool readJobText(const QByteArray &bytes, const QDir &base, JobFile *j, QString *error)
{
    if (bytes.trimmed().isEmpty()) {
        *error = QStringLiteral("empty file");
        return false;
    }
    // This has to look at the raw bytes: QJsonDocument keeps one value for a repeated key, so the
    // parsed object could no longer show that there were two.
    if (const QString twice = driver::duplicateKey(bytes); !twice.isEmpty()) {
        *error = twice;
        return false;
    }
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not a JSON document (%1 at byte %2)").arg(parsed.errorString()).arg(parsed.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("the file must hold one JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    if (o.value(QLatin1String("format")).toString() != QLatin1String(kJobFormat)) {
        *error = QStringLiteral("format: must be \"%1\"").arg(QLatin1String(kJobFormat));
        return false;
    }
    // Compared as a double so that 1.5 is refused instead of being cut down to 1. Format and
    // version come before the key check, so a document of another version is reported as such and
    // not by some key it happens to hold.
    const QJsonValue version = o.value(QLatin1String("version"));
    if (!version.isDouble() || version.toDouble() != kJobVersion) {
        *error = QStringLiteral("version: %1 is not supported (allowed: %2)")
                     .arg(version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("missing or not a number"))
                     .arg(kJobVersion);
        return false;
    }
    if (!onlyKeys(o, QString(), {"format", "version", "name", "note", "config", "hex", "serials", "label"}, error))
        return false;
    if (!text(o, QString(), "name", true, &j->name, error) || !text(o, QString(), "note", false, &j->note, error))
        return false;
    j->name = j->name.trimmed();
    std::optional<QJsonObject> config, hex, serials, label;
    if (!object(o, "config", &config, error) || !object(o, "hex", &hex, error) || !object(o, "serials", &serials, error)
        || !object(o, "label", &label, error))
        return false;
    if (config) {
        // The optional must hold a value before &*j->config is taken; dereferencing an empty one
        // is undefined. The HEX file and the label template below follow the same order.
        j->config.emplace();
        if (!sealedFile(*config, QStringLiteral("config"), SealedFile::Role::Config, base, {"file", "sha256"}, &*j->config,
                        error))
            return false;
    }
    if (hex) {
        j->hex.emplace();
        if (!sealedFile(*hex, QStringLiteral("hex"), SealedFile::Role::Hex, base, {"file", "sha256", "allow_outside"},
                        &*j->hex, error)
            || !flag(*hex, QStringLiteral("hex"), "allow_outside", &j->allowOutside, error))
            return false;
    }
    // Tested on what was filled in above: a job with only serials or a label has nothing to run.
    if (!j->config && !j->hex) {
        *error = QStringLiteral("the job names neither a configuration file (\"config\") nor a HEX file (\"hex\")");
        return false;
    }
    if (serials) {
        const QString where = QStringLiteral("serials");
        QString why;
        if (!onlyKeys(*serials, where, {"pattern", "required"}, error)
            || !text(*serials, where, "pattern", false, &j->serialPattern, error)
            || !flag(*serials, where, "required", &j->serialRequired, error))
            return false;
        // Without a "pattern" key the text is still empty, which checkSerialPattern accepts, so
        // {"required": true} alone is a valid entry.
        if (!checkSerialPattern(j->serialPattern, &why)) {
            *error = QStringLiteral("serials.pattern: %1").arg(why);
            return false;
        }
        j->serialPattern = j->serialPattern.trimmed();
    }
    if (label) {
        const QString where = QStringLiteral("label");
        if (!onlyKeys(*label, where, {"template", "printer", "on"}, error))
            return false;
        const QJsonValue layout = label->value(QLatin1String("template"));
        if (!layout.isObject()) {
            *error = QStringLiteral("label.template: %1")
                         .arg(layout.isUndefined() ? QStringLiteral("missing") : QStringLiteral("must be an object"));
            return false;
        }
        j->labelTemplate.emplace();
        if (!sealedFile(layout.toObject(), QStringLiteral("label.template"), SealedFile::Role::LabelTemplate, base,
                        {"file", "sha256"}, &*j->labelTemplate, error))
            return false;
        QString printer;
        // Set before text() is called, which leaves it alone when "on" is missing: such a label
        // prints on PASS only.
        QString on = QLatin1String(kLabelOnPass);
        if (!text(*label, where, "printer", true, &printer, error) || !text(*label, where, "on", false, &on, error))
            return false;
        QString why;
        // The job file's folder goes along with the printer's text because sealJob writes a PDF
        // folder relative to it.
        if (!labels::parsePrinter(printer, &j->printer, &why, base.path())) {
            *error = QStringLiteral("label.printer: %1").arg(why);
            return false;
        }
        if (on != QLatin1String(kLabelOnPass) && on != QLatin1String(kLabelOnEvery)) {
            *error = QStringLiteral("label.on: must be \"%1\" or \"%2\", not \"%3\"")
                         .arg(QLatin1String(kLabelOnPass), QLatin1String(kLabelOnEvery), on);
            return false;
        }
        j->labelEveryUnit = on == QLatin1String(kLabelOnEvery);
    }
    return true;
}

// A text as a JSON string literal.
QString quoted(const QString &s)
{
    // The string goes through a one-element array, so that Qt does the escaping, and the brackets
    // are then cut off: ["Line A"] becomes "Line A" with its quotes.
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The closing brace is left to the caller, because the HEX entry still adds "allow_outside" to the
// same object. Both texts go into one arg() call, so a path that itself holds %2 is not filled in
// again.
QString fileEntry(const QString &written, const QString &sha256)
{
    return QStringLiteral("{\"file\": %1, \"sha256\": %2").arg(quoted(written), quoted(sha256));
}

}  // namespace

// The order is fixed as configuration, HEX file, template, and checkFiles reports in it. Entries
// the job lacks are skipped, so a position in the result does not tell the role; SealedFile::role
// does.
QVector<SealedFile> JobFile::files() const
{
    QVector<SealedFile> out;
    for (const std::optional<SealedFile> &f : {config, hex, labelTemplate}) {
        if (f)
            out << *f;
    }
    return out;
}

bool readJobFile(const QString &path, JobFile *job, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        return false;
    }
    // Tested before readAll, so a large file picked by mistake is refused without being loaded.
    // Exactly 1048576 bytes still passes.
    if (file.size() > kMostBytes) {
        *error = QStringLiteral("%1: %2 bytes is not a job file").arg(path).arg(file.size());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Parsed into a local and copied out at the end, so *job is unchanged when the file is
    // refused. The hash covers the raw bytes: a changed space gives another job hash even though
    // the parsed content is equal.
    JobFile j;
    j.path = path;
    j.sha256 = sha256(bytes);
    QString why;
    if (!readJobText(bytes, QFileInfo(path).absoluteDir(), &j, &why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    *job = j;
    return true;
}

QString FileCheck::message() const
{
    // The read problem goes first: `actual` is empty then, and would otherwise be reported as a
    // mismatch with no hash found.
    if (!problem.isEmpty())
        return QStringLiteral("%1 %2 cannot be read (%3)").arg(file.what(), QDir::toNativeSeparators(file.path), problem);
    if (actual != file.sha256)
        return QStringLiteral("%1 %2 does not match the sealed job: expected SHA-256 %3, found %4")
            .arg(file.what(), QDir::toNativeSeparators(file.path), file.sha256, actual);
    return QString();
}

// The hash and *bytes come from the same read, so a caller that parses *bytes uses exactly what
// was hashed, even if the file changes afterwards. *bytes is also filled when the hash differs, so
// ok() must be asked before using it; after a read problem it is left alone.
FileCheck checkFile(const SealedFile &f, QByteArray *bytes)
{
    FileCheck check;
    check.file = f;
    QFile file(f.path);
    if (!file.open(QIODevice::ReadOnly)) {
        check.problem = file.errorString();
        return check;
    }
    const QByteArray read = file.readAll();
    // readAll returns whatever it got before an error. Hashing that would report a changed file
    // where the real trouble is the disk or the network.
    if (file.error() != QFileDevice::NoError) {
        check.problem = file.errorString();
        return check;
    }
    check.actual = sha256(read);
    if (bytes)
        *bytes = read;
    return check;
}

// Goes through every named file without stopping at a bad one, so the result has one entry for
// each, in the order of files().
QVector<FileCheck> checkFiles(const JobFile &job)
{
    QVector<FileCheck> out;
    for (const SealedFile &f : job.files())
        out << checkFile(f);
    return out;
}

// Refuses in stages, from the files to the pattern, label and name, and sets *json only after the
// finished text has been read back.
bool sealJob(const SealRequest &r, QByteArray *json, QString *error)
{
    if (r.configFile.isEmpty() && r.hexFile.isEmpty()) {
        *error = QStringLiteral("a job needs a configuration file, a HEX file, or both");
        return false;
    }
    // loadJob applies the same HEX fit rule as for loose files and leaves the hashes in `loaded`,
    // from which they are written below.
    Job loaded;
    if (!loadJob(r.configFile, r.hexFile, &loaded, error, r.allowOutside))
        return false;
    QString why;
    if (!checkSerialPattern(r.serialPattern, &why)) {
        *error = why;
        return false;
    }
    // True when exactly one of the two is given; neither means a job without a label.
    if (r.labelTemplate.isEmpty() != r.printer.isEmpty()) {
        *error = QStringLiteral("a label needs its template and its printer");
        return false;
    }
    const QDir base = QFileInfo(r.output).absoluteDir();
    // Paths in the request are relative to the current folder, not to the output's, so each is
    // made absolute first. Run in /work with output out/a.json, firmware.hex is written as
    // "../firmware.hex", which the reader turns back into /work/firmware.hex.
    const auto relative = [&](const QString &path) { return base.relativeFilePath(QFileInfo(path).absoluteFilePath()); };
    QString templateSha256;
    QString printer = r.printer.trimmed();
    if (!r.labelTemplate.isEmpty()) {
        QByteArray bytes;
        if (!labels::Template::load(r.labelTemplate, error, &bytes))
            return false;
        templateSha256 = sha256(bytes);
        labels::Printer p;
        if (!labels::parsePrinter(printer, &p, &why)) {
            *error = why;
            return false;
        }
        // A folder given from here is kept from the job file's folder.
        if (p.kind == labels::Printer::Kind::Pdf)
            printer = QStringLiteral("pdf:") + base.relativeFilePath(p.folder);
    }
    QString name = r.name.trimmed();
    if (name.isEmpty())
        name = QFileInfo(r.output).completeBaseName();
    // Runs after the fallback, so a name taken from the output file is held to the same rule. Tabs
    // and line breaks are control characters.
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            *error = QStringLiteral("the job's name is one line of text");
            return false;
        }
    }
    // Still reachable after the fallback: an output called ".json" has an empty base name.
    if (name.isEmpty()) {
        *error = QStringLiteral("the job needs a name (--name)");
        return false;
    }

    // Composed as text so the keys stay in this order; a QJsonObject would sort them by name.
    // Every free text goes through quoted().
    QStringList lines;
    lines << QStringLiteral("  \"format\": %1").arg(quoted(QLatin1String(kJobFormat)))
          << QStringLiteral("  \"version\": %1").arg(kJobVersion) << QStringLiteral("  \"name\": %1").arg(quoted(name));
    if (!r.note.isEmpty())
        lines << QStringLiteral("  \"note\": %1").arg(quoted(r.note));
    if (loaded.config)
        lines << QStringLiteral("  \"config\": %1}").arg(fileEntry(relative(r.configFile), loaded.configSha256));
    if (loaded.image)
        lines << QStringLiteral("  \"hex\": %1, \"allow_outside\": %2}")
                     .arg(fileEntry(relative(r.hexFile), loaded.hexSha256),
                          r.allowOutside ? QStringLiteral("true") : QStringLiteral("false"));
    // Also written when serials are required without a pattern; the pattern is then "", which the
    // reader takes.
    if (!r.serialPattern.trimmed().isEmpty() || r.serialRequired)
        lines << QStringLiteral("  \"serials\": {\"pattern\": %1, \"required\": %2}")
                     .arg(quoted(r.serialPattern.trimmed()),
                          r.serialRequired ? QStringLiteral("true") : QStringLiteral("false"));
    // The first closing brace ends the template entry that fileEntry left open, the last one the
    // label.
    if (!r.labelTemplate.isEmpty())
        lines << QStringLiteral("  \"label\": {\"template\": %1}, \"printer\": %2, \"on\": %3}")
                     .arg(fileEntry(relative(r.labelTemplate), templateSha256), quoted(printer),
                          quoted(QLatin1String(r.labelEveryUnit ? kLabelOnEvery : kLabelOnPass)));
    // Joining puts commas between the lines only, so leaving out an optional entry cannot leave a
    // stray comma.
    const QByteArray out = QStringLiteral("{\n%1\n}\n").arg(lines.join(QStringLiteral(",\n"))).toUtf8();
    // What a station will read back.
    JobFile check;
    if (!readJobText(out, base, &check, &why)) {
        *error = QStringLiteral("the job made cannot be read back: %1").arg(why);
        return false;
    }
    *json = out;
    return true;
}

}  // namespace jobs
