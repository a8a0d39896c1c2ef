// orvex-cli's commands on adapters: the ports, a driver's settings read,
// written and verified, the firmware update and the way out of the
// bootloader, a HEX file's facts, and direct dimming; every port at once,
// one worker each.
#include "commands.h"

#include "firmware.h"
#include "program.h"
#include "session.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <memory>
#include <vector>

namespace cli {

namespace {

// Progress of every port: the latest for the line on a terminal, and each
// change of stage for the plain lines otherwise.
class Board
{
public:
    // Runs on the worker threads, through the onProgress callback set in Worker::run, while
    // onPorts reads from its own thread. The one mutex covers both containers, so a stage change
    // and the progress it belongs to are recorded together.
    void set(const QString &port, const driver::Progress &p)
    {
        QMutexLocker lock(&mutex_);
        driver::Progress &last = latest_[port];
        // Compared before the assignment below, because `last` refers to the map's own entry.
        // Reports with stages A, A, B from one port queue two lines, one for A and one for B.
        if (last.stage != p.stage)
            stages_.append(port + QStringLiteral(": ") + p.stage);
        last = p;
    }
    // Hands back a copy made under the lock, so the caller can format and print it without holding
    // up the workers.
    QMap<QString, driver::Progress> latest()
    {
        QMutexLocker lock(&mutex_);
        return latest_;
    }
    // The swap empties the queue while the lock is held: each line is handed out once, and one
    // added later waits for the next call.
    QStringList takeStages()
    {
        QMutexLocker lock(&mutex_);
        QStringList out;
        out.swap(stages_);
        return out;
    }

private:
    QMutex mutex_;
    QMap<QString, driver::Progress> latest_;
    QStringList stages_;
};

// One adapter: its own thread, which creates, uses and destroys its session.
class Worker : public QThread
{
public:
    using Job = std::function<driver::Result(driver::Session &, PortResult &)>;

    // The context, the board and the prompt lock are borrowed, not owned, and must outlive the
    // thread. onPorts keeps the last two on its stack and waits for every worker before it
    // returns.
    Worker(const QString &port, Job job, const Context &context, Board *board, QMutex *promptLock)
        : port_(port), job_(std::move(job)), context_(context), board_(board), promptLock_(promptLock)
    {
        result.port = port;
    }

