// The OLA side of the DMX line. This file is built with QT_NO_KEYWORDS so
// that OLA's headers and Qt's never fight over "signals" and "slots".
#include "line.h"

#include <ola/Callback.h>
#include <ola/client/ClientArgs.h>
#include <ola/client/ClientTypes.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>
#include <ola/rdm/RDMCommand.h>
#include <ola/rdm/RDMEnums.h>
#include <ola/rdm/RDMHelper.h>
#include <ola/rdm/RDMResponseCodes.h>
#include <ola/rdm/UID.h>
#include <ola/rdm/UIDSet.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace rdm {

std::optional<Endpoint> Endpoint::parse(const QString &text)
{
    Endpoint e;
    QString host = text.trimmed();
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        const uint port = host.mid(colon + 1).toUInt(&ok);
        // The range is checked while the port is still a uint: narrowed first, 70000 would pass as
        // 4464.
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        e.port = quint16(port);
        host = host.left(colon);
    }
    // IPV4Address::FromString takes dotted addresses and looks no names up, so this one name is
    // turned into its address by hand. Any other host name ends as nullopt below.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("127.0.0.1");
    if (!host.isEmpty()) {
        ola::network::IPV4Address address;
        if (!ola::network::IPV4Address::FromString(host.toStdString(), &address))
            return std::nullopt;
        e.host = host;
    }
    return e;
}

namespace {

// OLA's callbacks from any callable.
template <typename Base, typename... Args>
class Call : public Base {
public:
    explicit Call(std::function<void(Args...)> f) : f_(std::move(f)) {}

private:
    // OLA calls this through Base's Run, and a single-use Base deletes the object right after.
    // Such a Call must therefore be made with new and not be touched once it has been handed over.
    void DoRun(Args... args) override { f_(args...); }
    std::function<void(Args...)> f_;
};

using ola::client::RDMMetadata;
using ola::client::Result;
using ola::rdm::RDMResponse;

// A reply to QUEUED_MESSAGE under this PID means that no queued message was waiting. drain stops
// on it, and answered asks again a little later.
constexpr quint16 kPidStatusMessages = 0x0030;
// Bounds the reading when a device has yet another message each time: after 16 of them the request
// goes out anyway.
constexpr int kDrainMost = 16;          // leftover queued messages read before a device's first request

// Meant for results that failed. Result carries no code, just a text, so the words are searched;
// leaving off the first letter matches both "Universe" and "universe". "Universe doesn't exist"
// gives unknownUniverse, and a text without these words gives failed.
Outcome resultOutcome(const Result &result)
{
    const std::string e = result.Error();
    // olad's words for a universe it does not have.
    if (e.find("niverse") != std::string::npos && (e.find("exist") != std::string::npos || e.find("not found") != std::string::npos))
        return Outcome::unknownUniverse;
    return Outcome::failed;
}

// A TCP connection to address:port made within timeoutMs, handed back as a
// blocking descriptor (what libola's socket expects); -1 with why otherwise.
// The kernel's own connect waits about two minutes on a host that drops
// packets.
int connectWithin(const ola::network::IPV4Address &address, quint16 port, int timeoutMs, QString *why)
{
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be done by
    // poll with a limit. SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address.AsInt();   // network order already
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // The end is fixed before the loop, so a poll broken off by a signal resumes with the
            // time that is left and not with a full timeoutMs.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            int ready = 0;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    break;
                pollfd p{fd, POLLOUT, 0};
                ready = ::poll(&p, 1, int(left));
                if (ready >= 0 || errno != EINTR)
                    break;
            }
            if (ready <= 0) {
                ::close(fd);
                *why = ready == 0 ? QStringLiteral("no answer within %1 s (a firewall that drops the connection, or "
                                                   "no such host on this network)")
                                        .arg(timeoutMs / 1000.0)
                                  : QString::fromLocal8Bit(std::strerror(errno));
                return -1;
            }
            // A writable socket says that the attempt has ended, not that it worked. SO_ERROR
            // tells which, and it also replaces the EINPROGRESS still held in error, which would
            // otherwise count as a failure below.
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
    }
    // Reached both for a connect that failed at once and for one that failed during the wait; 0
    // means connected.
    if (error != 0) {
        ::close(fd);
        *why = QString::fromLocal8Bit(std::strerror(error));
        return -1;
    }
    // The other flags are read first and kept; O_NONBLOCK alone is cleared.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The state behind a Line and the work done on its thread, which runs ss. A request goes from send
