// The DMX line through olad: one connection to the daemon, whose event loop
// runs on a thread of its own. Requests go in as copies; every answer comes
// back as a copy, either to a handler (run on the line's thread: copy it on,
// for example with a queued call into Qt) or to a blocking call.
// No OLA header here: the OLA types stay in olad/connection.h.
#pragma once

#include "rdm/core/reply.h"
#include "rdm/olad/endpoint.h"

#include <functional>
#include <memory>
#include <optional>

namespace rdm {
// How long open() waits for the daemon's host to take the connection.
constexpr int kConnectTimeoutMs = 5000;

enum class Discovery { cached, incremental, full };

class Line {
public:
    using UniversesHandler = std::function<void(Outcome, const QList<Universe> &, const QString &detail)>;
    using DiscoveryHandler = std::function<void(Outcome, const QList<Uid> &, const QString &detail)>;
    using ReplyHandler = std::function<void(const Reply &)>;

    explicit Line(const Endpoint &endpoint = Endpoint());
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Connects and starts the line's thread. False when olad cannot be
    // reached; error then holds what went wrong (add oladHint() to show it).
    // Gives up after kConnectTimeoutMs on a host that does not answer.
    bool open(QString *error);
    bool isOpen() const;
    const Endpoint &endpoint() const;

    // How long ACK_TIMER answers are followed up before the request gives up.
    void setAckTimerGiveUpMs(int ms);
    // The longest a blocking call waits for olad (olad itself times out an
    // RDM request much sooner).
    void setCallTimeoutMs(int ms);

    // Asynchronous: the handler runs once, on the line's thread.
    void fetchUniverses(UniversesHandler handler);
    void discover(unsigned universe, Discovery kind, DiscoveryHandler handler);
    void send(const Request &request, ReplyHandler handler);

    // Blocking forms: never call them from a handler.
    Outcome universes(QList<Universe> *out, QString *detail = nullptr);
    Outcome discoverWait(unsigned universe, Discovery kind, QList<Uid> *out, QString *detail = nullptr);
    // The ports olad has patched to the universe (input and output), and how
    // many of them support RDM: a universe without any cannot reach a device.
    Outcome portsOf(unsigned universe, int *ports, int *rdmPorts, QString *detail = nullptr);
    Reply call(const Request &request);

    // Requests put on the line since it was made, follow-ups, retries and
    // the reading of leftover queued messages included: in all, and of one
    // parameter.
    int requestsSent() const;
    int requestsSent(ParamId id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rdm
