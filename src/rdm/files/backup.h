// Where the line is saved before a patch or a restore changes it.
#pragma once

#include <QString>

namespace rdm {

// Where the line is saved before a patch or restore changes it when no file
// is named: a new file line-u<universe>-<UTC time>.json in
// $XDG_STATE_HOME/orvex-tool (~/.local/state/orvex-tool when unset), never
// one that is there already.
QString newBackupPath(unsigned universe);

}  // namespace rdm
