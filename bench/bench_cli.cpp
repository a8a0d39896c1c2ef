// orvex-cli against simulated adapters paced at 19200 baud.
//
// 1. A full configuration write + verify on one adapter, against its floor:
//    the protocol's pauses plus the wire time of every frame and reply.
// 2. The same work plus a 47104-byte firmware update on 1, 2, 4 and 8
//    adapters at once: the wall time, against the time with one.
#include "cli.h"
#include "config.h"
#include "configs.h"
#include "durations.h"
#include "fixture.h"
#include "hexrecords.h"
#include "program.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

int run(const QStringList &args)
{
    cli::Context c;
    c.io.out = [](const QString &) {};
    c.io.err = [](const QString &t) {
        if (t.contains(QLatin1String("FAILED")))
            std::fprintf(stderr, "%s", qPrintable(t));
    };
    return cli::run(args, c);
}

// Pauses plus wire time of a plan, in microseconds.
qint64 floorUs(const driver::Plan &plan)
{
    qint64 us = 0;
    for (const driver::Step &s : plan.steps) {
        us += qint64(s.pauseBeforeMs + s.pauseAfterMs) * 1000;
        int replyBytes = 0;
        switch (s.reply) {
        case driver::Reply::Ack:
            replyBytes = 1 + s.dataBytes;
            break;
        case driver::Reply::Block:
            replyBytes = 2;
            break;
        case driver::Reply::OneRead:
            us += qint64(s.waitMs) * 1000;
            break;
        case driver::Reply::None:
            break;
        }
        const int frameBytes = s.makeFrame ? 10 : s.frame.size();
        us += qint64(frameBytes + replyBytes) * sim::SimAdapter::kByteTimeUs;
    }
    return us;
}

QStringList portArgs(const std::vector<std::unique_ptr<testing::Sim>> &sims, int n)
{
    QStringList args;
    for (int i = 0; i < n; ++i)
        args << QStringLiteral("--port") << sims[size_t(i)]->path();
    return args;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString config = testing::writeFile(dir, QStringLiteral("full.json"), testing::kFullConfig);
    const QString hex =
        testing::writeFile(dir, QStringLiteral("app.hex"), testing::hexFile(0x08004000, testing::randomBytes(47104, 7)));
    std::vector<std::unique_ptr<testing::Sim>> sims;
    for (int i = 0; i < 8; ++i) {
        sims.push_back(std::make_unique<testing::Sim>(QStringLiteral("ttyB%1").arg(i)));
        sims.back()->adapter.setPaced(true);
    }

    // 1. Configuration write + verify on one adapter.
    QString error;
    const std::optional<driver::Config> parsed = driver::parseConfig(testing::kFullConfig, &error);
    driver::Plan all;
    all.append(driver::toolCheckStep());
    all.append(driver::writePlan(*parsed).steps);
    all.append(driver::readPlan(*parsed).steps);
    const double floorS = floorUs(all) / 1e6;
    QElapsedTimer clock;
    clock.start();
    const int rc = run(QStringList{"write", config} + portArgs(sims, 1));
    const double tookS = clock.nsecsElapsed() / 1e9;
    std::printf("configuration write + verify, one paced adapter (%d exchanges)\n", int(all.steps.size()));
    std::printf("  wall %.3f s   floor %.3f s   ratio %.4f   (goal <= 1.02)   exit %d\n\n", tookS, floorS,
                tookS / floorS, rc);

    // 2. Configuration and firmware on N adapters at once.
    std::printf("configuration write + verify + 47104-byte update, paced adapters at once\n");
    std::printf("  adapters   wall s    vs one   exit\n");
    double one = 0;
    for (int n : {1, 2, 4, 8}) {
        clock.restart();
        int exit = run(QStringList{"write", config} + portArgs(sims, n));
        exit = qMax(exit, run(QStringList{"flash", hex} + portArgs(sims, n)));
        const double s = clock.nsecsElapsed() / 1e9;
        if (n == 1)
            one = s;
        std::printf("  %8d %8.2f %9.4f %6d\n", n, s, s / one, exit);
        std::fflush(stdout);
    }
    std::printf("  goal: 8 adapters <= 1.10 x one\n");
    for (auto &s : sims)
        s->adapter.stop();
    return 0;
}
