// orvex-sim: serves simulated programming adapters on pseudo-terminals and
// prints the device paths to open, one per line. Runs until interrupted.
#include "protocol.h"
#include "simadapter.h"

#include <QCoreApplication>
#include <QCommandLineParser>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves simulated programming adapters, each with its own LED driver behind it,\n"
        "on pseudo-terminals and prints the paths to open, one per line\n"
        "(for orvex-tool-demo --port PATH, or orvex-cli --port PATH)."));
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

    bool ok = false;
    const int count = parser.value(countOption).toInt(&ok);
    if (!ok || count < 1 || count > 64) {
        std::fprintf(stderr, "orvex-sim: --count takes 1..64\n");
        return 2;
    }
    std::vector<std::unique_ptr<sim::SimAdapter>> adapters;
    for (int i = 0; i < count; ++i) {
        adapters.push_back(std::make_unique<sim::SimAdapter>());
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
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::vector<int> shown(adapters.size(), 0);
    while (!g_stop) {
        ::usleep(50 * 1000);
        if (!parser.isSet(logOption))
            continue;
        for (size_t a = 0; a < adapters.size(); ++a) {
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
