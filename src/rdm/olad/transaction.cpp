// The request engine: one request to a device through olad, followed up
// through ACK_TIMER, asked again while the device's buffer is full, and the
// answer matched to the request (sub-device, command class and PID).
#include "rdm/olad/transaction.h"

#include "rdm/core/codec.h"
#include "rdm/olad/connection.h"

#include <ola/rdm/RDMEnums.h>
#include <ola/rdm/RDMHelper.h>
#include <ola/rdm/RDMResponseCodes.h>
#include <ola/rdm/UID.h>

namespace rdm {

std::optional<int> busyRetryDelayMs(quint16 reason, int triedAgain)
{
    // The device (or a proxy on the way) had no room for the request: a short,
    // growing pause, a few times, before the refusal counts.
    if (reason != ola::rdm::NR_BUFFER_FULL && reason != ola::rdm::NR_PROXY_BUFFER_FULL)
        return std::nullopt;
    if (triedAgain < 0 || triedAgain >= kBusyRetries)
        return std::nullopt;
    return kBusyFirstDelayMs << triedAgain;
}

namespace {
using ola::client::RDMMetadata;
using ola::client::Result;
using ola::rdm::RDMResponse;

constexpr quint16 kPidStatusMessages = 0x0030;
constexpr int kDrainMost = 16;          // leftover queued messages read before a device's first request
}  // namespace

Outcome resultOutcome(const Result &result)
{
    const std::string e = result.Error();
    // olad's words for a universe it does not have.
    if (e.find("niverse") != std::string::npos && (e.find("exist") != std::string::npos || e.find("not found") != std::string::npos))
        return Outcome::unknownUniverse;
    return Outcome::failed;
}

void Line::Impl::sendNow(const Request &request, const ReplyHandler &handler)
{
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
    auto deadline = std::make_shared<QElapsedTimer>();
    const QByteArray bytes = *data;
    auto go = [this, request, p, bytes, deadline, handler] {
        deadline->start();
        transmit(request, request.subDevice, p.pid, request.set, bytes, deadline, 0, 0, handler);
    };
    // Queued messages a device kept from an earlier session (an answer
    // nobody fetched) are read and dropped before its first request.
    const quint64 key = (quint64(request.universe) << 48) ^ request.uid.value();
    if (!request.uid.isBroadcast() && drained.insert(key).second)
        drain(request, 0, go);
    else
        go();
}

void Line::Impl::drain(const Request &request, int n, std::function<void()> then)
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

void Line::Impl::transmit(const Request &request, quint16 subDevice, quint16 pid, bool set, const QByteArray &data,
              std::shared_ptr<QElapsedTimer> started, int followUps, int busy, ReplyHandler handler)
{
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
    counted(pid);
    if (set)
        client->RDMSet(request.universe, uid, subDevice, pid, bytes, unsigned(data.size()), args);
    else
        client->RDMGet(request.universe, uid, subDevice, pid, bytes, unsigned(data.size()), args);
}

void Line::Impl::answered(const Request &request, std::shared_ptr<QElapsedTimer> started, int followUps, int busy,
              const ReplyHandler &handler, const Result &result, const RDMMetadata &meta,
              const RDMResponse *response)
{
    const Param &p = param(request.param);
    Reply r;
    r.ackTimerFollowUps = followUps;
    r.busyRetries = busy;
    if (!result.Success()) {
        r.outcome = open ? resultOutcome(result) : Outcome::unreachable;
        r.detail = QString::fromStdString(result.Error());
        handler(r);
        return;
    }
    switch (meta.response_code) {
    case ola::rdm::RDM_COMPLETED_OK:
        break;
    case ola::rdm::RDM_TIMEOUT:
        r.outcome = followUps ? Outcome::gaveUp : Outcome::noAnswer;
        handler(r);
        return;
    case ola::rdm::RDM_UNKNOWN_UID:
        r.outcome = Outcome::unknownUid;
        handler(r);
        return;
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
            if (followUps > 0 && !ours && response->ParamId() != queuedPid) {
                followUp(request, started, followUps, busy, handler, 0);   // a refusal queued for another request
                return;
            }
            r.outcome = Outcome::nack;
            r.nackReason = quint16((b[0] << 8) | b[1]);
            if (const auto pause = busyRetryDelayMs(r.nackReason, busy)) {
                // No room for it just now: the same request again (or, when
                // the follow-up itself was refused, the follow-up again).
                if (response->ParamId() == queuedPid && followUps > 0) {
                    followUp(request, started, followUps, busy + 1, handler, *pause);
                } else {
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
    if (followUps > 0 && !ours) {
        // The answer to QUEUED_MESSAGE is another queued message (ask for
        // the next at once) or the status message while nothing is queued
        // yet (ask again a little later).
        followUp(request, started, followUps, busy, handler, response->ParamId() == kPidStatusMessages ? 100 : 0);
        return;
    }
    if (response->ParamId() != p.pid) {
        r.outcome = Outcome::badReply;
        r.detail = QStringLiteral("answer for PID 0x%1").arg(response->ParamId(), 4, 16, QLatin1Char('0'));
        handler(r);
        return;
    }
    if (request.set) {
        r.outcome = Outcome::ok;
        handler(r);
        return;
    }
    QString error;
    const auto values = decodeReply(p, data, &error);
    r.outcome = values ? Outcome::ok : Outcome::badReply;
    r.detail = error;
    if (values)
        r.values = *values;
    handler(r);
}

void Line::Impl::followUp(const Request &request, std::shared_ptr<QElapsedTimer> started, int followUps, int busy,
              const ReplyHandler &handler, int waitMs)
{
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

}  // namespace rdm
