// The sealed job file: one JSON document (format "orvex-job", version 1)
// that an engineer writes with `orvex-cli job seal` and a station runs:
//
//   {
//     "format": "orvex-job",
//     "version": 1,
//     "name": "Line A",
//     "note": "CH1-3 at 700/1200/2000 mA, firmware 2.4",
//     "config": {"file": "currents.json", "sha256": "..."},
//     "hex": {"file": "firmware.hex", "sha256": "...", "allow_outside": false},
//     "serials": {"pattern": "LN-{date}-{n:4}", "required": true},
//     "label": {"template": {"file": "label.zpl", "sha256": "..."},
//               "printer": "zpl://10.0.4.21:9100", "on": "pass"}
//   }
//
// Paths are relative to the job file's folder. "config" or "hex" may be left
// out (not both); "note", "serials" and "label" may be. The job's own
// SHA-256 is the hash of the file's bytes. A file that is not such a
// document, or holds a key twice or one it does not know, is refused whole
// with a message naming the key.
#pragma once

#include "job.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

namespace jobs {

constexpr char kJobFormat[] = "orvex-job";
constexpr int kJobVersion = 1;

// A job file as read, before any file it names is.
struct JobFile {
    QString path;
    QString sha256;
    QString name;
    QString note;
    std::optional<SealedFile> config;
    std::optional<SealedFile> hex;
    bool allowOutside = false;
    QString serialPattern;
    bool serialRequired = false;
    std::optional<SealedFile> labelTemplate;
    labels::Printer printer;
    bool labelEveryUnit = false;
    // Every file it names, in the order above.
    QVector<SealedFile> files() const;
};

// Reads and checks a job file; false with "PATH: the problem".
bool readJobFile(const QString &path, JobFile *job, QString *error);

// One file of a job compared with its SHA-256.
struct FileCheck {
    SealedFile file;
    QString actual;    // the SHA-256 found; empty when the file cannot be read
    QString problem;   // why it cannot be read
    bool ok() const { return problem.isEmpty() && actual == file.sha256; }
    // "HEX file /x/firmware.hex does not match the sealed job: expected
    // SHA-256 ..., found ..."; empty when ok.
    QString message() const;
};
// Reads the file and compares; `bytes`, when given, gets what was read.
FileCheck checkFile(const SealedFile &file, QByteArray *bytes = nullptr);
QVector<FileCheck> checkFiles(const JobFile &job);

// What `orvex-cli job seal` is given.
struct SealRequest {
    QString output;            // the job file to write; the files are named relative to its folder
    QString configFile;
    QString hexFile;
    bool allowOutside = false;
    QString name;              // empty: the output file's name without its suffix
    QString note;
    QString serialPattern;
    bool serialRequired = false;
    QString labelTemplate;     // with printer, or neither
    QString printer;
    bool labelEveryUnit = false;
};
// Loads and checks every file as a station would (the configuration, the
// HEX file, the template's placeholders, the serial pattern, the printer's
// URL) and makes the job file's text with their hashes; false with the
// message naming what is refused. Nothing is written.
bool sealJob(const SealRequest &request, QByteArray *json, QString *error);

}  // namespace jobs
