// Changing devices of the line, every SET read back: the one row runner
// that patch, restore and Auto-address send their rows through. Blocking
// steps over a Line (run them off the GUI thread).
#pragma once

#include "rdm/olad/line.h"
#include "rdm/plan/rowchange.h"

#include <functional>

namespace rdm {

// SET, then GET of the same parameter: ok only when the device reads back
// the value written (otherwise badReply naming both values).
Reply setAndReadBack(Line &line, unsigned universe, const Uid &uid, quint16 subDevice, ParamId id, const QVariantMap &values);

// Sends the SETs the row needs, each read back: "changed" when the device
// reads back the value; a SET that got no answer is read back before it is
// called failed ("changed, answer lost" when the value is there). Stops at
// the first failure (the rest "not tried"). False when olad was lost: the
// row's remaining parameters stay "not tried". sets counts the SETs sent.
bool applyRowChange(Line &line, unsigned universe, RowChange *row, int *sets);

// Called as the rows go (on the runner's thread).
struct RowsHooks {
    std::function<bool()> cancelled;                         // asked before each row
    std::function<void(int done)> beforeRow;                 // about to send a row (done: rows before it)
    std::function<void(int index, const RowChange &row)> rowDone;   // a row was sent (or olad was lost on it)
    QString cancelWords = QStringLiteral("interrupted");     // why the rows after a cancel were not tried
};

// What became of the rows.
struct RowsRun {
    QList<RowChange> rows;   // every row, those not reached "not tried" with stopped as the reason
    int sets = 0;            // SETs sent
    int reached = 0;         // rows sent (the one olad was lost on included)
    QString stopped;         // empty: every row was sent; hooks.cancelWords or "olad lost"
    bool cancelled = false;
    bool lost = false;
};

// Sends the rows one after the other, until a cancel or olad's loss.
RowsRun runRows(Line &line, unsigned universe, const QList<RowChange> &rows, const RowsHooks &hooks = {});

}  // namespace rdm
