/*
 * Plays a serial programming adapter on a pseudo-terminal, with a SimDriver behind it. One thread
 * runs serve(): it polls the master side and hands what it reads to onBytes(), which cuts it into
 * frames and raw blocks; onFrame() logs each one, applies a matching fault and queues the driver's
 * answer, and flushDue() writes answers once they are due. Terminal, buffers, faults, log and
 * driver are shared with the calling threads under mutex_, which onBytes() and everything it calls
 * expect to be held. A pipe wakes the thread when the terminal changes or serving is to end.
 */
#include "simadapter.h"

#include "protocol.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Both limits are tested in onBytes() when the next bytes come in, not by a timer, so stale input
// stays buffered until then.
constexpr qint64 kPartialFrameDropMs = 200;  // an unfinished frame older than this is noise
constexpr qint64 kBlockDropMs = 4000;        // a block announced but not sent by then is forgotten

// Turns the driver's normal answer into what the fault lets through; an empty result means that
// nothing is sent. Delay changes nothing here, because onFrame() passes the wait to reply().
QByteArray applyFault(const Fault &fault, const QByteArray &reply)
{
    switch (fault.kind) {
    case FaultKind::BadStatus: {
        // An empty answer is given one byte first, since out[0] needs a byte to replace. Without
        // fault bytes, 01 07 D0 becomes 00 07 D0 and an empty answer becomes 00.
        QByteArray out = reply.isEmpty() ? QByteArray(1, char(0)) : reply;
        out[0] = fault.bytes.isEmpty() ? char(0) : fault.bytes.at(0);
        return out;
    }
    case FaultKind::TooShort:
        return reply.left(1);
    case FaultKind::Garbage:
        return fault.bytes.isEmpty() ? QByteArray::fromHex("EE55AA") : fault.bytes;
    case FaultKind::Delay:
        return reply;
    case FaultKind::Silence:
    case FaultKind::Unplug:
        return {};
    }
    return {};
}

}  // namespace

SimAdapter::SimAdapter()
{
    // Log stamps, due times and elapsedMs() all count from construction, not from start().
    clock_.start();
}

SimAdapter::~SimAdapter()
{
    stop();
}

bool SimAdapter::start(const QString &linkPath)
{
    if (running_)
        return true;
    // Non-blocking at both ends: the drain loop in serve() ends when the pipe is empty, and wake()
    // cannot stall on a full one.
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    linkPath_ = linkPath;
    if (linkPath_.isEmpty()) {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orvex-sim-XXXXXX"));
        // The directory has to outlive this local object, because the link sits in it; stop()
        // deletes it through ownDir_.
        dir.setAutoRemove(false);
        if (!dir.isValid())
            return false;
        ownDir_ = dir.path();
        linkPath_ = ownDir_ + QStringLiteral("/ttySIM0");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!openTerminal())
            return false;
    }
    // Set before the thread exists, since serve() returns at once when it finds running_ false.
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

// Also cleans up after a start() that failed halfway, and may be called again: each resource is
// released only if it is still held.
void SimAdapter::stop()
{
    if (running_) {
        running_ = false;
        wake();
        // Joined before mutex_ is taken, because serve() locks it on every round and a join under
        // the lock could wait forever.
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closeTerminal();
    for (int &fd : wakePipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // ownDir_ is set only when start() made the directory itself, so a directory named by the
    // caller is left alone.
    if (!ownDir_.isEmpty()) {
        QDir(ownDir_).removeRecursively();
        ownDir_.clear();
    }
}

QString SimAdapter::portPath() const
{
    return linkPath_;
}

// Builds a new terminal and points linkPath_ at it. On failure no descriptor is left open; on
// success all receive and send buffers start empty.
bool SimAdapter::openTerminal()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    // With no slave descriptor open, the master would report a hang-up as soon as the program
    // closed the port, and poll() would return at once on every round.
    const int hold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hold < 0) {
        ::close(master);
        return false;
    }
    // Raw mode keeps the line discipline from echoing or translating bytes, which would corrupt
    // binary frames. The master is made non-blocking so that the read in serve(), done under
    // mutex_, cannot stall the callers.
    termios tio{};
    ::tcgetattr(hold, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(hold, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // Stored before the link is made, so that closeTerminal() can release both descriptors if
    // linking fails.
    masterFd_ = master;
    holdFd_ = hold;
    ptsPath_ = QString::fromLocal8Bit(name);
    // Point the stable name at the new terminal in one step.
    const QString tmpLink = linkPath_ + QStringLiteral(".new");
    // symlink() fails on a name that exists, so a leftover temporary link has to go first.
    QFile::remove(tmpLink);
    if (::symlink(name, QFile::encodeName(tmpLink).constData()) != 0
        || ::rename(QFile::encodeName(tmpLink).constData(), QFile::encodeName(linkPath_).constData()) != 0) {
        closeTerminal();
        return false;
    }
    inbox_.clear();
    inbox_paced_.clear();
    outbox_.clear();
    rawBlock_.clear();
    plugged_ = true;
    return true;
}

// Drops everything in transit: half-received input, answers not yet sent and a block still
// awaited. The driver's parameters, flash areas and bootloader state survive. Calling it with the
// terminal already closed is harmless, as the descriptors are -1 by then.
void SimAdapter::closeTerminal()
{
    plugged_ = false;
    if (!linkPath_.isEmpty())
        QFile::remove(linkPath_);
    if (holdFd_ >= 0) {
        // Hang the terminal up at once for every user, as a pulled-out USB
        // adapter does; closing the master alone does it a little later.
        ::ioctl(holdFd_, TIOCVHANGUP);
        ::close(holdFd_);
    }
    if (masterFd_ >= 0)
        ::close(masterFd_);
    holdFd_ = masterFd_ = -1;
    inbox_.clear();
    inbox_paced_.clear();
    outbox_.clear();
    rawBlock_.clear();
    driver_.abandonBlock();
}

void SimAdapter::unplug()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closeTerminal();
    }
    // Without this the serving thread could go on polling the old descriptor for up to 50 ms.
    wake();
}

