// orvex-cli: the driver's settings, configuration files and firmware update
// from a script, on one adapter or on every adapter at once.
#pragma once

#include "portaccess.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace cli {

// Exit codes, worst over all ports.
enum Exit {
    kExitOk = 0,          // done
    kExitFailed = 1,      // the driver refused, did not answer, sits in its bootloader, or verification found a difference
    kExitUsage = 2,       // usage error or a refused file; nothing was sent
    kExitNoAdapter = 3,   // no adapter found, or the port could not be opened
    kExitLost = 4,        // connection lost during the work, or interrupted
};

// Where the program's text goes, and what it knows of its terminal.
struct Io {
    std::function<void(const QString &)> out;   // data: stdout
    std::function<void(const QString &)> err;   // progress and messages: stderr
    bool errIsTerminal = false;
    bool inIsTerminal = false;
    std::function<QString()> readLine;          // one line of stdin
};

struct Context {
    Io io;
    std::function<QStringList()> lister = [] { return driver::listPorts(); };   // the ports for --all and the default port
    const std::atomic<bool> *cancel = nullptr;   // Ctrl-C
};

int run(const QStringList &arguments, const Context &context);
// Whether the command of these arguments draws (a label laid out by the
// program), and so needs a QGuiApplication rather than a QCoreApplication.
bool paints(const QStringList &arguments);

QString helpText();

// One entry of a help's command list: "  words" in the first column and the
// help's lines (split at '\n') in the second, starting under the words where
// they leave no room. orvex-cli's and orvex-cli rdm's lists both use it.
QString helpEntry(const QString &words, const char *help);

}  // namespace cli
