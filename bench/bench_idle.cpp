// The port watcher while nothing changes: the CPU time it takes over 10 s
// with no adapter (with the cheap device-node check, and listing every cycle
// for comparison), and the delay from a new device node to ChangeState.
#include "ports.h"
#include "uart_drv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <ctime>

namespace {

// CPU time of the whole process, all its threads together, so the watcher's thread is counted
// although the main thread asks.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs the watcher while the calling thread sleeps, so nearly all the CPU time measured is the
// watcher's. Returns CPU seconds per wall second: 0.05 s over 10 s gives 0.005, which main()
// prints as 0.5 %.
double idleShare(ThreadScanPortChange &watcher, int seconds)
{
    watcher.start();
    QThread::msleep(300);   // past the first listing
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const double share = (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);
    // False is the value that asks the thread to stop; it has to be set before wait(), which
    // blocks until the thread has ended.
    watcher.FlagStopThread = false;
    watcher.wait();
    return share;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = 10;

    ThreadScanPortChange quiet;
    const double quietShare = idleShare(quiet, seconds);
    std::printf("watcher, device-node check:  %.3f %% of a core over %d s (%d listings)\n", quietShare * 100, seconds,
                quiet.listings());
    ThreadScanPortChange everyCycle([] { return serial::listPorts(nullptr, serial::PortScope::System); });
    const double busyShare = idleShare(everyCycle, seconds);
    std::printf("watcher, listing every cycle: %.3f %% of a core over %d s (%d listings)\n", busyShare * 100, seconds,
                everyCycle.listings());
    std::printf("goal: <= 0.5 %%\n");

    // A terminal device node appears: how long until ChangeState.
    const QString node = QStringLiteral("/dev/ttyORVEXBENCH");
    // The bench's own node is appended by hand, so its coming and going changes the list even if
    // listPorts() leaves it out.
    ThreadScanPortChange watcher([&] {
        QStringList names = serial::listPorts(nullptr, serial::PortScope::System);
        if (QFile::exists(node))
            names.append(node);
        return names;
    }, nullptr, [] { return serial::portsSignature(serial::PortScope::System); });
    QElapsedTimer since;
    qint64 delay = -1;
    QObject::connect(&watcher, &ThreadScanPortChange::ChangeState, [&] { delay = since.elapsed(); });
    watcher.start();
    QThread::msleep(500);
    app.processEvents();
    qint64 worst = 0, sum = 0;
    const int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        QFile f(node);
        delay = -1;
        since.start();
        // An ordinary file serves as the node, so the bench needs the right to create files in
        // /dev.
        if (!f.open(QIODevice::WriteOnly)) {
            std::printf("cannot create %s: detection delay not measured\n", qPrintable(node));
            break;
        }
        f.close();
        // Gives up after 2 s, so a change that is never signalled cannot hang the bench.
        while (delay < 0 && since.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        worst = qMax(worst, delay);
        sum += delay;
        QFile::remove(node);
        // Gives the watcher time to notice the removal, so that its signal is not taken for the
        // next round's new node.
        QThread::msleep(450);
        app.processEvents();
    }
    std::printf("new device node -> ChangeState: mean %.0f ms, worst %lld ms over %d rounds (goal <= 200 ms + one listing)\n",
                double(sum) / rounds, worst, rounds);
    watcher.FlagStopThread = false;
    watcher.wait();
    return 0;
}
