// One connection to olad: libola's select server on a thread of its own,
// the socket and client, and the request engine's state. Inside olad/ only:
// it holds OLA's types.
#pragma once

#include "rdm/olad/line.h"

#include <ola/Callback.h>
#include <ola/client/ClientTypes.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/TCPSocket.h>
#include <ola/rdm/RDMCommand.h>

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace rdm {

// OLA's callbacks from any callable.
template <typename Base, typename... Args>
class Call : public Base {
public:
    explicit Call(std::function<void(Args...)> f) : f_(std::move(f)) {}

private:
    void DoRun(Args... args) override { f_(args...); }
    std::function<void(Args...)> f_;
};

// olad's words for a failed call: an unknown universe, or another failure.
Outcome resultOutcome(const ola::client::Result &result);

struct Line::Impl {
    using ReplyHandler = Line::ReplyHandler;

    Endpoint endpoint;
    ola::io::SelectServer ss;
    std::unique_ptr<ola::network::TCPSocket> socket;
    std::unique_ptr<ola::client::OlaClient> client;
    std::thread thread;
    std::atomic<bool> open{false};
    std::atomic<int> ackTimerGiveUpMs{10000};
    std::atomic<int> callTimeoutMs{60000};

    // Runs f on the line's thread, or at once with whenClosed when closed.
    void post(std::function<void()> f, std::function<void()> whenClosed)
    {
        if (!open) {
            whenClosed();
            return;
        }
        ss.Execute(new Call<ola::SingleUseCallback0<void>>(std::move(f)));
    }

    // The request engine (transaction.cpp), on the line's thread: one
    // request, the leftover queued messages of a device read before its
    // first, ACK_TIMER followed up, a full buffer asked again.
    void sendNow(const Request &request, const ReplyHandler &handler);
    void drain(const Request &request, int n, std::function<void()> then);
    void transmit(const Request &request, quint16 subDevice, quint16 pid, bool set, const QByteArray &data,
                  std::shared_ptr<QElapsedTimer> started, int followUps, int busy, ReplyHandler handler);
    void answered(const Request &request, std::shared_ptr<QElapsedTimer> started, int followUps, int busy,
                  const ReplyHandler &handler, const ola::client::Result &result, const ola::client::RDMMetadata &meta,
                  const ola::rdm::RDMResponse *response);
    void followUp(const Request &request, std::shared_ptr<QElapsedTimer> started, int followUps, int busy,
                  const ReplyHandler &handler, int waitMs);

    std::set<quint64> drained;   // (universe, UID) whose queue was read; the line's thread only

    // Requests put on the line, by PID.
    mutable std::mutex countMutex;
    std::map<quint16, int> sentByPid;
    void counted(quint16 pid)
    {
        std::lock_guard<std::mutex> lock(countMutex);
        ++sentByPid[pid];
    }

    // A call of olad's own (not a device's request) that got no answer in
    // time: olad took the connection and stays silent (stopped, overloaded).
    Outcome silent(QString *detail) const
    {
        if (!open)
            return Outcome::unreachable;
        if (detail)
            *detail = QStringLiteral("olad at %1 did not answer within %2 s").arg(endpoint.toString()).arg(callTimeoutMs / 1000.0);
        return Outcome::noAnswer;
    }

    void closedByOlad()
    {
        closeHandler = nullptr;   // it frees itself after this call
        open = false;
        ss.Terminate();
    }

    // The close handler given to libola, until it has run: libola does not
    // free one that never ran.
    ola::SingleUseCallback0<void> *closeHandler = nullptr;
};

}  // namespace rdm
