#include "rdm/tasks/rows.h"

#include "rdm/tasks/reader.h"

namespace rdm {

Reply setAndReadBack(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values)
{
    Request r;
    r.universe = universe;
    r.uid = uid;
    r.subDevice = subDevice;
    r.param = id;
    r.set = true;
    r.values = values;
    Reply set = line.call(r);
    if (!set.ok())
        return set;
    Reply back = get(line, universe, uid, subDevice, id);
    if (!back.ok())
        return back;
    for (const Field &f : param(id).setFields) {
        const QString key = QLatin1String(f.name);
        if (back.values.value(key).toString() != values.value(key).toString()) {
            back.outcome = Outcome::badReply;
            back.detail = QStringLiteral("%1 written %2, read back %3")
                              .arg(key, values.value(key).toString(), back.values.value(key).toString());
            return back;
        }
    }
    back.ackTimerFollowUps += set.ackTimerFollowUps;
    return back;
}

Reply applyRow(Line &line, unsigned universe, const PlanRow &row)
{
    struct Step {
        bool wanted;
        ParamId id;
        QVariantMap values;
    };
    const Step steps[] = {
        {row.personality != 0, ParamId::dmxPersonality, {{QStringLiteral("personality"), row.personality}}},
        {row.setAddress, ParamId::dmxStartAddress, {{QStringLiteral("start_address"), row.address}}},
        {row.setLabel, ParamId::deviceLabel, {{QStringLiteral("label"), row.label}}},
    };
    Reply last;
    last.outcome = Outcome::ok;
    for (const Step &s : steps) {
        if (!s.wanted)
            continue;
        last = setAndReadBack(line, universe, row.uid, row.subDevice, s.id, s.values);
        if (!last.ok()) {
            last.detail = last.detail.isEmpty() ? QString::fromLatin1(param(s.id).words)
                                                : QStringLiteral("%1: %2").arg(QString::fromLatin1(param(s.id).words), last.detail);
            return last;
        }
    }
    return last;
}

namespace {
// The value the device reads back for the parameter, as text.
QString readBack(const Reply &r, const ParamChange &p)
{
    const QVariantMap want = p.values();
    return want.isEmpty() ? QString() : r.values.value(want.firstKey()).toString();
}
}  // namespace

bool applyRowChange(Line &line, unsigned universe, RowChange *row, int *sets)
{
    bool failed = false;
    for (ParamChange &p : row->params) {
        if (!p.needed)
            continue;
        if (failed) {
            p.change = Change::notTried;
            continue;
        }
        Request set;
        set.universe = universe;
        set.uid = row->row.uid;
        set.subDevice = row->row.subDevice;
        set.param = p.param;
        set.set = true;
        set.values = p.values();
        const Reply answer = line.call(set);
        ++*sets;
        if (answer.outcome == Outcome::unreachable || answer.outcome == Outcome::unknownUniverse) {
            p.change = Change::failed;
            p.reason = answer.text();
            settleRow(row);
            return false;
        }
        const bool silent = answer.outcome == Outcome::noAnswer || answer.outcome == Outcome::gaveUp;
        if (!answer.ok() && !silent) {
            p.change = Change::failed;
            p.reason = answer.text();
            failed = true;
            continue;
        }
        // Read back, also after a SET that got no answer: it may have arrived.
        const Reply back = get(line, universe, set.uid, set.subDevice, p.param);
        const QString wanted = p.value.toString();
        if (!back.ok()) {
            p.change = Change::failed;
            p.reason = silent ? QStringLiteral("%1; read back: %2").arg(answer.text(), back.text())
                              : QStringLiteral("read back: %1").arg(back.text());
            failed = true;
            if (back.outcome == Outcome::unreachable) {
                settleRow(row);
                return false;
            }
            continue;
        }
        const QString got = readBack(back, p);
        if (got == wanted) {
            p.change = silent ? Change::changedAnswerLost : Change::changed;
            continue;
        }
        p.change = Change::failed;
        p.reason = silent ? QStringLiteral("%1; read back %2, not %3").arg(answer.text(), got, wanted)
                          : QStringLiteral("written %1, read back %2").arg(wanted, got);
        failed = true;
    }
    settleRow(row);
    return true;
}

}  // namespace rdm
