/*
 * Lays out start addresses over the slots of a line, tests an edit or a whole plan against the
 * slots devices hold, and turns plans and device lists into CSV and back. A plan comes from
 * buildPlan() or readPlanCsv(), and checkPlan() then judges it against the devices. For overlap
 * questions devices and rows become Spans: findOverlaps() sweeps them for checkPlan(),
 * overlapping() and sharing(), while checkEdit() compares one span directly. Nothing is kept
 * between calls; findings are returned or appended to the caller's problem list.
 */
#include "patchplan.h"

#include <QHash>

#include <optional>

#include <algorithm>

namespace rdm {

QList<PlanRow> buildPlan(QList<DeviceSummary> devices, int start, bool subDevices)
{
    // Each root followed by its sub-devices.
    std::sort(devices.begin(), devices.end(), [](const DeviceSummary &a, const DeviceSummary &b) {
        return a.uid < b.uid || (a.uid == b.uid && a.subDevice < b.subDevice);
    });
    // Sub-devices not planned keep their slots: the roots go around them.
    QList<QPair<int, int>> kept;
    // These ranges are in device order, not slot order, and are cut at 512. With subDevices set
    // the list stays empty, as sub-devices then get rows of their own.
    for (const DeviceSummary &d : devices)
        if (!subDevices && d.subDevice != 0 && d.occupiesSlots())
            kept << qMakePair(d.startAddress, std::min(d.lastAddress(), kDmxSlots));
    QList<PlanRow> rows;
    int next = start;
    for (const DeviceSummary &d : devices) {
        if ((d.subDevice != 0 && !subDevices) || !d.complete || d.footprint <= 0)
            continue;
        // A move can land next on a range already passed over, so the scan repeats until a whole
        // pass moves nothing. With next 1, footprint 10 and kept ranges 12-14 and 5-8, the first
        // pass moves to 9 for 5-8, the second finds 9-18 on 12-14 and moves to 15, and the third
        // changes nothing. Each move makes next larger, so the loop ends.
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto &k : kept)
                if (next <= k.second && k.first <= next + d.footprint - 1) {
                    next = k.second + 1;
                    moved = true;
                }
        }
        PlanRow row;
        row.uid = d.uid;
        row.subDevice = d.subDevice;
        row.address = next;
        rows << row;
        // No limit is applied: from start 500, two footprints of 10 get 500 and 510, and
        // checkPlan() reports the second, which ends at 519.
        next += d.footprint;
    }
    return rows;
}

LinePlan planLine(const QList<DeviceSummary> &devices, int start, bool subDevices)
{
    LinePlan plan;
    plan.rows = buildPlan(devices, start, subDevices);
    // A sub-device planned with the rest whose DEVICE_INFO did not come is
    // named as a root would be: its slots are unknown.
    for (const DeviceSummary &d : devices)
        if (!d.complete && (d.subDevice == 0 || subDevices))
            plan.notAnswering << d;
    std::sort(plan.notAnswering.begin(), plan.notAnswering.end(), [](const DeviceSummary &a, const DeviceSummary &b) {
        return a.uid < b.uid || (a.uid == b.uid && a.subDevice < b.subDevice);
    });
    return plan;
}

QString DeviceSummary::name() const
{
    return subDevice ? QStringLiteral("%1 sub-device %2").arg(uid.toString()).arg(subDevice) : uid.toString();
}

QString addressProblem(int start, int footprint)
{
    if (start < 1 || start > kDmxSlots)
        return QStringLiteral("start address %1: out of range 1..%2").arg(start).arg(kDmxSlots);
    const int last = start + std::max(footprint, 1) - 1;
    if (last > kDmxSlots)
        return QStringLiteral("start address %1 with footprint %2 ends at slot %3: out of range 1..%4")
            .arg(start).arg(footprint).arg(last).arg(kDmxSlots);
    return QString();
}

namespace {
// A run of slots with both ends included, and who holds it. Spans are filled by position in
// spanOf(), checkEdit() and checkPlan(), so the order of the fields matters when one is added.
struct Span {
    int first;
    int last;
    Uid uid;
    int line;
    quint64 kind = 0;   // maker, model and personality; 0 when not known
    quint16 sub = 0;
    bool planned = false;   // a row of the plan (not a device that keeps its slots)

