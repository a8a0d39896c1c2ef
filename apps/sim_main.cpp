// orvex-sim: serves simulated programming adapters on pseudo-terminals and
// prints the device paths to open, one per line. Runs until interrupted.
// Commands on stdin, one a line, take a driver off an adapter, put a fresh
// one on, or pull the adapter out and plug it in again.
#include "protocol.h"
#include "simadapter.h"

#include <QCoreApplication>
#include <QCommandLineParser>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {
// The type a signal handler may write to. The main loop reads it between waits of about 50 ms, so
// a stop takes effect with at most a short delay.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// The commands read from stdin: a word, the adapter's number (from 0, in the
// order the paths were printed), what it does, and what it reports.
struct Command {
    // Compared exactly, including upper and lower case, with the first word of the input line.
    const char *word;
    const char *help;
    std::function<bool(sim::SimAdapter &)> act;   // false: it could not be done
    // Printed only when act returned true; otherwise the word is reported as failed.
    const char *done;
};

// The single table behind the help text, the list of known words and the dispatch, so a new entry
// appears in all three. It is built on the first call and lives until the program ends, which
// keeps pointers to its entries valid.
const std::vector<Command> &commands()
{
    static const std::vector<Command> table = {
        {"off", "take the driver off (the adapter still answers)", [](sim::SimAdapter &a) { a.removeDriver(); return true; },
         "driver off"},
        {"on", "put a fresh driver, in its factory state, on",
         [](sim::SimAdapter &a) { a.insertDriver(); return true; }, "fresh driver on"},
        {"bootloader", "put a fresh driver on that sits in its bootloader (an update cut short)",
         [](sim::SimAdapter &a) {
             // The present driver is taken off first, as in swap; the plain "on" command only
             // inserts.
             a.removeDriver();
             a.insertDriver(/*inBootloader=*/true);
             return true;
         },
         "driver in its bootloader on"},
        {"swap", "off, then a fresh driver on",
         [](sim::SimAdapter &a) {
             a.removeDriver();
             a.insertDriver();
             return true;
         },
         "driver swapped for a fresh one"},
        {"unplug", "pull the adapter out (its path goes away)", [](sim::SimAdapter &a) { a.unplug(); return true; },
         "unplugged"},
        {"replug", "plug the adapter in again under the same path", [](sim::SimAdapter &a) { return a.replug(); },
         "plugged in"},
    };
    return table;
}

QString commandHelp()
{
    QString text = QStringLiteral(
        "\nCommands on stdin, one a line (N: the adapter's number, from 0, in the order\n"
        "the paths are printed; 0 when left out):\n");
    // Pads each word so that the descriptions line up: "off" gets 9 blanks, "bootloader" 2, and a
    // word of 12 letters or more would still get one.
    for (const Command &c : commands())
        text += QStringLiteral("  %1 N%2%3\n")
                    .arg(QLatin1String(c.word))
                    .arg(QString(qMax(1, 12 - int(qstrlen(c.word))), QLatin1Char(' ')))
                    .arg(QLatin1String(c.help));
    text += QStringLiteral(
        "Each command is answered on stderr (\"orvex-sim: 0: driver off\"); a command\n"
        "that is not understood is named there and changes nothing.\n"
        "Example: a driver taken off and a fresh one put on after a second:\n"
        "  (sleep 5; echo off 0; sleep 1; echo on 0; sleep 60) | orvex-sim --link /tmp/sim");
    return text;
}

// Runs one line of stdin against the adapters; reports on stderr.
void runCommand(const QByteArray &line, std::vector<std::unique_ptr<sim::SimAdapter>> &adapters)
{
    // simplified() trims the line and folds runs of white space, a carriage return included, so "
    // off   2" gives two words. A blank line gives one empty word and is passed over silently.
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.isEmpty() || words.first().isEmpty())
        return;
    const Command *command = nullptr;
    for (const Command &c : commands()) {
        if (words.first() == c.word)
            command = &c;
    }
    if (!command) {
        QStringList known;
        for (const Command &c : commands())
            known << QLatin1String(c.word);
        std::fprintf(stderr, "orvex-sim: unknown command \"%s\" (known: %s)\n", words.first().constData(),
                     qPrintable(known.join(QStringLiteral(", "))));
        return;
    }
    // A lone word is valid and means adapter 0. With two words toInt() decides; with three or more
    // ok stays false, so "off 1 2" is refused like "off x".
    bool ok = words.size() == 1;
    int n = 0;
    if (words.size() == 2)
        n = words.at(1).toInt(&ok);
    // The range is checked before the number is used as an index. With four adapters the message
    // names 0..3.
    if (!ok || n < 0 || n >= int(adapters.size())) {
        std::fprintf(stderr, "orvex-sim: %s takes one adapter number, 0..%d\n", command->word, int(adapters.size()) - 1);
        return;
    }
    if (command->act(*adapters[size_t(n)]))
        std::fprintf(stderr, "orvex-sim: %d: %s\n", n, command->done);
    else
        std::fprintf(stderr, "orvex-sim: %d: %s failed\n", n, command->word);
}
}  // namespace

