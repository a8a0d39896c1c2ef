// The options of orvex-cli rdm and what the command line gave them.
#pragma once

#include "rdm/olad/endpoint.h"

#include <QStringList>

namespace cli::rdmcli {

// The options a subcommand may take besides -u, --olad and --json.
enum Opt : unsigned {
    kNone = 0,
    kSubDevice = 1u << 0,
    kAllowOverlap = 1u << 1,
    kAll = 1u << 2,
    kWalk = 1u << 3,
    kOnce = 1u << 4,
    kIncremental = 1u << 5,
    kStart = 1u << 6,
    kOutput = 1u << 7,
    kAckTimeout = 1u << 8,
    kDryRun = 1u << 9,
    kBackup = 1u << 10,
    kReplace = 1u << 11,
    kSubDevices = 1u << 12,
};

struct RdmOptions {
    unsigned given = 0;       // the options given (Opt); --sub-device only when not 0 (the root)
    QString sub;
    QStringList positional;
    unsigned universe = 1;
    int subDevice = 0;
    int start = 1;
    bool json = false;
    bool incremental = false;
    bool allowOverlap = false;
    bool all = false;
    bool once = false;
    bool walk = false;
    bool subDevices = false;  // plan: sub-devices get rows of their own
    int ackTimeoutS = 10;
    QString output;
    rdm::Endpoint olad;
    bool dryRun = false;      // patch, restore
    QStringList replace;      // restore: OLD=NEW
    QString backup;           // patch, restore
};

}  // namespace cli::rdmcli