// through post to sendNow, perhaps through drain, then to transmit; answered either calls the
// handler or goes round again by a timer, through followUp or a busy retry. The client, the socket
// and drained belong to that thread while it runs, so they need no lock. Callers on other threads
// share with it the atomics and the two maps, each map under its own mutex.
struct Line::Impl {
    Endpoint endpoint;
    ola::io::SelectServer ss;
    std::unique_ptr<ola::network::TCPSocket> socket;
    std::unique_ptr<ola::client::OlaClient> client;
    std::thread thread;
    // Set by Line::open before the thread starts and cleared by closedByOlad on the line's thread;
    // callers read it from their own threads.
    std::atomic<bool> open{false};
    // Limits the whole chase after ACK_TIMER, measured from the first transmit of the request and
    // not from each follow-up.
    std::atomic<int> ackTimerGiveUpMs{10000};
    // How long the blocking calls wait for their slot. It covers everything behind a request,
    // draining and follow-ups included, so it should stay above ackTimerGiveUpMs.
    std::atomic<int> callTimeoutMs{60000};

    // Runs f on the line's thread, or at once with unreachable when closed.
    void post(std::function<void()> f, std::function<void()> whenClosed)
    {
        // This look is taken on the caller's thread, and whenClosed runs there too, before post
        // returns. A handler must therefore cope with being called from either thread. The
        // connection can still close after the check, which is why drain and transmit look at open
        // again.
        if (!open) {
            whenClosed();
            return;
        }
        // Execute may be called from another thread: it queues f and wakes the select server, so
        // the caller does not touch the client itself.
        ss.Execute(new Call<ola::SingleUseCallback0<void>>(std::move(f)));
    }

    // On the line's thread: one request, followed up through ACK_TIMER.
    void sendNow(const Request &request, const ReplyHandler &handler)
    {
        // Refusals come first: a broadcast UID without the request's broadcast flag, and values
        // that do not encode, are reported through the handler before anything is put on the line
        // or counted.
        const Param &p = param(request.param);
        if (request.uid.isBroadcast() && !request.broadcast) {
            // A pasted broadcast UID would change every device it covers.
            Reply r;
            r.outcome = Outcome::failed;
            r.detail = broadcastRefusal(request.uid);
            handler(r);
            return;
        }
        QString error;
        const auto data = encode(request.set ? p.setFields : p.getFields, request.values, &error);
        if (!data) {
            Reply r;
            r.outcome = Outcome::failed;
            r.detail = error;
            handler(r);
            return;
        }
        // Shared, because the timer must outlive this function: transmit, answered and followUp
        // pass the same one along until the request ends.
        auto deadline = std::make_shared<QElapsedTimer>();
        const QByteArray bytes = *data;
        // The clock starts here, after the draining, so reading old messages does not use up the
        // time allowed for ACK_TIMER. Everything is captured by copy because go may run long after
        // sendNow has returned.
        auto go = [this, request, p, bytes, deadline, handler] {
            deadline->start();
            transmit(request, request.subDevice, p.pid, request.set, bytes, deadline, 0, 0, handler);
        };
        // Queued messages a device kept from an earlier session (an answer
        // nobody fetched) are read and dropped before its first request.
        const quint64 key = (quint64(request.universe) << 48) ^ request.uid.value();
        // The key goes in before the draining starts, so a second request to the device does not
        // start another drain. A broadcast is left out because nobody answers one.
        if (!request.uid.isBroadcast() && drained.insert(key).second)
            drain(request, 0, go);
        else
            go();
    }

    std::set<quint64> drained;   // (universe, UID) whose queue was read; the line's thread only

    // Requests put on the line, by PID.
    mutable std::mutex countMutex;
    // Raised on the line's thread and read by requestsSent on others, hence the mutex. Follow-ups,
    // drained messages and busy retries count as well as first requests.
    std::map<quint16, int> sentByPid;
    void counted(quint16 pid)
    {
        std::lock_guard<std::mutex> lock(countMutex);
        ++sentByPid[pid];
    }

