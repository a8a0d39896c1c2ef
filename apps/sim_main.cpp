// orvex-sim: serves the simulated programming adapter on a pseudo-terminal
// and prints the device path to open. Runs until interrupted.
#include "protocol.h"
#include "simadapter.h"

#include <QCoreApplication>
#include <QCommandLineParser>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves a simulated programming adapter, with an LED driver behind it, on a\n"
        "pseudo-terminal and prints the path to open (for orvex-tool-demo --port PATH)."));
    parser.addHelpOption();
    QCommandLineOption linkOption(QStringLiteral("link"),
                                  QStringLiteral("Make PATH a stable symbolic link to the terminal."),
                                  QStringLiteral("PATH"));
    QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Print every frame received."));
    parser.addOption(linkOption);
    parser.addOption(logOption);
    parser.process(app);

    sim::SimAdapter adapter;
    if (!adapter.start(parser.value(linkOption))) {
        std::fprintf(stderr, "orvex-sim: could not create a pseudo-terminal\n");
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("%s\n", qPrintable(adapter.portPath()));
    std::fflush(stdout);
    int shown = 0;
    while (!g_stop) {
        ::usleep(50 * 1000);
        if (parser.isSet(logOption)) {
            const auto frames = adapter.frames();
            for (; shown < frames.size(); ++shown)
                std::printf("%8lld ms  %s\n", frames[shown].atMs, qPrintable(proto::toHex(frames[shown].bytes)));
            std::fflush(stdout);
        }
    }
    adapter.stop();
    return 0;
}
