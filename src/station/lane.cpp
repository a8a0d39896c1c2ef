#include "lane.h"

#include "firmware.h"
#include "labelprinter.h"
#include "program.h"
#include "session.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSysInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace station {

Lane::Lane(const QString &port, const Job &job, QObject *parent)
    : QThread(parent), port_(port), job_(job), stationName_(QSysInfo::machineHostName())
{
    qRegisterMetaType<records::Record>();
}

Lane::~Lane()
{
    stop();
    wait();
}

void Lane::setJob(const Job &job)
{
    QMutexLocker lock(&mutex_);
    job_ = job;
}

Job Lane::job() const
{
    QMutexLocker lock(&mutex_);
    return job_;
}

void Lane::setUnitSerial(const QString &serial)
{
    QMutexLocker lock(&mutex_);
    serial_ = serial.trimmed();
}

QString Lane::unitSerial() const
{
    QMutexLocker lock(&mutex_);
    return serial_;
}

void Lane::setSerialNumbers(std::shared_ptr<SerialNumbers> numbers)
{
    QMutexLocker lock(&mutex_);
    numbers_ = std::move(numbers);
}

void Lane::setStationName(const QString &name)
{
    QMutexLocker lock(&mutex_);
    stationName_ = name.trimmed().isEmpty() ? QSysInfo::machineHostName() : name.trimmed();
}

QString Lane::takeSerial()
{
    QMutexLocker lock(&mutex_);
    if (!serial_.isEmpty())
        return serial_;
    if (numbers_ && !numbers_->isEmpty())
        serial_ = numbers_->next();   // kept until the unit is finished, as a typed one
    return serial_;
}

namespace {

const QString kNoFirmwareForBootloader = QStringLiteral("In its bootloader: this job has no firmware to finish it");

// The words a lane shows for a unit's progress: the stage, and the one
// percentage of the whole unit that its bar shows too.
QString stateText(const driver::Progress &p, bool verifying, int percent)
{
    return QStringLiteral("%1  %2 %").arg(verifying ? QStringLiteral("Verifying") : p.stage).arg(percent);
}

// One more note of a unit's record, on a line of its own.
void addNote(Record *r, const QString &note)
{
    r->notes = r->notes.isEmpty() ? note : r->notes + QLatin1Char('\n') + note;
}

}  // namespace

void Lane::stopUnit()
{
    if (busy_)
        cancel_ = true;
}

