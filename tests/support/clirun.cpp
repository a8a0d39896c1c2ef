/*
 * Calls the command line directly, with output callbacks that append to a local Run, which is
 * returned once it holds the exit code.
 */
#include "clirun.h"

#include "cli.h"

namespace testing {

Run runCli(const QStringList &args, std::function<QStringList()> lister, const std::atomic<bool> *cancel)
{
    Run r;
    cli::Context c;
    c.io.out = [&r](const QString &t) { r.out += t; };
    c.io.err = [&r](const QString &t) { r.err += t; };
    c.lister = lister ? lister : [] { return QStringList(); };
    c.cancel = cancel;
    r.exit = cli::run(args, c);
    return r;
}

}  // namespace testing
