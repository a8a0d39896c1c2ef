/*
 * Loads a production job, either from a chosen configuration and HEX file or from a job file that
 * records the hash of each file it uses. loadSealedJob() checks the files against those hashes,
 * loads them through loadJob() and loadLabel(), then compares the hashes of the bytes really
 * loaded. The result is built in a local object and handed over only on success, so a failed load
 * leaves the caller's job untouched. stillSealed() repeats the hash check later for a job already
 * loaded.
 */
#include "job.h"

#include "jobfile.h"
#include "program.h"

#include <QCryptographicHash>
#include <QFile>

namespace jobs {

QString SealedFile::what() const
{
    switch (role) {
    case Role::Config:
        return QStringLiteral("configuration file");
    case Role::Hex:
        return QStringLiteral("HEX file");
    case Role::LabelTemplate:
        return QStringLiteral("label template");
    case Role::JobFile:
        return QStringLiteral("job file");
    }
    return QString();
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString fileSha256(const QString &path)
{
    QFile f(path);
    // An empty string stands for a file that could not be opened; a real hash has 64 hex digits.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

bool loadJob(const QString &configFile, const QString &hexFile, Job *job, QString *error, bool allowOutside)
{
    Job j;
    j.allowOutside = allowOutside;
    // Each file is read once: its hash is that of the bytes loaded.
    if (!configFile.isEmpty()) {
        QByteArray bytes;
        j.config = driver::loadConfigFile(configFile, error, &bytes);
        // The loader has already filled in the error here, unlike the HEX branch below, which adds
        // the file name to the reason itself.
        if (!j.config)
            return false;
        j.configFile = configFile;
        j.configSha256 = sha256(bytes);
    }
    if (!hexFile.isEmpty()) {
        QString why;
        QByteArray bytes;
        j.image = driver::firmware::loadImage(hexFile, &why, allowOutside, &bytes);
        if (!j.image) {
            *error = QStringLiteral("%1: %2").arg(hexFile, why);
            return false;
        }
        j.hexFile = hexFile;
        j.hexSha256 = sha256(bytes);
    }
    // Both paths were empty; a job needs at least one of the two files.
    if (j.isEmpty()) {
        *error = QStringLiteral("choose a configuration file, a HEX file, or both");
        return false;
    }
    *job = j;
    return true;
}

namespace {

// The label of a job file, its template compared with its hash as it is read.
bool loadLabel(const JobFile &file, std::optional<Label> *out, QString *error)
{
    // Emptied first, because a job file without a template is a success that leaves no label.
    // Callers that need one must test for it, as loadSealedLabel() does.
    out->reset();
    if (!file.labelTemplate)
        return true;
    QByteArray bytes;
    const FileCheck check = checkFile(*file.labelTemplate, &bytes);
    if (!check.ok()) {
        *error = check.message();
        return false;
    }
    QString why;
    const std::optional<labels::Template> layout = labels::Template::parse(bytes, &why);
    if (!layout) {
        *error = QStringLiteral("%1: %2").arg(file.labelTemplate->path, why);
        return false;
    }
    Label label;
    label.layout = *layout;
    label.printer = file.printer;
    label.everyUnit = file.labelEveryUnit;
    label.templateFile = file.labelTemplate->path;
    label.templateSha256 = file.labelTemplate->sha256;
    *out = label;
    return true;
}

}  // namespace

bool loadSealedLabel(const QString &jobFile, Label *label, QString *error)
{
    JobFile file;
    std::optional<Label> loaded;
    if (!readJobFile(jobFile, &file, error) || !loadLabel(file, &loaded, error))
        return false;
    if (!loaded) {
        *error = QStringLiteral("%1: the job has no label").arg(jobFile);
        return false;
    }
    *label = *loaded;
    return true;
}

bool loadSealedJob(const QString &jobFile, Job *job, QString *error)
{
    JobFile file;
    if (!readJobFile(jobFile, &file, error))
        return false;
    // Every file as sealed, before anything is loaded: a changed file is
    // named with both hashes, whatever else is wrong with it.
    for (const FileCheck &check : checkFiles(file)) {
        if (!check.ok()) {
            *error = check.message();
            return false;
        }
    }
    Job j;
    if (!loadJob(file.config ? file.config->path : QString(), file.hex ? file.hex->path : QString(), &j, error,
                 file.allowOutside))
        return false;
    if (!loadLabel(file, &j.label, error))
        return false;
    // What was loaded is what was sealed, even if a file changed after the
    // check above.
    const auto loaded = [&](const std::optional<SealedFile> &f, const QString &hash) {
        // A file the job does not name has nothing to compare. Otherwise a mismatch is reported
        // through the same FileCheck message as the first check.
        if (!f || hash == f->sha256)
            return true;
        FileCheck changed;
        changed.file = *f;
        changed.actual = hash;
        *error = changed.message();
        return false;
    };
    // The label is not compared again, since loadLabel() parses the very bytes that checkFile()
    // hands it.
    if (!loaded(file.config, j.configSha256) || !loaded(file.hex, j.hexSha256))
        return false;
    j.jobFile = file.path;
    j.name = file.name;
    j.note = file.note;
    j.sha256 = file.sha256;
    j.serialPattern = file.serialPattern;
    j.serialRequired = file.serialRequired;
    // The job file goes in first, with its own hash, so that stillSealed() also notices a change
    // to the job file itself.
    j.sealedFiles = QVector<SealedFile>{{SealedFile::Role::JobFile, file.path, file.path, file.sha256}} + file.files();
    *job = j;
    return true;
}

bool stillSealed(const Job &job, QString *error)
{
    // Stops at the first file that differs. A job from loadJob() alone has no sealed files listed,
    // so it passes without any check.
    for (const SealedFile &f : job.sealedFiles) {
        const FileCheck check = checkFile(f);
        if (!check.ok()) {
            *error = check.message();
            return false;
        }
    }
    return true;
}

}  // namespace jobs
