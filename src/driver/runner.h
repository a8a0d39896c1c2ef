// Walks a plan of steps on one link, blocking, from whatever thread owns the
// link: one exchange at a time, the protocol's pauses between them,
// cancellation between steps and within pauses, one outcome per step.
#pragma once

#include "link.h"
#include "settings.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>

namespace driver {

using proto::Outcome;

// Steps and what to send when one of those marked cleanupOnFailure fails
// (the baud-rate reset after a failed download).
struct Plan {
    QVector<Step> steps;
    QVector<Step> cleanup;
    void append(const Step &s) { steps.append(s); }
    void append(const QVector<Step> &s) { steps += s; }
};

struct Progress {
    int done = 0;           // steps finished
    int total = 0;          // steps in the plan
    QString stage;          // the step's stage
    int stageDone = 0;      // steps of that stage finished, this one included
    int stageTotal = 0;
};

struct RunResult {
    Outcome outcome = Outcome::Ok;   // of the step that ended the run
    bool cancelled = false;          // stopped between steps by the cancel flag
    int failedStep = -1;
    QString failedWhat;              // the failed step's words
    quint32 expected = 0;            // for a mismatch: the value wanted...
    quint32 got = 0;                 // ...and the value the driver reported
    QMap<QString, quint32> values;   // values read, by the steps' keys
    int stepsDone = 0;
    bool ok() const { return outcome == Outcome::Ok && !cancelled; }
};

// One exchange's outcome and the reply it took.
struct Answer {
    Outcome outcome = Outcome::NoReply;
    QByteArray reply;
    bool ok() const { return outcome == Outcome::Ok; }
    bool lost() const { return outcome == Outcome::LostConnection; }
    // Data of the reply, big-endian; valid when ok().
    quint32 value(int dataBytes) const { return proto::replyValue(reply, dataBytes); }
};

class Runner
{
public:
    // `cancel` (may be null) stops the run before the next step or pause.
    explicit Runner(Link &link, const std::atomic<bool> *cancel = nullptr) : link_(link), cancel_(cancel) {}

    // Called after every step. `prompt` asks the technician to do something
    // (switch the driver on) and returns false to give up; without it the
    // run goes on at once.
    std::function<void(const Progress &)> onProgress;
    std::function<bool(const QString &text)> prompt;

    RunResult run(const Plan &plan);

    // One step alone, without its pauses; the value read (if any) goes to *value.
    Outcome exchange(const Step &step, quint32 *value = nullptr);
    // The same, with the reply taken.
    Answer ask(const Step &step);

private:
    bool pause(int ms);   // false when cancelled meanwhile
    bool cancelled() const { return cancel_ && cancel_->load(); }

    Link &link_;
    const std::atomic<bool> *cancel_;
};

// One exchange on a port that the calling thread owns, with the windows'
// polled reply wait: the road of the windows' buttons and chains.
Answer ask(QSerialPort *port, const Step &step);

// Sleeps on the calling thread: the short pauses inside a window's step,
// which keep the window from repainting as the protocol intends.
void pause(int ms);

// The time a step is expected to take when all goes well, in ms: its frame
// and its reply on the wire (19200 baud 8N1), its pauses, and the wait of its
// reply (one poll for an acknowledged step, the fixed wait of a one-read
// step). The weights of a job's progress: a firmware block counts for what it
// costs on the line, a setting for what it costs.
double expectedMs(const Step &step);
double expectedMs(const Plan &plan);

// The words for an outcome, from one table, for the console program, the
// station and the session's messages: the word alone ("no reply"), or the
// phrase at the step it happened at ("no reply to the output current write,
// CH02"; a mismatch names the value written and the one the driver reports;
// empty for Ok).
QString describe(Outcome outcome);
QString describe(Outcome outcome, const QString &step, quint32 wrote = 0, quint32 reports = 0);
// How a run ended when it did not end well: interrupted, or describe() at the
// failed step.
QString describeFailure(const RunResult &result);

}  // namespace driver
