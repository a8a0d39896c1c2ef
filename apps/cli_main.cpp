// orvex-cli: the console program. Data on stdout, progress and messages on
// stderr; Ctrl-C stops every adapter between two steps.
#include "cli.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
std::atomic<bool> g_cancel{false};

void onInterrupt(int)
{
    g_cancel = true;
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
}  // namespace

int main(int argc, char *argv[])
{
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    // A label laid out by the program is painted with Qt's fonts, which
    // need the GUI's application object; it never opens a window.
    std::unique_ptr<QCoreApplication> app;
    if (cli::paints(given)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("orvex-cli"));
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    cli::Context context;
    context.io.out = [](const QString &t) { print(stdout, t); };
    context.io.err = [](const QString &t) { print(stderr, t); };
    context.io.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    context.io.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    context.io.readLine = [] {
        std::string line;
        std::getline(std::cin, line);
        return QString::fromStdString(line);
    };
    context.cancel = &g_cancel;
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return cli::run(args, context);
}
