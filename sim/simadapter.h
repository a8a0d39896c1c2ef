// The simulated programming adapter: a driver (SimDriver) served on a
// pseudo-terminal, so the program talks to it through the real serial path.
//
// It logs every frame it receives with a time stamp, and has fault knobs
// that act on one command code or from the Nth frame on.
#pragma once

#include "simdriver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

enum class FaultKind {
    Silence,    // no reply at all
    BadStatus,  // the reply with another status byte (data kept)
    TooShort,   // the status byte alone
    Delay,      // the normal reply, delayMs later
    Garbage,    // `bytes` instead of the reply
    Unplug,     // the adapter is pulled out on this frame
};

// Raw download blocks (sent after a block header, outside any frame) count
// as this group for the fault knobs and in the log.
constexpr int kRawBlock = 0x100;

struct Fault {
    Fault(FaultKind k = FaultKind::Silence) : kind(k) {}
    FaultKind kind;
    int group = -1;      // only frames of this group, or kRawBlock (-1: any)
    int item = -1;       // with group 21: only this parameter item (-1: any)
    int fromFrame = 1;   // only from the Nth received frame on (counted from 1)
    int times = -1;      // how many frames it acts on (-1: every one)
    int nth = 0;         // only the nth frame that matches the above (0: each)
    int delayMs = 0;     // Delay
    QByteArray bytes;    // Garbage: the bytes sent; BadStatus: byte 0 is the status (default 0)
};

struct LoggedFrame {
    QByteArray bytes;
    qint64 atMs = 0;     // since the simulator started
    qint64 atUs = 0;
    bool checksumOk = true;
    bool raw = false;    // a download block, not a frame
};

class SimAdapter
{
public:
    SimAdapter();
    ~SimAdapter();
    SimAdapter(const SimAdapter &) = delete;
    SimAdapter &operator=(const SimAdapter &) = delete;

    // Creates the pseudo-terminal and starts serving. With a link path, that
    // path is made a symbolic link to the terminal and stays the port's name
    // across unplugging and plugging in again; without, a private one is made.
    bool start(const QString &linkPath = {});
    void stop();

    // The name the program opens.
    QString portPath() const;
    bool plugged() const { return plugged_.load(); }

    // Pulls the adapter out: the port fails and the name leaves the listing.
    void unplug();
    // Plugs it in again under the same name (on a new terminal).
    bool replug();

    // Paces what the adapter reads and writes at 19200 baud, 10 bits a byte.
    void setPaced(bool paced);
    static constexpr qint64 kByteTimeUs = 10 * 1000000 / 19200;

    // Takes the driver off the adapter (the adapter still answers its tool
    // check; every command for the driver goes unanswered), and puts a fresh
    // driver, in its factory state, back on.
    void removeDriver();
    // With inBootloader, the fresh driver sits in its bootloader, as one
    // whose firmware update was cut short.
    void insertDriver(bool inBootloader = false);
    bool driverPresent() const;

    void addFault(const Fault &fault);
    void clearFaults();

    QList<LoggedFrame> frames() const;
    int frameCount() const;
    // Empties the log and restarts the frame count that Fault::fromFrame uses.
    void clearLog();
    // Blocks until at least n frames were logged, or the time is up.
    bool waitForFrames(int n, int timeoutMs) const;
    qint64 elapsedMs() const { return clock_.elapsed(); }
    // Whether its thread got a real-time priority (see keepAheadOfTheMachine).
    bool realTime() const { return realTime_.load(); }

    // The simulated driver, under the simulator's lock.
    quint32 param(quint8 item, quint8 channel = 0, quint8 index = 0) const;
    void setParam(quint8 item, quint8 channel, quint8 index, quint32 value);
    int directLevel() const;
    // The bootloader side of the simulated driver.
    QByteArray area(int code) const;
    QByteArray infoWord(int code, int which) const;
    int version(int code) const;
    bool inBootloader() const;
    void setInBootloader(bool on);
    void setPowerOnEntryWorks(bool works);

private:
    struct Pending {
        qint64 dueUs;
        QByteArray bytes;
    };
    struct ActiveFault {
        Fault fault;
        int seen = 0;
    };

    bool openTerminal();       // under mutex_
    void closeTerminal();      // under mutex_
    void serve();
    void keepAheadOfTheMachine();   // on the serving thread
    void onBytes(const QByteArray &bytes);   // under mutex_
    void onFrame(const QByteArray &frame, bool raw);   // under mutex_
    const Fault *matchFault(int group, int item);      // under mutex_
    void reply(const QByteArray &bytes, qint64 delayUs);   // under mutex_
    qint64 nowUs() const { return clock_.nsecsElapsed() / 1000; }
    void flushDue();                         // under mutex_
    void wake();

    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> plugged_{false};
    std::atomic<bool> realTime_{false};
    int masterFd_ = -1;
    int holdFd_ = -1;          // our own slave descriptor: keeps the terminal alive between users
    int wakePipe_[2] = {-1, -1};
    QString ptsPath_;
    QString linkPath_;
    QString ownDir_;
    QElapsedTimer clock_;

    SimDriver driver_;
    QByteArray inbox_;
    qint64 inboxSinceMs_ = 0;
    qint64 lastRxMs_ = 0;
    int frameNumber_ = 0;
    std::vector<ActiveFault> faults_;
    std::vector<Pending> inbox_paced_;
    std::vector<Pending> outbox_;
    QByteArray rawBlock_;
    bool paced_ = false;
    bool driverPresent_ = true;
    qint64 rxFreeUs_ = 0;
    qint64 txFreeUs_ = 0;
    QList<LoggedFrame> log_;
};

}  // namespace sim