    // A kind of 0 matches nothing, not even another 0, so two devices of unknown model on the same
    // slots count as an overlap and not as a pair.
    bool shares(const Span &o) const { return kind != 0 && kind == o.kind && first == o.first && last == o.last; }
    // Both ends belong to the span: 1-10 meets 10-12 but not 11-12.
    bool meets(const Span &o) const { return first <= o.last && o.first <= last; }
};

// Packs the three parts into separate bits so that one comparison tells whether devices are alike:
// maker 0x7a70, model 0x0102 and personality 3 give 0x7a7000010203. The personality is a parameter
// because an edit or a plan row asks about the one the device will have.
quint64 kindOf(const DeviceSummary &d, int personality)
{
    if (!d.complete || d.modelId == 0)
        return 0;
    return (quint64(d.uid.manufacturer) << 32) | (quint64(quint16(d.modelId)) << 8) | quint8(personality);
}

// Callers ask occupiesSlots() first, since startAddress may be 0xffff and the footprint 0. The end
// is cut at 512, so 5 slots from 510 become 510-512.
Span spanOf(const DeviceSummary &d)
{
    return Span{d.startAddress, std::min(d.lastAddress(), kDmxSlots), d.uid, 0, kindOf(d, d.personality), d.subDevice};
}

QString spanText(const Span &s)
{
    return QStringLiteral("%1%2 (%3-%4)")
        .arg(s.uid.toString(), s.sub ? QStringLiteral(" sub-device %1").arg(s.sub) : QString())
        .arg(s.first)
        .arg(s.last);
}

// Pairs of spans that share a slot; spans sorted by first slot.
template <typename Report>
void findOverlaps(QList<Span> spans, Report report)
{
    // The sweep needs ascending first slots: once a span ends before s begins, it cannot meet
    // anything that comes later either and can be dropped for good.
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
        return a.first != b.first ? a.first < b.first : a.uid < b.uid;
    });
    // Compare each span with every earlier one still open (few at a time on a real line).
    QList<Span> open;
    for (const Span &s : spans) {
        open.erase(std::remove_if(open.begin(), open.end(), [&](const Span &o) { return o.last < s.first; }), open.end());
        // What is left in open starts no later than s and ends no earlier than s.first, so it
        // meets s without a further test. For 1-10, 5-6 and 8-12, span 5-6 is reported with 1-10
        // and dropped at 8, then 1-10 is reported with 8-12.
        for (const Span &o : open)
            report(o, s);
        open << s;
    }
}
}  // namespace

// Compares the device's span after the edit with the others, and uses its span before the edit to
// tell new overlaps from old ones. Whether the address lies in 1..512 is not tested here;
// addressProblem() answers that.
EditCheck checkEdit(const QList<DeviceSummary> &devices, const Uid &uid, quint16 subDevice, int start, int footprint,
                    int personality)
{
    EditCheck out;
    if (footprint <= 0)
        return out;
    const DeviceSummary *self = nullptr;
    for (const DeviceSummary &d : devices)
        if (d.is(uid, subDevice))
            self = &d;
    const Span now{start, start + footprint - 1, uid, 0, self ? kindOf(*self, personality) : 0, subDevice};
    const bool had = self && self->occupiesSlots();
    // A device that held no slots gets an empty span, which meets nothing, so whatever it overlaps
    // now counts as new.
    const Span before = had ? spanOf(*self) : Span{0, -1, uid, 0, 0, subDevice};
    for (const DeviceSummary &d : devices) {
        if (d.is(uid, subDevice) || !d.occupiesSlots())
            continue;
        const Span other = spanOf(d);
        if (!now.meets(other))
            continue;
        // A device at 10-14 that already overlapped 12-28 can move to 11-15 without a report. One
        // that leaves a deliberate pair but still touches its partner gets one, because
        // before.shares() was true.
        if (now.shares(other))
            out.sharedWith << d.name();
        else if (!(had && before.meets(other) && !before.shares(other)))   // an overlap it already had is not made by this edit
            out.overlaps << QStringLiteral("%1 would overlap %2").arg(spanText(now), spanText(other));
    }
    return out;
}

