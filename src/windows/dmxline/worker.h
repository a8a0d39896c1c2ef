// The DMX line window's worker: one connection to olad and the thread that
// talks to it. The line is created, opened and used on that thread only;
// the worker is deleted on the GUI thread once its last job has run.
#pragma once

#include "rdm/olad/line.h"
#include "rdm/tasks/reader.h"

#include <QThreadPool>

#include <memory>

namespace dmxline {

struct Worker {
    QThreadPool pool;
    std::unique_ptr<rdm::Line> line;
    std::unique_ptr<rdm::Reader> reader;   // the line's reader, with its per-model answers

    Worker();
    // Made on the worker's thread by the job that connects.
    void connect(const rdm::Endpoint &endpoint);
};

// The worker goes on alone: it is deleted once its queued jobs have run.
void retire(Worker *worker);
// Workers retired whose last request has not ended yet.
int retiredWorkers();
// The program is ending: a worker still running hands nothing back.
bool exiting();

}  // namespace dmxline
