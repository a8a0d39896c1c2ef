// The DMX line through olad: connecting, the asynchronous calls and their
// blocking forms. Built with QT_NO_KEYWORDS so that OLA's headers and Qt's
// never fight over "signals" and "slots".
#include "rdm/olad/line.h"

#include "rdm/olad/connect.h"
#include "rdm/olad/connection.h"

#include <ola/client/ClientArgs.h>
#include <ola/network/IPV4Address.h>
#include <ola/rdm/UIDSet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <tuple>
#include <vector>

namespace rdm {

using ola::client::Result;

Line::Line(const Endpoint &endpoint) : impl_(std::make_unique<Impl>())
{
    impl_->endpoint = endpoint;
}

Line::~Line()
{
    // The loop is stopped and its thread joined first, because that thread uses the socket and
    // client freed below. A line that never opened has no thread to join.
    if (impl_->thread.joinable()) {
        impl_->ss.Terminate();
        impl_->thread.join();
    }
    // The select server and the client both hold bare pointers to the socket, so it leaves the
    // server first, then the client goes, and the socket goes last.
    if (impl_->socket)
        impl_->ss.RemoveReadDescriptor(impl_->socket.get());
    impl_->client.reset();
    impl_->socket.reset();
    // Null when the line never opened or closedByOlad() ran, since the handler then freed itself;
    // otherwise it is freed here.
    delete impl_->closeHandler;
}

const Endpoint &Line::endpoint() const { return impl_->endpoint; }
bool Line::isOpen() const { return impl_->open; }
// Atomic, and read again at each follow-up, so a new limit also reaches requests already under way
// on the line's thread.
void Line::setAckTimerGiveUpMs(int ms) { impl_->ackTimerGiveUpMs = ms; }
void Line::setCallTimeoutMs(int ms) { impl_->callTimeoutMs = ms; }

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
    const int fd = connectWithin(impl_->endpoint, kConnectTimeoutMs, &why);
    if (fd < 0) {
        *error = QStringLiteral("cannot connect to olad at %1: %2").arg(impl_->endpoint.toString(), why);
        return false;
    }
    impl_->socket = std::make_unique<ola::network::TCPSocket>(fd);
    impl_->socket->SetNoDelay();
    impl_->client = std::make_unique<ola::client::OlaClient>(impl_->socket.get());
    if (!impl_->client->Setup()) {
        *error = QStringLiteral("cannot start the conversation with olad at %1").arg(impl_->endpoint.toString());
        impl_->client.reset();
        impl_->socket.reset();
        return false;
    }
    Impl *impl = impl_.get();
    impl_->closeHandler = new Call<ola::SingleUseCallback0<void>>([impl] { impl->closedByOlad(); });
    impl_->client->SetCloseHandler(impl_->closeHandler);
    impl_->ss.AddReadDescriptor(impl_->socket.get());
    // Set before the thread starts: if olad hangs up at once, closedByOlad() sets it to false on
    // that thread, and a later store here would mark a dead connection as open.
    impl_->open = true;
    impl_->thread = std::thread([impl] { impl->ss.Run(); });
    return true;
}

// The client is used on the line's thread, through post(). On a closed line the handler runs
// instead on the caller's thread, before this returns, with unreachable and an empty list.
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
                        std::sort(out.begin(), out.end());
                        handler(result.Success() ? Outcome::ok : resultOutcome(result), out,
                                QString::fromStdString(result.Error()));
                    }));
        },
        [handler] { handler(Outcome::unreachable, {}, QString()); });
}

void Line::send(const Request &request, ReplyHandler handler)
{
    Impl *impl = impl_.get();
    // The request is copied into the call, so the caller's may be gone by the time the line's
    // thread gets to it.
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
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex, like value. It tells an answer from a spurious wake-up and shows one that
    // came before the wait began.
    bool done = false;
    T value;
};

// True once the answer is in the slot, false when the line closed or the time ran out first. After
// true the value may be read without the lock, since the handler runs once and has finished
// writing.
template <typename T>
bool waitFor(const std::atomic<bool> &open, const std::shared_ptr<Slot<T>> &slot, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(slot->mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!slot->done) {
        // Wake up now and then to notice a connection olad closed.
        if (slot->cv.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout) {
            // Checked only after 50 ms without a wake-up, so the limit is coarse: with timeoutMs
            // 120 the checks fall near 50, 100 and 150 ms, and the wait ends at about 150. It
            // returns done rather than false because the answer may arrive just as the wait times
            // out.
            if (!open || std::chrono::steady_clock::now() > until)
                return slot->done;
        }
    }
    return true;
}
}  // namespace

Outcome Line::universes(QList<Universe> *out, QString *detail)
{
    using R = std::tuple<Outcome, QList<Universe>, QString>;
    // Shared with the handler, not kept on the stack: after a timeout this call returns, and a
    // late answer still needs a slot to write to.
    auto slot = std::make_shared<Slot<R>>();
    fetchUniverses([slot](Outcome o, const QList<Universe> &list, const QString &d) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->value = R(o, list, d);
        slot->done = true;
        slot->cv.notify_all();
    });
    // When no answer came, out keeps its old content. When the line was closed from the start,
    // post() has already filled the slot and out becomes empty.
    if (!waitFor(impl_->open, slot, impl_->callTimeoutMs))
        return impl_->silent(detail);
    *out = std::get<1>(slot->value);
    if (detail)
        *detail = std::get<2>(slot->value);
    return std::get<0>(slot->value);
}

// Waits in the same way as universes(). A timeout ends only the wait: nothing here cancels the
// discovery, and its late result is dropped with the slot.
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

Outcome Line::portsOf(unsigned universe, int *ports, int *rdmPorts, QString *detail)
{
    using R = std::tuple<Outcome, int, int, QString>;
    auto slot = std::make_shared<Slot<R>>();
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
                                // Only active ports on this universe count. With two of them, one
                                // supporting RDM, all is 2 and rdm is 1, so rdm never exceeds all.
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

int Line::requestsSent() const
{
    std::lock_guard<std::mutex> lock(impl_->countMutex);
    int n = 0;
    for (const auto &kv : impl_->sentByPid)
        n += kv.second;
    return n;
}

int Line::requestsSent(ParamId id) const
{
    std::lock_guard<std::mutex> lock(impl_->countMutex);
    // Counted by PID, so gets and sets of the parameter add up together. find() leaves the map
    // unchanged for a PID not sent yet.
    const auto it = impl_->sentByPid.find(param(id).pid);
    return it == impl_->sentByPid.end() ? 0 : it->second;
}

Reply Line::call(const Request &request)
{
    auto slot = std::make_shared<Slot<Reply>>();
    send(request, [slot](const Reply &r) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->value = r;
        slot->done = true;
        slot->cv.notify_all();
    });
    // The wait covers the whole transaction, follow-ups included. The defaults are 60 s here
    // against 10 s for ACK_TIMER; with a shorter call timeout this can return while the engine is
    // still asking.
    if (!waitFor(impl_->open, slot, impl_->callTimeoutMs)) {
        // A fresh Reply, since the line's thread may be writing the slot's at this moment.
        Reply r;
        r.outcome = impl_->silent(&r.detail);
        return r;
    }
    return slot->value;
}

}  // namespace rdm
