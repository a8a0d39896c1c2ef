// The production station on 1, 2, 4 and 8 simulated adapters paced at 19200
// baud, each lane running a full job (every setting + a 47104-byte firmware
// update, verified): units per hour, against lanes x the rate of one.
#include "configs.h"
#include "fixture.h"
#include "hexrecords.h"
#include "stationwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char *argv[])
{
    // The platform is read when QApplication is made, so it must be set before. A value from the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString config = testing::writeFile(dir, QStringLiteral("full.json"), testing::kFullConfig);
    const QString hex =
        testing::writeFile(dir, QStringLiteral("app.hex"), testing::hexFile(0x08004000, testing::randomBytes(47104, 11)));
    std::printf("full job (configuration + 47104-byte firmware, verified) per unit, paced adapters\n");
    std::printf("  lanes   wall s   units/h   vs lanes x one\n");
    double onePerHour = 0;
    // One lane has to come first: its rate is the divisor for the others.
    for (int lanes : {1, 2, 4, 8}) {
        // `sims` owns the adapters and `list` only points to them. Both are declared before the
        // window, so the simulators outlive it.
        std::vector<std::unique_ptr<testing::Sim>> sims;
        QList<testing::Sim *> list;
        for (int i = 0; i < lanes; ++i) {
            sims.push_back(std::make_unique<testing::Sim>(QStringLiteral("ttyL%1").arg(i)));
            sims.back()->adapter.setPaced(true);
            list.append(sims.back().get());
        }
        station::Options o;
        o.lister = [list] {
            QStringList names;
            for (testing::Sim *s : list)
                names.append(s->path());
            return names;
        };
        // A records file for each lane count, so no pass starts with an earlier one's units.
        o.databasePath = dir.filePath(QStringLiteral("records-%1.sqlite").arg(lanes));
        o.configFile = config;
        o.hexFile = hex;
        station::StationWindow window(o);
        QElapsedTimer wait;
        wait.start();
        // qWait keeps the event loop running, which a plain sleep would not. The wait ends after
        // 10 s at the latest.
        while (window.lanePorts().size() < lanes && wait.elapsed() < 10000)
            QTest::qWait(20);
        QTest::qWait(1000);   // every lane's tool check done
        QElapsedTimer clock;
        clock.start();
        window.startAll();
        // A failed unit ends its lane's job too, so both counts are added.
        while (window.passed() + window.failed() < lanes && clock.elapsed() < 600000)
            QTest::qWait(50);
        const double s = clock.nsecsElapsed() / 1e9;
        // If one lane takes 110 s and eight take 120 s, the rates are 32.7 and 240 units per hour,
        // and the last column is 240 / (8 * 32.7) = 0.917.
        const double perHour = lanes * 3600.0 / s;
        if (lanes == 1)
            onePerHour = perHour;
        std::printf("  %5d %8.1f %9.1f %10.3f   (%d failed)\n", lanes, s, perHour, perHour / (lanes * onePerHour),
                    window.failed());
        std::fflush(stdout);
    }
    std::printf("  goal: 8 lanes >= 0.9 x 8 x one lane\n");
    return 0;
}
