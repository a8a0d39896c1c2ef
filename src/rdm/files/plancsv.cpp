/*
 * Reads a patch plan from CSV and writes one back, and writes the line's overview table. Reading
 * first settles the columns, from a header row or from the default order, and then turns each
 * further record into a PlanRow; a bad field records a problem and drops its row. Empty fields
 * mean "keep", and the writer leaves fields empty for the same reason, so the two have to change
 * together. writeLineCsv() uses column names that headerColumns() knows, which lets its output be
 * read as a plan.
 */
#include "rdm/files/plancsv.h"

#include "rdm/files/csv.h"

#include <algorithm>
#include <optional>

namespace rdm {

namespace {
// The columns a plan row is read from; -1 where the file has none.
struct PlanColumns {
    // The defaults are the layout of a file without a header: uid, address, personality, label,
    // and no sub-device.
    int uid = 0;
    int sub = -1;
    int address = 1;
    int personality = 2;
    int label = 3;
    bool named = false;   // from a header row: other columns are skipped
};

std::optional<PlanColumns> headerColumns(const QStringList &f)
{
    // A cell reading "uid" is what makes a row a header. Without one the row is data and the
    // caller keeps the default columns.
    int uidColumn = -1;
    for (int i = 0; i < f.size() && uidColumn < 0; ++i)
        if (f.at(i).trimmed().compare(QLatin1String("uid"), Qt::CaseInsensitive) == 0)
            uidColumn = i;
    if (uidColumn < 0)
        return std::nullopt;
    PlanColumns c;
    c.sub = c.address = c.personality = c.label = -1;
    c.uid = uidColumn;
    // Of address, start and start_address the leftmost counts; a repeated sub-device, personality
    // or label column is taken from its last place.
    for (int i = 0; i < f.size(); ++i) {
        const QString name = f.at(i).trimmed().toLower();
        if (name == QLatin1String("sub_device") || name == QLatin1String("sub-device"))
            c.sub = i;
        else if (name == QLatin1String("address") || name == QLatin1String("start") || name == QLatin1String("start_address"))
            c.address = c.address < 0 ? i : c.address;
        else if (name == QLatin1String("personality"))
            c.personality = i;
        else if (name == QLatin1String("label"))
            c.label = i;
    }
    // The plan's own header (or the start of it): the columns in their
    // order, a row may have up to four fields whatever the header names.
    const QStringList plain{QStringLiteral("uid"), QStringLiteral("address"), QStringLiteral("personality"), QStringLiteral("label")};
    QStringList names;
    for (const QString &name : f)
        names << name.trimmed().toLower();
    // "uid,address" matches the first two names, so the defaults stay and a row may still add
    // personality and label. "uid,label" does not match and is read by name.
    if (names.size() <= plain.size() && names == plain.mid(0, names.size()))
        return PlanColumns();
    c.named = true;
    return c;
}
}  // namespace

QList<PlanRow> readPlanCsv(const QString &input, QList<PlanProblem> *problems)
{
    QList<PlanRow> rows;
    PlanColumns cols;
    bool first = true;
    for (const CsvRecord &record : readCsvRecords(input, problems)) {
        const int number = record.line;
        const QStringList &f = record.fields;
        if (f.isEmpty()) {   // unbalanced quotes, already a problem
            // A broken first record uses up the chance of a header; the next record is read as
            // data.
            first = false;
            continue;
        }
        if (first) {
            first = false;
            if (const auto header = headerColumns(f)) {
                cols = *header;
                continue;
            }
        }
        // Without named columns a row has two to four fields. The middle test guards the
        // f.at(cols.uid) below, as a header may put uid far to the right.
        if (f.size() < 2 || f.size() <= cols.uid || (!cols.named && f.size() > 4)) {
            *problems << PlanProblem{number, QStringLiteral("expected uid,address[,personality][,label], got %1 fields").arg(f.size())};
            continue;
        }
        auto field = [&](int column) { return column >= 0 && column < f.size() ? f.at(column) : QString(); };
        PlanRow row;
        row.line = number;
        QString why;
        const auto uid = deviceUid(f.at(cols.uid), &why);
        if (!uid) {
            *problems << PlanProblem{number, why};
            continue;
        }
        row.uid = *uid;
        bool ok = false;
        if (!field(cols.sub).isEmpty()) {
            const int sub = field(cols.sub).toInt(&ok);
            if (!ok || sub < 0 || sub > 512) {
                *problems << PlanProblem{number, QStringLiteral("%1: sub-device '%2' is not a number 0..512").arg(uid->toString(), field(cols.sub))};
                continue;
            }
            row.subDevice = quint16(sub);
        }
        // An empty address clears setAddress. A number is tested here for its form and not for its
        // range, so 600 passes this step.
        if (field(cols.address).isEmpty()) {
            row.setAddress = false;
        } else {
            row.address = field(cols.address).toInt(&ok);
            if (!ok) {
                *problems << PlanProblem{number, QStringLiteral("%1: address '%2' is not a number").arg(uid->toString(), field(cols.address))};
                continue;
            }
        }
        // 0 is refused because it stands for "no personality given" in a row, as writePlanCsv()
        // shows.
        if (!field(cols.personality).isEmpty()) {
            row.personality = field(cols.personality).toInt(&ok);
            if (!ok || row.personality < 1) {
                *problems << PlanProblem{number, QStringLiteral("%1: personality '%2' is not a number from 1").arg(uid->toString(), field(cols.personality))};
                continue;
            }
        }
        if (!field(cols.label).isEmpty()) {
            row.label = field(cols.label);
            row.setLabel = true;
        }
        rows << row;
    }
    std::stable_sort(problems->begin(), problems->end(), [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return rows;
}

QString writePlanCsv(const QList<PlanRow> &rows)
{
    // The sub-device column only when a row is for a sub-device.
    const bool subs = std::any_of(rows.begin(), rows.end(), [](const PlanRow &r) { return r.subDevice != 0; });
    // With sub_device second the header no longer matches the plain one, so reading it back finds
    // the columns by name.
    QString out = subs ? QStringLiteral("uid,sub_device,address,personality,label\n") : QStringLiteral("uid,address,personality,label\n");
    for (const PlanRow &r : rows) {
        out += r.uid.toString() + QLatin1Char(',');
        if (subs)
            out += QString::number(r.subDevice) + QLatin1Char(',');
        // A value that is not set leaves its field empty but keeps the comma, so later fields stay
        // in place: an address of 101 alone gives "101," after the uid.
        out += QStringLiteral("%1,%2").arg(r.setAddress ? QString::number(r.address) : QString())
                   .arg(r.personality ? QString::number(r.personality) : QString());
        if (r.setLabel)
            out += QLatin1Char(',') + csvField(r.label);
        out += QLatin1Char('\n');
    }
    return out;
}

QString writeLineCsv(const QList<DeviceSummary> &devices)
{
    QString out = QStringLiteral("uid,manufacturer,model,label,personality,footprint,start,end\n");
    for (const DeviceSummary &d : devices) {
        // The end is worked out from start and footprint, so both stay empty unless the device
        // takes slots and has an address within 1..kDmxSlots.
        const bool slots = d.footprint > 0 && d.startAddress >= 1 && d.startAddress <= kDmxSlots;
        out += QStringList{d.uid.toString(), csvField(d.manufacturer), csvField(d.model), csvField(d.label),
                           QString::number(d.personality), QString::number(d.footprint),
                           slots ? QString::number(d.startAddress) : QString(),
                           slots ? QString::number(d.lastAddress()) : QString()}
                   .join(QLatin1Char(','))
            + QLatin1Char('\n');
    }
    return out;
}

}  // namespace rdm
