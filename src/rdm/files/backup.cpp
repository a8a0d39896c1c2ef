/*
 * Puts the present line on disk as a saved line. The path is settled first, then its folder if
 * wanted, then the text goes out in one call; the returned path doubles as the sign of success.
 */
#include "rdm/files/backup.h"

#include "rdm/files/savedline.h"
#include "wholefile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace rdm {

QString newBackupPath(unsigned universe)
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value counts as unset, or the folder would depend on the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString stem = QStringLiteral("%1/orvex-tool/line-u%2-%3")
                             .arg(base)
                             .arg(universe)
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".json");
    // Saves within one second share a stem: the second gets -2, the third -3.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QStringLiteral("%1-%2.json").arg(stem).arg(n);
    return path;
}

QString saveBackup(const QList<DeviceSummary> &devices, unsigned universe, const QString &path, QString *error,
                   bool makeFolder)
{
    const QString file = path.isEmpty() ? newBackupPath(universe) : path;
    if (path.isEmpty() || makeFolder)
        QDir().mkpath(QFileInfo(file).absolutePath());
    if (!files::writeWhole(file, writeSavedLine(devices, universe).toUtf8(), error))
        return QString();
    return file;
}

}  // namespace rdm
