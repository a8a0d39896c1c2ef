#include "worker.h"

#include <QCoreApplication>
#include <QList>

#include <atomic>

namespace dmxline {

namespace {
// Set while the application object goes away: a worker still running hands nothing back.
std::atomic<bool> g_exiting{false};
// How long the program's exit waits for a worker that is still on a request.
constexpr int kExitWaitMs = 10000;

QList<Worker *> &retiredList()
{
    static QList<Worker *> list;
    return list;
}
}  // namespace

Worker::Worker()
{
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
}

void Worker::connect(const rdm::Endpoint &endpoint)
{
    line = std::make_unique<rdm::Line>(endpoint);
    reader = std::make_unique<rdm::Reader>(*line);
}

bool exiting() { return g_exiting; }

int retiredWorkers() { return retiredList().size(); }

void retire(Worker *worker)
{
    static bool routine = false;
    if (!routine) {
        routine = true;
        // At the program's end the workers still running get a while to
        // finish their request; one stuck longer (a daemon that does not
        // answer) is left to the process's end rather than waited for.
        qAddPostRoutine([] {
            g_exiting = true;
            for (Worker *w : qAsConst(retiredList()))
                if (w->pool.waitForDone(kExitWaitMs))
                    delete w;
            retiredList().clear();
        });
    }
    retiredList() << worker;
    worker->pool.start([worker] {
        QCoreApplication *app = QCoreApplication::instance();
        if (g_exiting || !app)
            return;
        QMetaObject::invokeMethod(app, [worker] {
            if (!retiredList().removeOne(worker))
                return;
            worker->pool.waitForDone();   // this job's own end
            delete worker;
        }, Qt::QueuedConnection);
    });
}

}  // namespace dmxline
