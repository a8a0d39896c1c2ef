/*
 * Does whole pieces of adapter work on one port: opening it and finding the adapter, running
 * plans, writing and verifying a configuration, reading one back. open() must succeed first; until
 * then, and after close(), the work methods answer with a lost connection. Plans go through
 * runCounted(), which runs them on a Runner, maps step progress onto the whole job and, where
 * asked, tells a silent application from a driver in its bootloader. take() turns the runner's
 * result into the Result that callers see, and program() and read() add their own checks to it.
 */
#include "session.h"

#include "firmware.h"
#include "wait.h"

#include <QElapsedTimer>

namespace driver {

namespace {

// Whether the step that ended a run after `stepsDone` steps is the plan's
// first one whose answer is awaited: nothing of the driver answered before it.
bool firstAnswerAwaited(const Plan &plan, int stepsDone)
{
    // With steps that await nothing, an acknowledgement and another acknowledgement, a run ended
    // at stepsDone 1 gives true, and one ended at 2 gives false, because step 1 had an awaited
    // answer before it.
    for (int i = 0; i < stepsDone && i < plan.steps.size(); ++i) {
        if (plan.steps.at(i).reply != Reply::None)
            return false;
    }
    return stepsDone < plan.steps.size();
}

}  // namespace

// The switch has no default; a value outside the enumeration falls through to the empty string.
QString endName(End end)
{
    switch (end) {
    case End::Done:
        return QStringLiteral("ok");
    case End::NotOpened:
    case End::NoAdapter:
        return QStringLiteral("not opened");
    case End::Failed:
        return QStringLiteral("failed");
    case End::Differences:
        return QStringLiteral("differences");
    case End::Lost:
        return QStringLiteral("lost");
    case End::Interrupted:
        return QStringLiteral("interrupted");
    case End::Bootloader:
        return QStringLiteral("failed");
    }
    return QString();
}

QString bootloaderMessage()
{
    return QStringLiteral("the driver is in its bootloader (a firmware update did not finish)");
}

Result bootloaderResult(const QString &step)
{
    Result r;
    r.end = End::Bootloader;
    r.outcome = Outcome::NoReply;
    r.failedStep = step;
    r.message = bootloaderMessage();
    return r;
}

// Steps expected to take 10, 30 and 60 ms give 0, 10, 40, 100. The cap at 99 keeps rounding or
// very short last steps from showing 100 early. When no step has an expected time, the steps count
// equally. An empty list gives the single entry 100.
QVector<int> progressPercents(const QVector<Step> &steps)
{
    QVector<double> sums(steps.size() + 1, 0.0);
    for (int i = 0; i < steps.size(); ++i)
        sums[i + 1] = sums[i] + expectedMs(steps[i]);
    const double total = sums.last();
    QVector<int> percents(steps.size() + 1, 0);
    for (int k = 0; k <= steps.size(); ++k) {
        if (k == steps.size())
            percents[k] = 100;
        else if (total > 0)
            percents[k] = qMin(99, int(sums[k] * 100.0 / total));
        else
            percents[k] = k * 100 / steps.size();
    }
    return percents;
}

// Whole seconds are cut off before the extra one is added: 2500 ms gives 3, 999 ms gives 1.
qint64 verifyToleranceSeconds(qint64 msSinceWrite)
{
    return msSinceWrite / 1000 + 1;
}

Session::Session(const QString &path, const std::atomic<bool> *cancel) : path_(path), cancel_(cancel) {}

Session::~Session() = default;

void Session::close()
{
    link_.reset();
}

Result Session::open()
{
    // An earlier link is let go before the path is opened again, so a failed open() leaves the
    // session closed.
    close();
    Result r;
    std::unique_ptr<PortLink> link = openLink(path_, &r.openError, Pace::Woken);
    if (!link) {
        r.end = End::NotOpened;
        r.outcome = Outcome::LostConnection;
        r.message = describe(r.openError);
        return r;
    }
    r.outcome = detect(*link, false, cancel_).tool;
    if (r.outcome == Outcome::LostConnection) {
        r.end = End::Lost;
        r.failedStep = toolCheckStep().what;
        r.message = QStringLiteral("the port failed at the tool check");
        return r;
    }
    if (r.outcome != Outcome::Ok) {
        r.end = End::NoAdapter;
        r.failedStep = toolCheckStep().what;
        r.message = QStringLiteral("no programming adapter answers on this port (%1)").arg(describe(r.outcome));
        return r;
    }
    // The session takes the link only once the adapter has answered. On the returns above, the
    // local pointer destroys it.
    link_ = std::move(link);
    return r;
}

Result Session::take(const RunResult &run) const
{
    Result r;
    r.values = run.values;
    r.stepsDone = run.stepsDone;
    r.outcome = run.outcome;
    if (run.ok())
        return r;
    // Cancellation is looked at first, since a cancelled run still carries the outcome Ok. Callers
    // therefore have to judge by the end, as Result::ok() does.
    r.end = run.cancelled ? End::Interrupted : run.outcome == Outcome::LostConnection ? End::Lost : End::Failed;
    r.failedStep = run.failedWhat;
    r.message = describeFailure(run);
    return r;
}

// `offset` is the number of job steps finished before this plan, and `percents` covers the whole
// job with one entry more than it has steps.
Result Session::runCounted(const Plan &plan, int offset, const QVector<int> &percents, bool verifying,
                           bool application)
{
    if (!link_) {
        Result r;
        r.end = End::Lost;
        r.outcome = Outcome::LostConnection;
        r.message = QStringLiteral("the port is not open");
        return r;
    }
    Runner runner(*link_, cancel_);
    if (onProgress) {
        runner.onProgress = [this, offset, percents, verifying](const Progress &p) {
            const int done = offset + p.done;
            onProgress(JobProgress{p, done, int(percents.size()) - 1, verifying, percents.value(done, 100)});
        };
    }
    if (prompt)
        runner.prompt = prompt;
    Result r = take(runner.run(plan));
    // The mode check is sent only when the application gave no answer at all. A missing reply
    // later in the plan stays an ordinary failure, because the application has already shown that
    // it runs.
    if (application && r.outcome == Outcome::NoReply && firstAnswerAwaited(plan, r.stepsDone)) {
        // The application did not answer at all: the driver may sit in its bootloader.
        const Outcome check = checkBootloader(*link_, cancel_);
        if (check == Outcome::LostConnection) {
            r.end = End::Lost;
            r.outcome = check;
            r.failedStep = firmware::checkModeStep().what;
            r.message = describe(check, r.failedStep);
        } else if (check == Outcome::Ok) {
            // Only the end and the message are replaced; the failed step, outcome and values of
            // the run stay. When the mode check gets some other outcome, the result remains the
            // plain failure that take() made.
            const Result found = bootloaderResult(r.failedStep);
            r.end = found.end;
            r.message = found.message;
        }
    }
    return r;
}

Result Session::run(const Plan &plan)
{
    return runCounted(plan, 0, progressPercents(plan.steps), false, false);
}

Result Session::program(const Job &job)
{
    // Both plans are built before anything is sent, so that the percentages cover the whole job.
    // With 20 steps before, 30 to write and 25 to check, the offsets are 0, 20 and 50. Without a
    // configuration both stay empty.
    const Plan write = job.config && job.write ? writePlan(*job.config) : Plan();
    const Plan check = job.config && job.verify ? readPlan(*job.config) : Plan();
    const QVector<int> percents = progressPercents(job.before.steps + write.steps + check.steps);
    int offset = 0;
    if (!job.before.steps.isEmpty()) {
        const Result r = runCounted(job.before, offset, percents, false, false);
        if (!r.ok())
            return r;
        offset += job.before.steps.size();
    }
    // Started ahead of the write and read after the check, so the tolerance for the operating time
    // covers all the time in which the driver's counter may have moved on.
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    if (!write.steps.isEmpty()) {
        const Result r = runCounted(write, offset, percents, false, true);
        if (!r.ok())
            return r;
        offset += write.steps.size();
    }
    if (check.steps.isEmpty())
        return Result();
    // A verification alone meets the driver with its first read.
    Result r = runCounted(check, offset, percents, true, write.steps.isEmpty());
    if (!r.ok())
        return r;
    // job.config surely holds a value here: without one the check plan is empty and the method has
    // returned above.
    r.differences = compare(*job.config, r.values, verifyToleranceSeconds(sinceWrite.elapsed()));
    if (!r.differences.isEmpty()) {
        r.end = End::Differences;
        r.outcome = Outcome::Mismatch;
        r.failedStep = QStringLiteral("verification");
        r.message = QStringLiteral("%1 value(s) differ").arg(r.differences.size());
    }
    return r;
}

Result Session::read(Config *out)
{
    Plan mode;
    mode.append(readStep(kOperatingMode));
    // The runner keeps a value only for a step with a key, and the lookup below needs it under
    // this one.
    mode.steps.first().key = kOperatingMode.keyAt(0);
    Result r = runCounted(mode, 0, progressPercents(mode.steps), false, true);
    if (!r.ok())
        return r;
    // The mode decides the shape, and the shape decides which settings are read, so this value has
    // to come first. Anything but 1 is read in the shape of mode 0.
    const Config shape = fullShape(r.values.value(kOperatingMode.keyAt(0)) == 1 ? 1 : 0);
    const Plan all = readPlan(shape);
    // No bootloader check is needed now, as the application has just answered the mode read.
    r = runCounted(all, 0, progressPercents(all.steps), false, false);
    if (!r.ok())
        return r;
    QString why;
    // Every exchange went well here, so the outcome stays Ok while the end says Failed; the
    // message gives the reason.
    if (!fromValues(shape, r.values, out, &why)) {
        r.end = End::Failed;
        r.message = why;
    }
    return r;
}

Outcome Session::exchange(const Step &step)
{
    if (!link_)
        return Outcome::LostConnection;
    return Runner(*link_, cancel_).exchange(step);
}

DriverAnswer Session::meetDriver(const Step &read, bool orBootloader)
{
    if (!link_) {
        DriverAnswer lost;
        lost.read.outcome = Outcome::LostConnection;
        lost.state = DriverState::Lost;
        return lost;
    }
    return askDriver(*link_, read, orBootloader, cancel_);
}

bool Session::sleep(int ms)
{
    return waitFor(ms, cancel_);
}

}  // namespace driver
