// One programming adapter of a production station: its own thread, which
// opens, uses and closes its own port. It programs the driver on the adapter
// when told to, or by itself in Auto: it waits for a driver to answer,
// programs it once, and waits until that driver is gone before the next.
// A driver left in its bootloader (a firmware update cut short) counts as
// a driver: a job with firmware flashes it and goes on, a job without fails
// it once, saying why.
// An adapter that goes away is waited for: the lane opens its port again
// until the adapter answers, and goes on. The thread ends only when the lane
// is ended, or when no adapter answered its very first check.
#pragma once

#include "job.h"
#include "records.h"
#include "serials.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

namespace station {

using records::Copier;
using records::LocalRecords;
using records::Record;
using records::defaultDatabasePath;
using records::toCsv;

// What every unit gets (jobs/job.h): a configuration, a firmware image, or
// both; a sealed job's files checked before each unit, and its label.
using jobs::Job;
using jobs::fileSha256;
using jobs::loadJob;

class Lane : public QThread
{
    Q_OBJECT
public:
    Lane(const QString &port, const Job &job, QObject *parent = nullptr);
    ~Lane() override;

    QString port() const { return port_; }
    void setJob(const Job &job);
    void startUnit() { startRequested_ = true; }
    void setAuto(bool on) { auto_ = on; }
    bool busy() const { return busy_.load(); }
    // The next unit's serial, typed or scanned; used by one unit only (a
    // stopped unit leaves it for the next start).
    void setUnitSerial(const QString &serial);
    QString unitSerial() const;
    // Where a unit without a typed serial gets one (may be null: none).
    void setSerialNumbers(std::shared_ptr<SerialNumbers> numbers);
    // Without a serial (typed or numbered) no unit starts.
    void setSerialRequired(bool on) { serialRequired_ = on; }
    // The station's name in the records (default: the host name).
    void setStationName(const QString &name);
    // Stops the unit in progress between two frames, as closing does; the
    // unit is not recorded and the lane goes on.
    void stopUnit();
    // Ends the lane between two steps; the thread finishes soon after.
    void stop()
    {
        stop_ = true;
        cancel_ = true;
    }

    // How often an idle lane in Auto asks whether a driver is there: the
    // pause after a presence read (none after one that went on to the
    // bootloader's mode check, whose waits kept the line quiet as long).
    static constexpr int kPresencePollMs = 500;
    // Presence reads in a row without a driver before it counts as taken off.
    static constexpr int kAbsentReads = 2;
    // How often a lane whose adapter went away tries its port again; an
    // adapter that is there but does not answer is asked less and less often,
    // up to kReopenMaxMs.
    static constexpr int kReopenMs = 500;
    static constexpr int kReopenMaxMs = 8000;

signals:
    // Whether an adapter answers on the port: after the first tool check, and
    // whenever that changes (lost, or answering again).
    void adapterChecked(bool adapter, const QString &why);
    void stateChanged(const QString &text, int percent);
    void unitStarted(const QString &serial);
    void unitFinished(const records::Record &record, const QString &reason);
    // The unit was stopped with stopUnit(): nothing is recorded.
    void unitStopped();
    // A start asked for was dropped: the job was taken away meanwhile, or a
    // serial is required and there is none.
    void startDropped();
    // A sealed job's file no longer holds what was sealed: the lane dropped
    // the job (the one whose file has that SHA-256) before its next unit;
    // `why` names the file and both hashes.
    void jobRefused(const QString &jobSha256, const QString &why);
    // A unit's label, before the unit is finished: "label printed", or
    // "label NOT printed: PRINTER: reason" (which the record notes).
    void labelDone(bool printed, const QString &text);

protected:
    void run() override;

private:
    Job job() const;
    // The serial of a unit about to start: the typed one, or the next one numbered.
    QString takeSerial();

    QString port_;
    mutable QMutex mutex_;
    Job job_;
    QString serial_;
    QString stationName_;
    std::shared_ptr<SerialNumbers> numbers_;
    std::atomic<bool> serialRequired_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancel_{false};   // the session's cancel: stop() or stopUnit()
    std::atomic<bool> startRequested_{false};
    std::atomic<bool> auto_{false};
    std::atomic<bool> busy_{false};
};

}  // namespace station

Q_DECLARE_METATYPE(records::Record)
