// orvex-board: the read-only live board of the production line, served to
// any browser from the records server. Stops on SIGINT or SIGTERM.
#include "boardapp.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {
void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
}  // namespace

int main(int argc, char *argv[])
{
    // The signals are waited for below, on this thread only: every thread
    // started from here on inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-board"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    board::Options options;
    QString error;
    if (!board::parseOptions(args, &options, &error)) {
        print(stderr, QStringLiteral("orvex-board: ") + error);
        return board::Board::kUsage;
    }
    if (options.help) {
        std::fputs(board::usageText().toUtf8().constData(), stdout);
        return board::Board::kOk;
    }
    if (options.version) {
        print(stdout, QStringLiteral("orvex-board " ORVEX_VERSION));
        return board::Board::kOk;
    }
    board::Board b;
    b.setLog([](const QString &line) { print(stderr, QStringLiteral("orvex-board: ") + line); });
    QString message;
    const int code = b.start(options, board::pageDir(QCoreApplication::applicationDirPath()), &message);
    if (code != board::Board::kOk) {
        print(stderr, QStringLiteral("orvex-board: ") + message);
        return code;
    }
    print(stderr, QStringLiteral("orvex-board: ") + message);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    print(stderr, QStringLiteral("orvex-board: stopping"));
    b.stop();
    return board::Board::kOk;
}
