// One adapter's work for the console program and the station: open the port
// by path, find the adapter, walk plans with progress and cancel, write a
// configuration and prove by reading it back that the driver holds it. The
// thread that creates a session owns its port until the session goes.
#pragma once

#include "detection.h"
#include "link.h"
#include "program.h"
#include "runner.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace driver {

// How a piece of adapter work ended.
enum class End {
    Done,          // every step ran; a verification found no difference
    NotOpened,     // the port did not open (openError says why)
    NoAdapter,     // no programming adapter answered the tool check
    Failed,        // the driver refused or did not answer a step, or reported what no file can hold
    Differences,   // the read-back found other values than were written
    Lost,          // the port went away during the work
    Interrupted,   // stopped by the cancel flag
    Bootloader,    // the driver sits in its bootloader: its application does not answer
};

// "ok", "not opened", "failed", "differences", "lost", "interrupted" (and
// "failed" for a driver in its bootloader)
QString endName(End end);

struct Result {
    End end = End::Done;
    OpenError openError = OpenError::None;
    Outcome outcome = Outcome::Ok;        // of the step that ended the work
    QString failedStep;                   // that step's words
    QString message;                      // for a person: why it ended
    QVector<Difference> differences;      // of a verification
    QMap<QString, quint32> values;        // read by the last plan, by the steps' keys
    int stepsDone = 0;
    bool ok() const { return end == End::Done; }
};

// How work ends on a driver found in its bootloader: End::Bootloader at
// `step`, the exchange of its application that got no reply, with the words
// for it (bootloaderMessage()).
Result bootloaderResult(const QString &step);
QString bootloaderMessage();

// What one job writes and proves: steps before the configuration (a firmware
// update), the configuration, and whether it is read back and compared.
struct Job {
    Plan before;
    std::optional<Config> config;
    bool write = true;
    bool verify = true;
};

// Progress over a whole job, every plan of it counted.
struct JobProgress {
    Progress step;          // of the plan that runs now
    int done = 0;           // steps of the job finished
    int total = 0;
    bool verifying = false;
    // Of the job's expected time (expectedMs() of its steps): grows with
    // every step, never goes back, and is 100 only when the last step is done.
    int percent = 0;
};

// The percentages of a job's steps: [k] is the share of the expected time
// that the first k steps take (so [0] is 0 and the last is 100).
QVector<int> progressPercents(const QVector<Step> &steps);

class Session
{
public:
    // `cancel` (may be null) stops the work between two steps or in a pause.
    explicit Session(const QString &path, const std::atomic<bool> *cancel = nullptr);
    ~Session();

    // Opens the port and sends the tool check.
    Result open();
    bool isOpen() const { return link_ != nullptr; }
    void close();
    QString path() const { return path_; }

    std::function<void(const JobProgress &)> onProgress;
    // Asks the technician (switch the driver on); false gives up.
    std::function<bool(const QString &text)> prompt;

    // One plan.
    Result run(const Plan &plan);
    // A job: its steps before, then the configuration written and read back.
    // The operating time may have grown since it was written by the time the
    // write has taken, and a second.
    // Where the first exchange of the configuration that awaits an answer
    // (a write, or the read of a verification) gets none, the bootloader's
    // mode check is asked once; a driver in its bootloader ends the work as
    // End::Bootloader.
    Result program(const Job &job);
    // Reads the whole driver into a configuration (the operating mode first,
    // which decides one channel or three); a driver in its bootloader ends
    // it as program() does.
    Result read(Config *out);

    // One step alone (a presence poll), without its pauses.
    Outcome exchange(const Step &step);
    // Whether a driver sits on the adapter, and where it stands: a read of
    // its application (by default the presence read, which changes nothing)
    // and, where it gets no reply and `orBootloader`, the bootloader's mode
    // check once.
    DriverAnswer meetDriver(const Step &read = presenceStep(), bool orBootloader = true);
    // Sleeps in short slices; false when cancelled meanwhile.
    bool sleep(int ms);
    bool cancelled() const { return cancel_ && cancel_->load(); }

private:
    Result take(const RunResult &r) const;
    // `application`: the plan's steps are for the driver's application
    // (settings), so that a driver whose application does not answer them
    // is asked whether it sits in its bootloader.
    Result runCounted(const Plan &plan, int offset, const QVector<int> &percents, bool verifying, bool application);

    QString path_;
    const std::atomic<bool> *cancel_;
    std::unique_ptr<PortLink> link_;
};

// The tolerance of a verification: the seconds since the write began, and one more.
qint64 verifyToleranceSeconds(qint64 msSinceWrite);

}  // namespace driver
