// orvex-screenshots: renders the windows as a technician sees them, on
// simulated adapters, into PNG files for the README (tools/screenshots.sh).
#include "configs.h"
#include "durations.h"
#include "fixture.h"
#include "hexrecords.h"
#include "stationwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

void settle(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QTest::qWait(20);
}

bool save(QWidget *w, const QString &path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(out);
    proto::Durations &d = proto::durations();
    d.chainStepMs = 20;
    d.currentFullLevelPauseMs = 50;

    // The production station with two lanes: one driver takes the job, the
    // other refuses the second current write.
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("line-a.json"));
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        f.write(testing::kFullConfig);
        f.close();
        testing::Sim a(QStringLiteral("ttyUSB0")), b(QStringLiteral("ttyUSB1"));
        sim::Fault refuse(sim::FaultKind::Silence);
        refuse.group = proto::GroupParam;
        refuse.item = proto::OutputCurrent;
        refuse.nth = 2;
        b.adapter.addFault(refuse);
        station::Options options;
        options.lister = testing::listerOf({&a, &b});
        options.databasePath = dir.filePath(QStringLiteral("records.sqlite"));
        options.configFile = config;
        station::StationWindow window(options);
        window.resize(980, 600);
        window.show();
        settle([&] { return window.lanePorts().size() == 2; }, 5000);
        QTest::qWait(500);
        window.startAll();
        settle([&] { return window.passed() + window.failed() == 2; }, 60000);
        QTest::qWait(200);
        save(&window, out + QStringLiteral("/station.png"));
    }
    return 0;
}
