/*
 * Wraps QSaveFile so that a target is replaced whole or left alone. Calls run open(), write() as
 * often as needed, then commit(); open_ is true only between a good open() and the commit or
 * cancel, and the other calls do nothing outside that span.
 */
#include "wholefile.h"

#include <QDir>

namespace files {

WholeFile::WholeFile(const QString &path) : file_(path) {}

WholeFile::~WholeFile()
{
    if (open_)
        file_.cancelWriting();
}

bool WholeFile::fail()
{
    // The first error is kept; a later failure does not overwrite it.
    if (error_.isEmpty())
        error_ = QStringLiteral("cannot write %1: %2")
                     .arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString());
    cancel();
    return false;
}

bool WholeFile::open()
{
    if (!file_.open(QIODevice::WriteOnly))
        return fail();
    open_ = true;
    return true;
}

bool WholeFile::write(const QByteArray &bytes)
{
    if (!open_)
        return false;
    if (file_.write(bytes) != bytes.size())
        return fail();
    return true;
}

bool WholeFile::commit()
{
    if (!open_)
        return false;
    // Cleared first, so that the cancel() inside fail() does not commit a second time.
    open_ = false;
    if (!file_.commit())
        return fail();
    return true;
}

void WholeFile::cancel()
{
    if (!open_)
        return;
    open_ = false;
    file_.cancelWriting();
    file_.commit();  // with writing cancelled this only discards the temporary file
}

bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    WholeFile file(path);
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (!ok && error)
        *error = file.error();
    return ok;
}

}  // namespace files