    // Answers that are the same for every device of one model and software.
    mutable std::mutex modelMutex;
    // Filled by keepModelAnswer under a key the caller makes; entries stay as long as the Line
    // does, unless replaced under the same key.
    std::map<QString, Reply> modelAnswers;

    // Reads one queued message per round, n being those read so far. Each early end still calls
    // then, so the waiting request is not lost: on a closed line it goes on to transmit, which
    // reports unreachable.
    void drain(const Request &request, int n, std::function<void()> then)
    {
        if (!open || !client || n >= kDrainMost) {
            then();
            return;
        }
        const ola::rdm::UID uid(request.uid.manufacturer, request.uid.device);
        auto *cb = new Call<ola::client::RDMCallback, const Result &, const RDMMetadata &, const RDMResponse *>(
            [this, request, n, then](const Result &result, const RDMMetadata &meta, const RDMResponse *response) {
                const std::unique_ptr<const RDMResponse> owned(response);
                // Another queued message: read the next. Anything else (the
                // empty status answer, a NACK, no answer) means the queue is empty.
                const bool more = result.Success() && meta.response_code == ola::rdm::RDM_COMPLETED_OK && response
                                  && response->ResponseType() == ola::rdm::RDM_ACK
                                  && response->ParamId() != kPidStatusMessages
                                  && response->ParamId() != param(ParamId::queuedMessage).pid;
                // The next request leaves libola's callback first.
                ss.Execute(new Call<ola::SingleUseCallback0<void>>([this, request, n, then, more] {
                    if (more)
                        drain(request, n + 1, then);
                    else
                        then();
                }));
            });
        const uint8_t status = kStatusError;   // queued message: ask for everything up to errors
        counted(param(ParamId::queuedMessage).pid);
        client->RDMGet(request.universe, uid, 0, param(ParamId::queuedMessage).pid, &status, 1,
                       ola::client::SendRDMArgs(cb));
    }

    // Puts one RDM command on the line, be it the first sending, a busy retry or a follow-up. pid,
    // subDevice, set and data describe that command, while request stays the original one, because
    // answered compares the reply with it. followUps and busy travel as arguments, so concurrent
    // requests do not mix their counts.
    void transmit(const Request &request, quint16 subDevice, quint16 pid, bool set, const QByteArray &data,
                  std::shared_ptr<QElapsedTimer> started, int followUps, int busy, ReplyHandler handler)
    {
        // A timer set earlier can bring the code here after the connection has closed.
        if (!open || !client) {
            Reply r;
            r.outcome = Outcome::unreachable;
            handler(r);
            return;
        }
        const ola::rdm::UID uid(request.uid.manufacturer, request.uid.device);
        auto *cb = new Call<ola::client::RDMCallback, const Result &, const RDMMetadata &, const RDMResponse *>(
            [this, request, started, followUps, busy, handler](const Result &result, const RDMMetadata &meta,
                                                               const RDMResponse *response) {
                // libola hands the response over with the call: it is ours to free.
                const std::unique_ptr<const RDMResponse> owned(response);
                answered(request, started, followUps, busy, handler, result, meta, response);
            });
        ola::client::SendRDMArgs args(cb);
        const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
        // Counted when handed to libola, whether or not an answer comes.
        counted(pid);
        if (set)
            client->RDMSet(request.universe, uid, subDevice, pid, bytes, unsigned(data.size()), args);
        else
            client->RDMGet(request.universe, uid, subDevice, pid, bytes, unsigned(data.size()), args);
    }

