#include "lane.h"

#include "durations.h"
#include "firmware.h"
#include "program.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QUuid>

namespace station {

QString fileSha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

bool loadJob(const QString &configFile, const QString &hexFile, Job *job, QString *error, bool allowOutside)
{
    Job j;
    j.allowOutside = allowOutside;
    if (!configFile.isEmpty()) {
        j.config = driver::loadConfigFile(configFile, error);
        if (!j.config)
            return false;
        j.configFile = configFile;
        j.configSha256 = fileSha256(configFile);
    }
    if (!hexFile.isEmpty()) {
        QString why;
        j.image = driver::firmware::loadImage(hexFile, &why, allowOutside);
        if (!j.image) {
            *error = QStringLiteral("%1: %2").arg(hexFile, why);
            return false;
        }
        j.hexFile = hexFile;
        j.hexSha256 = fileSha256(hexFile);
    }
    if (j.isEmpty()) {
        *error = QStringLiteral("choose a configuration file, a HEX file, or both");
        return false;
    }
    *job = j;
    return true;
}

Lane::Lane(const QString &port, const Job &job, QObject *parent) : QThread(parent), port_(port), job_(job)
{
    qRegisterMetaType<station::Record>();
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

bool Lane::sleep(int ms)
{
    for (; ms > 0 && !stop_; ms -= 20)
        QThread::msleep(20);
    return !stop_;
}

namespace {

// The words a lane shows for a step's progress.
QString stateText(const driver::Progress &p, bool verifying)
{
    if (verifying)
        return QStringLiteral("Verifying");
    if (p.stage == QLatin1String("Updating firmware"))
        return QStringLiteral("Updating firmware %1 %").arg(p.stageTotal ? p.stageDone * 100 / p.stageTotal : 0);
    if (p.stageTotal > 1)
        return QStringLiteral("%1 %2/%3").arg(p.stage).arg(p.stageDone).arg(p.stageTotal);
    return p.stage;
}

}  // namespace

void Lane::run()
{
    driver::OpenError why = driver::OpenError::None;
    std::unique_ptr<QSerialPort> port = driver::openPort(port_, &why);
    if (!port) {
        emit adapterChecked(false, driver::describe(why));
        return;
    }
    driver::SerialLink link(port.get());
    driver::Runner runner(link, &stop_);
    if (runner.exchange(driver::toolCheckStep()) != driver::Outcome::Ok) {
        emit adapterChecked(false, QStringLiteral("no programming adapter answers"));
        return;
    }
    emit adapterChecked(true, QString());

    // Whether a driver sits on the adapter: a read that changes nothing.
    driver::Step presence = driver::readStep(driver::kOperatingMode);
    presence.polls = proto::kPollsShort;
    bool waitForRemoval = false;
    QString idleText;
    const auto showIdle = [&](const QString &text) {
        if (text != idleText)
            emit stateChanged(text, -1);   // the bar keeps the last unit's end
        idleText = text;
    };

    while (!stop_) {
        bool go = startRequested_.exchange(false);
        if (!go && auto_) {
            const driver::Outcome present = runner.exchange(presence);
            if (present == driver::Outcome::LostConnection) {
                emit portLost();
                return;
            }
            const bool there = present == driver::Outcome::Ok;
            if (waitForRemoval && !there)
                waitForRemoval = false;
            go = there && !waitForRemoval;
            if (!go) {
                showIdle(waitForRemoval ? QStringLiteral("Remove the driver") : QStringLiteral("Waiting for a driver"));
                sleep(kPresencePollMs);
                continue;
            }
        }
        if (!go) {
            showIdle(QStringLiteral("Ready"));
            sleep(50);
            continue;
        }

        // One unit.
        idleText.clear();
        busy_ = true;
        emit unitStarted();
        const Job j = job();
        QElapsedTimer clock;
        clock.start();
        Record r;
        r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.station = QSysInfo::machineHostName();
        r.port = port_;
        r.configFile = QFileInfo(j.configFile).fileName();
        r.configSha256 = j.configSha256;
        r.hexFile = QFileInfo(j.hexFile).fileName();
        r.hexSha256 = j.hexSha256;
        r.firmwareChecksum = j.image ? j.image->checksumText : QString();

        driver::Plan plan;
        if (j.image) {
            // The driver runs its application: it enters the bootloader from
            // there, and leaves it again before its settings are written.
            plan = driver::firmware::updatePlan(*j.image, driver::firmware::Entry::Application);
            plan.append(driver::firmware::exitPlan().steps);
        }
        if (j.config)
            plan.append(driver::writePlan(*j.config).steps);
        const driver::Plan verify = j.config ? driver::readPlan(*j.config) : driver::Plan();
        const int total = plan.steps.size() + verify.steps.size();
        bool verifying = false;
        int offset = 0;
        runner.onProgress = [&](const driver::Progress &p) {
            emit stateChanged(stateText(p, verifying), total ? (offset + p.done) * 100 / total : 100);
        };
        QString reason;
        driver::RunResult result = runner.run(plan);
        if (result.ok() && j.config) {
            verifying = true;
            offset = plan.steps.size();
            result = runner.run(verify);
            if (result.ok()) {
                const QVector<driver::Difference> diffs = driver::compare(*j.config, result.values, clock.elapsed() / 1000 + 1);
                driver::Config back;
                QString ignored;
                r.readBack = driver::fromValues(*j.config, result.values, &back, &ignored)
                    ? QString::fromUtf8(QJsonDocument::fromJson(driver::toJson(back)).toJson(QJsonDocument::Compact))
                    : QString();
                if (!diffs.isEmpty()) {
                    r.failedStep = QStringLiteral("verification");
                    r.failedOutcome = driver::describe(driver::Outcome::Mismatch);
                    reason = diffs.first().text();
                }
            }
        }
        runner.onProgress = {};
        if (!result.ok()) {
            r.failedStep = result.failedWhat.isEmpty() ? QStringLiteral("interrupted") : result.failedWhat;
            r.failedOutcome = result.cancelled ? QStringLiteral("stopped") : driver::describe(result.outcome);
            reason = driver::describeFailure(result);
        }
        r.result = r.failedStep.isEmpty() ? QStringLiteral("PASS") : QStringLiteral("FAIL");
        r.durationMs = clock.elapsed();
        r.finishedUtc = QDateTime::currentDateTimeUtc();
        busy_ = false;
        if (result.cancelled && stop_)
            return;   // the station is closing: this unit is not finished
        emit unitFinished(r, reason);
        if (result.outcome == driver::Outcome::LostConnection) {
            emit portLost();
            return;
        }
        waitForRemoval = true;
    }
}

}  // namespace station
