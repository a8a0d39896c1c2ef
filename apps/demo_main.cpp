// orvex-tool-demo: the main window on the simulated adapter, or on the device
// paths given with --port.
#include "mainwindow.h"
#include "encodings.h"
#include "ports.h"
#include "simadapter.h"
#include "textonly.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <memory>


// Chooses where the list of serial ports comes from, then runs one main window on it until the
// event loop ends. Without --port it starts a simulator, loads it with driver parameters and lists
// its path after the system's ports; with --port it lists those of the given paths that exist. The
// window gets this choice only as a callable, so the code after the branch is the same for both
// cases.
int main(int argc, char *argv[])
{
    // Qt takes the rounding policy and the scaling attribute into account only when they are set
    // before the application object is built.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // A request for help or version gets a core application, so the text that process() prints
    // needs no display. Everything else needs the QApplication for its widgets.
    const std::unique_ptr<QCoreApplication> app(onlyText(argc, argv) ? new QCoreApplication(argc, argv)
                                                                     : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("orvex-tool-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The programming tool's main window for trying it without hardware.\n"
        "Without options it starts a simulated programming adapter (with an LED driver\n"
        "behind it) on a pseudo-terminal and lists it beside the system's serial ports.\n"
        "With --port it lists only the given device paths and starts no simulator,\n"
        "for another adapter or a simulator started with orvex-sim."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption portOption(QStringLiteral("port"),
                                  QStringLiteral("List this device path as a serial port (repeatable)."),
                                  QStringLiteral("PATH"));
    parser.addOption(portOption);
    parser.process(*app);

    const QStringList ports = parser.values(portOption);
    sim::SimAdapter adapter;
    std::function<QStringList()> lister;
    // The adapter object exists in both cases but is started only here, before the parameters are
    // set and its path is read.
    if (ports.isEmpty()) {
        if (!adapter.start()) {
            std::fprintf(stderr, "orvex-tool-demo: could not start the simulated adapter\n");
            return 1;
        }
        // A driver as one comes from the line: a lumen curve inside the
        // chart's range and an evening-to-morning timer schedule.
        const int hours[] = {0, 10, 20, 35, 50, 65, 80, 95};
        // Entry k of both arrays makes one curve point: k = 3 stores 35 as the hour value and 80
        // percent, converted by percentToLevel, as the level.
        const int percent[] = {70, 72, 75, 80, 85, 90, 95, 100};
        for (int k = 0; k < 8; ++k) {
            adapter.setParam(proto::CLOHour, 0, quint8(k), quint32(hours[k]));
            adapter.setParam(proto::CLOLevel, 0, quint8(k), proto::percentToLevel(percent[k]));
        }
        adapter.setParam(proto::CLOEnable, 0, 0, 1);
        // 12345 hours in seconds, 44442000, which fits the 32-bit value.
        adapter.setParam(proto::CLOCurrentTime, 0, 0, 12345u * 3600u);
        // A row is time, level in percent and fade. A time of 30 units is 3 hours; the five rows
        // add up to 140 units, or 14 hours.
        const int steps[][3] = {{30, 100, 2}, {20, 80, 3}, {40, 50, 5}, {30, 30, 5}, {20, 100, 2}};   // 6-min units
        for (int k = 0; k < 5; ++k) {
            adapter.setParam(proto::STDTime, 0, quint8(k), quint32(steps[k][0]));
            adapter.setParam(proto::STDLevel, 0, quint8(k), proto::percentToLevel(steps[k][1]));
            adapter.setParam(proto::STDFadeTime, 0, quint8(k), proto::fadeToByte(steps[k][2]));
        }
        adapter.setParam(proto::STDMidnightShift, 0, 0, 15);
        std::printf("simulated adapter on %s\n", qPrintable(adapter.portPath()));
        // Output to a pipe is buffered in blocks, so without the flush a reader would not see the
        // path while the window is open.
        std::fflush(stdout);
        // Holds a reference to the local adapter and asks plugged() on each call, so a path that
        // went away is missing from the next list.
        lister = [&adapter] {
            QStringList names = serial::listPorts(nullptr, serial::PortScope::System);
            if (adapter.plugged())
                names.append(adapter.portPath());
            return names;
        };
    } else {
        // Existence is tested on each call, not once at start: a device that appears later is
        // listed from then on.
        lister = [ports] {
            QStringList names;
            for (const QString &path : ports) {
                if (QFileInfo::exists(path))
                    names.append(path);
            }
            return names;
        };
    }

    // The inner block destroys the window before the adapter stops, because the window's lister
    // still refers to the adapter. The exit code is declared outside to survive the block.
    int rc;
    {
        MainWindow window(lister);
        window.show();
        rc = app->exec();
    }
    adapter.stop();
    return rc;
}
