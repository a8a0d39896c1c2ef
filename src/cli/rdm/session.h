// One run of orvex-cli rdm against olad: the connection, the line's reader,
// and the words every subcommand uses for olad's failures.
#pragma once

#include "cli.h"
#include "options.h"

#include "rdm/olad/line.h"
#include "rdm/tasks/reader.h"

namespace cli::rdmcli {

// The exit code for an outcome of one device.
int exitFor(rdm::Outcome o);

class Session {
public:
    Session(const RdmOptions &o, const Context &c);

    // 0 when olad answers; 3 with the hint when not.
    int open();
    bool cancelled() const { return c_.cancel && c_.cancel->load(); }

    // Discovery and each device as how says, progress on a terminal. A
    // device that does not answer is named and in the list (1); 3 when olad
    // or the universe fails, or the universe has no RDM port; 4 when
    // interrupted. Devices not answering leave 1, everything else 0.
    int readLine(const rdm::LineReadOptions &how, rdm::LineRead *read);

    // After a discovery that found nobody: 3 with the reason when no port of
    // the universe supports RDM (olad then finds no device, whatever hangs on
    // the line), 0 otherwise.
    int noRdmPort();
    // olad lost, the universe unknown, or another failure of the line: the
    // message and the exit code.
    int lineFailure(rdm::Outcome o, const QString &detail);
    // olad took the connection but did not answer a call of its own (the
    // discovery, its lists): 3 with the hint, as when it is not there.
    int oladSilent(const QString &detail);
    int interrupted();
    // One device's result on stderr; the exit code for it.
    int report(const rdm::Uid &uid, const rdm::Reply &r, const QString &what);

    void progress(const QString &what, int n, int total);
    void endProgress(int total);
    void out(const QString &text) const { c_.io.out(text); }
    void err(const QString &text) const { c_.io.err(text); }

    const RdmOptions &o_;
    const Context &c_;
    rdm::Line line_;
    rdm::Reader reader_;
};

}  // namespace cli::rdmcli