namespace {
// The sub-device takes the low 16 bits and the UID the bits above, so a root and its sub-devices
// have different keys in one hash.
quint64 keyOf(const Uid &uid, quint16 sub) { return (uid.value() << 16) | sub; }
}  // namespace

// Takes each row through its tests in a fixed order and stops at the row's first problem, so later
// tests can rely on earlier ones. Overlaps are searched once at the end, over the rows that passed
// and the devices without a row.
QList<PlanProblem> checkPlan(const QList<PlanRow> &rows, const QList<DeviceSummary> &devices)
{
    QList<PlanProblem> problems;
    QHash<quint64, const DeviceSummary *> byKey;
    for (const DeviceSummary &d : devices)
        byKey.insert(keyOf(d.uid, d.subDevice), &d);
    QHash<quint64, int> seen;   // uid and sub-device -> line of its first row
    QList<Span> spans;
    for (const PlanRow &r : rows) {
        const QString uid = r.subDevice ? QStringLiteral("%1 sub-device %2").arg(r.uid.toString()).arg(r.subDevice) : r.uid.toString();
        auto problem = [&](const QString &text) { problems << PlanProblem{r.line, QStringLiteral("%1: %2").arg(uid, text)}; };
        const quint64 key = keyOf(r.uid, r.subDevice);
        if (seen.contains(key)) {
            problem(QStringLiteral("given twice (first on line %1)").arg(seen.value(key)));
            continue;
        }
        // Entered before the other tests, so a row refused later still counts as this device's
        // row. The device's present slots are then not added below, and no overlap is reported for
        // it on top of the refusal.
        seen.insert(key, r.line);
        if (r.uid.isBroadcast()) {
            problem(broadcastRefusal(r.uid));
            continue;
        }
        const DeviceSummary *d = byKey.value(key);
        if (!d) {
            problem(r.subDevice ? QStringLiteral("unknown sub-device: the device has no such sub-device")
                                : QStringLiteral("unknown UID: no such device on the line"));
            continue;
        }
        const int address = r.setAddress ? r.address : d->startAddress;
        if (r.setAddress && (r.address < 1 || r.address > kDmxSlots)) {
            problem(addressProblem(r.address, 0));
            continue;
        }
        int footprint = d->footprint;
        int personality = d->personality;
        if (r.personality != 0) {
            if (r.personality < 1 || r.personality > d->personalityCount) {
                problem(QStringLiteral("personality %1 unknown (the device has 1..%2)").arg(r.personality).arg(d->personalityCount));
                continue;
            }
            // The footprint at hand belongs to the current personality, so only a change has to
            // look in personalityFootprints. A missing entry must be a problem: value() would give
            // 0, which passes as a device without slots.
            if (r.personality != d->personality) {
                if (!d->personalityFootprints.contains(r.personality)) {
                    problem(QStringLiteral("footprint of personality %1 unknown").arg(r.personality));
                    continue;
                }
                footprint = d->personalityFootprints.value(r.personality);
            }
            personality = r.personality;
        }
        if (r.setLabel && r.label.toLatin1().size() > 32) {
            problem(QStringLiteral("label longer than 32 characters"));
            continue;
        }
        if (footprint <= 0)
            continue;
        if (!r.setAddress && (address < 1 || address > kDmxSlots)) {
            // The device keeps an address it does not have: it gets slots only with one.
            problem(QStringLiteral("personality %1 has %2 slot(s) but the device has no start address; give one")
                        .arg(personality).arg(footprint));
            continue;
        }
        if (const QString why = addressProblem(address, footprint); !why.isEmpty()) {
            problem(why);
            continue;
        }
        // addressProblem() found nothing, so the end is at most 512. The kind uses the personality
        // the row asks for, so two rows that switch to the same one can still be a pair.
        spans << Span{address, address + footprint - 1, r.uid, r.line, kindOf(*d, personality), r.subDevice, true};
    }
    // Devices without a row keep their slots, every root and sub-device.
    for (const DeviceSummary &d : devices)
        if (!seen.contains(keyOf(d.uid, d.subDevice)) && d.occupiesSlots())
            spans << spanOf(d);
    findOverlaps(spans, [&](const Span &a, const Span &b) {
        if (a.shares(b))
            return;   // a deliberate pair
        if (!a.planned && !b.planned)
            return;   // two devices the plan leaves alone: not the plan's doing
        const int line = b.line ? b.line : a.line;
        auto where = [](const Span &s) {
            QString text = spanText(s);
            if (!s.planned)
                text.insert(text.size() - 1, QStringLiteral(", not in the plan"));
            return text;
        };
        problems << PlanProblem{line, QStringLiteral("%1 overlaps %2").arg(where(a), where(b))};
    });
    // Overlaps were appended after the row problems; sorting by line brings them together, and a
    // stable sort keeps the order found within a line.
    std::stable_sort(problems.begin(), problems.end(), [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return problems;
}

namespace {
// The UIDs of the devices whose slots meet another's: the shared pairs
// (`shared`) or the true overlaps.
QSet<quint64> meeting(const QList<DeviceSummary> &devices, bool shared)
{
    QList<Span> spans;
    for (const DeviceSummary &d : devices)
        if (d.occupiesSlots())
            spans << spanOf(d);
    QSet<quint64> out;
    findOverlaps(spans, [&](const Span &a, const Span &b) {
        // Picks the pairs for which shares() gives the wanted answer. Only uid.value() is stored,
        // so a sub-device counts under its root's UID.
        if (a.shares(b) != shared)
            return;
        out.insert(a.uid.value());
        out.insert(b.uid.value());
    });
    return out;
}
}  // namespace

QSet<quint64> overlapping(const QList<DeviceSummary> &devices)
{
    return meeting(devices, false);
}

QSet<quint64> sharing(const QList<DeviceSummary> &devices)
{
    return meeting(devices, true);
}

QString csvField(const QString &text)
{
    // Outer spaces need quotes because splitCsv() trims a bare field. Inner quotes are doubled
    // before the outer ones go on: Spot "A" becomes "Spot ""A""".
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text != text.trimmed())
        return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}

namespace {
// One CSV record: fields separated by sep, a field may be quoted ("" inside quotes is one ").
bool splitCsv(const QString &line, QStringList *fields, QChar sep = QLatin1Char(','))
{
    // quoted says that the scan is inside quotes now, wasQuoted that the current field had them.
    // The second keeps a quoted field from being trimmed and stays set until the separator.
    fields->clear();
    QString cur;
    bool quoted = false;
    bool wasQuoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"') && cur.trimmed().isEmpty() && !wasQuoted) {
            // A quote opens a field only when nothing but spaces came before it; in 5" spot it is
            // plain text.
            quoted = wasQuoted = true;
            cur.clear();
        } else if (c == sep) {
            *fields << (wasQuoted ? cur : cur.trimmed());
            cur.clear();
            wasQuoted = false;
        } else if (!wasQuoted || !c.isSpace()) {
            if (wasQuoted)
                return false;   // text after a closing quote
            cur += c;
        }
    }
    if (quoted)
        return false;
    *fields << (wasQuoted ? cur : cur.trimmed());
    return true;
}

