/*
 * Writes parameters to devices and counts a SET as done only when a GET of the same parameter
 * returns the value. runRows works on its own copy of the rows and hands them one by one to
 * applyRowChange, which notes each needed parameter's result in the row and tells by its return
 * value whether the next row can be tried. Parameters go out in list order, and a failure in one
 * row does not keep the next row from being sent unless olad was lost.
 */
#include "rdm/tasks/rows.h"

#include "rdm/tasks/reader.h"

namespace rdm {

Reply setAndReadBack(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values)
{
    Reply set = line.call(setRequest(universe, uid, subDevice, id, values));
    if (!set.ok())
        return set;
    Reply back = get(line, universe, uid, subDevice, id);
    if (!back.ok())
        return back;
    // Only the fields listed for the parameter's SET are compared, and as text, so a number equals
    // its string form. A field absent from both maps compares equal too, as empty text.
    for (const Field &f : param(id).setFields) {
        const QString key = QLatin1String(f.name);
        if (back.values.value(key).toString() != values.value(key).toString()) {
            back.outcome = Outcome::badReply;
            back.detail = QStringLiteral("%1 written %2, read back %3")
                              .arg(key, values.value(key).toString(), back.values.value(key).toString());
            return back;
        }
    }
    // The reply returned is the GET's, so the SET's follow-ups are added to cover the whole
    // exchange: 2 for the SET and 1 for the GET give 3.
    back.ackTimerFollowUps += set.ackTimerFollowUps;
    return back;
}

namespace {
// The value the device reads back for the parameter, as text.
QString readBack(const Reply &r, const ParamChange &p)
{
    const QVariantMap want = p.values();
    // The map is sorted by key, so firstKey is the alphabetically first field name; that one field
    // stands for the parameter.
    return want.isEmpty() ? QString() : r.values.value(want.firstKey()).toString();
}
}  // namespace

bool applyRowChange(Line &line, unsigned universe, RowChange *row, int *sets)
{
    bool failed = false;
    for (ParamChange &p : row->params) {
        if (!p.needed)
            continue;
        // The loop goes on after a failure instead of breaking off, so that each later needed
        // parameter is marked.
        if (failed) {
            p.change = Change::notTried;
            continue;
        }
        const Request set = setRequest(universe, row->row.uid, row->row.subDevice, p.param, p.values());
        const Reply answer = line.call(set);
        ++*sets;
        if (lineFailed(answer.outcome)) {
            p.change = Change::failed;
            p.reason = answer.text();
            settleRow(row);
            return false;
        }
        // A refusal settles the parameter without a GET; silence leaves the question to the GET
        // below.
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

RowsRun runRows(Line &line, unsigned universe, const QList<RowChange> &rows, const RowsHooks &hooks)
{
    RowsRun run;
    run.rows = rows;
    for (; run.reached < run.rows.size(); ++run.reached) {
        if (hooks.beforeRow)
            hooks.beforeRow(run.reached);
        if (hooks.cancelled && hooks.cancelled()) {
            run.cancelled = true;
            run.stopped = hooks.cancelWords;
            break;
        }
        RowChange &row = run.rows[run.reached];
        run.lost = !applyRowChange(line, universe, &row, &run.sets);
        if (hooks.rowDone)
            hooks.rowDone(run.reached, row);
        if (run.lost) {
            run.stopped = QStringLiteral("olad lost");
            // The break skips the loop's own increment, so the row olad was lost on is counted
            // here. With 5 rows and a loss at index 2, reached becomes 3 and the loop below starts
            // at row 3; a cancel at index 2 leaves reached at 2, so row 2 is named as well.
            ++run.reached;
            break;
        }
    }
    // The rows not reached: each named all the same, with why.
    for (int i = run.reached; i < run.rows.size(); ++i)
        if (run.rows.at(i).change == Change::notTried)
            run.rows[i].reason = run.stopped;
    return run;
}

}  // namespace rdm