    void answered(const Request &request, std::shared_ptr<QElapsedTimer> started, int followUps, int busy,
                  const ReplyHandler &handler, const Result &result, const RDMMetadata &meta,
                  const RDMResponse *response)
    {
        // Sorts the reply from the outside in: whether olad did the call, what became of the
        // command on the line, and then what the device said. Each path either calls the handler
        // or schedules another transmit that leads back here, not both.
        const Param &p = param(request.param);
        Reply r;
        // Filled in before the first return, so that failures report the counts too.
        r.ackTimerFollowUps = followUps;
        r.busyRetries = busy;
        if (!result.Success()) {
            // On a closed connection the error text says nothing about the universe, so it is not
            // searched for an outcome.
            r.outcome = open ? resultOutcome(result) : Outcome::unreachable;
            r.detail = QString::fromStdString(result.Error());
            handler(r);
            return;
        }
        switch (meta.response_code) {
        case ola::rdm::RDM_COMPLETED_OK:
            break;
        case ola::rdm::RDM_TIMEOUT:
            // With followUps above 0 the device did answer earlier, with ACK_TIMER, so silence now
            // means gaveUp and not that nobody is there.
            r.outcome = followUps ? Outcome::gaveUp : Outcome::noAnswer;
            handler(r);
            return;
        case ola::rdm::RDM_UNKNOWN_UID:
            r.outcome = Outcome::unknownUid;
            handler(r);
            return;
        // No device replies to a broadcast, so having sent it is all the success there can be.
        case ola::rdm::RDM_WAS_BROADCAST:
            r.outcome = Outcome::ok;
            handler(r);
            return;
        case ola::rdm::RDM_FAILED_TO_SEND:
            r.outcome = Outcome::failed;
            r.detail = QString::fromStdString(ola::rdm::StatusCodeToString(meta.response_code));
            handler(r);
            return;
        default:
            r.outcome = Outcome::badReply;
            r.detail = QString::fromStdString(ola::rdm::StatusCodeToString(meta.response_code));
            handler(r);
            return;
        }
        if (!response) {
            r.outcome = Outcome::badReply;
            r.detail = QStringLiteral("no response data");
            handler(r);
            return;
        }
        // Copies the bytes, so data does not depend on the response. b points into this copy and
        // is read just where the size has been found to be 2.
        const QByteArray data(reinterpret_cast<const char *>(response->ParamData()), int(response->ParamDataSize()));
        const auto *b = reinterpret_cast<const uchar *>(data.constData());
        // After ACK_TIMER the answers come through QUEUED_MESSAGE: only the one
        // of this request (sub-device, command class and PID) is taken; any
        // other queued message is passed over and the next one asked for.
        const auto expectedClass = request.set ? ola::rdm::RDMCommand::SET_COMMAND_RESPONSE
                                               : ola::rdm::RDMCommand::GET_COMMAND_RESPONSE;
        const bool ours = response->ParamId() == p.pid && response->SubDevice() == request.subDevice
                          && response->CommandClass() == expectedClass;
        const quint16 queuedPid = param(ParamId::queuedMessage).pid;
        switch (response->ResponseType()) {
        case ola::rdm::RDM_ACK:
            break;
        case ola::rdm::RDM_NACK_REASON:
            if (data.size() != 2) {
                r.outcome = Outcome::badReply;
                r.detail = QStringLiteral("NACK without a reason");
            } else {
                // A refusal of QUEUED_MESSAGE itself is kept out of this, as it concerns the
                // follow-up in hand and must be handled below.
                if (followUps > 0 && !ours && response->ParamId() != queuedPid) {
                    followUp(request, started, followUps, busy, handler, 0);   // a refusal queued for another request
                    return;
                }
                r.outcome = Outcome::nack;
                // RDM sends the high byte first: 0x01 0x02 is reason 258.
                r.nackReason = quint16((b[0] << 8) | b[1]);
                // With a pause, the request stays open and the handler is not called yet; without
                // one, the refusal is final and is passed on with its reason.
                if (const auto pause = busyRetryDelayMs(r.nackReason, busy)) {
                    // No room for it just now: the same request again (or, when
                    // the follow-up itself was refused, the follow-up again).
                    if (response->ParamId() == queuedPid && followUps > 0) {
                        // Asking for the request itself again would run the command twice, since
                        // the device has already accepted it with ACK_TIMER. followUp also holds
                        // the pause against the give-up time.
                        followUp(request, started, followUps, busy + 1, handler, *pause);
                    } else {
                        // The follow-up count starts again at 0 because the device is given the
                        // whole request anew, but started is kept: the time already spent still
                        // counts if an ACK_TIMER comes later. The delay runs as a timer, so other
                        // requests go on meanwhile.
                        ss.RegisterSingleTimeout(unsigned(*pause), new Call<ola::SingleUseCallback0<void>>([=] {
                            QString error;
                            const auto bytes = encode(request.set ? p.setFields : p.getFields, request.values, &error);
                            transmit(request, request.subDevice, p.pid, request.set, bytes.value_or(QByteArray()), started,
                                     0, busy + 1, handler);
                        }));
                    }
                    return;
                }
                if (response->ParamId() != p.pid)   // the follow-up itself was refused
                    r.detail = QStringLiteral("%1 after ACK_TIMER").arg(QString::fromLatin1(param(ParamId::queuedMessage).words));
                // busy counts the repeats, so two retries read "sent 3 times". The text is joined
                // to what is already in detail with "; ".
                if (busy > 0)   // the buffer was full before: say how often it was asked
                    r.detail += QStringLiteral("%1sent %2 times").arg(r.detail.isEmpty() ? QString() : QStringLiteral("; ")).arg(busy + 1);
            }
            handler(r);
            return;
        case ola::rdm::RDM_ACK_TIMER: {
            // The device answers later: ask for its queued message after the
            // time it gave, until the answer comes or the give-up time passes.
            const int waitMs = data.size() == 2 ? std::max(100, ((b[0] << 8) | b[1]) * 100) : 100;
            followUp(request, started, followUps, busy, handler, waitMs);
            return;
        }
        default:
            r.outcome = Outcome::badReply;
            r.detail = QStringLiteral("response type %1").arg(response->ResponseType());
            handler(r);
            return;
        }
        // This cannot go round for ever, since followUp measures each round against the same
        // clock.
        if (followUps > 0 && !ours) {
            // The answer to QUEUED_MESSAGE is another queued message (ask for
            // the next at once) or the status message while nothing is queued
            // yet (ask again a little later).
            followUp(request, started, followUps, busy, handler, response->ParamId() == kPidStatusMessages ? 100 : 0);
            return;
        }
        // Reached with a foreign PID just for a direct answer, as followUps above 0 has been dealt
        // with above. The PID is checked before decoding, because the fields of p would misread
        // another parameter's data.
        if (response->ParamId() != p.pid) {
            r.outcome = Outcome::badReply;
            r.detail = QStringLiteral("answer for PID 0x%1").arg(response->ParamId(), 4, 16, QLatin1Char('0'));
            handler(r);
            return;
        }
        // The acknowledgement is the whole answer to a SET; any data with it is not decoded and
        // values stays empty.
        if (request.set) {
            r.outcome = Outcome::ok;
            handler(r);
            return;
        }
        // Data that does not fit the fields of p makes a badReply, with the reason from
        // decodeReply in detail.
        QString error;
        const auto values = decodeReply(p, data, &error);
        r.outcome = values ? Outcome::ok : Outcome::badReply;
        r.detail = error;
        if (values)
            r.values = *values;
        handler(r);
    }