// Returns true without touching anything when the adapter is plugged in already. Otherwise the old
// link name leads to a new terminal, so a program has to open the port again.
bool SimAdapter::replug()
{
    bool ok;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (plugged_)
            return true;
        ok = openTerminal();
    }
    wake();
    return ok;
}

void SimAdapter::wake()
{
    if (wakePipe_[1] >= 0) {
        // A write that fails on a full pipe loses nothing, because unread bytes in it wake the
        // thread anyway.
        const char c = 1;
        (void)!::write(wakePipe_[1], &c, 1);
    }
}

// Each round works out how long it may sleep, polls without the lock, then reads and sends under
// it.
void SimAdapter::serve()
{
    keepAheadOfTheMachine();
    while (running_) {
        int timeoutMs = 50;
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied, because unplug() or replug() may change masterFd_ while poll() runs without
            // the lock; the copy is compared again before the read.
            fd = masterFd_;
            const qint64 now = nowUs();
            // The earliest due time in either queue shortens the sleep. It is rounded up so that
            // the thread does not wake just too early: 1500 us ahead gives (1500 + 999) / 1000 = 2
            // ms, and an overdue entry gives 0.
            for (const auto *queue : {&outbox_, &inbox_paced_}) {
                for (const Pending &p : *queue)
                    timeoutMs = int(qBound<qint64>(0, (p.dueUs - now + 999) / 1000, timeoutMs));
            }
        }
        pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd >= 0 && fd == masterFd_ && (fds[1].revents & POLLIN)) {
            char buf[4096];
            const ssize_t got = ::read(masterFd_, buf, sizeof buf);
            if (got > 0) {
                if (paced_) {
                    // The bytes reach the adapter at the pace of the line.
                    const qint64 start = qMax(nowUs(), rxFreeUs_);
                    // The chunk counts as received when its last byte would have arrived.
                    // kByteTimeUs is 520, so 7 bytes on an idle line are handed on 3640 us later;
                    // on a busy line they queue behind the earlier ones.
                    rxFreeUs_ = start + got * kByteTimeUs;
                    inbox_paced_.push_back({rxFreeUs_, QByteArray(buf, int(got))});
                } else {
                    onBytes(QByteArray(buf, int(got)));
                }
            }
        }
        flushDue();
    }
}

void SimAdapter::keepAheadOfTheMachine()
{
    // A real adapter answers within milliseconds, whatever the PC is doing:
    // it has a processor of its own. The simulator's thread gets ahead of
    // every ordinary thread where the system allows it (a real-time
    // priority, or else the highest ordinary one), so that a busy machine
    // delays the program under test, never the adapter's answers. The thread
    // sleeps in poll() between frames and does little per frame.
    sched_param param{};
    param.sched_priority = 1;
    // The system may refuse this to an ordinary user; the thread then tries for a better nice
    // value, and if that is refused too it runs on at its normal priority.
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0) {
        realTime_ = true;
        return;
    }
    // On Linux, setpriority() with a thread id acts on that thread alone, so the rest of the
    // process keeps its priority.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, -20);
}

