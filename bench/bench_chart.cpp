// Median time of one rebuild of the add-on dialog's charts.
#include "addonfunctions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSerialPort>

#include <algorithm>
#include <cstdio>
#include <vector>

// Shows the dialog once, then times 200 rebuilds of each chart through a pointer to the member
// function, so both charts go through the same loop.
int main(int argc, char *argv[])
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set is kept; otherwise no display is needed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    WindowExtraFunctions dialog(std::make_shared<QSerialPort>());
    dialog.show();
    app.processEvents();
    for (const auto &[name, rebuild] : {std::pair<const char *, void (WindowExtraFunctions::*)()>{"lumen", &WindowExtraFunctions::CreatCLOChart},
                                        std::pair<const char *, void (WindowExtraFunctions::*)()>{"smart timer", &WindowExtraFunctions::CreatSTDChart}}) {
        std::vector<double> samples;
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer t;
            t.start();
            (dialog.*rebuild)();
            app.processEvents();   // includes drawing it
            samples.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        // With 200 sorted samples the median is element 100, the upper of the two middle ones, and
        // the 90th percentile is element 180.
        std::sort(samples.begin(), samples.end());
        std::printf("%-12s chart rebuild: median %.3f ms, 90th percentile %.3f ms (200 runs)\n", name,
                    samples[samples.size() / 2], samples[samples.size() * 9 / 10]);
    }
    return 0;
}