    void followUp(const Request &request, std::shared_ptr<QElapsedTimer> started, int followUps, int busy,
                  const ReplyHandler &handler, int waitMs)
    {
        // The coming wait is counted in, so a hopeless one is not begun: with the limit at 10000
        // ms, 9500 gone and 1000 to wait, it gives up now and not half a second late.
        if (started->elapsed() + waitMs > ackTimerGiveUpMs) {
            Reply r;
            r.outcome = Outcome::gaveUp;
            r.ackTimerFollowUps = followUps;
            r.busyRetries = busy;
            handler(r);
            return;
        }
        // QUEUED_MESSAGE goes to the root device, whatever the request's sub-device.
        ss.RegisterSingleTimeout(unsigned(std::max(waitMs, 1)), new Call<ola::SingleUseCallback0<void>>([=] {
            const QByteArray status(1, char(kStatusError));
            transmit(request, 0, param(ParamId::queuedMessage).pid, false, status, started, followUps + 1, busy, handler);
        }));
    }

    // A call of olad's own (not a device's request) that got no answer in
    // time: olad took the connection and stays silent (stopped, overloaded).
    Outcome silent(QString *detail) const
    {
        // Tells a closed connection from a silent one, after a wait that brought nothing. detail
        // may be null, and it is left alone when the line is closed.
        if (!open)
            return Outcome::unreachable;
        if (detail)
            *detail = QStringLiteral("olad at %1 did not answer within %2 s").arg(endpoint.toString()).arg(callTimeoutMs / 1000.0);
        return Outcome::noAnswer;
    }

    void closedByOlad()
    {
        // Runs on the line's thread. Left set, the pointer would be deleted a second time by
        // Line's destructor.
        closeHandler = nullptr;   // it frees itself after this call
        // Cleared before the loop is ended, because handlers still waiting in the loop may then
        // not run: the blocking calls learn of the close from this flag.
        open = false;
        // Ends Run and so the thread's work; joining it is left to the destructor, since a thread
        // cannot join itself.
        ss.Terminate();
    }