// Splits the incoming stream, whatever the chunk boundaries. While the driver expects a block,
// bytes go to rawBlock_ unexamined; otherwise frames are sought by start mark and length byte.
// Incomplete input stays buffered for the next call.
void SimAdapter::onBytes(const QByteArray &bytes)
{
    const qint64 now = clock_.elapsed();
    if (!inbox_.isEmpty() && now - inboxSinceMs_ > kPartialFrameDropMs)
        inbox_.clear();
    if (driver_.pendingBlock() > 0 && now - lastRxMs_ > kBlockDropMs) {
        driver_.abandonBlock();
        rawBlock_.clear();
    }
    lastRxMs_ = now;
    if (inbox_.isEmpty())
        inboxSinceMs_ = now;
    inbox_.append(bytes);
    for (;;) {
        // Asked anew on each pass, because the frame just handled may have been a block header,
        // and the bytes after it must then not be searched for a start mark.
        if (driver_.pendingBlock() > 0) {
            const int need = driver_.pendingBlock() - rawBlock_.size();
            rawBlock_.append(inbox_.left(need));
            inbox_.remove(0, qMin(need, inbox_.size()));
            if (rawBlock_.size() < driver_.pendingBlock())
                break;
            const QByteArray block = rawBlock_;
            rawBlock_.clear();
            onFrame(block, true);
            // An Unplug fault closes the terminal inside onFrame(), which empties the buffers this
            // loop works on.
            if (!plugged_)
                break;
            continue;
        }
        while (!inbox_.isEmpty() && quint8(inbox_.at(0)) != proto::kStartMark)
            inbox_.remove(0, 1);
        if (inbox_.size() < 2)
            break;
        const int length = quint8(inbox_.at(1));
        // The length counts the whole frame, and mark, length, group and checksum already make 4.
        // A smaller value means a false mark, so only that byte is dropped and the search goes on
        // behind it.
        if (length < 4) {
            inbox_.remove(0, 1);
            continue;
        }
        if (inbox_.size() < length)
            break;
        const QByteArray frame = inbox_.left(length);
        inbox_.remove(0, length);
        // What is left over came with the current chunk, so its age counts from now.
        inboxSinceMs_ = now;
        onFrame(frame, false);
        if (!plugged_)
            break;
    }
}

// Returns the first fault, in the order added, that applies, and uses up one of its times. Later
// faults do not see that frame, so their nth count does not advance. The pointer leads into
// faults_ and holds only until that list changes.
const Fault *SimAdapter::matchFault(int group, int item)
{
    for (ActiveFault &active : faults_) {
        Fault &fault = active.fault;
        if (fault.times == 0 || frameNumber_ < fault.fromFrame)
            continue;
        if (fault.group >= 0 && fault.group != group)
            continue;
        if (fault.item >= 0 && (group != proto::GroupParam || fault.item != item))
            continue;
        // Counts only frames that passed the tests above: with nth = 3, the first two matches
        // raise seen to 1 and 2 and are let through, and the third is hit.
        if (fault.nth > 0 && ++active.seen != fault.nth)
            continue;
        if (fault.times > 0)
            --fault.times;
        return &fault;
    }
    return nullptr;
}

// Logs first and judges afterwards, so damaged frames and those sent with no driver present are
// logged and counted too. As mutex_ stays held, a caller woken in waitForFrames() finds the frame
// already handled.
void SimAdapter::onFrame(const QByteArray &frame, bool raw)
{
    LoggedFrame logged;
    logged.bytes = frame;
    logged.atUs = nowUs();
    logged.atMs = logged.atUs / 1000;
    logged.raw = raw;
    logged.checksumOk = raw || proto::checksum(frame.left(frame.size() - 1)) == quint8(frame.back());
    log_.append(logged);
    ++frameNumber_;
    logChanged_.notify_all();
    if (!logged.checksumOk)
        return;  // the adapter ignores a damaged frame

    // kRawBlock is 0x100, just above what one byte can hold, so no frame's group can equal it.
    const int group = raw ? kRawBlock : quint8(frame.at(2));
    const int item = !raw && frame.size() > 3 ? quint8(frame.at(3)) : -1;
    if (!driverPresent_ && group != proto::GroupToolCheck)
        return;   // nobody behind the adapter
    const Fault *hit = matchFault(group, item);
    if (hit && hit->kind == FaultKind::Unplug) {
        closeTerminal();
        return;
    }
    // The driver does not take a command that it refuses or garbles its answer to.
    const bool refused = hit
        && (hit->kind == FaultKind::Silence || hit->kind == FaultKind::BadStatus || hit->kind == FaultKind::Garbage);
    QByteArray answer;
    if (refused) {
        // The answer is worked out on a copy, so that BadStatus still has the usual data to carry
        // while the real driver keeps its state. TooShort and Delay take the other branch: there
        // the command does take effect.
        SimDriver scratch = driver_;
        answer = raw ? scratch.handleBlock(frame) : scratch.handle(frame);
        if (raw)
            driver_.abandonBlock();   // the block is gone all the same
    } else {
        answer = raw ? driver_.handleBlock(frame) : driver_.handle(frame);
    }
    if (hit)
        answer = applyFault(*hit, answer);
    if (!answer.isEmpty())
        reply(answer, hit && hit->kind == FaultKind::Delay ? qint64(hit->delayMs) * 1000 : 0);
}

