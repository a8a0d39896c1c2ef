/*
 * Holds the connection to olad for one command and turns what comes back into a message on stderr
 * and an exit code. open() connects line_, which reader_ works on; readLine() then reads the
 * universe and sends each kind of failure to the helper that words it. exitFor() is the mapping
 * the helpers fall back on.
 */
#include "session.h"

#include "rdm/core/words.h"

namespace cli::rdmcli {

using rdm::Outcome;

int exitFor(Outcome o)
{
    switch (o) {
    case Outcome::ok: return kExitOk;
    case Outcome::unreachable:
    case Outcome::unknownUniverse: return kExitNoAdapter;
    default: return kExitFailed;
    }
}

Session::Session(const RdmOptions &o, const Context &c) : o_(o), c_(c), line_(o.olad), reader_(line_)
{
    // A device that answered ACK_TIMER is waited for this long (a wireless
    // line's proxies answer late); a blocking call waits longer than that.
    line_.setAckTimerGiveUpMs(o.ackTimeoutS * 1000);
    // The default 10 s gives 40000 ms, so the floor of 60000 applies; 45 s gives 75000.
    line_.setCallTimeoutMs(std::max(60000, o.ackTimeoutS * 1000 + 30000));
}

int Session::open()
{
    QString error;
    if (line_.open(&error))
        return kExitOk;
    err(QStringLiteral("orvex-cli rdm: %1\n%2\n").arg(error, rdm::oladHint()));
    return kExitNoAdapter;
}

// Devices that did not answer completely stay in the list and make the code kExitFailed; callers
// go on with the list then, and stop at codes other than that and kExitOk.
int Session::readLine(const rdm::LineReadOptions &how, rdm::LineRead *read)
{
    rdm::LineReadHooks hooks;
    int total = 0;
    hooks.cancelled = [this] { return cancelled(); };
    // The hooks share total by reference, so they must not outlive this call.
    hooks.found = [&total](int n) { total = n; };
    hooks.beforeDevice = [this, &total](int done) { progress(QStringLiteral("reading"), done + 1, total); };
    *read = reader_.readLine(o_.universe, how, hooks);
    // Ends the progress line first, so that the messages below start on a line of their own.
    endProgress(read->read);
    if (read->interrupted)
        return interrupted();
    // Has to come before the general test: lineFailure would give kExitFailed for noAnswer, not
    // kExitNoAdapter.
    if (read->outcome == Outcome::noAnswer)
        return oladSilent(read->detail);
    if (read->outcome != Outcome::ok)
        return lineFailure(read->outcome, read->detail);
    // An empty line may be a real one or a universe without an RDM port; only the second is an
    // error.
    if (read->total == 0)
        if (const int code = noRdmPort())
            return code;
    int code = kExitOk;
    for (const rdm::DeviceSummary &d : read->devices) {
        if (d.complete)
            continue;
        err(d.subDevice ? QStringLiteral("%1: %2\n").arg(d.name(), d.failure.text())
                        : QStringLiteral("%1: %2 (%3)\n").arg(d.name(), rdm::deviceState(d), d.failure.text()));
        code = kExitFailed;
    }
    return code;
}

int Session::noRdmPort()
{
    int ports = 0;
    int rdmPorts = 0;
    QString detail;
    const Outcome o = line_.portsOf(o_.universe, &ports, &rdmPorts, &detail);
    if (o == Outcome::noAnswer)
        return oladSilent(detail);
    // The port count is just an extra check, so a failure that is not olad's or the universe's
    // leaves the empty reading valid.
    if (o != Outcome::ok)
        return exitFor(o) == kExitNoAdapter ? lineFailure(o, detail) : kExitOk;
    if (rdmPorts > 0)
        return kExitOk;
    err(QStringLiteral("orvex-cli rdm: universe %1 has no port with RDM support (%2 port(s) patched to it), so no "
                       "device can be found or reached through it; patch a port that 'ola_dev_info' lists as "
                       "\"RDM supported\" to it with 'ola_patch'\n")
            .arg(o_.universe)
            .arg(ports));
    return kExitNoAdapter;
}

int Session::lineFailure(Outcome o, const QString &detail)
{
    if (o == Outcome::unreachable) {
        err(QStringLiteral("orvex-cli rdm: lost olad at %1\n%2\n").arg(o_.olad.toString(), rdm::oladHint()));
        return kExitNoAdapter;
    }
    if (o == Outcome::unknownUniverse) {
        err(QStringLiteral("orvex-cli rdm: universe %1: %2 (see 'orvex-cli rdm universes')\n").arg(o_.universe).arg(detail));
        return kExitNoAdapter;
    }
    err(QStringLiteral("orvex-cli rdm: universe %1: %2%3\n")
            .arg(o_.universe)
            .arg(rdm::outcomeText(o), detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
    // Reaching this point is a failure, so an outcome that maps to kExitOk must not end as
    // success.
    return exitFor(o) == kExitOk ? kExitFailed : exitFor(o);
}

int Session::oladSilent(const QString &detail)
{
    err(QStringLiteral("orvex-cli rdm: %1\n%2\n").arg(detail, rdm::oladHint()));
    return kExitNoAdapter;
}

int Session::interrupted()
{
    err(QStringLiteral("orvex-cli rdm: interrupted\n"));
    return kExitLost;
}

int Session::report(const rdm::Uid &uid, const rdm::Reply &r, const QString &what)
{
    if (r.ok())
        return kExitOk;
    // A lost olad or unknown universe concerns the whole line, so the message does not name the
    // device.
    if (exitFor(r.outcome) == kExitNoAdapter)
        return lineFailure(r.outcome, r.detail);
    err(QStringLiteral("%1: %2: %3\n").arg(uid.toString(), what, r.text()));
    return kExitFailed;
}

// Writes no newline, so each call overwrites the last; endProgress adds it, and only if something
// was counted.
void Session::progress(const QString &what, int n, int total)
{
    if (c_.io.errIsTerminal)
        err(QStringLiteral("\r%1 %2/%3").arg(what).arg(n).arg(total));
}

void Session::endProgress(int total)
{
    if (c_.io.errIsTerminal && total > 0)
        err(QStringLiteral("\n"));
}

}  // namespace cli::rdmcli
