// orvex-tool-demo: the main window on the simulated adapter, or on the device
// paths given with --port.
#include "mainwindow.h"
#include "simadapter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-tool-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The programming tool's main window for trying it without hardware.\n"
        "Without options it starts a simulated programming adapter (with an LED driver\n"
        "behind it) on a pseudo-terminal and lists it beside the system's serial ports.\n"
        "With --port it lists only the given device paths and starts no simulator,\n"
        "for another adapter or a simulator started with orvex-sim."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"),
                                  QStringLiteral("List this device path as a serial port (repeatable)."),
                                  QStringLiteral("PATH"));
    parser.addOption(portOption);
    parser.process(app);

    const QStringList ports = parser.values(portOption);
    sim::SimAdapter adapter;
    std::function<QStringList()> lister;
    if (ports.isEmpty()) {
        if (!adapter.start()) {
            std::fprintf(stderr, "orvex-tool-demo: could not start the simulated adapter\n");
            return 1;
        }
        std::printf("simulated adapter on %s\n", qPrintable(adapter.portPath()));
        std::fflush(stdout);
        lister = [&adapter] {
            QStringList names = systemPortNames();
            if (adapter.plugged())
                names.append(adapter.portPath());
            return names;
        };
    } else {
        lister = [ports] {
            QStringList names;
            for (const QString &path : ports) {
                if (QFileInfo::exists(path))
                    names.append(path);
            }
            return names;
        };
    }

    int rc;
    {
        MainWindow window(lister);
        window.show();
        rc = app.exec();
    }
    adapter.stop();
    return rc;
}