// When paced, an answer is due once its last byte would have left the line, and it waits for the
// answer before it. Two bytes queued at 10000 us on a free line are due at 11040; one more byte
// queued at 10500 is due at 11560.
void SimAdapter::reply(const QByteArray &bytes, qint64 delayUs)
{
    qint64 due = nowUs() + delayUs;
    if (paced_) {
        due = qMax(due, txFreeUs_) + bytes.size() * kByteTimeUs;
        txFreeUs_ = due;
    }
    outbox_.push_back({due, bytes});
}

void SimAdapter::flushDue()
{
    // Input comes first, so that an unpaced answer it causes can leave in the same call.
    while (!inbox_paced_.empty() && inbox_paced_.front().dueUs <= nowUs() && plugged_) {
        // Copied and removed before the call, because onBytes() may unplug the terminal and
        // thereby clear inbox_paced_.
        const QByteArray bytes = inbox_paced_.front().bytes;
        inbox_paced_.erase(inbox_paced_.begin());
        onBytes(bytes);
    }
    const qint64 now = nowUs();
    // The whole queue is searched, since a delayed answer may stand in front of one that is due
    // earlier.
    for (auto it = outbox_.begin(); it != outbox_.end();) {
        if (it->dueUs <= now && masterFd_ >= 0) {
            (void)!::write(masterFd_, it->bytes.constData(), size_t(it->bytes.size()));
            it = outbox_.erase(it);
        } else {
            ++it;
        }
    }
}

void SimAdapter::removeDriver()
{
    std::lock_guard<std::mutex> lock(mutex_);
    driverPresent_ = false;
}

void SimAdapter::insertDriver(bool inBootloader)
{
    std::lock_guard<std::mutex> lock(mutex_);
    driver_.reset();
    // Has to follow reset(), which takes the driver out of its bootloader. Faults and log are
    // kept.
    driver_.setInBootloader(inBootloader);
    driverPresent_ = true;
}

bool SimAdapter::driverPresent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driverPresent_;
}

void SimAdapter::addFault(const Fault &fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Faults that have acted as often as they were to are done with.
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [](const ActiveFault &f) { return f.fault.times == 0; }),
                  faults_.end());
    faults_.push_back({fault, 0});
}

void SimAdapter::setPaced(bool paced)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Chunks and answers already queued keep the due times they were given.
    paced_ = paced;
}

void SimAdapter::clearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

// Returns a copy, which the caller can walk through without the lock while new frames are logged.
QList<LoggedFrame> SimAdapter::frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

int SimAdapter::frameCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.size();
}

void SimAdapter::clearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    // The seen counts of faults with nth set are not restarted.
    frameNumber_ = 0;
}

bool SimAdapter::waitForFrames(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting as well, so frames logged earlier count. False means
    // the time ran out first.
    return logChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return log_.size() >= n; });
}

// This and the accessors below lock because the serving thread may be changing the driver at the
// same moment.
quint32 SimAdapter::param(quint8 item, quint8 channel, quint8 index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driver_.param(item, channel, index);
}

void SimAdapter::setParam(quint8 item, quint8 channel, quint8 index, quint32 value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    driver_.setParam(item, channel, index, value);
}

int SimAdapter::directLevel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driver_.directLevel();
}

}  // namespace sim

namespace sim {

QByteArray SimAdapter::area(int code) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driver_.area(code);
}

QByteArray SimAdapter::infoWord(int code, int which) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driver_.infoWord(code, which);
}

int SimAdapter::version(int code) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driver_.version(code);
}

bool SimAdapter::inBootloader() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driver_.inBootloader();
}

void SimAdapter::setInBootloader(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    driver_.setInBootloader(on);
}

void SimAdapter::setPowerOnEntryWorks(bool works)
{
    std::lock_guard<std::mutex> lock(mutex_);
    driver_.setPowerOnEntryWorks(works);
}

}  // namespace sim