// The separator of a file: ';' when its first record has one outside quotes and no ','.
QChar separatorOf(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // Only the first line that is not blank decides. uid;"a,b" gives ';' because its comma is
        // inside quotes, and a doubled quote flips quoted twice and so changes nothing.
        bool quoted = false;
        int commas = 0;
        int semicolons = 0;
        for (const QChar c : line) {
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && c == QLatin1Char(','))
                ++commas;
            else if (!quoted && c == QLatin1Char(';'))
                ++semicolons;
        }
        return semicolons > 0 && commas == 0 ? QLatin1Char(';') : QLatin1Char(',');
    }
    return QLatin1Char(',');
}

// The columns a plan row is read from; -1 where the file has none.
struct PlanColumns {
    int uid = 0;
    int sub = -1;
    int address = 1;
    int personality = 2;
    int label = 3;
    bool named = false;   // from a header row: other columns are skipped
};

std::optional<PlanColumns> headerColumns(const QStringList &f)
{
    int uidColumn = -1;
    for (int i = 0; i < f.size() && uidColumn < 0; ++i)
        if (f.at(i).trimmed().compare(QLatin1String("uid"), Qt::CaseInsensitive) == 0)
            uidColumn = i;
    if (uidColumn < 0)
        return std::nullopt;
    PlanColumns c;
    // Cleared so that a column counts only when the header names it; the defaults would point at
    // unrelated columns.
    c.sub = c.address = c.personality = c.label = -1;
    c.uid = uidColumn;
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
    // A header of uid,address matches the first two names and gives the default columns, so a
    // third and fourth field are still read. One with sub_device in second place does not match,
    // and its columns go by name.
    if (names.size() <= plain.size() && names == plain.mid(0, names.size()))
        return PlanColumns();
    c.named = true;
    return c;
}
}  // namespace

