// The DMX line through olad with the dummy plugin's responders, 1, 50 and
// 200 devices: discovery, and a full patch with read-back of every device
// with slots, done three ways: orvex-cli rdm (a process), the line library
// in process, and one ola_rdm_set (plus one ola_rdm_get to read back) call
// per device. Figures only; ms/device is per device found (discovery) or per
// row of the plan (patch). Run it through tests/support/netns_run.sh (root):
// olad gets a network namespace of its own.
//
// The 200-device line is 100 plain dummy devices (5 slots each, 500 of 512)
// and 100 dimmer racks without slots: 200 devices with slots cannot fit one
// universe with the dummy plugin's footprints.
#include "lineops.h"
#include "oladharness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int runProcess(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(600000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString reason = testing::OladHarness::unavailableReason();
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "bench_rdm: %s\n", qPrintable(reason));
        return 1;
    }
    std::printf("%-8s %-34s %10s %12s\n", "devices", "work", "ms", "ms/device");
    for (const int n : {1, 50, 200}) {
        testing::OladLine line;
        line.dummyDevices = std::min(n, 100);
        line.dimmers = n - line.dummyDevices;
        line.dimmerSubDevices = 1;
        line.movingLights = line.sensorDevices = line.ackTimerDevices = 0;
        testing::OladHarness olad;
        QString error;
        if (!olad.start(line, &error)) {
            std::fprintf(stderr, "bench_rdm: %s\n", qPrintable(error));
            return 1;
        }
        auto row = [n](const char *what, double total, int per) {
            std::printf("%-8d %-34s %10.1f %12.2f\n", n, what, total, per ? total / per : 0.0);
        };

        QElapsedTimer t;
        t.start();
        runProcess(QStringLiteral("ola_rdm_discover"), {QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--full")});
        row("discovery: ola_rdm_discover --full", ms(t), n);
        t.start();
        runProcess(QStringLiteral(ORVEX_CLI), {QStringLiteral("rdm"), QStringLiteral("discover"), QStringLiteral("--json")});
        row("discovery + table: orvex-cli", ms(t), n);

        rdm::Line lib;
        if (!lib.open(&error)) {
            std::fprintf(stderr, "bench_rdm: %s\n", qPrintable(error));
            return 1;
        }
        t.start();
        QList<rdm::Uid> uids;
        lib.discoverWait(1, rdm::Discovery::full, &uids);
        QList<rdm::DeviceSummary> devices;
        for (const rdm::Uid &u : uids)
            devices << rdm::readSummary(lib, 1, u);
        row("discovery + table: library", ms(t), n);

        // The same plan three ways, each starting from other addresses.
        QTemporaryDir dir;
        for (int pass = 0; pass < 3; ++pass) {
            const QList<rdm::PlanRow> plan = rdm::buildPlan(devices, 1 + pass * 3);
            if (!rdm::checkPlan(plan, devices).isEmpty()) {
                std::fprintf(stderr, "bench_rdm: the plan does not fit\n");
                return 1;
            }
            int failed = 0;
            t.start();
            if (pass == 0) {
                const QString file = dir.filePath(QStringLiteral("plan.csv"));
                QFile f(file);
                f.open(QIODevice::WriteOnly);
                f.write(rdm::writePlanCsv(plan).toUtf8());
                f.close();
                t.start();
                failed = runProcess(QStringLiteral(ORVEX_CLI), {QStringLiteral("rdm"), QStringLiteral("patch"), file}) != 0;
                row("patch + read-back: orvex-cli", ms(t), plan.size());
            } else if (pass == 1) {
                for (const rdm::PlanRow &r : plan)
                    failed += rdm::applyRow(lib, 1, r).ok() ? 0 : 1;
                row("patch + read-back: library", ms(t), plan.size());
            } else {
                for (const rdm::PlanRow &r : plan) {
                    const QStringList common{QStringLiteral("-u"), QStringLiteral("1"), QStringLiteral("--uid"), r.uid.toString(),
                                             QStringLiteral("dmx_start_address")};
                    failed += runProcess(QStringLiteral("ola_rdm_set"), common + QStringList{QString::number(r.address)}) != 0;
                    failed += runProcess(QStringLiteral("ola_rdm_get"), common) != 0;
                }
                row("patch + read-back: ola_rdm_set/get", ms(t), plan.size());
            }
            if (failed)
                std::fprintf(stderr, "bench_rdm: %d failure(s) in pass %d\n", failed, pass);
        }
        std::fflush(stdout);
    }
    return 0;
}
