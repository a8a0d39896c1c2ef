// One request on the line and its answer, as values that cross threads, and
// the words for what became of them. Pure code.
#pragma once

#include "rdm/core/params.h"
#include "rdm/core/uid.h"

#include <QString>
#include <QVariantMap>

namespace rdm {

// What became of one request. Errors are values until the edge.
enum class Outcome {
    ok,               // acknowledged
    nack,             // the device refused; Reply::nackReason says why
    noAnswer,         // nothing came back in time
    unknownUid,       // no device with this UID on the universe
    gaveUp,           // ACK_TIMER followed up, but the answer did not come before the give-up time
    badReply,         // an answer that does not decode (wrong length, wrong parameter)
    unreachable,      // olad is not running or the connection was lost
    unknownUniverse,  // olad has no such universe (or no RDM port on it)
    failed,           // olad refused the request for another reason (Reply::detail)
};

// Words for an outcome, for the console program and the window's status.
QString outcomeText(Outcome outcome);
// olad itself failed (lost, or no such universe): nothing more can be asked.
inline bool lineFailed(Outcome o) { return o == Outcome::unreachable || o == Outcome::unknownUniverse; }

// What became of one parameter (or one row) of a patch, a restore or an
// Auto-address: every change is accounted for in these words.
enum class Change {
    changed,            // "changed": set and read back
    changedAnswerLost,  // "changed, answer lost": the SET went unanswered, the read-back shows the new value
    unchanged,          // "unchanged": already so; no SET sent
    failed,             // "failed": with the reason
    notTried,           // "not tried": olad lost, the run interrupted or an earlier step failed
};
QString changeText(Change change);
// Every change, in the order reports count them.
constexpr Change kChanges[] = {Change::changed, Change::changedAnswerLost, Change::unchanged, Change::failed, Change::notTried};

// One request on the line. Built by getRequest() or setRequest(), the one
// place a request is put together.
struct Request {
    unsigned universe = 1;
    Uid uid;
    quint16 subDevice = 0;
    bool set = false;
    ParamId param = ParamId::deviceInfo;
    QVariantMap values;  // the GET or SET fields
    // A request to a broadcast UID is refused by the line unless this is
    // set (only "identify --all off" sets it).
    bool broadcast = false;
};
Request getRequest(unsigned universe, const Uid &uid, quint16 subDevice, ParamId param, const QVariantMap &values = {});
Request setRequest(unsigned universe, const Uid &uid, quint16 subDevice, ParamId param, const QVariantMap &values);

// Its result, a copy that can cross threads.
struct Reply {
    Outcome outcome = Outcome::failed;
    quint16 nackReason = 0;
    QVariantMap values;   // the decoded reply fields (ok only)
    QString detail;       // olad's own words, a decode error
    int ackTimerFollowUps = 0;
    int busyRetries = 0;  // sent again after BUFFER_FULL / PROXY_BUFFER_FULL

    bool ok() const { return outcome == Outcome::ok; }
    // "data out of range" for a NACK, the outcome's words otherwise, with the detail.
    QString text() const;
};

// Line-wide results.
struct Universe {
    unsigned id = 0;
    QString name;
};

}  // namespace rdm
