// The DMX line through olad with the dummy plugin's responders, 1, 50 and
// 200 devices: discovery, and a full patch with read-back of every device
// with slots, done three ways: orvex-cli rdm (a process), the line library
// in process, and one ola_rdm_set (plus one ola_rdm_get to read back) call
// per device. Figures only; ms/device is per device found (discovery) or per
// row of the plan (patch). Run it through tests/support/netns_run.sh (root):
// olad gets a network namespace of its own.
//
// On the 200-device line also the whole line saved, compared and restored
// (orvex-cli rdm save / diff / restore) after 10 devices were moved behind
// the tool's back: the restore must send the SETs of those 10 only.
//
// The 200-device line is 100 plain dummy devices (5 slots each, 500 of 512)
// and 100 dimmer racks without slots of their own (the one sub-device of
// each holds slot 1; the plans go around it): 200 devices with slots cannot fit one
// universe with the dummy plugin's footprints.
#include "rdm/files/plancsv.h"
#include "rdm/plan/patchplan.h"
#include "rdm/tasks/reader.h"
#include "rdm/tasks/rows.h"
#include "oladharness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

// Exit code and stdout.
int runProcess(const QString &program, const QStringList &args, QByteArray *out)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(600000);
    *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString reason = testing::OladHarness::unavailableReason();
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "bench_rdm: %s\n", qPrintable(reason));
        return 1;
    }
    // patch keeps the line as it was before it changes it: here in a folder of the run's own.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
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
        rdm::Reader reader(lib);
        t.start();
        QList<rdm::Uid> uids;
        lib.discoverWait(1, rdm::Discovery::full, &uids);
        QList<rdm::DeviceSummary> devices;
        for (const rdm::Uid &u : uids)
            devices << reader.readSummary(1, u);
        row("discovery + table: library", ms(t), n);
        // The dimmers' sub-devices keep their slots: the plans go around them.
        const QList<rdm::DeviceSummary> roots = devices;
        for (const rdm::DeviceSummary &d : roots)
            devices << reader.readSubDevices(1, d);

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
                QProcess p;
                p.start(QStringLiteral(ORVEX_CLI), {QStringLiteral("rdm"), QStringLiteral("patch"), file});
                p.waitForFinished(600000);
                failed = p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0;
                row("patch + read-back: orvex-cli", ms(t), plan.size());
                if (failed)
                    std::fprintf(stderr, "bench_rdm: orvex-cli rdm patch: %s\n", p.readAllStandardError().constData());
            } else if (pass == 1) {
                QList<rdm::RowChange> rows;
                for (const rdm::PlanRow &r : plan)
                    rows << rdm::rowChange(r, nullptr);
                for (const rdm::RowChange &r : rdm::runRows(lib, 1, rows).rows)
                    failed += r.change == rdm::Change::changed ? 0 : 1;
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
        if (n == 200) {
            const QString cli = QStringLiteral(ORVEX_CLI);
            const QString saved = dir.filePath(QStringLiteral("line.csv"));
            QByteArray out;
            t.start();
            const int savedCode = runProcess(cli, {QStringLiteral("rdm"), QStringLiteral("save"), saved}, &out);
            row("save: orvex-cli", ms(t), n);
            t.start();
            const int same = runProcess(cli, {QStringLiteral("rdm"), QStringLiteral("diff"), saved}, &out);
            row("diff, line as saved: orvex-cli", ms(t), n);
            // Ten devices moved one slot on.
            int moved = 0;
            for (const rdm::DeviceSummary &d : devices) {
                if (moved == 10 || !d.complete || d.footprint <= 0 || d.subDevice != 0)
                    continue;
                const rdm::Reply r = rdm::get(lib, 1, d.uid, 0, rdm::ParamId::dmxStartAddress);
                const int now = r.values.value(QStringLiteral("start_address")).toInt();
                moved += rdm::setAndReadBack(lib, 1, d.uid, 0, rdm::ParamId::dmxStartAddress,
                                             {{QStringLiteral("start_address"), now + 1}}).ok() ? 1 : 0;
            }
            t.start();
            const int differs = runProcess(cli, {QStringLiteral("rdm"), QStringLiteral("diff"), saved}, &out);
            row("diff, 10 devices differ: orvex-cli", ms(t), n);
            t.start();
            const int restored = runProcess(cli, {QStringLiteral("rdm"), QStringLiteral("restore"), saved, QStringLiteral("--json"),
                                                  QStringLiteral("--backup"), dir.filePath(QStringLiteral("before.csv"))}, &out);
            row("restore, 10 devices differ: orvex-cli", ms(t), n);
            const int sets = QJsonDocument::fromJson(out).object().value(QStringLiteral("sets_sent")).toInt();
            std::printf("%-8d %-34s %10d %12s\n", n, "restore: SETs sent (10 moved)", sets, "");
            if (savedCode != 0 || same != 0 || moved != 10 || differs != 1 || restored != 0 || sets != 10)
                std::fprintf(stderr, "bench_rdm: save %d, diff %d then %d, moved %d, restore %d with %d SET(s)\n", savedCode, same,
                             differs, moved, restored, sets);
        }
        std::fflush(stdout);
    }
    return 0;
}
