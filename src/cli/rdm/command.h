// orvex-cli rdm ...: the DMX line through olad, for any RDM device on it.
#pragma once

#include "cli.h"

namespace cli {

// arguments: what follows "rdm" on the command line.
int rdmCommand(const QStringList &arguments, const Context &context);

QString rdmHelpText();

}  // namespace cli
