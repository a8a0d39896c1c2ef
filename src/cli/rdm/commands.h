// The subcommands of orvex-cli rdm, each a row of the table (table.cpp),
// which has checked their arguments and options before they run.
#pragma once

#include "session.h"

namespace cli::rdmcli {

using Handler = int (*)(Session &, const rdm::Uid &);

// The device commands (devicecommands.cpp): one device, or each in turn.
int universes(Session &s, const rdm::Uid &);
int discover(Session &s, const rdm::Uid &);
int info(Session &s, const rdm::Uid &uid);
int identify(Session &s, const rdm::Uid &uid);
int identifyAll(Session &s, const rdm::Uid &);
int identifyWalk(Session &s, const rdm::Uid &);
int address(Session &s, const rdm::Uid &uid);
int personality(Session &s, const rdm::Uid &uid);
int label(Session &s, const rdm::Uid &uid);
int sensors(Session &s, const rdm::Uid &uid);

// The line commands (linecommands.cpp): the whole line, a plan or a saved line.
int plan(Session &s, const rdm::Uid &);
int patch(Session &s, const rdm::Uid &);
int save(Session &s, const rdm::Uid &);
int diff(Session &s, const rdm::Uid &);
int restore(Session &s, const rdm::Uid &);

}  // namespace cli::rdmcli