// Starts the adapters and prints their paths, then loops until a signal sets the stop flag: each
// round waits up to 50 ms for stdin, runs the complete lines, and with --log prints the new
// frames. Qt's event loop is never entered, so nothing here may depend on events or timers
// delivered to this thread.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves simulated programming adapters, each with its own LED driver behind it,\n"
        "on pseudo-terminals and prints the paths to open, one per line\n"
        "(for orvex-tool-demo --port PATH, or orvex-cli --port PATH).\n") + commandHelp());
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption linkOption(QStringLiteral("link"),
                                  QStringLiteral("Make PATH a stable symbolic link to the terminal; with --count, "
                                                 "PATH0, PATH1, ..."),
                                  QStringLiteral("PATH"));
    QCommandLineOption countOption(QStringLiteral("count"), QStringLiteral("Serve N adapters (default 1)."),
                                   QStringLiteral("N"), QStringLiteral("1"));
    QCommandLineOption pacedOption(QStringLiteral("paced"),
                                   QStringLiteral("Pace every adapter at 19200 baud, as a real line is."));
    QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Print every frame received."));
    parser.addOption(linkOption);
    parser.addOption(countOption);
    parser.addOption(pacedOption);
    parser.addOption(logOption);
    parser.process(app);

    // Text that is not a number fails through ok, and the range test refuses zero and negative
    // counts before any adapter is made.
    bool ok = false;
    const int count = parser.value(countOption).toInt(&ok);
    if (!ok || count < 1 || count > 64) {
        std::fprintf(stderr, "orvex-sim: --count takes 1..64\n");
        return 2;
    }
    std::vector<std::unique_ptr<sim::SimAdapter>> adapters;
    for (int i = 0; i < count; ++i) {
        adapters.push_back(std::make_unique<sim::SimAdapter>());
        // The number is added only when there are several: --link /tmp/sim --count 2 gives
        // /tmp/sim0 and /tmp/sim1, while one adapter gets /tmp/sim itself.
        QString link = parser.value(linkOption);
        if (!link.isEmpty() && count > 1)
            link += QString::number(i);
        if (!adapters.back()->start(link)) {
            std::fprintf(stderr, "orvex-sim: could not create a pseudo-terminal\n");
            return 1;
        }
        adapters.back()->setPaced(parser.isSet(pacedOption));
        std::printf("%s\n", qPrintable(adapters.back()->portPath()));
    }
    // A script reading the paths through a pipe needs them now, not when the buffer fills or the
    // program ends.
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGTTIN, SIG_IGN);   // a read in the background fails instead of stopping the simulator
    // For each adapter, how many of its frames are already printed, so that every round continues
    // after the last one shown.
    std::vector<int> shown(adapters.size(), 0);
    bool readStdin = true;   // until it ends
    // Keeps the beginning of a line whose end has not been read yet.
    QByteArray input;
    while (!g_stop) {
        // The timeout limits how long a stop request or a new frame has to wait when nothing is
        // typed.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // Once stdin has ended, this sleep takes over the pacing that poll() gave the loop.
        if (!readStdin) {
            ::usleep(50 * 1000);
        } else if (::poll(&in, 1, 50) > 0) {
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // A signal cut the read short: going back to the loop's head tests the stop flag
            // before anything else.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The end of the script, or a terminal this process may not
                // read (started in the background): the adapters stay as they
                // are, and stdin is not asked again (it would answer at once,
                // every time, and keep a processor busy).
                readStdin = false;
            } else {
                input.append(buffer, int(n));
                // One read can bring several lines or part of one: "off 0\non" runs the first
                // command and leaves "on" in the buffer until its newline arrives.
                for (int end; (end = input.indexOf('\n')) >= 0; input.remove(0, end + 1))
                    runCommand(input.left(end), adapters);
            }
        }
        if (!parser.isSet(logOption))
            continue;
        for (size_t a = 0; a < adapters.size(); ++a) {
            // The list is taken once per round and holds the old frames too, hence the saved
            // position.
            const auto frames = adapters[a]->frames();
            for (; shown[a] < frames.size(); ++shown[a])
                std::printf("%s %8lld ms  %s\n", qPrintable(adapters[a]->portPath()), frames[shown[a]].atMs,
                            qPrintable(proto::toHex(frames[shown[a]].bytes)));
        }
        std::fflush(stdout);
    }
    for (auto &a : adapters)
        a->stop();
    return 0;
}
