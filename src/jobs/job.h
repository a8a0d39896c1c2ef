// The job a station runs on every unit: a configuration, a firmware image,
// or both, loaded from their files with each file's SHA-256; and for a job
// an engineer sealed (jobfile.h), its name, note, serial rules and label,
// and the hashes its files must keep. orvex-cli and orvex-station load jobs
// here, and nowhere else.
#pragma once

#include "config.h"
#include "firmware.h"
#include "labelprinter.h"
#include "labeltemplate.h"

#include <QString>
#include <QVector>

#include <optional>

namespace jobs {

// A file a sealed job names, with the SHA-256 it was sealed with.
struct SealedFile {
    enum class Role { Config, Hex, LabelTemplate, JobFile };
    Role role = Role::Config;
    QString path;      // where it is (the job file's folder taken for a relative one)
    QString written;   // as the job file gives it
    QString sha256;
    // "configuration file", "HEX file", "label template", "job file"
    QString what() const;
};

// The label a sealed job prints on its units.
struct Label {
    labels::Template layout;
    labels::Printer printer;
    bool everyUnit = false;   // on every unit; otherwise on PASS only
    QString templateFile;
    QString templateSha256;
};

struct Job {
    std::optional<driver::Config> config;
    QString configFile;
    QString configSha256;
    std::optional<hexfile::Selection> image;
    QString hexFile;
    QString hexSha256;
    // The HEX file may hold bytes outside the flash areas or past the
    // application area (image->fit says which); without it such a file is refused.
    bool allowOutside = false;

    // A sealed job's own: empty for a job of loose files.
    QString jobFile;
    QString name;
    QString note;
    QString sha256;            // the job file's bytes
    QString serialPattern;     // how units without a typed serial are numbered (serials.h)
    bool serialRequired = false;
    std::optional<Label> label;
    QVector<SealedFile> sealedFiles;   // the job file and every file it names

    bool isEmpty() const { return !config && !image; }
    bool sealed() const { return !jobFile.isEmpty(); }
};

// Loads a job's files; false with the message the console program gives.
// A HEX file whose bytes do not all fit is refused unless allowOutside.
bool loadJob(const QString &configFile, const QString &hexFile, Job *job, QString *error, bool allowOutside = false);
// Loads a sealed job: the job file read, every file it names compared with
// its SHA-256 (a file that changed is refused, naming it with the expected
// and the actual hash) and loaded. False with the message.
bool loadSealedJob(const QString &jobFile, Job *job, QString *error);
// The label of a sealed job, its template compared with its hash (the
// job's other files are not read); false with the message, also when the
// job has no label.
bool loadSealedLabel(const QString &jobFile, Label *label, QString *error);
// Whether the sealed job's files still hold what was sealed, read again:
// false with the message naming the first that does not (a job of loose
// files always holds).
bool stillSealed(const Job &job, QString *error);

// SHA-256 in hex: of bytes, and of a file (empty when it cannot be read).
QString sha256(const QByteArray &bytes);
QString fileSha256(const QString &path);

}  // namespace jobs
