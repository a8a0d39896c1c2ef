#include "rdm/files/backup.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace rdm {

QString newBackupPath(unsigned universe)
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString stem = QStringLiteral("%1/orvex-tool/line-u%2-%3")
                             .arg(base)
                             .arg(universe)
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".json");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QStringLiteral("%1-%2.json").arg(stem).arg(n);
    return path;
}

}  // namespace rdm
