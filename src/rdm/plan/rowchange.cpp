/*
 * Works out which SETs a plan row needs and sums up what became of them. rowChange() lists the
 * row's parameters against the device's known state and lets settleRow() derive one state for the
 * row. That state is stored, not computed on reading, so settleRow() has to run again after a
 * parameter's state changes. The counting functions read only the row's state.
 */
#include "rdm/plan/rowchange.h"

#include <algorithm>

namespace rdm {

QString ParamChange::words() const { return QString::fromLatin1(rdm::param(param).words); }

QVariantMap ParamChange::values() const
{
    // Only the first SET field gets the value. A parameter without SET fields gives an empty map.
    const QList<Field> &fields = rdm::param(param).setFields;
    return fields.isEmpty() ? QVariantMap() : QVariantMap{{QLatin1String(fields.first().name), value}};
}

QString RowChange::name() const { return deviceName(row.uid, row.subDevice); }

int RowChange::setsNeeded() const
{
    return int(std::count_if(params.begin(), params.end(), [](const ParamChange &p) { return p.needed; }));
}

RowChange rowChange(const PlanRow &row, const DeviceSummary *current)
{
    RowChange out;
    out.row = row;
    const bool known = current && current->complete;
    auto add = [&](ParamId id, const QVariant &value, bool already) {
        ParamChange p;
        p.param = id;
        p.value = value;
        // A value counts as already there only when the device info is complete. Otherwise the SET
        // is sent.
        p.needed = !(known && already);
        p.change = p.needed ? Change::notTried : Change::unchanged;
        out.params << p;
    };
    if (row.personality)
        add(ParamId::dmxPersonality, row.personality, known && current->personality == row.personality);
    if (row.setAddress)
        add(ParamId::dmxStartAddress, row.address, known && current->startAddress == row.address);
    // A sub-device that told no label (it may have none) is sent the label.
    if (row.setLabel)
        add(ParamId::deviceLabel, row.label, known && (row.subDevice == 0 || current->hasLabel) && current->label == row.label);
    settleRow(&out);
    return out;
}

// The first failure decides at once. After that "not tried" outranks any success: personality
// changed and address still open gives "not tried". A row without parameters ends as unchanged.
void settleRow(RowChange *row)
{
    bool changed = false;
    bool lost = false;
    bool open = false;
    row->reason.clear();
    for (const ParamChange &p : row->params) {
        if (p.change == Change::failed) {
            row->change = Change::failed;
            row->reason = QStringLiteral("%1: %2").arg(p.words(), p.reason);
            return;
        }
        changed = changed || p.change == Change::changed || p.change == Change::changedAnswerLost;
        lost = lost || p.change == Change::changedAnswerLost;
        open = open || p.change == Change::notTried;
    }
    if (open)
        row->change = Change::notTried;
    else if (lost)
        row->change = Change::changedAnswerLost;
    else
        row->change = changed ? Change::changed : Change::unchanged;
}

QMap<Change, int> countChanges(const QList<RowChange> &rows)
{
    QMap<Change, int> counts;
    // Every state gets an entry, so a count of 0 can be shown.
    for (const Change c : kChanges)
        counts.insert(c, 0);
    for (const RowChange &row : rows)
        counts[row.change] += 1;
    return counts;
}

QString changeCountsText(const QList<RowChange> &rows)
{
    const QMap<Change, int> counts = countChanges(rows);
    QStringList parts;
    for (const Change c : kChanges)
        if (c != Change::changedAnswerLost || counts.value(c))
            parts << QStringLiteral("%1 %2").arg(counts.value(c)).arg(changeText(c));
    return parts.join(QStringLiteral(", "));
}

}  // namespace rdm