    // The close handler given to libola, until it has run: libola does not
    // free one that never ran.
    ola::SingleUseCallback0<void> *closeHandler = nullptr;
};

// Just stores the endpoint; nothing is connected until open.
Line::Line(const Endpoint &endpoint) : impl_(std::make_unique<Impl>())
{
    impl_->endpoint = endpoint;
}

// The order matters. The thread is stopped first, so nothing uses the rest; the socket leaves the
// select server before it is freed; and the client goes before the socket it points to. A Line
// must not be destroyed from one of its own handlers, as the thread would then try to join itself.
Line::~Line()
{
    if (impl_->thread.joinable()) {
        impl_->ss.Terminate();
        impl_->thread.join();
    }
    if (impl_->socket)
        impl_->ss.RemoveReadDescriptor(impl_->socket.get());
    impl_->client.reset();
    impl_->socket.reset();
    // Still set when olad did not close the connection; otherwise null, and deleting null does
    // nothing.
    delete impl_->closeHandler;
}

const Endpoint &Line::endpoint() const { return impl_->endpoint; }
bool Line::isOpen() const { return impl_->open; }
// Read afresh at each follow-up, so a change also reaches requests already waiting on an
// ACK_TIMER.
void Line::setAckTimerGiveUpMs(int ms) { impl_->ackTimerGiveUpMs = ms; }
// Read when a blocking call begins to wait; a call already waiting keeps its old limit.
void Line::setCallTimeoutMs(int ms) { impl_->callTimeoutMs = ms; }

// Blocks the caller for the connection, up to kConnectTimeoutMs, and returns true at once when
// already open. error must point to a string, as it is written without a check on failure.
bool Line::open(QString *error)
{
    if (impl_->open)
        return true;
    ola::network::IPV4Address address;
    if (!ola::network::IPV4Address::FromString(impl_->endpoint.host.toStdString(), &address)) {
        *error = QStringLiteral("%1 is not an IPv4 address").arg(impl_->endpoint.host);
        return false;
    }
    QString why;
    const int fd = connectWithin(address, impl_->endpoint.port, kConnectTimeoutMs, &why);
    if (fd < 0) {
        *error = QStringLiteral("cannot connect to olad at %1: %2").arg(impl_->endpoint.toString(), why);
        return false;
    }
    // From here the descriptor belongs to the socket object, which closes it when reset.
    impl_->socket = std::make_unique<ola::network::TCPSocket>(fd);
    // Requests are small; without this, TCP could hold one back to join it with later data.
    impl_->socket->SetNoDelay();
    impl_->client = std::make_unique<ola::client::OlaClient>(impl_->socket.get());
    if (!impl_->client->Setup()) {
        *error = QStringLiteral("cannot start the conversation with olad at %1").arg(impl_->endpoint.toString());
        impl_->client.reset();
        impl_->socket.reset();
        return false;
    }
    // The callbacks keep this plain pointer, which stays valid because the destructor joins the
    // thread before the Impl is freed.
    Impl *impl = impl_.get();
    impl_->closeHandler = new Call<ola::SingleUseCallback0<void>>([impl] { impl->closedByOlad(); });
    impl_->client->SetCloseHandler(impl_->closeHandler);
    impl_->ss.AddReadDescriptor(impl_->socket.get());
    // Set before the thread starts. Set afterwards, it could overwrite the false of a connection
    // that olad closed straight away, and the line would look open with no loop running.
    impl_->open = true;
    impl_->thread = std::thread([impl] { impl->ss.Run(); });
    return true;
}

// Returns at once. The handler runs on the line's thread, so it must not block there; on a closed
// line it runs inside this call with unreachable and an empty list.
void Line::fetchUniverses(UniversesHandler handler)
{
    Impl *impl = impl_.get();
    impl->post(
        [impl, handler] {
            impl->client->FetchUniverseList(
                new Call<ola::client::UniverseListCallback, const Result &, const std::vector<ola::client::OlaUniverse> &>(
                    [handler](const Result &result, const std::vector<ola::client::OlaUniverse> &list) {
                        QList<Universe> out;
                        for (const auto &u : list)
                            out << Universe{u.Id(), QString::fromStdString(u.Name())};
                        handler(result.Success() ? Outcome::ok : resultOutcome(result), out,
                                QString::fromStdString(result.Error()));
                    }));
        },
        [handler] { handler(Outcome::unreachable, {}, QString()); });
}