void Lane::run()
{
    driver::Session session(port_, &cancel_);
    bool answered = false;        // an adapter answered on this port once
    bool waitForRemoval = false;
    bool removalInBootloader = false;   // the driver waited to be taken off may sit in its bootloader
    int missed = 0;               // presence reads in a row that found no driver
    int reopenMs = kReopenMs;
    QString idleText;
    const auto showIdle = [&](const QString &text) {
        if (text != idleText)
            emit stateChanged(text, -1);   // the bar keeps the last unit's end
        idleText = text;
    };
    const auto lost = [&](const QString &why) {
        session.close();
        startRequested_ = false;
        reopenMs = kReopenMs;
        idleText.clear();
        emit adapterChecked(false, why);
        showIdle(QStringLiteral("Adapter lost: waiting for it"));
    };

    while (!stop_) {
        // A unit's stop that came after its unit ended stops nothing; the
        // lane's end, even one that came just now, stays.
        cancel_ = false;
        if (stop_)
            cancel_ = true;
        if (!session.isOpen()) {
            startRequested_ = false;
            const driver::Result opened = session.open();
            if (stop_)
                return;
            if (!opened.ok()) {
                if (!answered) {
                    // No adapter here: the window lets this port be, and probes it again later.
                    emit adapterChecked(false, opened.end == driver::End::NotOpened
                                                   ? driver::describe(opened.openError)
                                                   : QStringLiteral("no programming adapter answers"));
                    return;
                }
                // The port is gone, or something there does not answer: try
                // again, and ask an answerless port less often.
                session.sleep(reopenMs);
                if (opened.end != driver::End::NotOpened)
                    reopenMs = qMin(reopenMs * 2, kReopenMaxMs);
                continue;
            }
            answered = true;
            reopenMs = kReopenMs;
            waitForRemoval = false;
            idleText.clear();
            emit adapterChecked(true, QString());
        }

        const Job j = job();
        bool go = startRequested_.exchange(false);
        if (go && j.isEmpty()) {
            go = false;
            emit startDropped();
        }
        // Where the driver stands: its application answers the presence read,
        // or (no reply) the bootloader's mode check says it sits in its
        // bootloader; in Auto asked every poll, on Start once. A driver whose
        // application answered does not turn into one in its bootloader on
        // the adapter: while it waits to be taken off the read alone tells.
        driver::DriverState state = driver::DriverState::None;
        if (!go && auto_) {
            const driver::DriverAnswer met =
                session.meetDriver(driver::presenceStep(), !waitForRemoval || removalInBootloader);
            state = met.state;
            if (state == driver::DriverState::Lost) {
                lost(QStringLiteral("the adapter is gone"));
                continue;
            }
            // A driver in its bootloader is there too.
            const bool there = state == driver::DriverState::Application || state == driver::DriverState::Bootloader;
            missed = there ? 0 : missed + 1;
            // One read without an answer is a glitch on the line, not a driver
            // taken off: the driver just programmed counts as removed only
            // when it is missed twice in a row, or it would be taken again.
            if (waitForRemoval && missed >= kAbsentReads)
                waitForRemoval = false;
            go = there && !waitForRemoval && !j.isEmpty();
            if (!go) {
                showIdle(waitForRemoval ? QStringLiteral("Remove the driver") : QStringLiteral("Waiting for a driver"));
                // A poll that asked the mode check has kept the line quiet
                // for its settle and its single read already.
                session.sleep(met.checkedBootloader ? 0 : kPresencePollMs);
                continue;
            }
        }
        if (!go) {
            showIdle(j.isEmpty() ? QStringLiteral("No job") : QStringLiteral("Ready"));
            session.sleep(50);
            continue;
        }
        const QString serial = takeSerial();
        if (serial.isEmpty() && serialRequired_) {
            // In Auto the driver waits on the adapter for its serial.
            if (!auto_)
                emit startDropped();
            showIdle(QStringLiteral("Type or scan the unit's serial"));
            session.sleep(auto_ ? kPresencePollMs : 50);
            continue;
        }

        // A sealed job's files, read again: a file changed under the
        // station stops this lane before anything is sent.
        QString changed;
        if (!jobs::stillSealed(j, &changed)) {
            {
                QMutexLocker lock(&mutex_);
                job_ = Job();
            }
            emit jobRefused(j.sha256, changed);
            continue;
        }
        // One unit.
        idleText.clear();
        busy_ = true;
        emit unitStarted(serial);
        QElapsedTimer clock;
        clock.start();
        if (state == driver::DriverState::None) {
            // Started by hand: where the driver stands is asked now.
            state = session.meetDriver().state;
        }
        const bool foundInBootloader = state == driver::DriverState::Bootloader;
        // Only a firmware update brings such a driver back.
        const bool nothingToFinishIt = foundInBootloader && !j.image;
        Record r;
        r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QMutexLocker lock(&mutex_);
            r.station = stationName_;
        }
        r.serial = serial;
        r.port = port_;
        r.configFile = QFileInfo(j.configFile).fileName();
        r.configSha256 = j.configSha256;
        r.hexFile = QFileInfo(j.hexFile).fileName();
        r.hexSha256 = j.hexSha256;
        r.firmwareChecksum = j.image ? j.image->checksumText : QString();
        r.jobName = j.name;
        r.jobSha256 = j.sha256;

        if (foundInBootloader)
            addNote(&r, QStringLiteral("found in its bootloader"));
        driver::Job work;
        if (j.image) {
            // The driver runs its application: it enters the bootloader from
            // there, and leaves it again before its settings are written. One
            // found in its bootloader lets the entry go unanswered, and its
            // bootloader answers the update's mode check all the same.
            work.before = driver::firmware::updatePlan(*j.image, driver::firmware::Entry::Application);
            work.before.append(driver::firmware::exitPlan().steps);
        }
        work.config = j.config;
        int shown = 0;   // the unit's percentage never goes back
        emit stateChanged(QStringLiteral("Starting  0 %"), 0);
        session.onProgress = [&](const driver::JobProgress &p) {
            shown = qMax(shown, p.percent);
            emit stateChanged(stateText(p.step, p.verifying, shown), shown);
        };
        driver::Result result;
        if (nothingToFinishIt) {
            // Nothing is sent, and the unit fails once, saying why.
            result.end = driver::End::Failed;
            result.failedStep = driver::firmware::checkModeStep().what;
            result.message = kNoFirmwareForBootloader;
            emit stateChanged(kNoFirmwareForBootloader, -1);
        } else {
            result = session.program(work);
        }
        session.onProgress = {};
        QString reason;
        if (j.config && (result.ok() || result.end == driver::End::Differences)) {
            driver::Config back;
            QString ignored;
            r.readBack = driver::fromValues(*j.config, result.values, &back, &ignored)
                ? QString::fromUtf8(QJsonDocument::fromJson(driver::toJson(back)).toJson(QJsonDocument::Compact))
                : QString();
        }
        if (result.end == driver::End::Differences) {
            r.failedStep = result.failedStep;
            r.failedOutcome = driver::describe(result.outcome);
            reason = result.differences.first().text();
        } else if (nothingToFinishIt) {
            r.failedStep = result.failedStep;
            r.failedOutcome = result.message;
            reason = result.message;
        } else if (!result.ok()) {
            r.failedStep = result.failedStep.isEmpty() ? QStringLiteral("interrupted") : result.failedStep;
            r.failedOutcome = result.end == driver::End::Interrupted ? QStringLiteral("stopped") : driver::describe(result.outcome);
            reason = result.message;
        }
        r.result = r.failedStep.isEmpty() ? QStringLiteral("PASS") : QStringLiteral("FAIL");
        r.durationMs = clock.elapsed();
        r.finishedUtc = QDateTime::currentDateTimeUtc();
        busy_ = false;
        waitForRemoval = true;   // in Auto, this driver is not taken again
        // One that failed may sit in its bootloader (found there, or left
        // there by an update that failed): the mode check sees it there until
        // it is taken off, so it is never taken again as a new one.
        removalInBootloader = !result.ok();
        if (result.end == driver::End::Interrupted) {
            if (stop_)
                return;   // the station is closing: this unit is not finished
            emit unitStopped();   // stopped on this lane: not finished either
            continue;
        }
        {
            // The serial belonged to this unit: the next one needs its own.
            QMutexLocker lock(&mutex_);
            if (serial_ == serial)
                serial_.clear();
        }
        if (j.label && (r.result == QLatin1String("PASS") || j.label->everyUnit)) {
            // Before the record, which notes a label not printed; a printer's
            // fault holds the lane no longer than its time-out.
            emit stateChanged(QStringLiteral("Printing the label"), -1);
            QString why;
            const bool printed = labels::print(j.label->printer, j.label->layout, labels::fieldsOf(r), &why);
            const QString said = labels::printedText(j.label->printer, printed, why);
            if (!printed)
                addNote(&r, said);
            emit labelDone(printed, said);
        }
        emit unitFinished(r, reason);
        if (result.end == driver::End::Lost)
            lost(result.message);
    }
}

}  // namespace station