    // Written by the worker's thread without a lock; read it only once wait() has said that the
    // thread is finished.
    PortResult result;

protected:
    // The job runs only on a session that opened; otherwise the result of open() stands as the
    // port's result. The time taken covers the opening, the job and any wait at a prompt.
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        driver::Session session(port_, context_.cancel);
        session.onProgress = [this](const driver::JobProgress &p) { board_->set(port_, p.step); };
        session.prompt = [this](const QString &text) { return prompt(text); };
        result.work = session.open();
        if (result.work.ok())
            result.work = job_(session, result);
        result.durationMs = clock.elapsed();
    }

private:
    // Every worker shares this lock and holds it through the whole wait, so the prompts of several
    // ports come one after the other. Three ports prompting at once with a wait of 10 s can
    // therefore take 30 s together. False tells the session not to go on.
    bool prompt(const QString &text)
    {
        QMutexLocker lock(promptLock_);
        const Io &io = context_.io;
        if (io.inIsTerminal && io.readLine) {
            io.err(QStringLiteral("%1: %2 - then press Enter\n").arg(port_, text));
            io.readLine();
        } else {
            io.err(QStringLiteral("%1: %2 - going on in %3 s\n").arg(port_, text).arg(waitSeconds));
            // The --wait-s option is limited to 3600, so the product is at most 3,600,000 ms and
            // fits an int.
            if (!driver::waitFor(waitSeconds * 1000, context_.cancel, 50))
                return false;
        }
        // A line read from the terminal does not tell whether the work was cancelled meanwhile, so
        // the flag, which may be null, is looked at again here.
        return !(context_.cancel && context_.cancel->load());
    }

public:
    // Set it before start(), as onPorts does, since the thread reads it without a lock.
    int waitSeconds = 10;

private:
    QString port_;
    Job job_;
    const Context &context_;
    Board *board_;
    QMutex *promptLock_;
};

// Opens a port, sends the tool check and closes it again.
driver::Result probe(const QString &name, const std::atomic<bool> *cancel)
{
    return driver::Session(name, cancel).open();
}

// Finds the ports a command works on; false (with a message) when none.
bool resolvePorts(const Options &o, const Context &c, QStringList *ports, QString *error)
{
    // Named ports are taken without a probe; one that does not open or answer shows up in its own
    // worker's result instead.
    if (!o.ports.isEmpty()) {
        *ports = o.ports;
        return true;
    }
    const QStringList listed = c.lister();
    for (const QString &name : listed) {
        // Ports are tried one by one in the lister's order. Without --all the first that answers
        // ends the search, and those after it are not opened.
        if (probe(name, c.cancel).ok()) {
            ports->append(name);
            if (!o.all)
                break;
        }
    }
    if (ports->isEmpty()) {
        *error = listed.isEmpty() ? QStringLiteral("no serial port found (is the adapter plugged in?)")
                                  : QStringLiteral("no programming adapter answers on %1").arg(listed.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// The work on the ports: every port at once, one worker each, with progress,
// then each port's result; the exit code is the worst of them.
int onPorts(const Options &o, const Context &c, const Worker::Job &job)
{
    QString error;
    QStringList portList;
    if (!resolvePorts(o, c, &portList, &error)) {
        c.io.err(QStringLiteral("orvex-cli: %1\n").arg(error));
        if (o.json)
            c.io.out(jsonLine(QJsonObject{{"operation", o.command},
                                          {"result", "no adapter"},
                                          {"exit_code", kExitNoAdapter},
                                          {"message", error}}));
        return kExitNoAdapter;
    }

    // Declared before the workers so that they are destroyed after them: each worker holds
    // pointers to both.
    Board board;
    QMutex promptLock;
    std::vector<std::unique_ptr<Worker>> workers;
    for (const QString &port : portList) {
        // A QThread can be neither copied nor moved, so the vector holds pointers, and a worker
        // keeps its address as the vector grows.
        workers.push_back(std::make_unique<Worker>(port, job, c, &board, &promptLock));
        workers.back()->waitSeconds = o.waitSeconds;
        workers.back()->start();
    }
    const bool prefix = portList.size() > 1;
    QElapsedTimer clock;
    clock.start();
    bool lineShown = false;
    for (;;) {
        // Asked before the progress is drawn, so that the pass that finds every worker finished
        // still shows what they reported last. wait(0) returns at once, with true for a finished
        // thread.
        bool running = false;
        for (auto &w : workers)
            running = running || !w->wait(0);
        if (c.io.errIsTerminal) {
            const QMap<QString, driver::Progress> latest = board.latest();
            if (!latest.isEmpty()) {
                // Goes back to the start of the line and erases it, so that a shorter text leaves
                // nothing of a longer one behind.
                c.io.err(QStringLiteral("\r\x1b[K") + progressLine(latest, clock.elapsed(), prefix));
                lineShown = true;
            }
        } else {
            for (const QString &line : board.takeStages())
                c.io.err(line + QLatin1Char('\n'));
        }
        if (!running)
            break;
        // No cancel flag here: on an interrupt the loop still goes on until the workers, which
        // have the flag, have ended.
        driver::waitFor(100, nullptr);
    }
    if (lineShown)
        c.io.err(QStringLiteral("\n"));

    // The results follow the order of portList, whichever port finished first. All threads have
    // ended, so no lock is needed.
    QVector<PortResult> results;
    for (auto &w : workers)
        results.append(w->result);
    return reportPorts(o, c, results, prefix);
}

// write and verify: the file is read whole before any port is touched.
int programFile(const Options &o, const Context &c, bool write)
{
    QString error;
    // first() relies on the command table, whose rows for write and verify demand exactly one
    // argument before the command runs.
    const std::optional<driver::Config> config = driver::loadConfigFile(o.positional.first(), &error);
    if (!config)
        return refuse(c, o.json, o.command, error);
    driver::Job work;
    work.config = *config;
    work.write = write;
    // verify compares in every case; write does so unless --no-verify is given (write true,
    // noVerify true: false || false).
    work.verify = !write || !o.noVerify;
    return onPorts(o, c, [work](driver::Session &session, PortResult &) { return session.program(work); });
}

}  // namespace

// Probes the ports one after the other. The exit code is kExitOk as soon as one adapter answers,
// so one out of three is enough.
int portsCommand(const Options &o, const Context &c)
{
    const auto show = [&](const QString &name, bool answers, const QString &state) {
        if (o.json)
            c.io.out(jsonLine(QJsonObject{{"port", name}, {"answers", answers}, {"state", state}}));
        else
            c.io.out(QStringLiteral("%1\t%2\n").arg(name, state));
    };
    int answering = 0;
    const QStringList listed = c.lister();
    QStringList notSerial;
    driver::listPorts(&notSerial);
    for (const QString &name : listed) {
        const driver::Result check = probe(name, c.cancel);
        const bool answers = check.ok();
        // A port that did not open is told apart first, since its reason is in openError; for one
        // that opened without an answer it is in outcome.
        const QString state = check.end == driver::End::NotOpened ? driver::describe(check.openError)
            : answers ? QStringLiteral("adapter answers")
                      : QStringLiteral("no adapter (%1)").arg(driver::describe(check.outcome));
        answering += answers ? 1 : 0;
        show(name, answers, state);
    }
    // These are listed without being opened and do not count towards the exit code.
    for (const QString &name : notSerial)
        show(name, false, QStringLiteral("not a serial device"));
    if (listed.isEmpty())
        c.io.err(QStringLiteral("orvex-cli: no serial port found\n"));
    return answering > 0 ? kExitOk : kExitNoAdapter;
}

int readCommand(const Options &o, const Context &c)
{
    return onPorts(o, c, [](driver::Session &session, PortResult &out) {
        driver::Config config;
        const driver::Result r = session.read(&config);
        // Settings are attached only after a read that succeeded, so a failed one does not pass on
        // a partly filled configuration.
        if (r.ok())
            out.data = driver::toJson(config);
        return r;
    });
}

int writeCommand(const Options &o, const Context &c)
{
    return programFile(o, c, true);
}

int verifyCommand(const Options &o, const Context &c)
{
    return programFile(o, c, false);
}

int flashCommand(const Options &o, const Context &c)
{
    QString error;
    const std::optional<hexfile::Selection> image =
        driver::firmware::loadImage(o.positional.first(), &error, o.allowOutside);
    if (!image)
        return refuse(c, o.json, o.command, QStringLiteral("%1: %2").arg(o.positional.first(), error));
    if (!image->fit.fits())
        c.io.err(QStringLiteral("orvex-cli: %1: %2; flashed as it is (--allow-outside)\n")
                     .arg(o.positional.first(), image->fit.describe()));
    // Built once, before any port is opened; the job captures it by value, so every port is given
    // the same plan.
    const driver::Plan plan = driver::firmware::updatePlan(*image, o.entry);
    return onPorts(o, c, [plan](driver::Session &session, PortResult &) { return session.run(plan); });
}

int exitBootloaderCommand(const Options &o, const Context &c)
{
    return onPorts(o, c, [](driver::Session &session, PortResult &) { return session.run(driver::firmware::exitPlan()); });
}

int dimCommand(const Options &o, const Context &c)
{
    bool ok = false;
    const int level = o.positional.first().toInt(&ok);
    // The range must be checked before the cast to quint8 below, which would turn 256 into 0. Text
    // such as 12.5 fails in toInt, and -1 does not get this far because the parser takes it for an
    // unknown option.
    if (!ok || level < 0 || level > 255)
        return usage(o, c, QStringLiteral("LEVEL must be a whole number 0..255, not %1").arg(o.positional.first()));
    return onPorts(o, c, [level](driver::Session &session, PortResult &) {
        // The direct level is not answered: the driver is met with a read
        // first, so that one in its bootloader is named as the other
        // commands name it. Any other driver takes the level as before.
        const driver::Step presence = driver::presenceStep();
        if (session.meetDriver(presence).state == driver::DriverState::Bootloader)
            return driver::bootloaderResult(presence.what);
        driver::Plan plan;
        plan.append(driver::dimStep(quint8(level)));
        return session.run(plan);
    });
}

int hexinfoCommand(const Options &o, const Context &c)
{
    QString error;
    // Loaded as if --allow-outside were given, so that a file that does not fit is described
    // rather than refused.
    const std::optional<hexfile::Selection> image =
        driver::firmware::loadImage(o.positional.first(), &error, /*allowOutside=*/true);
    if (!image)
        return refuse(c, o.json, o.command, QStringLiteral("%1: %2").arg(o.positional.first(), error));
    const hexfile::Fit &fit = image->fit;
    if (o.json) {
        // The counts go in as double, which holds whole numbers exactly up to 2^53.
        c.io.out(jsonLine(QJsonObject{{"file", o.positional.first()},
                                      {"result", "ok"},
                                      {"kind", driver::firmware::kindText(image->HexFileType)},
                                      {"size", double(image->size)},
                                      {"checksum", image->checksumText},
                                      {"bytes_outside", double(fit.bytesOutside)},
                                      {"bytes_past_application", double(fit.bytesPastApplication)},
                                      {"fits", fit.fits()},
                                      {"fit_message", fit.describe()}}));
    } else {
        c.io.out(QStringLiteral("%1\nSize: %2 bytes\nChecksum: %3\n")
                     .arg(driver::firmware::kindText(image->HexFileType))
                     .arg(image->size)
                     .arg(image->checksumText));
        if (fit.bytesOutside > 0)
            c.io.out(QStringLiteral("Outside the flash areas: %1 bytes at %2-%3\n")
                         .arg(fit.bytesOutside)
                         .arg(hexfile::addressText(fit.outsideFirst), hexfile::addressText(fit.outsideLast)));
        if (fit.bytesPastApplication > 0)
            c.io.out(QStringLiteral("Past the application area: %1 bytes at %2-%3\n")
                         .arg(fit.bytesPastApplication)
                         .arg(hexfile::addressText(fit.pastFirst), hexfile::addressText(fit.pastLast)));
        // A note on stderr only: the exit code stays kExitOk for a file that does not fit, and
        // with --json the "fits" field tells it.
        if (!fit.fits())
            c.io.err(QStringLiteral("orvex-cli: flash refuses this file without --allow-outside\n"));
    }
    return kExitOk;
}

}  // namespace cli