void Line::discover(unsigned universe, Discovery kind, DiscoveryHandler handler)
{
    Impl *impl = impl_.get();
    // Full and incremental make olad search the line; any other kind asks for the UIDs it already
    // knows.
    const auto type = kind == Discovery::full          ? ola::client::DISCOVERY_FULL
                      : kind == Discovery::incremental ? ola::client::DISCOVERY_INCREMENTAL
                                                       : ola::client::DISCOVERY_CACHED;
    impl->post(
        [impl, handler, universe, type] {
            impl->client->RunDiscovery(
                universe, type,
                new Call<ola::client::DiscoveryCallback, const Result &, const ola::rdm::UIDSet &>(
                    [handler](const Result &result, const ola::rdm::UIDSet &uids) {
                        QList<Uid> out;
                        for (auto it = uids.Begin(); it != uids.End(); ++it)
                            out << Uid{it->ManufacturerId(), it->DeviceId()};
                        // Puts the list in the order of Uid's own comparison, so callers can rely
                        // on it.
                        std::sort(out.begin(), out.end());
                        handler(result.Success() ? Outcome::ok : resultOutcome(result), out,
                                QString::fromStdString(result.Error()));
                    }));
        },
        [handler] { handler(Outcome::unreachable, {}, QString()); });
}

// The request and the handler are copied into the posted work, because this returns before either
// is used. Many requests may be under way at once, and their answers need not come in the order of
// sending.
void Line::send(const Request &request, ReplyHandler handler)
{
    Impl *impl = impl_.get();
    impl->post([impl, request, handler] { impl->sendNow(request, handler); },
               [handler] {
                   Reply r;
                   r.outcome = Outcome::unreachable;
                   handler(r);
               });
}

namespace {
// One answer handed from the line's thread to a waiting caller.
template <typename T>
struct Slot {
    // Guards done and value. The slot is held by shared_ptr on both sides, so an answer that comes
    // after the caller has stopped waiting still writes into live memory and is then dropped.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    T value;
};

// True once the slot is filled, false when the time has passed or the line has closed first. It
// must not be called on the line's thread, for instance from a handler: it would block the very
// thread that is to fill the slot.
template <typename T>
bool waitFor(const std::atomic<bool> &open, const std::shared_ptr<Slot<T>> &slot, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(slot->mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!slot->done) {
        // Wake up now and then to notice a connection olad closed.
        if (slot->cv.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout) {
            // The lock is held again here, so returning done and not false still takes an answer
            // that arrived at the last moment. As the time is checked on these wakes, a wait can
            // run about 50 ms over.
            if (!open || std::chrono::steady_clock::now() > until)
                return slot->done;
        }
    }
    return true;
}
}  // namespace

// The blocking form of fetchUniverses. After a wait without an answer, out is left as it was;
// otherwise it is overwritten even if the outcome is a failure, so check the outcome first. detail
// may be null, out may not.
Outcome Line::universes(QList<Universe> *out, QString *detail)
{
    using R = std::tuple<Outcome, QList<Universe>, QString>;
    auto slot = std::make_shared<Slot<R>>();
    fetchUniverses([slot](Outcome o, const QList<Universe> &list, const QString &d) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->value = R(o, list, d);
        slot->done = true;
        slot->cv.notify_all();
    });
    if (!waitFor(impl_->open, slot, impl_->callTimeoutMs))
        return impl_->silent(detail);
    *out = std::get<1>(slot->value);
    if (detail)
        *detail = std::get<2>(slot->value);
    // Read without the lock, which is fine since the handler fills the slot a single time, before
    // waitFor returns true.
    return std::get<0>(slot->value);
}

// The same pattern over discover. Running out of time ends the wait, not the discovery: olad may
// still be searching, and its late list goes unread into the slot.
Outcome Line::discoverWait(unsigned universe, Discovery kind, QList<Uid> *out, QString *detail)
{
    using R = std::tuple<Outcome, QList<Uid>, QString>;
    auto slot = std::make_shared<Slot<R>>();
    discover(universe, kind, [slot](Outcome o, const QList<Uid> &list, const QString &d) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->value = R(o, list, d);
        slot->done = true;
        slot->cv.notify_all();
    });
    if (!waitFor(impl_->open, slot, impl_->callTimeoutMs))
        return impl_->silent(detail);
    *out = std::get<1>(slot->value);
    if (detail)
        *detail = std::get<2>(slot->value);
    return std::get<0>(slot->value);
}

