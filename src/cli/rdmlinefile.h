// orvex-cli rdm save / diff / restore / patch: the whole line to a file and
// back, and a patch plan sent, every change accounted for.
#pragma once

#include "cli.h"
#include "rdm/olad/line.h"

namespace cli {

struct LineFileOptions {
    QStringList positional;    // the file (save: the older form of -o FILE)
    QString output;            // save -o FILE; save without a file writes to stdout
    unsigned universe = 1;
    bool json = false;
    bool dryRun = false;
    QStringList replace;       // OLD=NEW, restore only
    QString backup;            // where the line as it was goes before a change
    int ackTimeoutS = 10;
    rdm::Endpoint olad;
};

// The subcommands, each a row of orvex-cli rdm's table (rdmcommand.cpp),
// which has checked their argument and which options they take.
int lineSave(const LineFileOptions &options, const Context &context);
int lineDiff(const LineFileOptions &options, const Context &context);
int linePatch(const LineFileOptions &options, const Context &context);
int lineRestore(const LineFileOptions &options, const Context &context);

}  // namespace cli
