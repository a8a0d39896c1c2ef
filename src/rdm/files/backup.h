// Where the line is saved before a patch or a restore changes it.
#pragma once

#include "rdm/core/device.h"

#include <QString>

namespace rdm {

// Where the line is saved before a patch or restore changes it when no file
// is named: a new file line-u<universe>-<UTC time>.json in
// $XDG_STATE_HOME/orvex-tool (~/.local/state/orvex-tool when unset), never
// one that is there already.
QString newBackupPath(unsigned universe);

// Saves the line as it is before a change, as a saved line, to path, or
// when path is empty to a new newBackupPath(). The folder is made for a
// path of newBackupPath() (makeFolder); a path the user named is written as
// it is. The path written; empty with *error when it could not be.
QString saveBackup(const QList<DeviceSummary> &devices, unsigned universe, const QString &path, QString *error,
                   bool makeFolder = false);

}  // namespace rdm
