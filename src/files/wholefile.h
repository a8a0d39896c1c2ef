#pragma once
// A file written whole or not at all. The bytes go to a temporary file beside
// the target, which takes the target's name only when everything was written:
// an error, a cancel or a crash leaves the old file (or none) as it was. Every
// export and every saved file of the program goes through here.

#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace files {

class WholeFile {
public:
    explicit WholeFile(const QString &path);
    ~WholeFile();
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    bool open();
    // Appends; false (and error()) when the bytes could not all be written.
    bool write(const QByteArray &bytes);
    // Puts the file in place under its name; false when that failed, and then
    // nothing was written under the name.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();

    // "cannot write PATH: reason", empty while nothing failed.
    QString error() const { return error_; }

private:
    bool fail();

    QSaveFile file_;
    QString error_;
    bool open_ = false;
};

// Writes bytes to path whole or not at all; false with *error set otherwise.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error);

}  // namespace files
