/*
 * Builds requests and puts outcomes, changes and replies into words for people to read. The
 * functions keep no state; a reply's text comes from the NACK reason or from the outcome, never
 * both.
 */
#include "rdm/core/reply.h"

#include "rdm/core/words.h"

namespace rdm {

QString outcomeText(Outcome outcome)
{
    // There is no default case, so a compiler can warn when a new outcome has no words; the empty
    // string below is reached only by a value outside the enum.
    switch (outcome) {
    case Outcome::ok: return QStringLiteral("ok");
    case Outcome::nack: return QStringLiteral("refused (NACK)");
    case Outcome::noAnswer: return QStringLiteral("no answer");
    case Outcome::unknownUid: return QStringLiteral("unknown UID");
    case Outcome::gaveUp: return QStringLiteral("no answer after ACK_TIMER (gave up waiting)");
    case Outcome::badReply: return QStringLiteral("answer that does not decode");
    case Outcome::unreachable: return QStringLiteral("olad unreachable");
    case Outcome::unknownUniverse: return QStringLiteral("unknown universe");
    case Outcome::failed: return QStringLiteral("olad refused the request");
    }
    return QString();
}

QString changeText(Change change)
{
    switch (change) {
    case Change::changed: return QStringLiteral("changed");
    case Change::changedAnswerLost: return QStringLiteral("changed, answer lost");
    case Change::unchanged: return QStringLiteral("unchanged");
    case Change::failed: return QStringLiteral("failed");
    case Change::notTried: return QStringLiteral("not tried");
    }
    return QString();
}

Request getRequest(unsigned universe, const Uid &uid, quint16 subDevice, ParamId param, const QVariantMap &values)
{
    Request r;
    r.universe = universe;
    r.uid = uid;
    r.subDevice = subDevice;
    r.param = param;
    r.values = values;
    return r;
}

Request setRequest(unsigned universe, const Uid &uid, quint16 subDevice, ParamId param, const QVariantMap &values)
{
    // Both kinds share one construction, so a field added to getRequest() reaches SETs too.
    // Broadcast stays false here; a caller that means it has to set it afterwards.
    Request r = getRequest(universe, uid, subDevice, param, values);
    r.set = true;
    return r;
}

QString Reply::text() const
{
    // nackReason counts only when the outcome is nack. A badReply with the detail "answer too
    // short: 3 bytes, model at 2" reads "answer that does not decode (answer too short: 3 bytes,
    // model at 2)".
    QString t = outcome == Outcome::nack ? nackReasonText(nackReason) : outcomeText(outcome);
    if (!detail.isEmpty())
        t += QStringLiteral(" (%1)").arg(detail);
    return t;
}

}  // namespace rdm