// Counts the active ports patched to the universe, inputs and outputs together, and how many of
// them support RDM: two outputs with RDM and one input without give 3 and 2. Both counts are left
// as they were when no answer comes.
Outcome Line::portsOf(unsigned universe, int *ports, int *rdmPorts, QString *detail)
{
    using R = std::tuple<Outcome, int, int, QString>;
    auto slot = std::make_shared<Slot<R>>();
    // Shared by the answer and the closed path, so the waiting caller is released either way.
    auto done = [slot](const R &value) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->value = value;
        slot->done = true;
        slot->cv.notify_all();
    };
    Impl *impl = impl_.get();
    impl->post(
        [impl, universe, done] {
            impl->client->FetchDeviceInfo(
                ola::OLA_PLUGIN_ALL,
                new Call<ola::client::DeviceInfoCallback, const Result &, const std::vector<ola::client::OlaDevice> &>(
                    [universe, done](const Result &result, const std::vector<ola::client::OlaDevice> &devices) {
                        int all = 0;
                        int rdm = 0;
                        auto count = [&](const auto &list) {
                            for (const auto &port : list) {
                                // An inactive port is skipped first, since its universe number
                                // means nothing while it is not patched.
                                if (!port.IsActive() || port.Universe() != universe)
                                    continue;
                                ++all;
                                if (port.SupportsRDM())
                                    ++rdm;
                            }
                        };
                        for (const auto &d : devices) {
                            count(d.InputPorts());
                            count(d.OutputPorts());
                        }
                        done(R(result.Success() ? Outcome::ok : resultOutcome(result), all, rdm,
                               QString::fromStdString(result.Error())));
                    }));
        },
        [done] { done(R(Outcome::unreachable, 0, 0, QString())); });
    if (!waitFor(impl_->open, slot, impl_->callTimeoutMs))
        return impl_->silent(detail);
    *ports = std::get<1>(slot->value);
    *rdmPorts = std::get<2>(slot->value);
    if (detail)
        *detail = std::get<3>(slot->value);
    return std::get<0>(slot->value);
}

// Counts commands, not calls to send: the first request to a device whose queue is empty makes 2,
// the drain and the request itself, and one follow-up after ACK_TIMER makes it 3.
int Line::requestsSent() const
{
    std::lock_guard<std::mutex> lock(impl_->countMutex);
    int n = 0;
    for (const auto &kv : impl_->sentByPid)
        n += kv.second;
    return n;
}

// Looked up by PID, so ids that share a PID share a count. find is used because the map is const
// here and must not gain an empty entry.
int Line::requestsSent(ParamId id) const
{
    std::lock_guard<std::mutex> lock(impl_->countMutex);
    const auto it = impl_->sentByPid.find(param(id).pid);
    return it == impl_->sentByPid.end() ? 0 : it->second;
}

// Returns a copy, so the caller can use it after the lock is released while another thread
// replaces the entry.
std::optional<Reply> Line::modelAnswer(const QString &key) const
{
    std::lock_guard<std::mutex> lock(impl_->modelMutex);
    const auto it = impl_->modelAnswers.find(key);
    if (it == impl_->modelAnswers.end())
        return std::nullopt;
    return it->second;
}

void Line::keepModelAnswer(const QString &key, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(impl_->modelMutex);
    impl_->modelAnswers[key] = reply;
}

// The blocking form of send, for any thread but the line's own. If nothing comes in time the reply
// is made here, with noAnswer or unreachable and no counts, though the device may still carry the
// request out.
Reply Line::call(const Request &request)
{
    auto slot = std::make_shared<Slot<Reply>>();
    send(request, [slot](const Reply &r) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->value = r;
        slot->done = true;
        slot->cv.notify_all();
    });
    if (!waitFor(impl_->open, slot, impl_->callTimeoutMs)) {
        Reply r;
        r.outcome = impl_->silent(&r.detail);
        return r;
    }
    return slot->value;
}

}  // namespace rdm