QString withoutByteOrderMark(const QString &text)
{
    return text.startsWith(QChar(0xfeff)) ? text.mid(1) : text;
}

QList<CsvRecord> readCsvRecords(const QString &input, QList<PlanProblem> *problems)
{
    QList<CsvRecord> records;
    const QString text = withoutByteOrderMark(input);
    // Lines are split before quotes are looked at, so a quoted field cannot run on to the next
    // line. Blank lines still count in i + 1.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QChar sep = separatorOf(lines);
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        CsvRecord r;
        r.line = i + 1;
        // On success splitCsv() leaves at least one field, so an empty list marks a bad record for
        // readPlanCsv(). It may have filled some fields before failing, hence the clear.
        if (!splitCsv(line, &r.fields, sep)) {
            *problems << PlanProblem{r.line, QStringLiteral("unbalanced quotes")};
            r.fields.clear();
        }
        records << r;
    }
    return records;
}

QList<PlanRow> readPlanCsv(const QString &input, QList<PlanProblem> *problems)
{
    QList<PlanRow> rows;
    PlanColumns cols;
    bool first = true;
    for (const CsvRecord &record : readCsvRecords(input, problems)) {
        const int number = record.line;
        const QStringList &f = record.fields;
        if (f.isEmpty()) {   // unbalanced quotes, already a problem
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
        // With named columns extra fields are fine, and a short row only has to reach the uid
        // column; fields it lacks read as empty.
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
        if (field(cols.address).isEmpty()) {
            row.setAddress = false;
        } else {
            // Only the number is read here. The range is left to checkPlan(), so 600 still makes a
            // row.
            row.address = field(cols.address).toInt(&ok);
            if (!ok) {
                *problems << PlanProblem{number, QStringLiteral("%1: address '%2' is not a number").arg(uid->toString(), field(cols.address))};
                continue;
            }
        }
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
    // The quote problems of the whole file were appended before the first row was read; the sort
    // puts them among the row problems.
    std::stable_sort(problems->begin(), problems->end(), [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return rows;
}

QString writePlanCsv(const QList<PlanRow> &rows)
{
    // The sub-device column only when a row is for a sub-device.
    const bool subs = std::any_of(rows.begin(), rows.end(), [](const PlanRow &r) { return r.subDevice != 0; });
    QString out = subs ? QStringLiteral("uid,sub_device,address,personality,label\n") : QStringLiteral("uid,address,personality,label\n");
    for (const PlanRow &r : rows) {
        out += r.uid.toString() + QLatin1Char(',');
        if (subs)
            out += QString::number(r.subDevice) + QLatin1Char(',');
        // What the device keeps is written empty, so a row that keeps both ends in two commas
        // unless a label follows.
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
    // headerColumns() takes start for the address, so this list reads back as a plan.
    QString out = QStringLiteral("uid,manufacturer,model,label,personality,footprint,start,end\n");
    for (const DeviceSummary &d : devices) {
        // Without valid slots, start and end stay empty, which reads back as keeping the device's
        // own address. The end is not cut at 512: 5 slots from 510 give 514.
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
